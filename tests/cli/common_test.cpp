#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "cli/check.h"
#include "cli/common.h"
#include "support/paths.h"
#include "util/process.h"

namespace cli {
namespace {

using testsupport::TempDir;

void git(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> full = {"-c", "user.name=t", "-c", "user.email=t@example.com", "-c",
                                   "init.defaultBranch=main", "-c", "commit.gpgsign=false"};
  full.insert(full.end(), args.begin(), args.end());
  testsupport::RunOptions opts;
  opts.Cwd = dir;
  auto r = testsupport::RunProgram("git", full, opts);
  ASSERT_EQ(r.Status, 0) << r.Err;
}

// gitDiffFiles works in the current directory, as the command does.
class GitDiffFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = std::filesystem::current_path();
    git(repo_.path(), {"init", "-q"});
    repo_.Write("b.txt", "one\n");
    repo_.Write("dir/a.txt", "one\n");
    repo_.Write("c.txt", "one\n");
    git(repo_.path(), {"add", "."});
    git(repo_.path(), {"commit", "-q", "-m", "first"});
    std::filesystem::current_path(repo_.path());
  }
  void TearDown() override { std::filesystem::current_path(saved_); }

  TempDir repo_;
  std::filesystem::path saved_;
};

TEST_F(GitDiffFilesTest, ListsChangedPathsInGitsOrder) {
  repo_.Write("dir/a.txt", "two\n");
  repo_.Write("b.txt", "two\n");
  auto files = gitDiffFiles("HEAD");
  ASSERT_TRUE(files) << files.error().Message;
  EXPECT_EQ(*files, (std::vector<std::string>{"b.txt", "dir/a.txt"}));
}

TEST_F(GitDiffFilesTest, EmptyDiffIsAnEmptyList) {
  auto files = gitDiffFiles("HEAD");
  ASSERT_TRUE(files) << files.error().Message;
  EXPECT_TRUE(files->empty());
}

TEST_F(GitDiffFilesTest, UnknownRevisionIsAnError) {
  auto files = gitDiffFiles("no-such-ref");
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().Message, "git diff --name-only no-such-ref: exit status 128");
}

TEST_F(GitDiffFilesTest, RevisionIsNeverAnOption) {
  auto files = gitDiffFiles("--output=written-by-git.txt");
  ASSERT_FALSE(files);
  EXPECT_FALSE(std::filesystem::exists("written-by-git.txt"));
}

TEST_F(GitDiffFilesTest, ChangedFilesForTheSimulation) {
  repo_.Write("b.txt", "two\n");
  struct changesCase {
    std::string Name;
    std::string From;
    std::vector<std::string> Changes;
    bool Known;
    std::vector<std::string> Files;
    std::string Warning;
  };
  const std::vector<changesCase> cases = {
      {"neither option", "", {}, false, {}, ""},
      {"git's paths, then --changes", "HEAD", {"x.txt", ""}, true, {"b.txt", "x.txt", ""}, ""},
      {"an empty diff is a known empty list", "HEAD~0", {}, true, {}, ""},
      {"git fails: nothing known", "nope", {}, false, {},
       "p.yml: [warning] --changes-from: git diff --name-only nope: exit status 128\n"},
      {"git fails, --changes still count", "nope", {"x.txt"}, true, {"x.txt"},
       "p.yml: [warning] --changes-from: git diff --name-only nope: exit status 128\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Name == "an empty diff is a known empty list") git(repo_.path(), {"commit", "-qam", "second"});
    checkOptions opts;
    opts.ChangesFrom = c.From;
    for (const auto& ch : c.Changes) opts.Changes.Set(ch);
    simulationInput sim;
    ::testing::internal::CaptureStderr();
    collectChangedFiles(opts, "p.yml", sim);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.Warning);
    EXPECT_EQ(sim.ChangesKnown, c.Known);
    EXPECT_EQ(sim.ChangedFiles, c.Files);
  }
}

TEST(GitDiffFiles, ProgramThatCannotStart) {
  auto saved = util::RunProgram;
  util::RunProgram = [](const std::string&, const std::vector<std::string>&, util::Output) -> util::Result<std::string> {
    return util::Fail("exec: \"git\": executable file not found in $PATH");
  };
  auto files = gitDiffFiles("main");
  util::RunProgram = saved;
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().Message, "git diff --name-only main: exec: \"git\": executable file not found in $PATH");
}

TEST(DefaultCacheDir, XdgThenHomeThenNothing) {
  const char* old = std::getenv("XDG_CACHE_HOME");
  std::string savedXdg = old ? old : "";
  auto savedHome = util::HomeDir;

  setenv("XDG_CACHE_HOME", "/var/cache/u/", 1);
  EXPECT_EQ(defaultCacheDir(), "/var/cache/u/quarn");

  setenv("XDG_CACHE_HOME", "", 1);
  util::HomeDir = []() -> util::Result<std::string> { return std::string("/home/u"); };
  EXPECT_EQ(defaultCacheDir(), "/home/u/.cache/quarn");

  unsetenv("XDG_CACHE_HOME");
  util::HomeDir = []() -> util::Result<std::string> { return util::Fail("$HOME is not defined"); };
  EXPECT_EQ(defaultCacheDir(), "");

  util::HomeDir = savedHome;
  if (old) {
    setenv("XDG_CACHE_HOME", savedXdg.c_str(), 1);
  } else {
    unsetenv("XDG_CACHE_HOME");
  }
}

}  // namespace
}  // namespace cli
