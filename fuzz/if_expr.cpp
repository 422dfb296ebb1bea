// The rules:if evaluator on arbitrary expressions, with a few variables set
// (a branch, a tag, a regular expression held in a variable, an empty one).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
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

// The value of a readable expression: one whose result does not depend on
// the fallback.
std::optional<bool> valueOf(const std::string& expr) {
  bool a = cicontext::evalIf(expr, lookup, true);
  bool b = cicontext::evalIf(expr, lookup, false);
  if (a != b) return std::nullopt;
  return a;
}

[[noreturn]] void fail(const char* what, const std::string& expr) {
  std::fprintf(stderr, "%s: %s\n", what, expr.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string expr(reinterpret_cast<const char*>(data), size);
  (void)cicontext::EvalIf(expr, lookup);
  (void)cicontext::EvalIfStrict(expr, lookup);
  (void)cicontext::extractRegexFromString(expr);

  // Parentheses keep a readable expression's value and "!" inverts it
  // (when the wrapped form is readable at all: the nesting bound may stop it).
  if (auto v = valueOf(expr)) {
    if (auto w = valueOf("(" + expr + ")"); w && *w != *v) fail("parentheses change the value", expr);
    if (auto n = valueOf("!(" + expr + ")"); n && *n == *v) fail("! does not invert the value", expr);
  }
  size_t slash = expr.rfind('/');
  if (slash != std::string::npos) (void)cicontext::applyRegexFlags(expr.substr(0, slash), expr.substr(slash + 1));
  return 0;
}
