#pragma once
// The per-job checks behind checkJobs, shared by jobs.cpp (structure) and
// keywords.cpp (keyword values). Private to the linter module.
//
// Every check takes the job's name and record and returns its findings with
// Job set and File/Line left empty; checkJob gives them the job's location
// afterwards, so no check needs to know where the job came from.

#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "linter/checks.h"
#include "linter/rules.h"
#include "model/pipeline.h"
#include "model/yaml.h"

namespace linter {

using StageSet = std::set<std::string>;

// A script in the sense of the trigger rule: a non-empty text or a non-empty
// sequence under script: (run: does not count).
bool hasScript(const model::Job& job);

// Structure rules and then every keyword rule of one job.
Findings checkJob(const std::string& name, const StageSet& declaredStages, const model::Job& job);

// Every keyword rule, in its fixed order.
Findings checkJobKeywords(const std::string& name, const model::Job& job);

// JobWhen, DelayedWithoutStartIn, StartInWithoutDelayed
Findings checkWhen(const std::string& name, const model::Job& job);
Findings checkParallel(const std::string& name, const model::Job& job);     // Parallel
Findings checkRetry(const std::string& name, const model::Job& job);        // Retry, RetryWhen
Findings validateRetryWhen(const std::string& name, const model::Value& when);  // RetryWhen
Findings checkTrigger(const std::string& name, const model::Job& job);      // TriggerWithScript, TriggerTarget
Findings checkCoverage(const std::string& name, const model::Job& job);     // Coverage
Findings checkEnvironment(const std::string& name, const model::Job& job);  // Environment
Findings checkArtifacts(const std::string& name, const model::Job& job);    // Artifacts, PagesPublic
Findings checkCache(const std::string& name, const model::Job& job);        // Cache
Findings checkRules(const std::string& name, const model::Job& job);        // RulesWhen
Findings checkInherit(const std::string& name, const model::Job& job);      // InheritType
Findings checkServices(const std::string& name, const model::Job& job);     // Services
Findings checkRulesGlobs(const std::string& name, const model::Job& job);   // AbsoluteRulePath
Findings checkAbsolutePaths(const std::string& name, const std::string& label, const model::Value& paths);
Findings checkTimeout(const std::string& name, const model::Job& job);      // Timeout
Findings checkIDTokens(const std::string& name, const model::Job& job);     // IDTokenAud
Findings checkSecrets(const std::string& name, const model::Job& job);      // SecretProvider
Findings checkPagesKeyword(const std::string& name, const model::Job& job);  // PagesPublishDir
Findings checkCacheKeyFiles(const std::string& name, const model::Job& job);  // CacheKeyFiles

}  // namespace linter
