// Rules that look at the pipeline as a whole: stages, workflow, the default
// block, includes, and inherit: default: declarations.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "linter/checks.h"
#include "linter/rules.h"
#include "linter/values.h"
#include "util/text.h"

namespace linter {

namespace {

// Whether the default: block leaves a field named in an inherit: default:
// list unset. Names outside the fields the block's record keeps (services,
// interruptible, ...) cannot be judged and count as set.
bool defaultFieldUnset(const model::DefaultConfig& d, const std::string& name) {
  if (name == "image") return d.Image.IsNull();
  if (name == "before_script") return d.BeforeScript.IsNull();
  if (name == "after_script") return d.AfterScript.IsNull();
  if (name == "cache") return d.Cache.IsNull();
  if (name == "artifacts") return d.Artifacts.IsNull();
  if (name == "retry") return d.Retry.IsNull();
  if (name == "timeout") return d.Timeout.empty();
  if (name == "tags") return d.Tags.empty();
  return false;
}

Findings checkJobInheritCompleteness(const model::Pipeline& p, const std::string& name, const model::Job& job) {
  if (!job.Inherit->IsMapping()) return {};
  const model::Value* def = job.Inherit->Find("default");
  if (def == nullptr) return {};

  auto finding = [&](std::string message) {
    return Findings{rules::InheritDefault.AtJob(name, job, std::move(message))};
  };

  if (!p.Default) {
    return finding(
        "'inherit: default:' is declared but the pipeline has no 'default:' block \u2014 declaration has no "
        "effect");
  }
  if (!def->IsSequence()) return {};

  std::vector<std::string> unset;
  for (const model::Value& item : def->Items()) {
    if (!item.IsString()) continue;
    if (defaultFieldUnset(*p.Default, item.Text())) unset.push_back(item.Text());
  }
  if (unset.empty()) return {};
  return finding("'inherit: default: [" + util::Join(unset, ", ") + "]': " +
                 (unset.size() == 1 ? "this field is" : "these fields are") +
                 " not defined in the 'default:' block \u2014 these entries have no effect");
}

}  // namespace

Findings checkDuplicateStages(const model::Pipeline& p) {
  Findings out;
  std::set<std::string> seen;
  for (const std::string& stage : p.Stages) {
    if (seen.insert(stage).second) continue;
    out.push_back(rules::DuplicateStage.InPipeline(p.SourceFile,
                                  "stage " + util::Quote(stage) +
                                      " appears more than once in 'stages'; GitLab silently merges duplicate "
                                      "stage entries"));
  }
  return out;
}

Findings checkWorkflow(const model::Pipeline& p) {
  Findings out;
  if (!p.Workflow) return out;
  const auto& rules = p.Workflow->Rules;
  for (size_t n = 0; n < rules.size(); ++n) {
    const std::string& when = rules[n].When;
    if (when.empty() || validWorkflowWhen().contains(when)) continue;
    out.push_back(rules::WorkflowWhen.InPipeline(p.SourceFile,
                                  "workflow.rules[" + std::to_string(n) + "].when has invalid value " +
                                      util::Quote(when) + "; valid: always, never"));
  }
  return out;
}

Findings checkDefaultTimeout(const std::string& timeout, const std::string& sourceFile) {
  if (timeout.empty() || RE2::PartialMatch(timeout, durationPattern())) return {};
  return {rules::Timeout.InPipeline(sourceFile,
                          "'default.timeout' has invalid value " + util::Quote(timeout) +
                              "; expected a duration like '1h 30m', '90 minutes', '2 hours'")};
}

Findings checkInsecureRemoteInclude(const model::Pipeline& p) {
  Findings out;
  for (const model::Value& entry : p.Include) {
    // A text entry that is an address is a remote include as much as a
    // remote: key is.
    const model::Value* remote = entry.IsString() ? &entry : entry.IsMapping() ? entry.Find("remote") : nullptr;
    if (remote == nullptr || !remote->IsString()) continue;
    // Exact, case-sensitive prefix: an upper-case scheme is not reported.
    if (!util::StartsWith(remote->Text(), "http://")) continue;
    out.push_back(rules::PlainHTTPInclude.InPipeline(p.SourceFile,
                                  "remote include " + util::Quote(remote->Text()) +
                                      " uses plain HTTP; CI templates are fetched unencrypted \u2014 prefer HTTPS"));
  }
  return out;
}

Findings checkInheritCompleteness(const model::Pipeline& p) {
  Findings out;
  for (const auto& [name, job] : p.Jobs) {
    Findings f = checkJobInheritCompleteness(p, name, job);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

}  // namespace linter
