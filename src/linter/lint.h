#pragma once

#include <vector>

#include "linter/finding.h"
#include "model/pipeline.h"

namespace linter {

// Runs every rule group in its fixed order and returns the sorted findings.
// Jobs in skipped are left out of the needs:, rules:needs: and dependencies:
// checks only.
std::vector<Finding> Lint(const model::Pipeline& p, const JobSet& skipped = {});

}  // namespace linter
