/*
 * Fills the $[[ ... ]] blocks of a pipeline with declared, checked input values. ParseWithInputs
 * runs the steps in order: ReadSpecHeader turns the first document into declarations, BindInputs
 * chooses a value per declaration, and model::ParseBytes calls back into Interpolation, which
 * rewrites parsed values rather than raw text. InterpolateInputs finds the blocks in one text, and
 * evalBlock and applyFunction compute their replacements. User mistakes become messages in a
 * shared problem list, and the work goes on with a fallback such as an empty text, so one run can
 * report several.
 */
#include "resolver/inputs.h"

#include <re2/re2.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cicontext/eval.h"
#include "model/parser.h"
#include "resolver/includes.h"
#include "util/text.h"

namespace resolver {

namespace {

using model::Value;

// GitLab allows a chain of at most this many functions in one block.
constexpr size_t kMaxFunctions = 3;

bool blankOrComment(std::string_view line) {
  std::string_view t = util::TrimSpace(line);
  return t.empty() || t.front() == '#';
}

// A line that is a YAML document marker ("---" or "...", alone or followed
// by white space).
bool documentMarker(std::string_view line, std::string_view marker) {
  if (!line.starts_with(marker)) return false;
  // The marker must end the line or be followed by white space, so "----" and "---x" are content.
  // The '\r' case covers files with CRLF line ends.
  return line.size() == marker.size() || line[marker.size()] == ' ' || line[marker.size()] == '\t' ||
         line[marker.size()] == '\r';
}

// Where the second document begins: after the first marker line that follows
// the header's own content. A marker before any content opens the header.
size_t bodyStart(std::string_view text) {
  bool content = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
    if (documentMarker(line, "---") || documentMarker(line, "...")) {
      // In "---\nspec:\n---\njob: 1" the first marker is passed over because content is still
      // false; the second returns 14, the offset of "job".
      if (content) return next;
    } else if (!blankOrComment(line)) {
      content = true;
    }
    pos = next;
  }
  // Without a closing marker the body is empty and starts at the end of the text.
  return text.size();
}

// How a value is shown in a message: its first line, cut to 40 characters.
std::string shown(const Value& v) {
  std::string t = inputText(v);
  std::string_view s = t;
  bool cut = false;
  if (size_t nl = s.find('\n'); nl != std::string_view::npos) {
    s = s.substr(0, nl);
    cut = true;
  }
  size_t bytes = 0;
  // n counts characters while bytes counts their encoded length, so the cut cannot split a
  // multi-byte character. The minimum step of 1 keeps the loop moving even if a decode reports
  // size 0.
  for (int n = 0; bytes < s.size(); ++n) {
    // Reached only when a 41st character exists, so a text of exactly 40 characters gets no
    // ellipsis.
    if (n == 40) {
      cut = true;
      break;
    }
    bytes += std::max<size_t>(1, util::DecodeRune(s.substr(bytes)).Size);
  }
  return "`" + std::string(s.substr(0, std::min(bytes, s.size()))) + (cut ? "\u2026" : "") + "`";
}

std::string inputLabel(const std::string& name) { return "input `" + name + "`"; }

// Declared early because ruleHolds needs it before the definition further down.
bool nameByte(char c);

bool knownType(const std::string& t) {
  return t == "string" || t == "number" || t == "boolean" || t == "array";
}

// Turns one spec:inputs entry into a declaration. Most mistakes are noted in problems and reading
// continues with the next key, so the result can be bound even when parts of it were rejected.
InputDecl readDecl(const model::MapEntry& e, std::vector<std::string>& problems) {
  InputDecl d;
  d.Name = e.Key;
  d.Line = e.KeyLine;
  const Value& v = e.Val;
  // A bare "name:" is a complete declaration: a string input without a default, which BindInputs
  // treats as required.
  if (v.IsNull()) return d;
  if (!v.IsMapping()) {
    problems.push_back(inputLabel(d.Name) + ": its declaration must be a mapping (type, default, options, regex, "
                                            "description, rules)");
    return d;
  }
  if (const Value* t = v.Find("type")) {
    d.Type = t->IsString() ? t->Text() : inputText(*t);
    if (!knownType(d.Type)) {
      problems.push_back(inputLabel(d.Name) + ": unknown type `" + d.Type +
                         "`; the types are string, number, boolean and array");
      // Falling back to string leaves d.Type as one of the four known names, which the regex check
      // below and checkValue compare against.
      d.Type = "string";
    }
  }
  // A default written as null still fills the optional, so the input is not required; checkValue
  // lets the null through.
  if (const Value* def = v.Find("default")) d.Default = *def;
  if (const Value* opts = v.Find("options")) {
    if (opts->IsSequence()) {
      d.Options.emplace(opts->Items().begin(), opts->Items().end());
    } else {
      problems.push_back(inputLabel(d.Name) + ": options must be a list");
    }
  }
  if (const Value* re = v.Find("regex")) {
    d.Regex = inputText(*re);
    if (d.Type != "string") problems.push_back(inputLabel(d.Name) + ": regex can only be used with string inputs");
  }
  if (const Value* rules = v.Find("rules")) {
    // Set before the list check, so an input whose rules cannot be read is still bound in
    // BindInputs' second pass and does not count as required.
    d.Conditional = true;
    if (!rules->IsSequence()) {
      problems.push_back(inputLabel(d.Name) + ": rules must be a list");
      return d;
    }
    for (const Value& r : rules->Items()) {
      if (!r.IsMapping()) {
        problems.push_back(inputLabel(d.Name) + ": each rule must be a mapping (if, options, default)");
        continue;
      }
      InputRule rule;
      // A rule without if: keeps an empty If, which ruleHolds takes as a match; rules after it are
      // therefore not reached.
      if (const Value* cond = r.Find("if")) rule.If = inputText(*cond);
      if (const Value* opts = r.Find("options")) {
        if (opts->IsSequence()) {
          rule.Options.emplace(opts->Items().begin(), opts->Items().end());
        } else {
          problems.push_back(inputLabel(d.Name) + ": a rule's options must be a list");
        }
      }
      if (const Value* def = r.Find("default")) rule.Default = *def;
      d.Rules.push_back(std::move(rule));
    }
  }
  return d;
}

// An input rule's if: is the rules:if language over inputs.NAME instead of
// $VARIABLES; each name becomes a variable of its own.
bool ruleHolds(const std::string& cond, const InputValues& bound) {
  // Rewrites the condition so the rules:if evaluator can read it. `inputs.env == "prod"` becomes
  // `$QUARN_INPUT_0 == "prod"` with names[0] = "env", and the callback maps the number back to the
  // bound value. Numbers stand in for names because an input name may hold "-", which a variable
  // name cannot.
  if (cond.empty()) return true;
  std::string expr;
  std::vector<std::string> names;
  char quote = 0;
  for (size_t i = 0; i < cond.size(); ++i) {
    char c = cond[i];
    // Quoted strings and /regex/ literals are copied unchanged, so "inputs." inside them is not
    // taken for a reference. An escaped character is copied with its backslash, so \" does not end
    // the literal.
    if (quote != 0) {
      if (c == '\\' && i + 1 < cond.size()) {
        expr += c;
        c = cond[++i];
      } else if (c == quote) {
        quote = 0;
      }
      expr += c;
      continue;
    }
    if (c == '"' || c == '\'' || c == '/') {
      quote = c;
      expr += c;
      continue;
    }
    // The preceding character must not be a letter, digit or "_", so "myinputs.env" is not read as
    // a reference to env.
    const bool wordStart = i == 0 || !(std::isalnum(static_cast<unsigned char>(cond[i - 1])) || cond[i - 1] == '_');
    if (wordStart && cond.compare(i, 7, "inputs.") == 0) {
      size_t n = i + 7;
      while (n < cond.size() && nameByte(cond[n])) ++n;
      names.push_back(cond.substr(i + 7, n - i - 7));
      expr += "$QUARN_INPUT_" + std::to_string(names.size() - 1);
      // Steps back by one because the loop's own ++i then lands on n, the first character after
      // the name.
      i = n - 1;
      continue;
    }
    expr += c;
  }
  return cicontext::EvalIfStrict(expr, [&](const std::string& var) -> std::string {
    constexpr std::string_view prefix = "QUARN_INPUT_";
    if (!var.starts_with(prefix)) return "";
    size_t k = std::stoul(var.substr(prefix.size()));
    if (k >= names.size()) return "";
    auto it = bound.find(names[k]);
    // An input that is not bound yet compares as an empty text. This matters for rules that name
    // another input with rules declared further down.
    return it == bound.end() ? "" : inputText(it->second);
  });
}

// A text given for an input of another type, read as YAML would read it.
Value fromText(const InputDecl& d, const Value& given) {
  // String inputs keep the text exactly, so "3" stays a text for them, while for a number input it
  // is parsed into the number 3.
  if (d.Type == "string" || !given.IsString()) return given;
  auto parsed = model::ParseYAML(given.Text());
  // An unreadable text is handed back unchanged. As the declared type is not string here,
  // checkValue then reports the mismatch.
  if (!parsed || parsed->IsNull()) return given;
  return *parsed;
}

bool hasType(const std::string& type, const Value& v) {
  if (type == "number") return v.IsInt() || v.IsFloat();
  if (type == "boolean") return v.IsBool();
  if (type == "array") return v.IsSequence();
  // Covers string. There is no conversion: an unquoted 1 in YAML is an integer and is refused for
  // a string input.
  return v.IsString();
}

// The pattern of a regex value: /pattern/flags or the pattern as written.
std::string regexPattern(const std::string& written) {
  if (auto p = cicontext::extractRegexFromString(written)) return *p;
  return written;
}

void checkValue(const InputDecl& d, const Value& v, std::vector<std::string>& problems) {
  // Null has no type to check, so it also skips the options and the regex.
  if (v.IsNull()) return;
  if (!hasType(d.Type, v)) {
    std::string article = d.Type == "array" ? "an " : "a ";
    problems.push_back(inputLabel(d.Name) + ": value " + shown(v) + " is not " + article + d.Type);
    // Stops here so that the checks below see a value of the declared type; v.Text() in the regex
    // check relies on that.
    return;
  }
  if (d.Options) {
    std::vector<std::string> allowed;
    // Options are compared by their text form, so a number and a string that are written alike
    // count as the same option.
    for (const auto& o : *d.Options) allowed.push_back(inputText(o));
    // A scalar is viewed as a list of one, so one loop serves both. With options [a, b], the value
    // [a, c] gives one problem, for c, and an empty list passes.
    const std::span<const Value> items = v.IsSequence() ? v.Items() : std::span<const Value>(&v, 1);
    for (const auto& item : items) {
      if (std::find(allowed.begin(), allowed.end(), inputText(item)) == allowed.end()) {
        problems.push_back(inputLabel(d.Name) + ": value " + shown(item) +
                           " is not one of the options: " + util::Join(allowed, ", "));
      }
    }
  }
  if (!d.Regex.empty() && d.Type == "string") {
    // The match is unanchored: the regex `v1` accepts "xv12" unless it is written with ^ and $. A
    // regex on another type was already reported by readDecl and is skipped here.
    auto re = cicontext::CompileRegex(regexPattern(d.Regex));
    if (!re) {
      problems.push_back(inputLabel(d.Name) + ": regex `" + d.Regex + "` is not a valid regular expression");
    } else if (!RE2::PartialMatch(v.Text(), *re)) {
      problems.push_back(inputLabel(d.Name) + ": value " + shown(v) + " does not match the regex `" + d.Regex + "`");
    }
  }
}

// ---- interpolation blocks ----------------------------------------------------

bool nameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The pieces of "f1 | f2(a, b)" split at "|" outside quotes and parentheses.
std::vector<std::string_view> splitChain(std::string_view s) {
  // "truncate(0,3) | split('|')" gives two pieces, as the second bar is inside quotes and
  // parentheses. Pieces keep their outer white space; applyFunction trims it.
  std::vector<std::string_view> out;
  size_t start = 0;
  int depth = 0;
  char quote = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == '|' && depth == 0) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  // The last piece is added even when empty, so a trailing "|" yields an empty function name,
  // which applyFunction refuses as unknown.
  out.push_back(s.substr(start));
  return out;
}

