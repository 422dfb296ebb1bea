// The glob matchers of only/except refs and rules:changes paths. The first
// line of the input is the pattern, the rest the text or path it is matched
// against.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cicontext/reachability.h"
#include "cicontext/reachability_internal.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& pattern, const std::string& text) {
  std::fprintf(stderr, "%s: pattern %zu bytes, text %zu bytes\n", what, pattern.size(), text.size());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string all(reinterpret_cast<const char*>(data), size);
  size_t nl = all.find('\n');
  std::string pattern = nl == std::string::npos ? all : all.substr(0, nl);
  std::string text = nl == std::string::npos ? std::string() : all.substr(nl + 1);

  (void)cicontext::matchGlob(pattern, text);
  (void)cicontext::globMatches(pattern, text);
  (void)cicontext::refPatternMatches(pattern, text);
  (void)cicontext::doublestarMatch(pattern, text);

  // Every text matches itself as a ref glob, and a path without shell
  // metacharacters matches itself as a changes pattern.
  if (!cicontext::matchGlob(text, text)) fail("matchGlob(x, x) is false", text, text);
  if (!cicontext::globMatches(text, text)) fail("globMatches(x, x) is false", text, text);
  if (text.find_first_of("*?[\\") == std::string::npos && !cicontext::doublestarMatch(text, text)) {
    fail("doublestarMatch(x, x) is false", text, text);
  }
  if (!cicontext::doublestarMatch("**", text)) fail("** does not match", "**", text);
  return 0;
}
