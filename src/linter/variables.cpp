#include "linter/checks.h"

namespace linter {

// Not written yet.
Findings checkVariableRefs(const model::Pipeline&) { return {}; }
Findings checkRulesIfReachability(const model::Pipeline&) { return {}; }

}  // namespace linter
