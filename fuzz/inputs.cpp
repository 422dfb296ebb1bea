// CI/CD input substitution, lenient (substituteInputs) and checked against
// the file's spec: header as the document is parsed (ParseWithInputs). The input is the inputs mapping as
// YAML, a line "%%", then the file's raw text; without the separator the
// whole input is the text and no inputs are given.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/parser.h"
#include "model/yaml.h"
#include "resolver/includes.h"
#include "resolver/inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  std::string_view text = all;
  model::Value inputs;
  const model::Value* given = nullptr;
  constexpr std::string_view kSep = "\n%%\n";
  if (size_t sep = all.find(kSep); sep != std::string_view::npos) {
    text = all.substr(sep + kSep.size());
    auto parsed = model::ParseYAML(all.substr(0, sep));
    if (parsed) {
      inputs = *parsed;
      if (inputs.IsAnyMapping()) given = &inputs;
      for (const auto& e : inputs.Entries()) (void)resolver::inputText(e.Val);
    }
  }
  std::string out = resolver::substituteInputs(text, given);
  if (text.find("$[[") == std::string_view::npos && out != text) {
    std::fprintf(stderr, "text without $[[ changed by substitution\n");
    std::abort();
  }
  // The resolver reads the substituted text as YAML next.
  (void)model::ParseYAML(out, model::ParseOptions{.SkipSpecHeader = true});

  const cicontext::StringVars vars{{"A", "a$A"}, {"CI_COMMIT_BRANCH", "main"}};
  auto parsed = resolver::ParseWithInputs(text, given, &vars);
  if (text.find("$[[") == std::string_view::npos && parsed.Pipeline) {
    // Nothing to replace: the same pipeline as the plain parser's.
    auto plain = model::ParseBytes(text);
    if (!plain || plain->Jobs.size() != parsed.Pipeline->Jobs.size()) {
      std::fprintf(stderr, "text without $[[ read otherwise with inputs\n");
      std::abort();
    }
  }
  return 0;
}
