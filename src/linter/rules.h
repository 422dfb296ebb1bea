#pragma once
// One handle per lint rule, bound to its row of the catalogue (registry.cpp),
// where its code, title and severity are written once. A check builds its
// findings through the handle, so it never spells a code or a severity; the
// few cases where a rule's definition grades a finding otherwise say so with
// WithSeverity at the spot.

#include <string>
#include <string_view>
#include <vector>

#include "linter/finding.h"
#include "model/pipeline.h"

namespace linter {

// A rule's findings at one severity.
class GradedRule {
 public:
  constexpr GradedRule(std::string_view code, Severity severity) : code_(code), severity_(severity) {}

  // A pipeline-level finding: no job, no line.
  Finding InPipeline(const std::string& file, std::string message) const;
  // A finding about job name, at the job's file and line.
  Finding AtJob(const std::string& name, const model::Job& job, std::string message) const;
  // A finding about job name whose location the caller fills in later (the
  // per-job checks leave it to checkJob).
  Finding ForJob(const std::string& name, std::string message) const;

 private:
  std::string_view code_;
  Severity severity_;
};

// What a rule's findings rest on. Most rules judge what a pipeline says; a
// few judge only what it lacks (a script, a stage, a job, a variable, a
// default:), and those an include that could not be read may supply.
enum class Evidence { Presence, Absence };

class Rule {
 public:
  constexpr Rule(std::string_view code, std::string_view title, Severity severity, std::string_view description,
                 std::string_view example, std::string_view fix, Evidence evidence = Evidence::Presence)
      : code_(code),
        title_(title),
        severity_(severity),
        description_(description),
        example_(example),
        fix_(fix),
        evidence_(evidence) {}
  Rule(const Rule&) = delete;
  Rule& operator=(const Rule&) = delete;

  std::string_view Code() const { return code_; }
  std::string_view Title() const { return title_; }
  Severity DefaultSeverity() const { return severity_; }
  std::string_view Description() const { return description_; }
  // A fragment that breaks the rule, and the same fragment corrected.
  std::string_view Example() const { return example_; }
  std::string_view Fix() const { return fix_; }
  linter::Evidence Evidence() const { return evidence_; }

  // The rule's findings graded s instead of its own severity, for the cases
  // where its definition says so.
  GradedRule WithSeverity(Severity s) const { return {code_, s}; }

  Finding InPipeline(const std::string& file, std::string message) const {
    return WithSeverity(severity_).InPipeline(file, std::move(message));
  }
  Finding AtJob(const std::string& name, const model::Job& job, std::string message) const {
    return WithSeverity(severity_).AtJob(name, job, std::move(message));
  }
  Finding ForJob(const std::string& name, std::string message) const {
    return WithSeverity(severity_).ForJob(name, std::move(message));
  }

 private:
  std::string_view code_;
  std::string_view title_;
  Severity severity_;
  std::string_view description_;
  std::string_view example_;
  std::string_view fix_;
  linter::Evidence evidence_;
};

namespace rules {

// In code order, GL001 first.
extern const Rule NoStages;
extern const Rule WorkflowWhen;
extern const Rule MissingScript;
extern const Rule UndeclaredStage;
extern const Rule OnlyWithRules;
extern const Rule ExceptWithRules;
extern const Rule OnlyExceptDeprecated;
extern const Rule JobWhen;
extern const Rule DelayedWithoutStartIn;
extern const Rule StartInWithoutDelayed;
extern const Rule Parallel;
extern const Rule Retry;
extern const Rule RetryWhen;
extern const Rule AllowFailure;
extern const Rule Interruptible;
extern const Rule TriggerWithScript;
extern const Rule TriggerTarget;
extern const Rule Coverage;
extern const Rule Release;
extern const Rule Environment;
extern const Rule Artifacts;
extern const Rule PagesPublic;
extern const Rule Cache;
extern const Rule RulesWhen;
extern const Rule ImageName;
extern const Rule InheritType;
extern const Rule UnknownNeed;
extern const Rule NeedsLaterStage;
extern const Rule NeedsCycle;
extern const Rule UnknownDependency;
extern const Rule DependencyStage;
extern const Rule UndeclaredVariable;
extern const Rule AllRulesNever;
extern const Rule Services;
extern const Rule AbsoluteRulePath;
extern const Rule Timeout;
extern const Rule IDTokenAud;
extern const Rule SecretProvider;
extern const Rule PagesPublishDir;
extern const Rule DuplicateStage;
extern const Rule CacheKeyFiles;
extern const Rule UnreachableRules;
extern const Rule InheritDefault;
extern const Rule UnknownRulesNeed;
extern const Rule PlainHTTPInclude;
extern const Rule UnknownExtends;
extern const Rule UnknownKey;
extern const Rule WrongType;
extern const Rule EnumValue;
extern const Rule PatternValue;
extern const Rule SpecHeader;
extern const Rule DeprecatedKeyword;
extern const Rule ShellCheck;
extern const Rule ScriptInjection;
extern const Rule UnpinnedInclude;
extern const Rule UnpinnedImage;
extern const Rule ImageDigest;
extern const Rule DebugTrace;
extern const Rule ClearTextSecret;
extern const Rule SecretArtifact;
extern const Rule DownloadAndRun;
extern const Rule DindWithoutTLS;

}  // namespace rules

// Every rule, in code order.
const std::vector<const Rule*>& AllRules();

// Whether the rule with this code finds only what is absent; false for a
// code that names no rule.
bool OnlyAbsence(std::string_view code);

}  // namespace linter
