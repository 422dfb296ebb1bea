#pragma once
// The rule groups the lint driver calls, in the files of their groups.
// Every check is a pure function of the pipeline (and the skipped set where it
// takes one) and returns its findings in the order they were made.

#include <string>
#include <vector>

#include "linter/finding.h"
#include "model/pipeline.h"

namespace linter {

using Findings = std::vector<Finding>;

// Pipeline-level rules (pipeline_rules.cpp).
Findings checkDuplicateStages(const model::Pipeline& p);                                // GL040
Findings checkWorkflow(const model::Pipeline& p);                                       // GL002
Findings checkDefaultTimeout(const std::string& timeout, const std::string& sourceFile);  // GL036
Findings checkInsecureRemoteInclude(const model::Pipeline& p);                          // GL045
Findings checkInheritCompleteness(const model::Pipeline& p);                            // GL043

// Per-job structure and keyword rules (jobs.cpp, keywords.cpp).
Findings checkJobs(const model::Pipeline& p);

// Job graph rules (needs.cpp).
Findings checkNeeds(const model::Pipeline& p, const JobSet& skipped);         // GL027, GL028, GL029
Findings checkRulesNeeds(const model::Pipeline& p, const JobSet& skipped);    // GL044
Findings checkDependencies(const model::Pipeline& p, const JobSet& skipped);  // GL030, GL031

// Variable and reachability rules (variables.cpp).
Findings checkVariableRefs(const model::Pipeline& p);         // GL032
Findings checkRulesIfReachability(const model::Pipeline& p);  // GL042

}  // namespace linter
