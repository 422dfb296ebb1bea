// The double-quote escape sanitiser that runs before the YAML reader, and
// the reader of "quarn: ignore" suppression comments.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/parser.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "%s for input of %zu bytes\n", what, input.size());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // Only backslashes are added, and a second pass finds nothing more to do.
  std::string once = model::sanitizeYAMLEscapes(text);
  if (once.size() < text.size()) fail("sanitiser dropped bytes", text);
  if (model::sanitizeYAMLEscapes(once) != once) fail("sanitiser is not idempotent", text);

  // The first line is the head comment block's last line, the rest the
  // line comment; a NUL splits them instead when present.
  size_t cut = text.find('\0');
  if (cut == std::string_view::npos) cut = text.find('\n');
  std::string_view head = cut == std::string_view::npos ? text : text.substr(0, cut);
  std::string_view line = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
  for (const auto& code : model::parseSuppressComment(head, line)) {
    if (code.empty()) fail("empty suppression code", text);
    for (char c : code) {
      if (c == ',' || c == ' ' || c == '\t') fail("separator inside a suppression code", text);
      if (std::islower(static_cast<unsigned char>(c))) fail("suppression code not in capitals", text);
    }
  }

  // Both together, where the comments sit next to the keys they annotate.
  (void)model::ParseBytes(text);
  return 0;
}