// An argument without surrounding white space and one pair of quotes.
std::string unquoted(std::string_view raw) {
  std::string_view t = util::TrimSpace(raw);
  // The size check keeps a single quote character from counting as both ends. Trimming happens
  // before the quotes come off, so the argument ' ' still yields one space.
  if (t.size() >= 2 && (t.front() == '\'' || t.front() == '"') && t.back() == t.front()) {
    t = t.substr(1, t.size() - 2);
  }
  return std::string(t);
}

std::optional<size_t> wholeNumber(std::string_view raw) {
  std::string_view t = util::TrimSpace(raw);
  // Nine digits at most: 999999999 fits in 32 bits, so the sum below cannot overflow. Signs fail
  // the digit test, so "-1" is refused.
  if (t.empty() || t.size() > 9) return std::nullopt;
  size_t n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  return n;
}

// length characters of s from the offset-th on.
std::string runeSlice(std::string_view s, size_t offset, size_t length) {
  // Walks to the start offset, then on to the end, counting characters but moving in bytes. From
  // "héllo", offset 1 and length 3 give "éll", which is 4 bytes. An offset past the end gives an
  // empty text.
  size_t i = 0;
  for (size_t n = 0; n < offset && i < s.size(); ++n) i += std::max<size_t>(1, util::DecodeRune(s.substr(i)).Size);
  size_t j = i;
  for (size_t n = 0; n < length && j < s.size(); ++n) j += std::max<size_t>(1, util::DecodeRune(s.substr(j)).Size);
  return std::string(s.substr(i, j - i));
}

