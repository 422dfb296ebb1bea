#include "cicontext/eval.h"

#include <re2/re2.h>

#include "util/text.h"

namespace cicontext {

namespace {

bool isIdentByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Reads a /pattern/ body starting at s[pos] == '/'. Backslash pairs are kept
// whole so that \/ reaches RE2 as an escaped slash. On success pos is just
// past the closing slash.
std::optional<std::string> readSlashed(const std::string& s, size_t& pos) {
  size_t i = pos + 1;
  std::string pattern;
  while (i < s.size()) {
    char c = s[i];
    if (c == '\\' && i + 1 < s.size()) {
      pattern += c;
      pattern += s[i + 1];
      i += 2;
      continue;
    }
    if (c == '/') {
      pos = i + 1;
      return pattern;
    }
    pattern += c;
    ++i;
  }
  return std::nullopt;
}

std::string readFlags(const std::string& s, size_t& pos) {
  size_t start = pos;
  while (pos < s.size() && isIdentByte(s[pos])) ++pos;
  return s.substr(start, pos - start);
}

// The right side of =~ / !~: a pattern, or none when a variable held
// something that is not a /pattern/ literal.
struct RegexRHS {
  std::optional<std::string> Pattern;
};

// Parses and evaluates in one pass; every parse operation returns nullopt on
// a syntax error and leaves pos wherever it stopped.
class exprParser {
 public:
  exprParser(std::string input, const Lookup& lookup) : input_(std::move(input)), lookup_(lookup) {}

  std::optional<bool> run() {
    auto v = parseOr();
    if (!v || pos_ != input_.size()) return std::nullopt;
    return v;
  }

 private:
  int peek() const { return pos_ < input_.size() ? static_cast<unsigned char>(input_[pos_]) : -1; }

  void skipWS() {
    while (pos_ < input_.size()) {
      char c = input_[pos_];
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
      ++pos_;
    }
  }

  bool startsWith(std::string_view s) const { return std::string_view(input_).substr(pos_).starts_with(s); }

  bool consume(std::string_view s) {
    if (!startsWith(s)) return false;
    pos_ += s.size();
    return true;
  }

  std::optional<bool> parseOr() {
    auto v = parseAnd();
    if (!v) return std::nullopt;
    bool result = *v;
    for (;;) {
      skipWS();
      if (!consume("||")) return result;
      auto rhs = parseAnd();
      if (!rhs) return std::nullopt;
      result = result || *rhs;
    }
  }

  std::optional<bool> parseAnd() {
    auto v = parseNot();
    if (!v) return std::nullopt;
    bool result = *v;
    for (;;) {
      skipWS();
      if (!consume("&&")) return result;
      auto rhs = parseNot();
      if (!rhs) return std::nullopt;
      result = result && *rhs;
    }
  }

  std::optional<bool> parseNot() {
    skipWS();
    if (peek() == '!' && !(pos_ + 1 < input_.size() && input_[pos_ + 1] == '=')) {
      ++pos_;
      if (++depth_ > kMaxIfNesting) return std::nullopt;
      auto v = parseNot();
      --depth_;
      if (!v) return std::nullopt;
      return !*v;
    }
    return parsePrimary();
  }

  std::optional<bool> parsePrimary() {
    skipWS();
    if (peek() == '(') {
      ++pos_;
      if (++depth_ > kMaxIfNesting) return std::nullopt;
      auto v = parseOr();
      --depth_;
      if (!v) return std::nullopt;
      skipWS();
      if (!consume(")")) return std::nullopt;
      return v;
    }
    return parseComparison();
  }

  std::optional<bool> parseComparison() {
    auto left = parseValue();
    if (!left) return std::nullopt;
    skipWS();
    if (consume("==")) {
      auto right = parseValue();
      if (!right) return std::nullopt;
      return *left == *right;
    }
    if (consume("!=")) {
      auto right = parseValue();
      if (!right) return std::nullopt;
      return *left != *right;
    }
    if (startsWith("=~") || startsWith("!~")) {
      bool negate = input_[pos_] == '!';
      pos_ += 2;
      auto rhs = parseRegexRHS();
      if (!rhs) return std::nullopt;
      // Whatever cannot be decided (no pattern, or one RE2 rejects) is met,
      // for both operators.
      if (!rhs->Pattern) return true;
      RE2 re(*rhs->Pattern, RE2::Quiet);
      if (!re.ok()) return true;
      bool found = RE2::PartialMatch(*left, re);
      return negate ? !found : found;
    }
    if (consume("=")) {
      auto right = parseValue();
      if (!right) return std::nullopt;
      return *left == *right;
    }
    return !left->empty();
  }

