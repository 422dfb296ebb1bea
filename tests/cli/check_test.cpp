// The check command end to end: the built binary on pipelines in a temporary
// repository, so configuration lookup, git and both output streams are real.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/paths.h"

namespace cli {
namespace {

using testsupport::RunQuarn;
using testsupport::TempDir;

const char* kClean =
    "stages: [build]\n"
    "build:\n"
    "  stage: build\n"
    "  script: [make]\n";

// A temporary repository root: the .git directory ends the .quarn.yml search.
class CheckTest : public ::testing::Test {
 protected:
  CheckTest() { std::filesystem::create_directories(repo_.path() + "/.git"); }

  testsupport::RunResult check(std::vector<std::string> args) {
    args.insert(args.begin(), "check");
    testsupport::RunOptions opts;
    opts.Cwd = repo_.path();
    return RunQuarn(args, opts);
  }

  TempDir repo_;
};

TEST_F(CheckTest, CleanPipelineText) {
  repo_.Write("ci/pipeline.yml", kClean);
  auto r = check({"ci/pipeline.yml"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out, "OK: ci/pipeline.yml \xe2\x80\x94 no issues found (1 job(s), 1 stage(s))\n");
}

TEST_F(CheckTest, MachineFormatsSendTheSummaryToStandardError) {
  repo_.Write(".gitlab-ci.yml", kClean);
  auto r = check({"--format=json", ".gitlab-ci.yml"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_NE(r.Out.find("\"findings\": [],"), std::string::npos) << r.Out;
  EXPECT_EQ(r.Err, "OK: .gitlab-ci.yml \xe2\x80\x94 no issues found (1 job(s), 1 stage(s))\n");

  r = check({"--format", "github", ".gitlab-ci.yml"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "OK: .gitlab-ci.yml \xe2\x80\x94 no issues found (1 job(s), 1 stage(s))\n");
}

TEST_F(CheckTest, ConfiguredStagesAreAppendedOnce) {
  repo_.Write(".quarn.yml", "stages: [build, deploy, deploy, verify]\n");
  repo_.Write("ci/pipeline.yml", kClean);
  auto r = check({"ci/pipeline.yml"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, "OK: ci/pipeline.yml \xe2\x80\x94 no issues found (1 job(s), 3 stage(s))\n");
}

TEST_F(CheckTest, InvalidConfigurationIsAWarningAndNotUsed) {
  repo_.Write(".quarn.yml", "stages: [deploy]\nignore:\n  GL001: true\n");
  repo_.Write("ci/pipeline.yml", kClean);
  auto r = check({"ci/pipeline.yml"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Err,
            "ci/pipeline.yml: [warning] .quarn.yml: parsing .quarn.yml: line 3: cannot unmarshal !!map into "
            "[]string\n");
  EXPECT_EQ(r.Out, "OK: ci/pipeline.yml \xe2\x80\x94 no issues found (1 job(s), 1 stage(s))\n");
}

TEST_F(CheckTest, FatalErrors) {
  auto r = check({"missing.yml"});
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Out, "");
  EXPECT_TRUE(r.Err.starts_with("error: ")) << r.Err;
  EXPECT_NE(r.Err.find("missing.yml"), std::string::npos) << r.Err;

  repo_.Write("cycle.yml", "stages: [build]\na:\n  extends: b\n  script: [x]\nb:\n  extends: a\n");
  r = check({"cycle.yml"});
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Out, "");
  EXPECT_TRUE(r.Err.starts_with("error: resolving extends: ")) << r.Err;
}

TEST_F(CheckTest, UnknownExtendsBaseIsAWarning) {
  repo_.Write("p.yml",
              "stages: [build]\n"
              "a:\n  stage: build\n  extends: [.base, .gone]\n  script: [x]\n"
              ".base:\n  tags: [docker]\n");
  auto r = check({"p.yml"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Err, "p.yml: [warning] job \"a\" extends unknown job \".gone\"; extends chain skipped\n");
  EXPECT_EQ(r.Out, "OK: p.yml \xe2\x80\x94 no issues found (2 job(s), 1 stage(s))\n");
}

TEST_F(CheckTest, FailingChangesFromIsOneWarningLine) {
  repo_.Write("p.yml", kClean);
  // Not a repository for git (the .git directory is empty): git fails.
  auto r = check({"--changes-from", "origin/main", "p.yml"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_TRUE(r.Err.starts_with("p.yml: [warning] --changes-from: git diff --name-only origin/main: exit status "))
      << r.Err;
  EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
}

TEST_F(CheckTest, EachFormatWritesItsReport) {
  repo_.Write("p.yml", "build:\n  script: [make]\n");  // one GL001 warning
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"text", "p.yml: GL001 [warning] no stages defined"},
      {"json", "{\n  \"schema_version\": 1,\n"},
      {"sarif", "{\n  \"$schema\": "},
      {"junit", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"quarn\" tests=\"1\" failures=\"1\""},
      {"github", "::warning file=p.yml,title=GL001::no stages defined"},
  };
  for (const auto& [format, start] : cases) {
    SCOPED_TRACE(format);
    auto r = check({"--format", format, "p.yml"});
    EXPECT_EQ(r.Status, 0);
    EXPECT_TRUE(r.Out.starts_with(start)) << r.Out;
    std::string& summaryStream = format == "text" ? r.Out : r.Err;
    EXPECT_TRUE(summaryStream.ends_with("1 finding(s): 0 error(s)\n")) << summaryStream;
  }
}

TEST_F(CheckTest, IncludeProblemsAreWarningLines) {
  repo_.Write("p.yml", std::string("include:\n  - local: ci/missing.yml\n") + kClean);
  auto r = check({"p.yml"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_TRUE(r.Err.starts_with("p.yml: [warning] include local ci/missing.yml: ")) << r.Err;
  EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
  EXPECT_EQ(r.Out, "OK: p.yml \xe2\x80\x94 no issues found (1 job(s), 1 stage(s))\n");
}

// Lint policy from .quarn.yml decides what is reported and the exit status.
TEST_F(CheckTest, ConfigurationReGradesFindings) {
  repo_.Write("p.yml", "build:\n  script: [make]\n");
  const std::string gl001 = "p.yml: GL001 [warning] no stages defined; GitLab will use default stages (build, test, deploy)\n";
  struct policyCase {
    std::string Name;
    std::string Config;
    int Status;
    std::string Out;
  };
  const std::vector<policyCase> cases = {
      {"no configuration", "", 0, gl001 + "1 finding(s): 0 error(s)\n"},
      {"severity raised", "severity:\n  gl001: Error\n", 1,
       "p.yml: GL001 [error] no stages defined; GitLab will use default stages (build, test, deploy)\n"
       "1 finding(s): 1 error(s)\n"},
      {"ignored", "ignore: [gl001]\n", 0, "OK: p.yml \xe2\x80\x94 no issues found (1 job(s), 0 stage(s))\n"},
      {"configured stages silence it", "stages: [test]\n", 0,
       "OK: p.yml \xe2\x80\x94 no issues found (1 job(s), 1 stage(s))\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    repo_.Write(".quarn.yml", c.Config);
    auto r = check({"p.yml"});
    EXPECT_EQ(r.Status, c.Status);
    EXPECT_EQ(r.Out, c.Out);
    EXPECT_EQ(r.Err, "");
  }
}

}  // namespace
}  // namespace cli