// Ruby's Shellwords.escape, which GitLab's posix_escape applies.
std::string posixEscape(std::string_view s) {
  // An empty text must still be one word to the shell; without the quotes the argument would
  // vanish.
  if (s.empty()) return "''";
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t n = std::max<size_t>(1, util::DecodeRune(s.substr(i)).Size);
    char c = s[i];
    bool plain = n == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            std::string_view("_-.,:+/@").find(c) != std::string_view::npos);
    // A shell drops a backslash followed by a newline, so the newline is put in quotes instead of
    // being escaped.
    if (n == 1 && c == '\n') {
      out += "'\n'";
    } else {
      if (!plain) out += '\\';
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string splitToJSON(std::string_view s, const std::string& sep) {
  auto a = nlohmann::ordered_json::array();
  // An empty separator leaves the text whole, as a list of one item.
  std::vector<std::string> parts = sep.empty() ? std::vector<std::string>{std::string(s)} : util::Split(s, sep);
  for (const auto& p : parts) {
    std::string_view t = util::TrimSpace(p);
    // Empty pieces are dropped after trimming: "a, ,b" split at "," gives ["a","b"].
    if (!t.empty()) a.push_back(std::string(t));
  }
  // The JSON array is also valid YAML, which lets Interpolation::value parse it back into a real
  // list.
  return a.dump();
}

// Applies one function to text; false with a problem when it cannot.
bool applyFunction(std::string_view fn, std::string& text, const cicontext::StringVars* vars, std::string& problem) {
  fn = util::TrimSpace(fn);
  // nameByte also accepts "-" for input names; function names stop at it, so "a-b" is refused as
  // unreadable.
  size_t n = 0;
  while (n < fn.size() && (nameByte(fn[n]) && fn[n] != '-')) ++n;
  std::string name(fn.substr(0, n));
  std::string_view rest = util::TrimSpace(fn.substr(n));
  // Unset for a bare name but set and empty for "f()". The difference matters to split, which
  // refuses the first and takes the second as an empty separator.
  std::optional<std::string_view> args;
  if (!rest.empty()) {
    if (rest.front() != '(' || rest.back() != ')') {
      problem = "cannot read the function `" + std::string(fn) + "`";
      return false;
    }
    // For "truncate(0,3)" rest is "(0,3)", which leaves "0,3". The test above guarantees two
    // different end characters, so the length cannot go below zero.
    args = rest.substr(1, rest.size() - 2);
  }
  auto noArgs = [&]() {
    if (args && !util::TrimSpace(*args).empty()) {
      problem = "the function `" + name + "` takes no arguments";
      return false;
    }
    return true;
  };
  if (name == "expand_vars") {
    if (!noArgs()) return false;
    // With no variables at hand the function is accepted and the text stays as it is.
    if (vars != nullptr) text = cicontext::expandVarRefs(text, *vars);
    return true;
  }
  if (name == "posix_escape") {
    if (!noArgs()) return false;
    text = posixEscape(text);
    return true;
  }
  if (name == "truncate") {
    std::vector<std::string> parts = args ? util::Split(*args, ",") : std::vector<std::string>{};
    // With other than two arguments both numbers stay unset, so "truncate(5)" ends in the same
    // message as a bad number.
    std::optional<size_t> offset = parts.size() == 2 ? wholeNumber(parts[0]) : std::nullopt;
    std::optional<size_t> length = parts.size() == 2 ? wholeNumber(parts[1]) : std::nullopt;
    if (!offset || !length) {
      problem = "truncate takes two whole numbers: truncate(offset,length)";
      return false;
    }
    text = runeSlice(text, *offset, *length);
    return true;
  }
  if (name == "split") {
    if (!args) {
      problem = "split takes the separator: split(',')";
      return false;
    }
    text = splitToJSON(text, unquoted(*args));
    return true;
  }
  if (name == "default") {
    // Looks at the text as it stands at this point in the chain, so an earlier function that
    // empties it also triggers the default.
    if (text.empty() && args) text = unquoted(*args);
    return true;
  }
  problem = "unknown function `" + name + "`; the functions are expand_vars, truncate, posix_escape and split";
  return false;
}

// The replacement of one block's inner text; nullopt leaves the block as
// written (not an input block, or one in a form not read here).
std::optional<std::string> evalBlock(std::string_view inner, const InputValues& values,
                                     const cicontext::StringVars* vars, bool checkNames,
                                     std::vector<std::string>& problems) {
  std::string_view s = util::TrimSpace(inner);
  if (!s.starts_with("inputs.")) return std::nullopt;
  s.remove_prefix(7);
  size_t n = 0;
  while (n < s.size() && nameByte(s[n])) ++n;
  if (n == 0) return std::nullopt;
  std::string name(s.substr(0, n));
  std::string_view rest = util::TrimSpace(s.substr(n));
  // After the name only white space or a "|" may follow. "inputs.list[0]" and "inputs.a.b" stop
  // here and stay as written.
  if (!rest.empty() && rest.front() != '|') return std::nullopt;

  const std::string block = "`$[[ " + std::string(util::TrimSpace(inner)) + " ]]`";
  auto found = values.find(name);
  if (found == values.end()) {
    // The two results differ in effect: nullopt keeps the block in the output, while the empty
    // text below removes it once a problem is recorded.
    if (!checkNames) return std::nullopt;
    problems.push_back(block + ": unknown input `" + name + "`; spec:inputs does not declare it");
    return std::string();
  }
  std::string text = inputText(found->second);
  if (rest.empty()) return text;
  // rest is known to start with "|" here, so dropping one character leaves the first function at
  // the front.
  std::vector<std::string_view> chain = splitChain(rest.substr(1));
  if (chain.size() > kMaxFunctions) {
    problems.push_back(block + ": at most " + std::to_string(kMaxFunctions) + " functions may be chained");
    return std::string();
  }
  for (auto fn : chain) {
    std::string problem;
    // text is changed in place, so each function works on the result of the one before. With the
    // value "abcdef", "truncate(1,2) | split(',')" makes "bc" and then ["bc"]. A failure discards
    // the partial result.
    if (!applyFunction(fn, text, vars, problem)) {
      problems.push_back(block + ": " + problem);
      return std::string();
    }
  }
  return text;
}

}  // namespace

