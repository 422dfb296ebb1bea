#pragma once
// Table runner for the per-job rules: a pipeline fragment in, the findings of
// checkJobs out, in the order they were collected.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linter/checks.h"
#include "model/parser.h"
#include "resolver/extends.h"
#include "util/text.h"

namespace jobcases {

inline constexpr char kFile[] = "ci.yml";
inline constexpr linter::Severity E = linter::Severity::Error;
inline constexpr linter::Severity W = linter::Severity::Warning;

struct Want {
  int Line;
  std::string Rule;
  linter::Severity Severity;
  std::string Job;
  std::string Message;
};

struct Case {
  std::string Name;
  std::string Yaml;
  std::vector<Want> Findings;
  // Flatten extends: first, as the check command does before linting.
  bool Flatten = false;
};

// Every field in one line, so a failing case shows exactly what differs.
inline std::string Render(const linter::Finding& f) {
  return f.File + ":" + std::to_string(f.Line) + " " + f.Rule + " " + std::string(linter::SeverityName(f.Severity)) + " job=" + util::Quote(f.Job) +
         " " + f.Message;
}

inline std::string Render(const Want& w) {
  return Render(linter::Finding{w.Severity, w.Rule, w.Job, kFile, w.Line, w.Message});
}

// Parses the fragment the way the check command sees a root file.
inline util::Result<model::Pipeline> ParseFragment(const std::string& yaml) {
  auto p = model::ParseBytes(yaml);
  if (!p) return p;
  p->SourceFile = kFile;
  p->SetJobOrigin(kFile);
  return p;
}

inline std::vector<std::string> RenderAll(const std::vector<linter::Finding>& fs) {
  std::vector<std::string> out;
  for (const auto& f : fs) out.push_back(Render(f));
  return out;
}

inline void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto p = ParseFragment(c.Yaml);
    if (!p) {
      ADD_FAILURE() << "parse failed: " << p.error().Message;
      continue;
    }
    std::vector<resolver::ExtendWarning> warnings;
    if (c.Flatten) {
      auto st = resolver::Resolve(*p, warnings);
      if (!st) ADD_FAILURE() << "extends failed: " << st.error().Message;
    }
    std::vector<std::string> want;
    for (const Want& w : c.Findings) want.push_back(Render(w));
    EXPECT_EQ(RenderAll(linter::checkJobs(*p)), want);
  }
}

}  // namespace jobcases
