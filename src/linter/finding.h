#pragma once
// What a lint run produces: findings, their text form and order, and the
// rule registry that documents every code.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace linter {

// Only an Error finding fails a check run.
enum class Severity { Error, Warning };

// The lower-case name every report shows: "error" or "warning".
std::string_view SeverityName(Severity s);

// The severity a name stands for, in any letter case; nullopt for any other
// text.
std::optional<Severity> SeverityFromName(std::string_view name);

struct Finding {
  linter::Severity Severity = linter::Severity::Warning;
  std::string Rule;      // "GL" and three digits; may be empty
  std::string Job;       // empty for pipeline-level findings
  std::string File;      // may be empty
  int Line = 0;          // 0 when there is no line
  std::string Message;   // without job name or location
  int Column = 0;        // from 1; 0 when there is no column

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
  linter::Severity Severity = linter::Severity::Warning;
  std::string Description;
  std::string Example;
  std::string Fix;
};

// Code → entry, every rule.
const std::map<std::string, RuleEntry>& Registry();

}  // namespace linter
