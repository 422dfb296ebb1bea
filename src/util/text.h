#pragma once
// Small text helpers shared by every module.

#include <string>
#include <string_view>
#include <vector>

namespace util {

// Go's %q: double-quoted with backslash escapes; printable Unicode is kept,
// invalid UTF-8 bytes become \x.. escapes.
std::string Quote(std::string_view s);

// Quote's escapes without the quotes and with '"' left as it is: for text
// from outside (a server's reply) shown inside a message, so that no control
// character, bidirectional override or invalid byte reaches a terminal or log.
std::string EscapeControls(std::string_view s);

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
