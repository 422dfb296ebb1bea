// The check command end to end: the built binary on pipelines in a temporary
// repository, so configuration lookup, git and both output streams are real.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/http_server.h"
#include "support/paths.h"
#include "util/text.h"

namespace cli {
namespace {

using testsupport::RunQuarn;
using testsupport::TempDir;

const char* kClean =
    "stages: [build]\n"
    "build:\n"
    "  stage: build\n"
    "  script: [make]\n";

// What the text format prints first for the default run (a push of main)
// in which only build runs.
const std::string kMainBuild = "Context: branch=main, source=push\n\nActive  (1): build\n\n";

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
  EXPECT_EQ(r.Out, kMainBuild + "OK: ci/pipeline.yml \xe2\x80\x94 no issues found (1 job(s), 1 stage(s))\n");
}

// libcurl and libcrypto are loaded when first needed, not at start-up: a
// run that fetches nothing and takes no digest must not load them (the
// dynamic loader names every file it loads under LD_DEBUG=files).
TEST_F(CheckTest, LibrariesAreLoadedOnlyWhenNeeded) {
  // No stages: a finding for the report to fingerprint.
  repo_.Write(".gitlab-ci.yml", "include:\n  - local: ci/build.yml\nbuild:\n  script: [make]\n");
  repo_.Write("ci/build.yml", "test:\n  script: [make test]\n");
  struct loadCase {
    std::string Format;
    bool Crypto;  // a Code Quality report fingerprints each finding
  };
  for (const auto& c : std::vector<loadCase>{{"json", false}, {"codequality", true}}) {
    testsupport::RunOptions opts;
    opts.Cwd = repo_.path();
    opts.Env = {{"LD_DEBUG", "files"}};
    auto r = RunQuarn({"check", "--offline", "--no-shell", "--format", c.Format, ".gitlab-ci.yml"}, opts);
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err.find("file=libcurl"), std::string::npos) << c.Format;
    EXPECT_EQ(r.Err.find("file=libcrypto") != std::string::npos, c.Crypto) << c.Format;
  }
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
  EXPECT_EQ(r.Out, kMainBuild + "OK: ci/pipeline.yml \xe2\x80\x94 no issues found (1 job(s), 3 stage(s))\n");
}

