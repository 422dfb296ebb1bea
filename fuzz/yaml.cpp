// The YAML reader on arbitrary bytes: the value tree and the pipeline
// decoder on top of it. With QUARN_FUZZ_ROUNDTRIP=1 in the environment it
// also holds the encoder (used by tests only) to its promise that what it
// writes reads back to an equal value.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "model/parser.h"
#include "model/yaml.h"
#include "support/yaml_encode.h"

namespace {

const bool kRoundTrip = [] {
  const char* v = std::getenv("QUARN_FUZZ_ROUNDTRIP");
  return v != nullptr && std::string_view(v) == "1";
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  std::vector<model::MapEntry> pairs;
  model::ParseOptions options;
  options.SkipSpecHeader = true;
  options.RootPairs = &pairs;
  (void)model::ParseYAML(text, options);

  auto value = model::ParseYAML(text);
  if (value && kRoundTrip) {
    std::string encoded = testsupport::EncodeYAML(*value);
    auto back = model::ParseYAML(encoded);
    if (!back) {
      std::fprintf(stderr, "encoded YAML does not read back: %s\n---\n%s\n", back.error().Message.c_str(),
                   encoded.c_str());
      std::abort();
    }
    if (!model::Equal(*value, *back)) {
      std::fprintf(stderr, "encoded YAML reads back to a different value:\n%s\n", encoded.c_str());
      std::abort();
    }
  }

  (void)model::ParseBytes(text);
  return 0;
}
