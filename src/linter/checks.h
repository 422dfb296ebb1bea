#pragma once
// The rule groups the lint driver calls, in the files of their groups.
// Every check is a pure function of the pipeline (and the skipped set where it
// takes one) and returns its findings in the order they were made.

#include <set>
#include <string>
#include <vector>

#include "linter/finding.h"
#include "model/pipeline.h"

namespace linter {

using Findings = std::vector<Finding>;

// Pipeline-level rules (pipeline_rules.cpp).
Findings checkDuplicateStages(const model::Pipeline& p);                                // DuplicateStage
Findings checkWorkflow(const model::Pipeline& p);                                       // WorkflowWhen
Findings checkDefaultTimeout(const std::string& timeout, const std::string& sourceFile);  // Timeout
Findings checkInsecureRemoteInclude(const model::Pipeline& p);                          // PlainHTTPInclude
Findings checkInheritCompleteness(const model::Pipeline& p);                            // InheritDefault

// Per-job structure and keyword rules (jobs.cpp, keywords.cpp).
Findings checkJobs(const model::Pipeline& p);

// Job graph rules (needs.cpp).
// UnknownNeed, NeedsLaterStage, NeedsCycle
Findings checkNeeds(const model::Pipeline& p, const JobSet& skipped);
Findings checkRulesNeeds(const model::Pipeline& p, const JobSet& skipped);    // UnknownRulesNeed
Findings checkDependencies(const model::Pipeline& p, const JobSet& skipped);  // UnknownDependency, DependencyStage
// The three above, in that order, with what they share found once.
Findings checkJobGraph(const model::Pipeline& p, const JobSet& skipped);
Findings checkUnknownExtends(const model::Pipeline& p);                       // UnknownExtends

// Variable and reachability rules (variables.cpp).
// declaredElsewhere: names set outside the file (--var, CI/CD settings).
Findings checkVariableRefs(const model::Pipeline& p,
                           const std::set<std::string>& declaredElsewhere = {});  // UndeclaredVariable
Findings checkRulesIfReachability(const model::Pipeline& p);  // UnreachableRules

// The keyword table over the top level, the spec: header and every job
// (keyword_check.cpp). earlier holds the findings of the job checks, so a
// value they report is not reported again (no other group judges a value
// the table leaves to another rule).
// UnknownKey, WrongType, EnumValue, PatternValue, SpecHeader, DeprecatedKeyword
Findings checkKeywordTable(const model::Pipeline& p, const Findings& earlier);

}  // namespace linter
