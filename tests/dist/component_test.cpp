// The CI/CD component in templates/quarn: quarn lints it clean, checks the
// inputs its spec: header declares, and the job's own script, run in a
// shell over a sample project with the built quarn on PATH, writes a valid
// Code Quality report and fails exactly when there is an error finding.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "model/parser.h"
#include "model/yaml.h"
#include "resolver/inputs.h"
#include "support/paths.h"
#include "util/text.h"

namespace {

using testsupport::RunQuarn;
using testsupport::TempDir;

const std::string kComponent = std::string(QUARN_SOURCE_DIR) + "/templates/quarn/template.yml";

TEST(Component, QuarnLintsItClean) {
  auto r = RunQuarn({"check", kComponent});
  EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("no issues found"), std::string::npos) << r.Out;
  EXPECT_EQ(r.Err, "");

  // With values for every input, as an including project would give them.
  r = RunQuarn({"check", "--input", "pipeline=ci/main.gitlab-ci.yml", "--input", "format=codequality", "--input",
                "options=--offline --branch main", "--input", "stage=lint", "--input", "report=cq.json", kComponent});
  EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
  EXPECT_EQ(r.Err, "");
}

TEST(Component, InputsAreChecked) {
  struct Case {
    std::string input, problem;
  };
  const Case cases[] = {
      {"format=xml", "value `xml` is not one of the options"},
      {"colour=red", "colour"},
  };
  for (const auto& c : cases) {
    auto r = RunQuarn({"check", "--input", c.input, kComponent});
    EXPECT_EQ(r.Status, 2) << c.input;
    EXPECT_NE(r.Err.find(c.problem), std::string::npos) << r.Err;
  }
}

// The job as GitLab would run it for the given inputs: its script lines in
// one shell that stops at the first failing line.
struct JobRun {
  int Status = -1;
  std::string Report;
  std::string Log;
};

JobRun runJob(const TempDir& project, const std::vector<std::string>& inputs) {
  std::vector<std::string> problems;
  const model::Value given = resolver::InputItems(inputs, problems);
  EXPECT_TRUE(problems.empty());
  auto parsed = resolver::ParseWithInputs(testsupport::ReadFile(kComponent), &given, nullptr, true);
  EXPECT_TRUE(parsed.Problems.empty()) << util::Join(parsed.Problems, "\n");
  auto& pipeline = parsed.Pipeline;
  EXPECT_TRUE(pipeline.has_value());
  if (!pipeline || !pipeline->RawJobs.contains("quarn")) {
    ADD_FAILURE() << "no job quarn";
    return {};
  }
  const model::Value* job = &pipeline->RawJobs.at("quarn");

  // GitLab shows the widget from artifacts:reports:codequality, uploaded
  // even when the job fails.
  const model::Value* artifacts = job->Find("artifacts");
  EXPECT_NE(artifacts, nullptr);
  const std::string reportName = artifacts->Find("reports")->Find("codequality")->Text();
  EXPECT_EQ(artifacts->Find("when")->Text(), "always");

  std::string script;
  for (const auto& line : job->Find("script")->Items()) script += line.Text() + "\n";
  testsupport::RunOptions opts;
  opts.Cwd = project.path();
  const std::string bin = std::filesystem::path(testsupport::QuarnBinary()).parent_path().string();
  opts.Env["PATH"] = bin + ":" + std::getenv("PATH");
  auto r = testsupport::RunProgram("sh", {"-e", "-c", script}, opts);
  JobRun out;
  out.Status = r.Status;
  out.Log = r.Out + r.Err;
  const std::string report = project.path() + "/" + reportName;
  if (std::filesystem::exists(report)) out.Report = testsupport::ReadFile(report);
  return out;
}

TEST(Component, TheJobWritesTheReportAndFailsOnErrors) {
  TempDir project;
  std::filesystem::create_directories(project.path() + "/.git");
  project.Write(".gitlab-ci.yml",
                "stages: [build]\n"
                "build:\n"
                "  stage: compile\n"
                "  script: [make]\n");
  auto failing = runJob(project, {});
  EXPECT_EQ(failing.Status, 1) << failing.Log;
  auto report = nlohmann::json::parse(failing.Report, nullptr, false);
  ASSERT_TRUE(report.is_array()) << failing.Report;
  ASSERT_EQ(report.size(), 1u) << failing.Report;
  EXPECT_EQ(report[0]["check_name"], "GL004");
  EXPECT_EQ(report[0]["location"]["path"], ".gitlab-ci.yml");
  // The log shows the findings in the chosen format.
  EXPECT_NE(failing.Log.find(".gitlab-ci.yml:2: GL004 [error]"), std::string::npos) << failing.Log;

  project.Write("ci/main.gitlab-ci.yml",
                "stages: [build]\n"
                "build:\n"
                "  stage: build\n"
                "  script: [make]\n");
  auto passing = runJob(project, {"pipeline=ci/main.gitlab-ci.yml", "format=json", "options=--offline",
                                  "report=quality.json"});
  EXPECT_EQ(passing.Status, 0) << passing.Log;
  EXPECT_EQ(passing.Report, "[]\n");
  EXPECT_NE(passing.Log.find("\"schema_version\": 1"), std::string::npos) << passing.Log;
}

}  // namespace
