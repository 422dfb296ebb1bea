#include "linter/lint.h"

#include "linter/checks.h"

namespace linter {

// Not written yet: the driver arrives with the rule groups.
std::vector<Finding> Lint(const model::Pipeline&, const JobSet&) { return {}; }

}  // namespace linter