SpecHeader ReadSpecHeader(std::string_view text) {
  SpecHeader h;
  // Most included files have no header; they are not read twice.
  if (text.find("spec") == std::string_view::npos || !model::MayStartWithSpecHeader(text)) return h;
  auto first = model::ParseYAML(text);
  // A document that holds spec beside other keys is an ordinary pipeline, not a header.
  if (!first || !first->IsAnyMapping() || first->Size() != 1) return h;
  const model::MapEntry& top = first->Entries()[0];
  if (!top.KeyIsText || top.Key != "spec") return h;
  // Set before the contents are checked, so a malformed header is reported as such rather than
  // treated as no header at all.
  h.Present = true;
  h.BodyStart = bodyStart(text);
  const Value& spec = top.Val;
  if (spec.IsNull()) return h;
  if (!spec.IsMapping()) {
    h.Problems.push_back("spec: must be a mapping");
    return h;
  }
  // Read before the early returns for inputs, so a header that holds only an include still turns
  // off the name checks.
  h.External = spec.Has("include");
  const Value* inputs = spec.Find("inputs");
  if (inputs == nullptr || inputs->IsNull()) return h;
  if (!inputs->IsMapping()) {
    h.Problems.push_back("spec:inputs must be a mapping of input names");
    return h;
  }
  // Declaration order is kept; BindInputs depends on it when one input's rules read another's
  // value.
  for (const auto& e : inputs->Entries()) h.Inputs.push_back(readDecl(e, h.Problems));
  return h;
}

