// The rules:if evaluator on arbitrary expressions, with a few variables set
// (a branch, a tag, a regular expression held in a variable, an empty one).
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "cicontext/eval.h"

namespace {

const std::map<std::string, std::string> kVars = {
    {"CI_COMMIT_BRANCH", "main"},
    {"CI_COMMIT_TAG", "v1.2.3"},
    {"CI_PIPELINE_SOURCE", "push"},
    {"PATTERN", "/^ma.*$/i"},
    {"BAD_PATTERN", "/(unclosed/"},
    {"EMPTY", ""},
    {"COUNT", "10"},
};

std::string lookup(const std::string& name) {
  auto it = kVars.find(name);
  return it == kVars.end() ? "" : it->second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string expr(reinterpret_cast<const char*>(data), size);
  (void)cicontext::EvalIf(expr, lookup);
  (void)cicontext::EvalIfStrict(expr, lookup);
  (void)cicontext::extractRegexFromString(expr);
  size_t slash = expr.rfind('/');
  if (slash != std::string::npos) (void)cicontext::applyRegexFlags(expr.substr(0, slash), expr.substr(slash + 1));
  return 0;
}
