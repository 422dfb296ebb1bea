#pragma once
// What a lint run produces: findings, their text form and order, and the
// rule registry that documents every code.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace linter {

// Severities are stored in capitals and shown in lower case.
inline constexpr std::string_view kError = "ERROR";
inline constexpr std::string_view kWarning = "WARNING";

struct Finding {
  std::string Severity;  // "ERROR" or "WARNING"
  std::string Rule;      // "GL" and three digits; may be empty
  std::string Job;       // empty for pipeline-level findings
  std::string File;      // may be empty
  int Line = 0;          // 0 when there is no line
  std::string Message;   // without job name or location

  bool operator==(const Finding&) const = default;
};

// "file:line: GL004 [error] job \"x\": message".
std::string FormatFinding(const Finding& f);

// Stable sort by File, Line, Rule.
void SortFindings(std::vector<Finding>& findings);

// The names of the jobs a simulated run skips.
using JobSet = std::set<std::string>;

struct RuleEntry {
  std::string Title;
  std::string Severity;
  std::string Description;
  std::string Example;
  std::string Fix;
};

// Code → entry, all 45 rules.
const std::map<std::string, RuleEntry>& Registry();

}  // namespace linter