InputValues BindInputs(const SpecHeader& header, const model::Value* given, bool givenAsText,
                       std::vector<std::string>& problems) {
  InputValues values;
  if (given != nullptr && given->IsMapping()) {
    for (const auto& e : given->Entries()) {
      bool declared = std::any_of(header.Inputs.begin(), header.Inputs.end(),
                                  [&](const InputDecl& d) { return d.Name == e.Key; });
      if (declared) continue;
      if (header.External) {
        // An undeclared value is kept as given, without conversion or checks, because its
        // declaration may be in one of the included files. Rules can read it too.
        values[e.Key] = e.Val;
      } else {
        problems.push_back(inputLabel(e.Key) + ": not declared in the file's spec:inputs");
      }
    }
  }
  // Inputs with rules come last: their rules read the others' values.
  for (bool conditional : {false, true}) {
    for (const auto& written : header.Inputs) {
      if (written.Conditional != conditional) continue;
      // Works on a copy, since a matching rule overwrites the options and default and the header
      // must stay unchanged.
      InputDecl d = written;
      if (conditional) {
        // The first matching rule wins. At this point values holds the inputs without rules and
        // those with rules declared earlier.
        auto rule = std::find_if(d.Rules.begin(), d.Rules.end(),
                                 [&](const InputRule& r) { return ruleHolds(r.If, values); });
        if (rule != d.Rules.end()) {
          // Both fields are replaced even when the rule leaves them out, so a matching rule
          // without a default also removes the input's own default.
          d.Options = rule->Options;
          d.Default = rule->Default;
        }
      }
      const Value* v = (given != nullptr && given->IsMapping()) ? given->Find(d.Name) : nullptr;
      // A value given as null counts as not given, so the default applies.
      if (v != nullptr && v->IsNull()) v = nullptr;
      Value value;
      if (v != nullptr) {
        value = givenAsText ? fromText(d, *v) : *v;
      } else if (d.Default) {
        value = *d.Default;
      } else if (conditional) {
        // Bound without checkValue, so the empty text is not held against the options or the type.
        values[d.Name] = Value::String("");
        continue;
      } else {
        problems.push_back(inputLabel(d.Name) + ": required, but no value was given and it has no default");
        values[d.Name] = Value::String("");  // declared: its blocks are not unknown
        continue;
      }
      // Defaults go through the same checks as given values. A value that fails is still bound
      // below, so its blocks can be replaced.
      checkValue(d, value, problems);
      values[d.Name] = value;
    }
  }
  return values;
}

