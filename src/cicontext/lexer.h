#pragma once
// The one scanner of variable references and rules:if text. Expansion of
// $NAME / ${NAME}, the rules:if evaluator and the linter's list of the names
// an if: references all read references through ScanVarRef and names through
// IsNameChar, so they cannot disagree about where a name ends.
//
//   auto ref = cicontext::ScanVarRef("x${A}y", 1);   // Name "A", Braced, Closed
//   auto toks = cicontext::LexExpr("$A == \"x\"");  // Var A, Eq, String x
//
// Each user decides what a malformed reference means: expansion copies it,
// the evaluator rejects the expression, the name scan skips it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cicontext {

// ASCII letters, digits and "_"; a name may begin with a digit.
constexpr bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Just past the run of name characters that starts at i.
size_t NameEnd(std::string_view text, size_t i);

// What follows the "$" at text[dollar].
struct VarRef {
  std::string_view Name;  // the run of name characters after "$" or "${"; may be empty
  bool Braced = false;    // written "${"
  bool Closed = false;    // braced, and the run is followed by "}"
  size_t NameEnd = 0;     // just past the run
};
VarRef ScanVarRef(std::string_view text, size_t dollar);

// A quoted literal opened by the quote at text[open]: the same quote closes
// it, a backslash takes the next character literally (and is dropped).
struct Quoted {
  size_t End = 0;       // just past the closing quote; text.size() when unclosed
  bool Closed = false;  // false when the text ends first
};
Quoted ScanQuoted(std::string_view text, size_t open, std::string* value = nullptr);

// The body of a /pattern/ starting at text[pos] == '/'. Backslash pairs are
// kept whole, so \/ reaches the pattern engine as an escaped slash. On
// success pos is just past the closing slash.
std::optional<std::string> ScanSlashed(std::string_view text, size_t& pos);

// The run of name characters at pos, read as regular-expression flags.
std::string ScanFlags(std::string_view text, size_t& pos);

// The names an expression references, in order, repeats kept: every
// well-formed reference outside quoted literals (a regular-expression literal
// is scanned like other text). Works on text that does not parse.
std::vector<std::string> ScanRefNames(std::string_view expr);

enum class Tok {
  Var,      // Text: the name
  String,   // Text: the value, escapes removed
  Regex,    // Text: the pattern, flags applied
  Number,   // Text: the digits
  Null,
  True,
  False,
  Eq,       // ==
  Ne,       // !=
  Match,    // =~
  NoMatch,  // !~
  Assign,   // a single =, read as ==
  Not,      // ! not followed by = or ~
  And,
  Or,
  LParen,
  RParen,
};

struct Token {
  Tok Kind;
  std::string Text;
};

// The tokens of a rules:if expression (white space between tokens is space,
// tab, CR or LF). A "/" starts a regular-expression literal only right after
// =~ or !~. nullopt when some character starts no token; such an expression
// never parses.
std::optional<std::vector<Token>> LexExpr(std::string_view expr);

}  // namespace cicontext
