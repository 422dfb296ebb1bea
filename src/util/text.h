#pragma once
// Small text helpers shared by every module.

#include <string>
#include <string_view>
#include <vector>

namespace util {

// One UTF-8 sequence decoded from the front of a text. An invalid sequence
// (a stray continuation byte, a truncated or overlong sequence, a surrogate,
// a code point above U+10FFFF) is one byte long and not Valid, so a loop that
// advances by Size visits every byte of a damaged text exactly once.
struct Rune {
  char32_t Code = 0;  // the code point; the byte itself when not Valid
  size_t Size = 0;    // bytes consumed: 1 to 4, 0 only for an empty text
  bool Valid = false;
};

// Decodes the sequence that begins s.
Rune DecodeRune(std::string_view s);

// Characters, not bytes: each invalid byte counts as one character.
size_t RuneCount(std::string_view s);

// Go's %q: double-quoted with backslash escapes. Printable characters
// (letters, marks, numbers, punctuation, symbols and the ASCII space) are
// kept; every other character is escaped as \a, \b, \f, \n, \r, \t, \v,
// \xNN, \uNNNN or \UNNNNNNNN, and invalid UTF-8 bytes as \xNN.
std::string Quote(std::string_view s);

// Quote's escapes without the quotes and with '"' left as it is: for text
// from outside (a server's reply) shown inside a message, so that no control
// character, bidirectional override or invalid byte reaches a terminal or log.
std::string EscapeControls(std::string_view s);

// s itself when Quote would only add the quotes (every character printable,
// no quote or backslash), otherwise Quote(s): a path or name shown to the user
// stays readable and cannot carry a terminal escape or a line break.
std::string QuoteIfNeeded(std::string_view s);

// ASCII-only case mapping; rule codes, keywords and option names are ASCII.
std::string ToUpper(std::string_view s);
std::string ToLower(std::string_view s);

// Trims ASCII and Unicode-irrelevant white space (space, \t, \n, \r, \v, \f).
std::string_view TrimSpace(std::string_view s);

// Splits at every occurrence of sep; empty pieces are kept.
std::vector<std::string> Split(std::string_view s, std::string_view sep);

std::string Join(const std::vector<std::string>& parts, std::string_view sep);

bool StartsWith(std::string_view s, std::string_view prefix);
bool EndsWith(std::string_view s, std::string_view suffix);

// Replaces every occurrence of from (non-empty) by to.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

// Go's %v for a list of names: "[a b c]".
std::string FormatList(const std::vector<std::string>& items);

// Go's %v of a float64: the shortest digits that read back exactly, in
// exponent form below 1e-4 and from 1e+06 on; NaN, +Inf, -Inf.
std::string FormatFloat(double d);

// Whether s is well-formed UTF-8.
bool ValidUTF8(std::string_view s);

}  // namespace util