std::string InterpolateInputs(std::string_view text, const InputValues& values, const cicontext::StringVars* vars,
                              bool checkNames, std::vector<std::string>& problems) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = text.find("$[[", pos);
    if (start == std::string_view::npos) break;
    // The first "]]" closes the block, even if it is inside a quoted argument.
    size_t close = text.find("]]", start + 3);
    // An opening without an end stops the search, and the rest of the text is copied as it is.
    if (close == std::string_view::npos) break;
    std::string_view inner = text.substr(start + 3, close - start - 3);
    std::optional<std::string> r;
    // A block that spans lines is not evaluated; r stays empty and the block is copied below.
    if (inner.find('\n') == std::string_view::npos) r = evalBlock(inner, values, vars, checkNames, problems);
    out.append(text.substr(pos, start - pos));
    if (r) {
      out += *r;
    } else {
      out.append(text.substr(start, close + 2 - start));
    }
    // The search goes on in the source text, not in the output, so a value that itself holds "$[[
    // inputs.b ]]" is not expanded again.
    pos = close + 2;
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

namespace {

// The same value read at another line, so findings point at the block.
Value atLine(const Value& v, int line) {
  // Only the outer value moves to the new line; the items of a list or mapping keep the lines they
  // had.
  switch (v.kind()) {
    case model::Kind::Null: return Value::Null(line);
    case model::Kind::Bool: return Value::Bool(v.AsBool(), line);
    case model::Kind::Int: return Value::Int(v.AsInt(), line, v.Text());
    case model::Kind::Float: return Value::Float(v.AsFloat(), line, v.Text());
    case model::Kind::String: return Value::String(v.Text(), line);
    case model::Kind::Sequence: return Value::Sequence(std::vector<Value>(v.Items().begin(), v.Items().end()), line, v.Tag());
    case model::Kind::Mapping: return Value::Mapping(std::vector<model::MapEntry>(v.Entries().begin(), v.Entries().end()), line, v.Tag());
  }
  return v;
}

// Whether the text is one block and nothing else.
bool oneBlock(const std::string& text) {
  // The first "]]" must also be the end of the text, so "$[[ inputs.a ]]-$[[ inputs.b ]]" is not
  // one block.
  return text.starts_with("$[[") && text.ends_with("]]") && text.find("]]") == text.size() - 2;
}

// The input a text names when it is one block without functions:
// "$[[ inputs.NAME ]]".
const Value* wholeBlock(const std::string& text, const InputValues& values) {
  if (!oneBlock(text)) return nullptr;
  std::string_view inner = util::TrimSpace(std::string_view(text).substr(3, text.size() - 5));
  if (!inner.starts_with("inputs.")) return nullptr;
  inner.remove_prefix(7);
  // A "|" or a space inside is not a name character, so a block with functions returns nullptr and
  // takes the text path in Interpolation::value.
  if (inner.empty() || !std::all_of(inner.begin(), inner.end(), nameByte)) return nullptr;
  auto found = values.find(std::string(inner));
  return found == values.end() ? nullptr : &found->second;
}

// Walks a parsed value and replaces the blocks in it. It holds references to the caller's values
// and problem list, so it must not outlive them.
struct Interpolation {
  const InputValues& values;
  const cicontext::StringVars* vars;
  bool checkNames;
  std::vector<std::string>& problems;

