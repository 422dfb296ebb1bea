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
#include "model/pipeline.h"
#include "model/yaml.h"

namespace linter {

using StageSet = std::set<std::string>;

inline Finding jobFinding(std::string_view severity, std::string_view rule, const std::string& job,
                          std::string message) {
  return Finding{std::string(severity), std::string(rule), job, "", 0, std::move(message)};
}

// A script in the sense of the trigger rule: a non-empty text or a non-empty
// sequence under script: (run: does not count).
bool hasScript(const model::Job& job);

// Structure rules and then every keyword rule of one job.
Findings checkJob(const std::string& name, const StageSet& declaredStages, const model::Job& job);

// Every keyword rule, in its fixed order.
Findings checkJobKeywords(const std::string& name, const model::Job& job);

Findings checkWhen(const std::string& name, const model::Job& job);         // GL008-GL010
Findings checkParallel(const std::string& name, const model::Job& job);     // GL011
Findings checkRetry(const std::string& name, const model::Job& job);        // GL012, GL013
Findings validateRetryWhen(const std::string& name, const model::Value& when);  // GL013
Findings checkTrigger(const std::string& name, const model::Job& job);      // GL016, GL017
Findings checkCoverage(const std::string& name, const model::Job& job);     // GL018
Findings checkEnvironment(const std::string& name, const model::Job& job);  // GL020
Findings checkArtifacts(const std::string& name, const model::Job& job);    // GL021, GL022
Findings checkCache(const std::string& name, const model::Job& job);        // GL023
Findings checkRules(const std::string& name, const model::Job& job);        // GL024
Findings checkInherit(const std::string& name, const model::Job& job);      // GL026
Findings checkServices(const std::string& name, const model::Job& job);     // GL034
Findings checkRulesGlobs(const std::string& name, const model::Job& job);   // GL035
Findings checkAbsolutePaths(const std::string& name, const std::string& label, const model::Value& paths);
Findings checkTimeout(const std::string& name, const model::Job& job);      // GL036
Findings checkIDTokens(const std::string& name, const model::Job& job);     // GL037
Findings checkSecrets(const std::string& name, const model::Job& job);      // GL038
Findings checkPagesKeyword(const std::string& name, const model::Job& job);  // GL039
Findings checkCacheKeyFiles(const std::string& name, const model::Job& job);  // GL041

}  // namespace linter
