#include "linter/checks.h"

namespace linter {

// Not written yet.
Findings checkJobs(const model::Pipeline&) { return {}; }

}  // namespace linter
