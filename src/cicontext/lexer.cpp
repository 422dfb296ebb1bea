#include "cicontext/lexer.h"

#include "cicontext/eval.h"

namespace cicontext {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

size_t NameEnd(std::string_view text, size_t i) {
  while (i < text.size() && IsNameChar(text[i])) ++i;
  return i;
}

VarRef ScanVarRef(std::string_view text, size_t dollar) {
  VarRef ref;
  size_t start = dollar + 1;
  if (start < text.size() && text[start] == '{') {
    ref.Braced = true;
    ++start;
  }
  ref.NameEnd = NameEnd(text, start);
  ref.Name = text.substr(start, ref.NameEnd - start);
  ref.Closed = ref.Braced && ref.NameEnd < text.size() && text[ref.NameEnd] == '}';
  return ref;
}

Quoted ScanQuoted(std::string_view text, size_t open, std::string* value) {
  const char quote = text[open];
  size_t i = open + 1;
  while (i < text.size()) {
    char c = text[i++];
    if (c == quote) return {i, true};
    if (c == '\\') {
      if (i >= text.size()) break;
      c = text[i++];
    }
    if (value) *value += c;
  }
  return {text.size(), false};
}

std::optional<std::string> ScanSlashed(std::string_view text, size_t& pos) {
  size_t i = pos + 1;
  std::string pattern;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      pattern += c;
      pattern += text[i + 1];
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

std::string ScanFlags(std::string_view text, size_t& pos) {
  size_t start = pos;
  pos = NameEnd(text, pos);
  return std::string(text.substr(start, pos - start));
}

std::vector<std::string> ScanRefNames(std::string_view expr) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < expr.size()) {
    const char c = expr[i];
    if (c == '"' || c == '\'') {
      i = ScanQuoted(expr, i).End;
      continue;
    }
    if (c != '$') {
      ++i;
      continue;
    }
    VarRef ref = ScanVarRef(expr, i);
    if (ref.Braced) {
      // An unterminated or empty brace form names nothing; scanning goes on
      // where the run of name characters stopped.
      if (ref.Closed && !ref.Name.empty()) {
        out.emplace_back(ref.Name);
        i = ref.NameEnd + 1;
      } else {
        i = ref.NameEnd;
      }
      continue;
    }
    if (!ref.Name.empty()) out.emplace_back(ref.Name);
    i = ref.Name.empty() ? i + 1 : ref.NameEnd;
  }
  return out;
}

std::optional<std::vector<Token>> LexExpr(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  auto two = [&](char a, char b) { return s[i] == a && i + 1 < s.size() && s[i + 1] == b; };
  for (;;) {
    while (i < s.size() && isSpace(s[i])) ++i;
    if (i >= s.size()) return out;
    const char c = s[i];
    const bool afterMatch = !out.empty() && (out.back().Kind == Tok::Match || out.back().Kind == Tok::NoMatch);
    if (c == '/' && afterMatch) {
      auto pattern = ScanSlashed(s, i);
      if (!pattern) return std::nullopt;
      out.push_back({Tok::Regex, applyRegexFlags(*pattern, ScanFlags(s, i))});
    } else if (c == '$') {
      VarRef ref = ScanVarRef(s, i);
      if (ref.Name.empty() || (ref.Braced && !ref.Closed)) return std::nullopt;
      out.push_back({Tok::Var, std::string(ref.Name)});
      i = ref.Braced ? ref.NameEnd + 1 : ref.NameEnd;
    } else if (c == '"' || c == '\'') {
      std::string value;
      Quoted q = ScanQuoted(s, i, &value);
      if (!q.Closed) return std::nullopt;
      out.push_back({Tok::String, std::move(value)});
      i = q.End;
    } else if (c >= '0' && c <= '9') {
      size_t start = i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
      out.push_back({Tok::Number, std::string(s.substr(start, i - start))});
    } else if (IsNameChar(c)) {
      // Only the lower-case keywords are words; anything else starting with
      // a name character is no token.
      size_t end = NameEnd(s, i);
      std::string_view word = s.substr(i, end - i);
      if (word == "null") out.push_back({Tok::Null, ""});
      else if (word == "true") out.push_back({Tok::True, ""});
      else if (word == "false") out.push_back({Tok::False, ""});
      else return std::nullopt;
      i = end;
    } else if (two('=', '=') || two('!', '=') || two('=', '~') || two('!', '~') || two('&', '&') ||
               two('|', '|')) {
      Tok kind = s[i] == '&'                            ? Tok::And
                 : s[i] == '|'                          ? Tok::Or
                 : s[i] == '=' ? (s[i + 1] == '=' ? Tok::Eq : Tok::Match)
                               : (s[i + 1] == '=' ? Tok::Ne : Tok::NoMatch);
      out.push_back({kind, ""});
      i += 2;
    } else if (c == '=' || c == '!' || c == '(' || c == ')') {
      out.push_back({c == '=' ? Tok::Assign : c == '!' ? Tok::Not : c == '(' ? Tok::LParen : Tok::RParen, ""});
      ++i;
    } else {
      return std::nullopt;
    }
  }
}

}  // namespace cicontext