  std::string text(const std::string& t) const {
    if (t.find("$[[") == std::string::npos) return t;
    std::vector<std::string> found;
    std::string out = InterpolateInputs(t, values, vars, checkNames, found);
    // The same block in the root's view and in its own pair is one problem.
    for (auto& problem : found) {
      if (std::find(problems.begin(), problems.end(), problem) == problems.end()) problems.push_back(std::move(problem));
    }
    return out;
  }

  Value value(const Value& v) const {
    switch (v.kind()) {
      case model::Kind::String: {
        if (v.Text().find("$[[") == std::string::npos) return v;
        // Tried before the text path, which would flatten the value: "$[[ inputs.ports ]]" with
        // the list [80, 443] stays a list. An unknown name gives nullptr here, so the text path is
        // what reports it.
        if (const Value* typed = wholeBlock(v.Text(), values)) {
          Value out = atLine(*typed, v.Line());
          // A tag written on the block is carried over to a scalar; a list or mapping keeps its
          // own tag.
          return v.Tag().empty() || !out.IsScalar() ? out : out.WithScalarTag(v.Tag());
        }
        std::string replaced = text(v.Text());
        // A block alone whose last function is split gives a list.
        static const RE2 endsInSplit(R"(\|\s*split\s*\(.*\)\s*\]\]$)");
        if (oneBlock(v.Text()) && RE2::PartialMatch(v.Text(), endsInSplit)) {
          // "$[[ inputs.tags | split(',') ]]" with "a,b" is replaced by ["a","b"] and parsed into
          // a list. If a function failed, the replacement is empty, not a list, and falls through
          // to the text result.
          if (auto list = model::ParseYAML(replaced); list && list->IsSequence()) return atLine(*list, v.Line());
        }
        // The result stays a string even if it looks like a number, because it is not parsed
        // again.
        Value out = Value::String(std::move(replaced), v.Line());
        return v.Tag().empty() ? out : out.WithScalarTag(v.Tag());
      }
      case model::Kind::Sequence: {
        std::vector<Value> items;
        items.reserve(v.Size());
        for (const auto& item : v.Items()) items.push_back(value(item));
        return Value::Sequence(std::move(items), v.Line(), v.Tag());
      }
      case model::Kind::Mapping: {
        std::vector<model::MapEntry> entries;
        entries.reserve(v.Size());
        for (const auto& e : v.Entries()) {
          // Keys go through text() and so stay texts even for a whole block. Two keys that become
          // equal are both kept here.
          entries.push_back(model::MapEntry{e.KeyIsText ? text(e.Key) : e.Key, value(e.Val), e.KeyLine, e.KeyIsText});
        }
        return Value::Mapping(std::move(entries), v.Line(), v.Tag());
      }
      default: return v;
    }
  }
};

}  // namespace