TEST_F(CheckTest, InvalidConfigurationIsAWarningAndNotUsed) {
  repo_.Write(".quarn.yml", "stages: [deploy]\nignore:\n  GL001: true\n");
  repo_.Write("ci/pipeline.yml", kClean);
  auto r = check({"ci/pipeline.yml"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Err,
            "ci/pipeline.yml: [warning] .quarn.yml: parsing .quarn.yml: line 3: cannot unmarshal !!map into "
            "[]string\n");
  EXPECT_EQ(r.Out, kMainBuild + "OK: ci/pipeline.yml \xe2\x80\x94 no issues found (1 job(s), 1 stage(s))\n");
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

// GitLab refuses such a pipeline: besides the warning, an error at the
// extends: line once every include was read.
TEST_F(CheckTest, UnknownExtendsBaseIsAnError) {
  repo_.Write("p.yml",
              "stages: [build]\n"
              "a:\n  stage: build\n  extends: [.base, .gone]\n  script: [x]\n"
              ".base:\n  tags: [docker]\n");
  auto r = check({"p.yml"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "p.yml: [warning] job \"a\" extends unknown job \".gone\"; extends chain skipped\n");
  EXPECT_EQ(r.Out, "Context: branch=main, source=push\n\nActive  (1): a\n\n"
                   "p.yml:4: GL046 [error] job \"a\": extends \".gone\", which no job of the pipeline or its "
                   "includes defines\n1 finding(s): 1 error(s)\n");

  // An include that could not be read may hold the base: only the warnings.
  repo_.Write("q.yml",
              "include: missing.yml\nstages: [build]\n"
              "a:\n  stage: build\n  extends: .gone\n  script: [x]\n");
  r = check({"q.yml"});
  EXPECT_EQ(r.Status, 0) << r.Out;
  EXPECT_EQ(r.Out.find("GL046"), std::string::npos) << r.Out;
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
      {"text", kMainBuild + "p.yml: GL001 [warning] no stages defined"},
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
  EXPECT_EQ(r.Out, kMainBuild + "OK: p.yml \xe2\x80\x94 no issues found (1 job(s), 1 stage(s))\n");
}

// Pipelines read the way GitLab reads them: YAML 1.1 boolean words, escapes
// that comments and block scalars leave alone, and include texts that are
// addresses.
TEST_F(CheckTest, BooleanWordsAreBooleans) {
  repo_.Write("p.yml", "stages: [test]\nbuild: {script: make, interruptible: yes}\n");
  auto r = check({"p.yml"});
  EXPECT_EQ(r.Status, 0) << r.Out;
  EXPECT_TRUE(r.Out.ends_with("OK: p.yml \xe2\x80\x94 no issues found (1 job(s), 1 stage(s))\n")) << r.Out;

  repo_.Write("p.yml", "stages: [test]\nbuild: {script: make, interruptible: 'yes'}\n");
  r = check({"p.yml"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Out.find("GL015"), std::string::npos) << r.Out;
}

TEST_F(CheckTest, CommentsDoNotDecideQuotedEscapes) {
  repo_.Write(".gitlab-ci.yml", testsupport::ReadFile(testsupport::TestdataPath("gitlab_reading/escapes.yml")));
  auto r = check({"--branch", "release/1.0", ".gitlab-ci.yml"});
  EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
  EXPECT_TRUE(r.Out.starts_with("Context: branch=release/1.0, source=push\n\nActive  (2): build, release\n\n")) << r.Out;
  r = check({"--branch", "releases", ".gitlab-ci.yml"});
  EXPECT_TRUE(r.Out.starts_with("Context: branch=releases, source=push\n\nActive  (1): build\nSkipped (1): release\n\n"))
      << r.Out;
}

TEST_F(CheckTest, IncludeTextThatIsAnAddressIsFetched) {
  testsupport::HttpServer server;
  server.Set("/ci/lint.yml", testsupport::Reply("lint:\n  stage: build\n  script: [x]\n"));
  repo_.Write("p.yml", "include: " + server.URL() + "/ci/lint.yml\n" + kClean);
  auto r = check({"--cache-dir", repo_.path() + "/cache", "p.yml"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Err, "");
  // Fetched, and as plain HTTP as a remote: key of the same address.
  EXPECT_EQ(r.Out, "Context: branch=main, source=push\n\nActive  (2): build, lint\n\n"
                   "p.yml: GL045 [warning] remote include " + util::Quote(server.URL() + "/ci/lint.yml") +
                       " uses plain HTTP; CI templates are fetched unencrypted \xe2\x80\x94 prefer HTTPS\n"
                       "1 finding(s): 0 error(s)\n");
  EXPECT_EQ(server.Requests().size(), 1u);
}

// deploy runs only for tags and needs a job that does not exist: GL027
// shows exactly when the simulated run does not skip deploy.
const char* kTagDeploy =
    "stages: [build, deploy]\n"
    "workflow:\n"
    "  rules:\n"
    "    - if: $CI_COMMIT_TAG\n"
    "    - if: $CI_COMMIT_BRANCH\n"
    "build:\n"
    "  stage: build\n"
    "  script: [make]\n"
    "deploy:\n"
    "  stage: deploy\n"
    "  script: [ship]\n"
    "  rules:\n"
    "    - if: $CI_COMMIT_TAG\n"
    "  needs: [package]\n";

TEST_F(CheckTest, SingleContextSkipsJobsForTheGraphRules) {
  repo_.Write("p.yml", kTagDeploy);
  const std::string gl027 = "p.yml:9: GL027 [error] job \"deploy\": needs unknown job \"package\"\n";

  auto r = check({"p.yml"});  // the default run: a push of main
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out,
            "Context: branch=main, source=push\n\n"
            "Active  (1): build\n"
            "Skipped (1): deploy\n\n"
            "OK: p.yml \xe2\x80\x94 no issues found (2 job(s), 2 stage(s))\n");

  r = check({"--tag", "v1.0", "p.yml"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, "Context: tag=v1.0, source=push\n\nActive  (2): build, deploy\n\n" + gl027 +
                       "1 finding(s): 1 error(s)\n");

  // A machine format prints no context summary.
  r = check({"--format", "github", "p.yml"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, "");
}

TEST_F(CheckTest, BlockingWorkflowIsAWarningLine) {
  repo_.Write("p.yml", kTagDeploy);
  auto r = check({"--source", "web", "--list-vars", "p.yml"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_TRUE(r.Err.starts_with("p.yml: [warning] workflow:rules: pipeline would not start for this context\n"
                                "Pipeline variables (YAML, root + includes):\n  (none)\n"))
      << r.Err;
  EXPECT_TRUE(r.Out.ends_with("OK: p.yml \xe2\x80\x94 no issues found (2 job(s), 2 stage(s))\n")) << r.Out;
}

TEST_F(CheckTest, ComparisonModeSkipsNothing) {
  repo_.Write("p.yml", kTagDeploy);
  const std::string gl027 = "p.yml:9: GL027 [error] job \"deploy\": needs unknown job \"package\"\n";
  // --branch and --list-vars are ignored next to --context.
  auto r = check({"--context", "branch=main", "--context", "tag=v1", "--list-vars", "--branch", "x", "p.yml"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out,
            "Context comparison:\n\n"
            "JOB     branch=main  tag=v1\n"
            "------  -----------  ------\n"
            "build   active       active\n"
            "deploy  skipped      active\n\n" +
                gl027 + "1 finding(s): 1 error(s)\n");

  r = check({"--format", "sarif", "--context", "branch=main", "p.yml"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(r.Out.starts_with("{\n")) << r.Out;
  EXPECT_EQ(r.Err, "1 finding(s): 1 error(s)\n");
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
    EXPECT_EQ(r.Out, kMainBuild + c.Out);
    EXPECT_EQ(r.Err, "");
  }
}

// GitLab assembles the pipeline before it runs anything: include rules: are
// decided for the simulated run, and inputs that do not fit a file's spec:
// header refuse the pipeline, pointing at the root file or the include entry.
TEST_F(CheckTest, IncludeRulesAndInputsAsGitLabAssemblesThePipeline) {
  std::filesystem::copy(testsupport::TestdataPath("gitlab_reading/include_inputs"), repo_.path(),
                        std::filesystem::copy_options::recursive);
  auto r = check({".gitlab-ci.yml"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "Context: branch=main, source=push\n\nActive  (4): deploy-dev 1/3, deploy-dev 2/3, deploy-dev 3/3, root\n\n"
                   "OK: .gitlab-ci.yml \xe2\x80\x94 no issues found (2 job(s), 2 stage(s))\n");

  r = check({"--input", "env=prod", ".gitlab-ci.yml"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Out.find("Active  (4): deploy-prod 1/3, deploy-prod 2/3, deploy-prod 3/3, root\n"), std::string::npos) << r.Out;

  r = check({"--input", "env=prodd", "--input", "x=1", ".gitlab-ci.yml"});
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err,
            "error: .gitlab-ci.yml: input `x`: not declared in the file's spec:inputs\n"
            "error: .gitlab-ci.yml: input `env`: value `prodd` is not one of the options: dev, prod\n");

  repo_.Write("ci/extra.yml", "extra:\n  stage: test\n  script: e\n");
  repo_.Write("p.yml",
              "include:\n"
              "  - local: ci/deploy.yml\n"
              "    inputs: {env: dev, tags: [a], name: nightly}\n"
              "  - local: ci/extra.yml\n"
              "    rules:\n"
              "      - if: $CI_COMMIT_BRANCH != \"main\"\n"
              "root:\n  stage: deploy\n  script: r\n");
  r = check({"p.yml"});
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Err, "error: p.yml:2: include local ci/deploy.yml: input `name`: value `nightly` does not match the "
                   "regex `^release`\n");
  repo_.Write("p.yml", "stages: [test]\ninclude:\n  - local: ci/extra.yml\n    rules:\n"
                       "      - if: $CI_COMMIT_BRANCH != \"main\"\n"
                       "root:\n  stage: test\n  script: r\n");
  r = check({"p.yml"});
  EXPECT_NE(r.Out.find("Active  (1): root\n"), std::string::npos) << r.Out;
  r = check({"--branch", "feature", "p.yml"});
  EXPECT_NE(r.Out.find("Active  (2): extra, root\n"), std::string::npos) << r.Out;
}

// include: template: reads GitLab's templates from a directory here, from
// .quarn.yml's templates: dir, or not at all (offline, nothing cached): then
// what only the template could answer is withheld, and counted once.
TEST_F(CheckTest, TemplateIncludes) {
  const std::string fixture = testsupport::TestdataPath("gitlab_reading/include_template");
  repo_.Write("p.yml", testsupport::ReadFile(fixture + "/.gitlab-ci.yml"));
  auto clean = [](const testsupport::RunResult& r) {
    EXPECT_EQ(r.Status, 0) << r.Out;
    EXPECT_EQ(r.Out.find("[error]"), std::string::npos) << r.Out;
    EXPECT_EQ(r.Out.find("GL003"), std::string::npos) << r.Out;
  };

  auto r = check({"--templates-dir", fixture + "/templates", "p.yml"});
  clean(r);
  EXPECT_EQ(r.Err, "");
  EXPECT_NE(r.Out.find("Active  (3): build, sast, semgrep-sast\n"), std::string::npos) << r.Out;

  for (const std::string name : {"Security/SAST.gitlab-ci.yml", "Jobs/SAST-Analyzers.gitlab-ci.yml"}) {
    repo_.Write("ci/templates/" + name, testsupport::ReadFile(fixture + "/templates/" + name));
  }
  repo_.Write(".quarn.yml", "templates:\n  dir: ci/templates\n");
  r = check({"--offline", "--cache-dir", repo_.path() + "/cache", "p.yml"});
  clean(r);
  EXPECT_EQ(r.Err, "");

  // A directory elsewhere is not the repository's to choose.
  repo_.Write(".quarn.yml", "templates:\n  dir: " + fixture + "/templates\n");
  r = check({"--offline", "--cache-dir", repo_.path() + "/cache", "p.yml"});
  clean(r);
  EXPECT_EQ(r.Err,
            "p.yml: [warning] .quarn.yml: templates: dir " + util::Quote(fixture + "/templates") +
                " is not relative; ignored\n"
                "p.yml: [warning] include template Security/SAST.gitlab-ci.yml: could not be fetched \xe2\x80\x94 "
                "offline mode: gitlab-org/gitlab:lib/gitlab/ci/templates/Security/SAST.gitlab-ci.yml@master is not in "
                "the local cache (run without --offline first to populate the cache); findings may be incomplete or "
                "contain false positives\n"
                "p.yml: [warning] 2 findings withheld: they may be satisfied by includes that could not be read: "
                "template Security/SAST.gitlab-ci.yml\n");
}

// The same pipeline, its includes unread and read: every finding withheld
// while they could not be read is one the includes answer, and the two
// findings shown (lint's interruptible, the include without a ref) stay
// either way.
TEST_F(CheckTest, UnreadIncludesWithholdOnlyWhatTheyMayAnswer) {
  const std::string fixture = testsupport::TestdataPath("gitlab_reading/include_unreadable");
  repo_.Write("p.yml", testsupport::ReadFile(fixture + "/.gitlab-ci.yml"));
  const std::string lint = "p.yml:24: GL015 [error] job \"lint\": ";

  auto r = check({"--offline", "--cache-dir", repo_.path() + "/cache", "--format", "json", "p.yml"});
  EXPECT_EQ(r.Status, 1);
  const std::string tail =
      " is not in the local cache (run without --offline first to populate the cache); findings may be incomplete or "
      "contain false positives\n";
  EXPECT_EQ(r.Err,
            "p.yml: [warning] include template Security/SAST.gitlab-ci.yml: could not be fetched \xe2\x80\x94 offline "
            "mode: gitlab-org/gitlab:lib/gitlab/ci/templates/Security/SAST.gitlab-ci.yml@master" + tail +
            "p.yml: [warning] include project platform/ci:deploy.yml: could not be fetched \xe2\x80\x94 offline mode: "
            "platform/ci:deploy.yml@HEAD" + tail +
            "p.yml: [warning] 7 findings withheld: they may be satisfied by includes that could not be read: template "
            "Security/SAST.gitlab-ci.yml, project platform/ci:deploy.yml\n"
            "2 finding(s): 1 error(s)\n");
  EXPECT_NE(r.Out.find("\"rule\": \"GL015\""), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("\"rule\": \"GL055\""), std::string::npos) << r.Out;

  testsupport::HttpServer server;
  server.Set("/api/v4/projects/platform%2Fci/repository/files/deploy.yml/raw",
             testsupport::Reply(testsupport::ReadFile(fixture + "/platform-ci/deploy.yml")));
  r = check({"--gitlab-url", server.URL(), "--token", "t", "--cache-dir", repo_.path() + "/cache2",
             "--templates-dir", fixture + "/templates", "p.yml"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "");
  EXPECT_NE(r.Out.find("Active  (5): build, compile, deploy, lint, sast\n"), std::string::npos) << r.Out;
  EXPECT_TRUE(r.Out.ends_with("2 finding(s): 1 error(s)\n")) << r.Out;
  EXPECT_NE(r.Out.find(lint), std::string::npos) << r.Out;
}

// The shell checks end to end: findings in every format, the switch that
// turns them off, the configuration, and a machine without shellcheck.
TEST_F(CheckTest, ShellChecks) {
  repo_.Write(".gitlab-ci.yml",
              "stages: [build]\n"
              "build:\n"
              "  stage: build\n"
              "  image: alpine:3\n"
              "  script:\n"
              "    - |\n"
              "      rm -rf $out/cache\n");
  const std::string finding = ".gitlab-ci.yml:7:14: GL053 [warning] job \"build\": SC2086: Double quote to prevent "
                              "globbing and word splitting.\n";
  if (!std::filesystem::exists("/usr/bin/shellcheck")) GTEST_SKIP() << "shellcheck is not installed";
  auto r = check({".gitlab-ci.yml"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_NE(r.Out.find(finding), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("SC2154: out is referenced but not assigned."), std::string::npos) << r.Out;

  r = check({"--format=json", ".gitlab-ci.yml"});
  EXPECT_NE(r.Out.find("\"line\": 7,\n      \"column\": 14,"), std::string::npos) << r.Out;
  r = check({"--format=sarif", ".gitlab-ci.yml"});
  EXPECT_NE(r.Out.find("\"startColumn\": 14"), std::string::npos) << r.Out;
  r = check({"--format=github", ".gitlab-ci.yml"});
  EXPECT_NE(r.Out.find("line=7,col=14,title=GL053"), std::string::npos) << r.Out;

  // --var declares the variable; the configuration grades and picks codes.
  r = check({"--var", "out=dist", ".gitlab-ci.yml"});
  EXPECT_EQ(r.Out.find("SC2154"), std::string::npos) << r.Out;
  repo_.Write(".quarn.yml", "shell:\n  shell: bash\n  severity: {SC2086: error}\n  ignore: [SC2154]\n");
  r = check({".gitlab-ci.yml"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Out.find(".gitlab-ci.yml:7:14: GL053 [error]"), std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.find("SC2154"), std::string::npos) << r.Out;
  repo_.Write(".quarn.yml", "shell:\n  level: fatal\n");
  r = check({".gitlab-ci.yml"});
  EXPECT_NE(r.Err.find("\"fatal\" is not one of error, warning, info, style"), std::string::npos) << r.Err;
  std::filesystem::remove(repo_.path() + "/.quarn.yml");

  // Off by option, or by ignoring the rule: no findings and nothing said.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--no-shell", ".gitlab-ci.yml"}}) {
    r = check(args);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out.find("GL053"), std::string::npos) << r.Out;
  }
  // Nor when the configuration or a selection leaves the rule out: then
  // shellcheck is not even looked for.
  testsupport::RunOptions noTool;
  noTool.Cwd = repo_.path();
  noTool.Env["PATH"] = repo_.path() + "/no-such-dir";
  struct Off {
    std::string config;
    std::vector<std::string> args;
  };
  for (const Off& off : std::vector<Off>{{"ignore: [gl053]\n", {}},
                                         {"severity:\n  GL053: ignore\n", {}},
                                         {"", {"--select", "security"}},
                                         {"", {"--ignore", "GL001,GL053"}}}) {
    SCOPED_TRACE(off.config + util::Join(off.args, " "));
    if (!off.config.empty()) repo_.Write(".quarn.yml", off.config);
    std::vector<std::string> args{"check"};
    args.insert(args.end(), off.args.begin(), off.args.end());
    args.push_back(".gitlab-ci.yml");
    r = RunQuarn(args, noTool);
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Out.find("GL053"), std::string::npos) << r.Out;
    std::filesystem::remove(repo_.path() + "/.quarn.yml");
  }

  // Without shellcheck one line on standard error says so, whatever the
  // format; standard output keeps the report alone.
  const std::string skipped = ".gitlab-ci.yml: [warning] shellcheck not found on PATH; shell checks (GL053) skipped\n";
  r = RunQuarn({"check", ".gitlab-ci.yml"}, noTool);
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Err, skipped);
  EXPECT_EQ(r.Out.find("GL053"), std::string::npos) << r.Out;
  r = RunQuarn({"check", "--format=json", ".gitlab-ci.yml"}, noTool);
  EXPECT_TRUE(r.Err.starts_with(skipped)) << r.Err;
  EXPECT_TRUE(r.Out.starts_with("{")) << r.Out;
  r = RunQuarn({"check", "--no-shell", ".gitlab-ci.yml"}, noTool);
  EXPECT_EQ(r.Err, "");
}

}  // namespace
}  // namespace cli