  std::optional<RegexRHS> parseRegexRHS() {
    skipWS();
    if (peek() == '/') {
      auto pattern = parseRegexLiteral();
      if (!pattern) return std::nullopt;
      return RegexRHS{std::move(pattern)};
    }
    if (peek() == '$') {
      auto value = parseValue();
      if (!value) return std::nullopt;
      return RegexRHS{extractRegexFromString(*value)};
    }
    return std::nullopt;
  }

  std::optional<std::string> parseValue() {
    skipWS();
    int c = peek();
    if (c == '$') {
      ++pos_;
      if (peek() == '{') {
        ++pos_;
        std::string name = parseIdent();
        if (name.empty() || !consume("}")) return std::nullopt;
        return lookup_(name);
      }
      std::string name = parseIdent();
      if (name.empty()) return std::nullopt;
      return lookup_(name);
    }
    for (auto [word, value] : {std::pair{"null", ""}, std::pair{"true", "true"}, std::pair{"false", "false"}}) {
      std::string_view w(word);
      if (startsWith(w) && !(pos_ + w.size() < input_.size() && isIdentByte(input_[pos_ + w.size()]))) {
        pos_ += w.size();
        return std::string(value);
      }
    }
    if (c == '"' || c == '\'') return parseStringLiteral();
    if (c >= '0' && c <= '9') {
      size_t start = pos_;
      while (pos_ < input_.size() && input_[pos_] >= '0' && input_[pos_] <= '9') ++pos_;
      return input_.substr(start, pos_ - start);
    }
    return std::nullopt;
  }

  std::string parseIdent() {
    size_t start = pos_;
    while (pos_ < input_.size() && isIdentByte(input_[pos_])) ++pos_;
    return input_.substr(start, pos_ - start);
  }

  std::optional<std::string> parseStringLiteral() {
    char quote = input_[pos_++];
    std::string out;
    while (pos_ < input_.size()) {
      char c = input_[pos_++];
      if (c == quote) return out;
      if (c == '\\') {
        if (pos_ >= input_.size()) return std::nullopt;
        out += input_[pos_++];
        continue;
      }
      out += c;
    }
    return std::nullopt;
  }

  std::optional<std::string> parseRegexLiteral() {
    auto pattern = readSlashed(input_, pos_);
    if (!pattern) return std::nullopt;
    return applyRegexFlags(*pattern, parseRegexFlags());
  }

  std::string parseRegexFlags() { return readFlags(input_, pos_); }

  std::string input_;
  size_t pos_ = 0;
  const Lookup& lookup_;
  int depth_ = 0;
};

}  // namespace

bool evalIf(const std::string& expr, const Lookup& lookup, bool fallback) {
  exprParser p(std::string(util::TrimSpace(expr)), lookup);
  auto v = p.run();
  return v ? *v : fallback;
}

bool EvalIf(const std::string& expr, const Lookup& lookup) { return evalIf(expr, lookup, true); }

bool EvalIfStrict(const std::string& expr, const Lookup& lookup) { return evalIf(expr, lookup, false); }

std::string applyRegexFlags(const std::string& pattern, const std::string& flags) {
  std::string prefix;
  for (char f : flags) {
    if (f == 'i') prefix += "(?i)";
    else if (f == 'm') prefix += "(?m)";
    else if (f == 's') prefix += "(?s)";
  }
  return prefix + pattern;
}

std::optional<std::string> extractRegexFromString(const std::string& text) {
  std::string s(util::TrimSpace(text));
  if (s.empty() || s[0] != '/') return std::nullopt;
  size_t pos = 0;
  auto pattern = readSlashed(s, pos);
  if (!pattern) return std::nullopt;
  return applyRegexFlags(*pattern, readFlags(s, pos));
}

}  // namespace cicontext
