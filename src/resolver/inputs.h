#pragma once
// CI/CD inputs: a file declares them in a spec: header (its first YAML
// document, followed by "---" and the pipeline), the including entry or the
// command line gives their values, and every $[[ inputs.NAME ]] block of the
// pipeline part is replaced, optionally through functions:
//
//   auto parsed = resolver::ParseWithInputs(text, entry.Find("inputs"), &run.Vars);
//   if (!parsed.Problems.empty()) ...   // GitLab would refuse the pipeline
//
// The values are checked as GitLab checks them: type, options, regex,
// required inputs without a default, names the header does not declare, and
// inputs given to a file without a header. Blocks are replaced in the parsed
// document, as GitLab does, so a value holding ": " or "#" stays one text and
// lines keep their numbers.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cicontext/context.h"
#include "model/pipeline.h"
#include "model/yaml.h"
#include "util/error.h"

namespace resolver {

// One entry of an input's rules: the options and default that apply when
// If (an expression over inputs.NAME) holds, or always when If is empty.
struct InputRule {
  std::string If;
  std::optional<std::vector<model::Value>> Options;
  std::optional<model::Value> Default;
};

// One input declared under spec:inputs.
struct InputDecl {
  std::string Name;
  int Line = 0;
  std::string Type = "string";  // string, number, boolean or array
  std::optional<model::Value> Default;
  std::optional<std::vector<model::Value>> Options;
  std::string Regex;
  // Declared with rules: the first rule whose if: holds for the other
  // inputs' values chooses the options and default. Without a matching rule
  // or a default the input is "", never required.
  bool Conditional = false;
  std::vector<InputRule> Rules;
};

struct SpecHeader {
  bool Present = false;
  std::vector<InputDecl> Inputs;
  // spec:include names further files declaring inputs, which are not read:
  // names are then not checked against the declarations.
  bool External = false;
  // Byte offset of the line after the header's closing "---": the part of
  // the text that is interpolated.
  size_t BodyStart = 0;
  // What is wrong with the header itself (an input that is not a mapping, an
  // unknown type, ...).
  std::vector<std::string> Problems;
};

// Reads the header of text. No header (the first document is not a mapping
// holding only spec) gives Present false; a text that is not YAML also does,
// its error is left to the parser of the pipeline.
SpecHeader ReadSpecHeader(std::string_view text);

// Input name → the value it takes.
using InputValues = std::map<std::string, model::Value>;

// The values of the header's inputs: given (a mapping, or nullptr) over the
// defaults. With givenAsText every given value is a text to read by the
// input's type ("3", "true", "[a, b]"), as values typed on a command line
// are. Each problem is appended as one message.
InputValues BindInputs(const SpecHeader& header, const model::Value* given, bool givenAsText,
                       std::vector<std::string>& problems);

// Replaces every $[[ inputs.NAME | f1 | f2 ]] block of text. Functions:
// expand_vars ($VAR and ${VAR} from vars, one pass, unknown names kept),
// truncate(offset,length) in characters, posix_escape, split('sep') and
// default('text') (the text when the value is empty); at most three per
// block. A name that values lacks is a problem unless names are not checked
// (checkNames false). Blocks of another form ($[[ component.name ]],
// indexing) are left as written.
std::string InterpolateInputs(std::string_view text, const InputValues& values, const cicontext::StringVars* vars,
                              bool checkNames, std::vector<std::string>& problems);

// Every block in the texts of v, mapping keys included, replaced as
// InterpolateInputs does; a text that is one block and nothing else
// ("$[[ inputs.tags ]]") takes the input's value with its type, so a list
// stays a list, as GitLab interpolates the parsed document.
model::Value InterpolateValue(const model::Value& v, const InputValues& values, const cicontext::StringVars* vars,
                              bool checkNames, std::vector<std::string>& problems);

struct InputsParse {
  util::Result<model::Pipeline> Pipeline;
  std::vector<std::string> Problems;
};

// The whole step for one file: its header, the values bound to it, then the
// pipeline parsed with every block of the part after the header replaced.
// A file without a header is parsed as it is, and values given to it are a
// problem. Each problem is one message; GitLab refuses the pipeline for any.
InputsParse ParseWithInputs(std::string_view text, const model::Value* given, const cicontext::StringVars* vars,
                            bool givenAsText = false);

// The "NAME=VALUE" items of the command line as a mapping of texts; an item
// without "=" is a problem.
model::Value InputItems(const std::vector<std::string>& items, std::vector<std::string>& problems);

}  // namespace resolver
