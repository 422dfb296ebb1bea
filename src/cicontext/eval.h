#pragma once
// The rules:if expression language: comparisons of variables and literals
// with ==, !=, =~ and !~, joined by !, && and || with parentheses.
//
//   cicontext::EvalIf("$CI_COMMIT_TAG =~ /^v\\d+/", lookup);
//
// Evaluation never fails: an expression that cannot be read to its end gives
// the caller's default. Jobs use EvalIf (an unreadable condition is met, so a
// partial simulation never hides a job); the workflow and the reachability
// rule use EvalIfStrict (an unreadable condition is not met).
//
// Values are texts only: null is "", true and false are "true" and "false",
// a run of digits is its text. Comparison is byte for byte.

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace re2 {
class RE2;
}

namespace cicontext {

// Returns a variable's value, the empty text for an unset variable.
using Lookup = std::function<std::string(const std::string&)>;

// Default true.
bool EvalIf(const std::string& expr, const Lookup& lookup);
// Default false.
bool EvalIfStrict(const std::string& expr, const Lookup& lookup);
// The value of expr, or fallback when it does not parse to its end. Each
// text is lexed and parsed once per run; the tree is kept by text.
bool evalIf(const std::string& expr, const Lookup& lookup, bool fallback);

// pattern compiled by RE2 (RE2 syntax, quiet), kept by pattern for the run;
// null when RE2 rejects it.
std::shared_ptr<const re2::RE2> CompileRegex(const std::string& pattern);

// Parentheses and "!" nested deeper than this make an expression unreadable,
// so hostile input cannot exhaust the stack.
inline constexpr int kMaxIfNesting = 100;

// Puts the inline flags i, m and s (in the order written) in front of the
// pattern; other flag characters are ignored.
std::string applyRegexFlags(const std::string& pattern, const std::string& flags);

// The pattern of a /pattern/flags text held in a variable (flags applied);
// nullopt when the text is not such a literal.
std::optional<std::string> extractRegexFromString(const std::string& text);

}  // namespace cicontext
