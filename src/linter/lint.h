#pragma once

#include <set>
#include <string>
#include <vector>

#include "linter/finding.h"
#include "model/pipeline.h"

namespace linter {

// What the run knows beyond the pipeline file.
struct LintOptions {
  // Variables set outside the file (--var, the project's CI/CD settings):
  // declared as far as rules:if references go.
  std::set<std::string> DeclaredVariables;
  // Where the findings withheld for unreadable includes go (sorted); when
  // null they go nowhere.
  std::vector<Finding>* Withheld = nullptr;
  // Report images not pinned by digest (GL057; .quarn.yml
  // require_image_digest).
  bool RequireImageDigest = false;
};

// Runs every rule group in its fixed order and returns the sorted findings.
// Jobs in skipped are left out of the needs:, rules:needs: and dependencies:
// checks only. When p.IncompleteIncludes is not empty, the findings of the
// rules that judge only what is absent are withheld: an include that could
// not be read may hold the missing part.
std::vector<Finding> Lint(const model::Pipeline& p, const JobSet& skipped = {}, const LintOptions& options = {});

}  // namespace linter
