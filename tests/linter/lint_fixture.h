#pragma once
// Shared by the lint engine tests: pipelines parsed from inline text under a
// fixed file name, and findings reduced to what a case asserts.

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "linter/finding.h"
#include "linter/lint.h"
#include "model/parser.h"
#include "model/pipeline.h"

namespace linttest {

inline constexpr const char* kFile = "ci.yml";
inline constexpr linter::Severity E = linter::Severity::Error;
inline constexpr linter::Severity W = linter::Severity::Warning;

// Parses text as the root pipeline file "ci.yml"; a parse failure fails the
// calling test and yields an empty pipeline.
inline model::Pipeline ParseCI(const std::string& text) {
  auto p = model::ParseBytes(text);
  if (!p) {
    ADD_FAILURE() << "parse failed: " << p.error().Message << "\n" << text;
    return {};
  }
  p->SourceFile = kFile;
  p->SetJobOrigin(kFile);
  return std::move(*p);
}

// What a case asserts of a finding; the file is always the fixture's.
struct Want {
  std::string Rule;
  linter::Severity Severity = W;
  std::string Job;
  int Line = 0;
  std::string Message;

  bool operator==(const Want&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Want& w) {
  return os << "{" << w.Rule << " " << linter::SeverityName(w.Severity) << " job=" << w.Job << " line=" << w.Line << " " << w.Message
            << "}";
}

// Lints text and keeps the findings of the given codes, in report order.
inline std::vector<Want> LintCodes(const std::string& text, const std::set<std::string>& codes,
                                   const linter::JobSet& skipped = {}) {
  std::vector<Want> out;
  for (const linter::Finding& f : linter::Lint(ParseCI(text), skipped)) {
    if (!codes.contains(f.Rule)) continue;
    EXPECT_EQ(f.File, kFile) << linter::FormatFinding(f);
    out.push_back({f.Rule, f.Severity, f.Job, f.Line, f.Message});
  }
  return out;
}

}  // namespace linttest
