// The pre-commit hook of .pre-commit-hooks.yaml: which files it takes, and
// its entry run the way pre-commit runs a "system" hook (shlex-split, the
// file names appended) with the built quarn on PATH.

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>

#include "model/yaml.h"
#include "support/paths.h"

namespace {

using testsupport::TempDir;

model::Value hook() {
  auto doc = model::ParseYAML(testsupport::ReadFile(std::string(QUARN_SOURCE_DIR) + "/.pre-commit-hooks.yaml"));
  EXPECT_TRUE(doc.has_value());
  EXPECT_TRUE(doc->IsSequence());
  EXPECT_EQ(doc->Size(), 1u);
  return doc->Items().empty() ? model::Value() : doc->Items()[0];
}

TEST(PreCommitHook, TakesGitLabCIFilesOnly) {
  const model::Value h = hook();
  EXPECT_EQ(h.Find("id")->Text(), "quarn");
  EXPECT_EQ(h.Find("language")->Text(), "system");
  // pre-commit searches the path with Python's re; this pattern means the
  // same to RE2.
  RE2 files(h.Find("files")->Text());
  ASSERT_TRUE(files.ok());
  struct Case {
    const char* path;
    bool taken;
  };
  const Case cases[] = {
      {".gitlab-ci.yml", true},          {"ci/.gitlab-ci.yml", true},   {"deploy.gitlab-ci.yml", true},
      {"ci/deploy.gitlab-ci.yml", true}, {"gitlab-ci.yml", false},      {".gitlab-ci.yml.bak", false},
      {"x.gitlab-ci.yaml", false},       {"a.gitlab-ci.yml/b", false},  {"ci/x-gitlab-ci.yml", false},
  };
  for (const auto& c : cases) EXPECT_EQ(RE2::PartialMatch(c.path, files), c.taken) << c.path;
}

int runHook(const TempDir& repo, const std::vector<std::string>& files) {
  const std::string entry = hook().Find("entry")->Text();
  testsupport::RunOptions opts;
  opts.Cwd = repo.path();
  const std::string bin = std::filesystem::path(testsupport::QuarnBinary()).parent_path().string();
  opts.Env["PATH"] = bin + ":" + std::getenv("PATH");
  std::vector<std::string> args = {
      "-c", "import shlex, subprocess, sys; sys.exit(subprocess.call(shlex.split(sys.argv[1]) + sys.argv[2:]))",
      entry};
  args.insert(args.end(), files.begin(), files.end());
  return testsupport::RunProgram("python3", args, opts).Status;
}

TEST(PreCommitHook, EveryFileIsCheckedAndTheWorstStatusWins) {
  TempDir repo;
  std::filesystem::create_directories(repo.path() + "/.git");
  repo.Write(".gitlab-ci.yml", "stages: [build]\nbuild:\n  stage: build\n  script: [make]\n");
  repo.Write("-dash.gitlab-ci.yml", "stages: [build]\nbuild:\n  stage: build\n  script: [make]\n");
  repo.Write("ci/bad.gitlab-ci.yml", "stages: [build]\nbuild:\n  stage: compile\n  script: [make]\n");
  repo.Write("ci/broken.gitlab-ci.yml", "build: [unclosed\n");
  struct Case {
    std::vector<std::string> files;
    int status;
  };
  const Case cases[] = {
      {{".gitlab-ci.yml", "-dash.gitlab-ci.yml"}, 0},
      {{"ci/bad.gitlab-ci.yml", ".gitlab-ci.yml"}, 1},
      {{".gitlab-ci.yml", "ci/bad.gitlab-ci.yml"}, 1},
      {{"ci/broken.gitlab-ci.yml", "ci/bad.gitlab-ci.yml"}, 2},
      {{"ci/bad.gitlab-ci.yml", "ci/broken.gitlab-ci.yml"}, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(runHook(repo, c.files), c.status) << c.files[0] << " " << c.files[1];
}

}  // namespace
