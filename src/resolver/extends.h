#pragma once
// Flattens extends: so that every later stage sees each job with the keys it
// inherits. Runs after include merging and before simulation and linting.
//
//   std::vector<resolver::ExtendWarning> warnings;
//   if (auto st = resolver::Resolve(pipeline, warnings); !st) { ... st.error() ... }
//
// Only Jobs changes; RawJobs (the bodies as written) is only read, so running
// Resolve again on the same pipeline rebuilds the same records.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "model/pipeline.h"
#include "model/yaml.h"
#include "util/error.h"

namespace resolver {

// One base name in an extends: list that names no job. The job is left as
// written (not merged even with its known bases); this is not an error.
struct ExtendWarning {
  std::string Job;
  std::string Base;  // exactly as written, possibly empty

  bool operator==(const ExtendWarning&) const = default;
};

// Job name → base names in extends: order, for the jobs that take part in
// merging. The names are views of strings the caller keeps (the pipeline's
// own keys), which outlive the table.
using ExtendsTable = std::map<std::string_view, std::vector<std::string_view>>;

// Replaces the record of every job with a usable extends: by one decoded from
// its merged definition; Name, File and Line stay those of the job's own key.
// Warnings are appended to warnings as they are found, so a caller still has
// the ones gathered before a failure. Jobs are visited in ascending name
// order, which fixes the warning order and the job a cycle error names.
// Like GitLab, a chain of more than eleven extends: links fails ("job %q:
// nesting too deep in `extends`"); merged definitions that together grow
// past a budget fail as well, before they exhaust memory.
util::Status Resolve(model::Pipeline& pipeline, std::vector<ExtendWarning>& warnings);

// The same, also handing out each flattened job's merged body (the keys a job
// record is decoded from), which !reference tags resolve against afterwards.
// A pipeline without any !reference gets none: nothing would read them.
util::Status Resolve(model::Pipeline& pipeline, std::vector<ExtendWarning>& warnings,
                     std::map<std::string, model::Value>* merged);

// The base names of an extends: value: null gives none, a text gives itself
// (an empty text too), a list must hold only texts.
util::Result<std::vector<std::string>> parseExtends(const model::Value& extends);

// Orders the table so that every job comes after those of its bases that are
// in the table. Iterative, so chains thousands deep cannot exhaust the stack.
util::Result<std::vector<std::string_view>> topoSort(const ExtendsTable& table);

// A new mapping: base's entries overridden by override's. Mappings with text
// keys on both sides merge key by key; everything else (lists, scalars, null,
// mappings with a non-text key) is replaced whole. An argument that is not a
// mapping (null for an absent job body) counts as empty.
model::Value deepMerge(const model::Value& base, const model::Value& override);

}  // namespace resolver
