#include "linter/checks.h"

namespace linter {

// Not written yet.
Findings checkDuplicateStages(const model::Pipeline&) { return {}; }
Findings checkWorkflow(const model::Pipeline&) { return {}; }
Findings checkDefaultTimeout(const std::string&, const std::string&) { return {}; }
Findings checkInsecureRemoteInclude(const model::Pipeline&) { return {}; }
Findings checkInheritCompleteness(const model::Pipeline&) { return {}; }

}  // namespace linter
