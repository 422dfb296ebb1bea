// GitLab's Code Quality report: every issue holds the fields GitLab's
// documented format requires, with their types and values, and fingerprints
// that stay put when lines move but tell identical findings apart. The
// byte-for-byte form is a golden in report_test.cpp.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "cli/report.h"
#include "support/paths.h"
#include "util/text.h"

namespace cli {
namespace {

using linter::Finding;
using linter::Severity;
using nlohmann::json;

// The problems of a report against GitLab's Code Quality format: one JSON
// array (no byte order mark) of objects with a string description,
// check_name and fingerprint, a severity of info, minor, major, critical or
// blocker, a relative location.path without "./", and an integer
// location.lines.begin.
std::vector<std::string> formatProblems(const std::string& text) {
  std::vector<std::string> problems;
  if (text.starts_with("\xEF\xBB\xBF")) problems.push_back("byte order mark");
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return {"not a JSON array"};
  static const std::set<std::string> severities = {"info", "minor", "major", "critical", "blocker"};
  for (size_t i = 0; i < doc.size(); ++i) {
    const json& issue = doc[i];
    auto bad = [&](const std::string& what) { problems.push_back("issue " + std::to_string(i) + ": " + what); };
    if (!issue.is_object()) {
      bad("not an object");
      continue;
    }
    for (const char* key : {"description", "check_name", "fingerprint", "severity"}) {
      if (!issue.contains(key) || !issue[key].is_string() || issue[key].get<std::string>().empty()) {
        bad(std::string(key) + " missing or not a non-empty string");
      }
    }
    if (issue.contains("severity") && issue["severity"].is_string() &&
        !severities.contains(issue["severity"].get<std::string>())) {
      bad("severity " + issue["severity"].dump());
    }
    const json* path = issue.contains("location") ? &issue["location"] : nullptr;
    if (path == nullptr || !path->is_object() || !path->contains("path") || !(*path)["path"].is_string()) {
      bad("location.path missing");
    } else {
      const std::string p = (*path)["path"];
      if (p.empty() || p.starts_with("./") || p.starts_with("/")) bad("location.path " + p);
    }
    if (path == nullptr || !path->contains("lines") || !(*path)["lines"].contains("begin") ||
        !(*path)["lines"]["begin"].is_number_integer() || (*path)["lines"]["begin"].get<int>() < 1) {
      bad("location.lines.begin missing or not a line number");
    }
  }
  return problems;
}

std::string render(const std::vector<Finding>& findings, const std::string& pipeline = ".gitlab-ci.yml") {
  std::ostringstream out;
  writeCodeQuality(out, findings, pipeline);
  return out.str();
}

json parse(const std::string& text) { return json::parse(text); }

TEST(CodeQuality, EveryIssueFitsGitLabsFormat) {
  std::vector<Finding> findings = {
      {Severity::Error, "GL004", "build <x86>", ".gitlab-ci.yml", 12, "stage 'compile' is not in stages"},
      {Severity::Warning, "GL001", "", "./ci/deploy.yml", 0, "no stages defined"},
      {Severity::Warning, "", "", "", 0, "100% of the pipeline\nspans two lines"},
      {Severity::Error, "GL032", "test", "", 0, "uses undeclared variable $X \xe2\x80\x94 check it"},
  };
  const std::string text = render(findings, "./.gitlab-ci.yml");
  EXPECT_EQ(formatProblems(text), std::vector<std::string>{}) << text;
  json doc = parse(text);
  ASSERT_EQ(doc.size(), 4u);
  EXPECT_EQ(doc[0]["severity"], "major");
  EXPECT_EQ(doc[1]["severity"], "minor");
  EXPECT_EQ(doc[0]["description"], "job \"build <x86>\": stage 'compile' is not in stages");
  EXPECT_EQ(doc[0]["location"]["lines"]["begin"], 12);
  EXPECT_EQ(doc[1]["location"]["path"], "ci/deploy.yml");
  EXPECT_EQ(doc[1]["location"]["lines"]["begin"], 1);
  // No file: the pipeline itself, as a relative path; no rule: the tool.
  EXPECT_EQ(doc[2]["location"]["path"], ".gitlab-ci.yml");
  EXPECT_EQ(doc[2]["check_name"], "quarn");
  EXPECT_EQ(doc[2]["description"], "100% of the pipeline\nspans two lines");
  EXPECT_EQ(formatProblems(render({})), std::vector<std::string>{});
  EXPECT_EQ(render({}), "[]\n");
}

TEST(CodeQuality, FingerprintsFollowRuleJobFileAndMessageNotLines) {
  const Finding base{Severity::Error, "GL027", "deploy", "ci/deploy.yml", 5, "needs unknown job \"package\""};
  auto fingerprints = [](const std::vector<Finding>& findings) {
    std::vector<std::string> out;
    for (const auto& issue : parse(render(findings))) out.push_back(issue["fingerprint"]);
    return out;
  };
  const std::string first = fingerprints({base})[0];
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(fingerprints({base})[0], first) << "not stable across runs";

  Finding moved = base;
  moved.Line = 40;
  Finding regraded = base;
  regraded.Severity = Severity::Warning;
  EXPECT_EQ(fingerprints({moved})[0], first) << "a line shift changed the fingerprint";
  EXPECT_EQ(fingerprints({regraded})[0], first);

  struct Change {
    const char* what;
    void (*apply)(Finding&);
  };
  const Change changes[] = {
      {"rule", [](Finding& f) { f.Rule = "GL028"; }},
      {"job", [](Finding& f) { f.Job = "deploy2"; }},
      {"file", [](Finding& f) { f.File = "ci/other.yml"; }},
      {"message", [](Finding& f) { f.Message = "needs unknown job \"lint\""; }},
      // The separators keep field boundaries: moving text from one field to
      // the next is a different finding.
      {"boundary", [](Finding& f) { f.Rule = "GL027d"; f.Job = "eploy"; }},
  };
  for (const auto& c : changes) {
    Finding other = base;
    c.apply(other);
    EXPECT_NE(fingerprints({other})[0], first) << c.what;
  }

  // The same finding twice (two jobs' lines with one message) gives two
  // issues, which GitLab would otherwise fold into one; the first keeps the
  // fingerprint it has alone.
  auto twice = fingerprints({base, moved});
  EXPECT_EQ(twice[0], first);
  EXPECT_NE(twice[1], first);
}

TEST(CodeQuality, PathsAreRelativeToTheProject) {
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {".gitlab-ci.yml", ".gitlab-ci.yml"},
      {"./.gitlab-ci.yml", ".gitlab-ci.yml"},
      {"./ci/../ci/./a.yml", "ci/a.yml"},
      {cwd + "/ci/a.yml", "ci/a.yml"},
      // Outside the project there is nothing to be relative to.
      {"/elsewhere/a.yml", "/elsewhere/a.yml"},
      {"https://example.com/ci/./a.yml", "https://example.com/ci/./a.yml"},
  };
  for (const auto& c : cases) EXPECT_EQ(codeQualityPath(c.in), c.want) << c.in;
}

// The built binary: findings of a real pipeline, the report alone on
// standard output, the summary on standard error, the usual exit status.
TEST(CodeQuality, CheckWritesAValidReport) {
  testsupport::TempDir repo;
  std::filesystem::create_directories(repo.path() + "/.git");
  repo.Write(".gitlab-ci.yml",
             "stages: [build]\n"
             "build:\n"
             "  stage: compile\n"
             "  script: [make]\n");
  testsupport::RunOptions opts;
  opts.Cwd = repo.path();
  auto r = testsupport::RunQuarn({"check", "--format", "codequality", "./.gitlab-ci.yml"}, opts);
  EXPECT_EQ(r.Status, 1) << r.Err;
  EXPECT_EQ(formatProblems(r.Out), std::vector<std::string>{}) << r.Out;
  json doc = parse(r.Out);
  ASSERT_FALSE(doc.empty());
  bool sawStage = false;
  for (const auto& issue : doc) {
    EXPECT_EQ(issue["location"]["path"], ".gitlab-ci.yml");
    if (issue["check_name"] == "GL004") {
      sawStage = true;
      EXPECT_EQ(issue["severity"], "major");
      EXPECT_EQ(issue["location"]["lines"]["begin"], 2);
    }
  }
  EXPECT_TRUE(sawStage) << r.Out;
  EXPECT_NE(r.Err.find("error(s)"), std::string::npos) << r.Err;

  // A second run over the same file gives the same report.
  EXPECT_EQ(testsupport::RunQuarn({"check", "--format", "codequality", "./.gitlab-ci.yml"}, opts).Out, r.Out);
}

}  // namespace
}  // namespace cli
