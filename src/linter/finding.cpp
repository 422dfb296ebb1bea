#include "linter/finding.h"

#include <algorithm>

#include "util/text.h"

namespace linter {

std::string_view SeverityName(Severity s) { return s == Severity::Error ? "error" : "warning"; }

std::optional<Severity> SeverityFromName(std::string_view name) {
  const std::string lower = util::ToLower(name);
  if (lower == SeverityName(Severity::Error)) return Severity::Error;
  if (lower == SeverityName(Severity::Warning)) return Severity::Warning;
  return std::nullopt;
}

std::string FormatFinding(const Finding& f) {
  std::string out;
  if (!f.File.empty()) {
    out += f.File;
    if (f.Line >= 1) {
      out += ':';
      out += std::to_string(f.Line);
      if (f.Column >= 1) {
        out += ':';
        out += std::to_string(f.Column);
      }
    }
    out += ": ";
  }
  if (!f.Rule.empty()) {
    out += f.Rule;
    out += ' ';
  }
  out += '[';
  out += SeverityName(f.Severity);
  out += "] ";
  if (!f.Job.empty()) {
    out += "job ";
    out += util::Quote(f.Job);
    out += ": ";
  }
  out += f.Message;
  return out;
}

void SortFindings(std::vector<Finding>& findings) {
  std::stable_sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
    if (a.File != b.File) return a.File < b.File;
    if (a.Line != b.Line) return a.Line < b.Line;
    return a.Rule < b.Rule;
  });
}

}  // namespace linter
