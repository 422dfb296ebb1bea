#pragma once
// Resolves !reference tags the way GitLab does: after includes are merged and
// extends: is flattened, so a reference sees the keys a job inherits.
//
//   bool complete = resolver::ResolveIncludes(pipeline, root, cfg).empty();
//   std::map<std::string, model::Value> merged;
//   resolver::Resolve(pipeline, warnings, &merged);
//   if (auto st = resolver::ResolveReferences(pipeline, complete, &merged); !st) { ... }
//
// !reference [job, key, ...] stands for the value at that path of the merged
// configuration (the first step a top-level key, every later one a mapping
// key). References inside that value are followed too. A sequence that a
// reference yields as an item of a sequence is spliced into it, one level,
// so script:, rules:, needs: or stages: assembled from snippets come out flat.

#include <map>
#include <string>

#include "model/pipeline.h"
#include "util/error.h"

namespace resolver {

// How many references may hang one below the other: the one written in a job
// is the first level, one inside what it names the second, and so on.
inline constexpr int MaxReferenceNesting = 10;

// Replaces every !reference in the pipeline's jobs (RawJobs, and the records
// of the jobs that held one) and in its top-level keys (variables:, default:,
// workflow:, stages:) by what it names. Fails, as GitLab refuses such a
// pipeline, on a reference that names nothing ("<file>:<line>: !reference
// [".a", "script"] could not be found"), that is not a non-empty list of
// texts, that is part of a cycle, or that nests more than
// MaxReferenceNesting levels deep; nothing is changed then.
//
// includesComplete is false when an include could not be read: a reference
// that names nothing may then point into the missing file, so it is left in
// place, counting as an unknown value for the later stages.
// merged holds the merged bodies of the jobs that extends: flattened (from
// Resolve); those jobs' records are rebuilt from them. Without it every job
// is taken as written.
util::Status ResolveReferences(model::Pipeline& pipeline, bool includesComplete,
                               const std::map<std::string, model::Value>* merged = nullptr);

}  // namespace resolver
