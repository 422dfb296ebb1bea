// Job structure rules (script, stage, only/except against rules) and the walk
// over every job.

#include <iterator>
#include <string>
#include <vector>

#include "linter/job_checks.h"
#include "linter/written.h"
#include "util/text.h"

namespace linter {

namespace {

// GitLab adds these two stages to every pipeline, so a job may use them
// without listing them.
bool isImplicitStage(const std::string& stage) { return stage == ".pre" || stage == ".post"; }

// Any script at all: a non-empty text or a non-empty sequence (whatever its
// elements), or a run: block of any shape.
bool hasScriptOrRun(const model::Job& job) { return hasScript(job) || !job.Run->IsNull(); }

}  // namespace

bool hasScript(const model::Job& job) {
  const model::Value& s = job.Script;
  if (s.IsString()) return !s.Text().empty();
  if (s.IsSequence()) return s.Size() > 0;
  return false;
}

Findings checkJob(const std::string& name, const StageSet& declaredStages, const model::Job& job) {
  Findings out;

  if (!name.starts_with('.') && job.Trigger->IsNull() && job.Pages->IsNull() && !hasScriptOrRun(job)) {
    // extends: survives flattening, so a job built from a template may well
    // get its script from somewhere the linter cannot see: only a warning.
    const Severity severity = job.Extends.IsNull() ? rules::MissingScript.DefaultSeverity() : Severity::Warning;
    out.push_back(
        rules::MissingScript.WithSeverity(severity).ForJob(name, "missing required field 'script' (or 'run')"));
  }

  // A component input placeholder is only known once the component is used.
  if (!job.Stage.empty() && job.Stage.find("$[[") == std::string::npos && !declaredStages.empty() &&
      !declaredStages.contains(job.Stage) && !isImplicitStage(job.Stage)) {
    out.push_back(
        rules::UndeclaredStage.ForJob(name, "stage " + util::Quote(job.Stage) + " is not defined in 'stages'"));
  }

  if (!job.Only->IsNull() && !job.Rules.empty()) {
    out.push_back(rules::OnlyWithRules.ForJob(name, "'only' and 'rules' cannot be used together"));
  }
  if (!job.Except->IsNull() && !job.Rules.empty()) {
    out.push_back(rules::ExceptWithRules.ForJob(name, "'except' and 'rules' cannot be used together"));
  }
  if (!job.Only->IsNull() || !job.Except->IsNull()) {
    out.push_back(rules::OnlyExceptDeprecated.ForJob(name, "'only'/'except' are deprecated; prefer 'rules'"));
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
    // A rules: block inherited from a template is fixed where it is written.
    for (Finding& finding : f) {
      if (finding.Rule == rules::AllRulesNever.Code()) locate(p, name, "rules", finding.File, finding.Line);
    }
    out.insert(out.end(), std::make_move_iterator(f.begin()), std::make_move_iterator(f.end()));
  }
  return out;
}

}  // namespace linter
