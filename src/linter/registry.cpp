#include "linter/finding.h"

namespace linter {

// Not written yet.
const std::map<std::string, RuleEntry>& Registry() {
  static const std::map<std::string, RuleEntry> r;
  return r;
}

}  // namespace linter
