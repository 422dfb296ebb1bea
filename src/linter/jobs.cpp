// Job structure rules (GL003-GL007) and the walk over every job.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "linter/job_checks.h"
#include "util/text.h"

namespace linter {

namespace {

// GitLab adds these two stages to every pipeline, so a job may use them
// without listing them.
bool isImplicitStage(const std::string& stage) { return stage == ".pre" || stage == ".post"; }

// Any script at all: a non-empty text or a non-empty sequence (whatever its
// elements), or a run: block of any shape.
bool hasScriptOrRun(const model::Job& job) { return hasScript(job) || !job.Run.IsNull(); }

// Rules spliced in with !reference are left out of the decoded list, so a
// written list whose visible rules all say never may still hold one that
// runs the job.
bool holdsReference(const model::Value& v) {
  if (v.IsReference()) return true;
  for (const model::Value& item : v.Items()) {
    if (holdsReference(item)) return true;
  }
  return false;
}

// The bases named by a written extends: value (one name or a list).
std::vector<std::string> basesOf(const model::Value* extends) {
  std::vector<std::string> out;
  if (extends == nullptr) return out;
  if (extends->IsString()) out.push_back(extends->Text());
  for (const model::Value& item : extends->Items()) {
    if (item.IsString()) out.push_back(item.Text());
  }
  return out;
}

// The rules: a job ends up with once extends: is flattened, as written: its
// own when it writes the key, else those of its last base that has them.
// Flattening leaves a job with an unknown base as written, so such a job
// keeps only its own. The walk is depth first with the last base on top, so
// the first written rules: it meets are the ones that win.
const model::Value* writtenRules(const model::Pipeline& p, const std::string& name) {
  std::vector<std::string> pending{name};
  std::set<std::string> seen;
  while (!pending.empty()) {
    std::string job = std::move(pending.back());
    pending.pop_back();
    if (!seen.insert(job).second) continue;
    auto raw = p.RawJobs.find(job);
    if (raw == p.RawJobs.end()) continue;
    if (const model::Value* rules = raw->second.Find("rules")) return rules;
    std::vector<std::string> bases = basesOf(raw->second.Find("extends"));
    if (std::all_of(bases.begin(), bases.end(), [&](const std::string& b) { return p.RawJobs.contains(b); })) {
      pending.insert(pending.end(), bases.begin(), bases.end());
    }
  }
  return nullptr;
}

bool rulesHoldReference(const model::Pipeline& p, const std::string& name) {
  const model::Value* rules = writtenRules(p, name);
  return rules != nullptr && holdsReference(*rules);
}

}  // namespace

bool hasScript(const model::Job& job) {
  const model::Value& s = job.Script;
  if (s.IsString()) return !s.Text().empty();
  if (s.IsSequence()) return s.Size() > 0;
  return false;
}

Findings checkJob(const std::string& name, const StageSet& declaredStages, const model::Job& job) {
  Findings out;

  if (!name.starts_with('.') && job.Trigger.IsNull() && job.Pages.IsNull() && !hasScriptOrRun(job)) {
    // extends: survives flattening, so a job built from a template may well
    // get its script from somewhere the linter cannot see.
    out.push_back(jobFinding(job.Extends.IsNull() ? kError : kWarning, "GL003", name,
                             "missing required field 'script' (or 'run')"));
  }

  // A component input placeholder is only known once the component is used.
  if (!job.Stage.empty() && job.Stage.find("$[[") == std::string::npos && !declaredStages.empty() &&
      !declaredStages.contains(job.Stage) && !isImplicitStage(job.Stage)) {
    out.push_back(
        jobFinding(kError, "GL004", name, "stage " + util::Quote(job.Stage) + " is not defined in 'stages'"));
  }

  if (!job.Only.IsNull() && !job.Rules.empty()) {
    out.push_back(jobFinding(kError, "GL005", name, "'only' and 'rules' cannot be used together"));
  }
  if (!job.Except.IsNull() && !job.Rules.empty()) {
    out.push_back(jobFinding(kError, "GL006", name, "'except' and 'rules' cannot be used together"));
  }
  if (!job.Only.IsNull() || !job.Except.IsNull()) {
    out.push_back(jobFinding(kWarning, "GL007", name, "'only'/'except' are deprecated; prefer 'rules'"));
  }

  Findings keywords = checkJobKeywords(name, job);
  out.insert(out.end(), std::make_move_iterator(keywords.begin()), std::make_move_iterator(keywords.end()));

  for (Finding& f : out) {
    if (!f.Job.empty() && f.File.empty()) {
      f.File = job.File;
      f.Line = job.Line;
    }
  }
  return out;
}

Findings checkJobs(const model::Pipeline& p) {
  StageSet declared(p.Stages.begin(), p.Stages.end());
  Findings out;
  // Jobs is ordered by name, so the output is reproducible before sorting.
  for (const auto& [name, job] : p.Jobs) {
    Findings f = checkJob(name, declared, job);
    if (rulesHoldReference(p, name)) std::erase_if(f, [](const Finding& x) { return x.Rule == "GL033"; });
    out.insert(out.end(), std::make_move_iterator(f.begin()), std::make_move_iterator(f.end()));
  }
  return out;
}

}  // namespace linter
