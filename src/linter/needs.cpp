#include "linter/checks.h"

namespace linter {

// Not written yet.
Findings checkNeeds(const model::Pipeline&, const JobSet&) { return {}; }
Findings checkRulesNeeds(const model::Pipeline&, const JobSet&) { return {}; }
Findings checkDependencies(const model::Pipeline&, const JobSet&) { return {}; }

}  // namespace linter
