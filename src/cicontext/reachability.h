#pragma once
// Which jobs a simulated run creates, and whether it creates a pipeline at
// all: workflow:rules, job rules (if, changes, when) and only/except with
// job-level when.
//
//   auto wf = cicontext::EvalWorkflow(pipeline, ctx);
//   if (wf.Variables) for (auto& [k, v] : *wf.Variables) ctx.Inject(k, v);
//   cicontext::EvalJob(ctx, pipeline.Jobs.at("deploy"));   // StateManual, ...
//
// For jobs, whatever cannot be decided counts as met (an empty context, an
// unreadable if, unknown changed files, an unusable regular expression), so a
// partial simulation never hides a job. For the workflow an unreadable if is
// not met. A rule's exists and needs are not consulted.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cicontext/context.h"
#include "cicontext/eval.h"
#include "model/pipeline.h"
#include "model/yaml.h"

namespace cicontext {

enum JobState {
  StateActive = 0,   // part of the run, starts on its own
  StateManual = 1,   // part of the run, waits for a manual start
  StateSkipped = 2,  // not part of the run
};

// "active", "manual" or "skipped".
const char* JobStateName(JobState s);

struct WorkflowResult {
  bool Runs = true;
  // The text variables of the matching workflow rule, for the caller to
  // Inject before the jobs are evaluated.
  std::optional<StringVars> Variables;
};

WorkflowResult EvalWorkflow(const model::Pipeline& p, const Context& ctx);
JobState EvalJob(const Context& ctx, const model::Job& job);

// The building blocks, for the linter and the tests.


// A rule without if always matches; otherwise EvalIf / EvalIfStrict.
bool ruleIfMatches(const model::Rule& r, const Lookup& lookup);
bool ruleIfMatchesStrict(const model::Rule& r, const Lookup& lookup);

// "never" → StateSkipped, "manual" → StateManual, anything else → StateActive.
JobState whenToState(const std::string& when);

bool onlyMatches(const model::Value& only, const Context& ctx);
bool exceptMatches(const model::Value& except, const Context& ctx);
// The refs of an only/except value (a text, a list, or a mapping's refs);
// nullopt when it names none.
std::optional<std::vector<std::string>> extractRefList(const model::Value& v);
bool refListMatches(const std::vector<std::string>& refs, const Context& ctx);
// /regex/ (no flags) or a glob against one ref name; an empty value never
// matches.
bool refPatternMatches(const std::string& pattern, const std::string& value);
// Exact comparison without "*", else matchGlob.
bool globMatches(const std::string& pattern, const std::string& text);
// "*" matches any run of characters, "/" included; nothing else is special.
bool matchGlob(const std::string& pattern, const std::string& text);

// True when the rule has no changes patterns, the changed files are unknown,
// or a changed file matches a pattern.
bool changesMatch(const model::Value& changes, const Context& ctx);
// The patterns of a changes value (a text, a list, or a mapping's paths);
// nullopt when it names none.
std::optional<std::vector<std::string>> extractChangesPaths(const model::Value& v);
// Path glob with "**" segments for any number of directories and shell
// patterns within a segment.
bool doublestarMatch(const std::string& pattern, const std::string& path);
bool matchParts(const std::vector<std::string>& pattern, const std::vector<std::string>& path);

}  // namespace cicontext