model::Value InterpolateValue(const model::Value& v, const InputValues& values, const cicontext::StringVars* vars,
                              bool checkNames, std::vector<std::string>& problems) {
  return Interpolation{values, vars, checkNames, problems}.value(v);
}

InputsParse ParseWithInputs(std::string_view text, const model::Value* given, const cicontext::StringVars* vars,
                            bool givenAsText) {
  InputsParse out;
  SpecHeader header = ReadSpecHeader(text);
  // An empty mapping counts as nothing given, so it causes no problem for a file without a header.
  const bool anyGiven = given != nullptr && !given->IsNull() && given->Size() != 0;
  if (!header.Present) {
    if (anyGiven) {
      out.Problems.push_back("inputs were given, but the file has no spec:inputs header to declare them");
    }
    // No callback is passed, so blocks in a file without a header stay as written.
    out.Pipeline = model::ParseBytes(text);
    return out;
  }
  out.Problems = header.Problems;
  if (given != nullptr && !given->IsNull() && !given->IsMapping()) {
    out.Problems.push_back("inputs must be a mapping of input names to values");
    // Dropping the unusable value lets the binding go on with defaults, so further problems are
    // still found.
    given = nullptr;
  }
  InputValues values = BindInputs(header, given, givenAsText, out.Problems);
  // Names are checked only when the header is complete in itself. The values must be bound before
  // this, since the parse below reads them through the callback.
  Interpolation interpolation{values, vars, !header.External, out.Problems};
  out.Pipeline = model::ParseBytes(text, [&](const Value& v) { return interpolation.value(v); });
  return out;
}

model::Value InputItems(const std::vector<std::string>& items, std::vector<std::string>& problems) {
  std::vector<model::MapEntry> entries;
  for (const auto& item : items) {
    size_t eq = item.find('=');
    // The first "=" splits the item, so "URL=a=b" gives the name URL and the value "a=b". "NAME="
    // is a valid empty value, while "=x" has no name and is refused.
    if (eq == std::string::npos || eq == 0) {
      problems.push_back("--input " + util::Quote(item) + ": want NAME=VALUE");
      continue;
    }
    // Values stay texts here; BindInputs turns them into the declared types when givenAsText is
    // true.
    entries.push_back(model::MapEntry{item.substr(0, eq), Value::String(item.substr(eq + 1)), 0, true});
  }
  return Value::Mapping(std::move(entries));
}

}  // namespace resolver
