// Runs of one pipeline as GitLab would start them (merge request, tag,
// schedule, protected branch), in a real git repository with an origin
// remote and a merge base, through the built quarn binary.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/predefined.h"
#include "support/env_guard.h"
#include "support/golden.h"
#include "support/paths.h"

namespace {

using testsupport::RunOptions;
using testsupport::TempDir;

// Fixed names and dates make every commit hash the same on every run.
RunOptions gitEnv(const std::string& dir) {
  RunOptions opts;
  opts.Cwd = dir;
  opts.Env = {{"GIT_AUTHOR_NAME", "A U Thor"},           {"GIT_AUTHOR_EMAIL", "author@example.com"},
              {"GIT_COMMITTER_NAME", "C O Mitter"},      {"GIT_COMMITTER_EMAIL", "committer@example.com"},
              {"GIT_AUTHOR_DATE", "2024-05-06T07:08:09Z"}, {"GIT_COMMITTER_DATE", "2024-05-06T07:08:09Z"},
              {"GIT_CONFIG_NOSYSTEM", "1"},              {"GIT_CONFIG_GLOBAL", "/dev/null"}};
  return opts;
}

const char kPipeline[] = R"(stages: [build, test, deploy]
include:
  - local: ci/$CI_PROJECT_NAME.yml
workflow:
  rules:
    - if: $CI_PIPELINE_SOURCE == "merge_request_event"
    - if: $CI_COMMIT_BRANCH && $CI_OPEN_MERGE_REQUESTS
      when: never
    - if: $CI_COMMIT_BRANCH || $CI_COMMIT_TAG
build:
  stage: build
  script: make
review:
  stage: test
  script: ./review
  rules:
    - if: $CI_MERGE_REQUEST_IID
docs:
  stage: test
  script: ./docs
  rules:
    - if: $CI_MERGE_REQUEST_IID
      changes: [docs/**/*]
into-default:
  stage: test
  script: ./check
  rules:
    - if: $CI_MERGE_REQUEST_TARGET_BRANCH_NAME == $CI_DEFAULT_BRANCH
nightly:
  stage: test
  script: ./nightly
  rules:
    - if: $CI_PIPELINE_SOURCE == "schedule"
deploy:
  stage: deploy
  script: ./deploy
  rules:
    - if: $CI_COMMIT_REF_PROTECTED == "true" && $CI_COMMIT_BRANCH
release:
  stage: deploy
  script: ./release
  rules:
    - if: $CI_COMMIT_TAG && $CI_COMMIT_REF_PROTECTED == "true"
)";

class MergeRequestRun : public ::testing::Test {
 protected:
  void SetUp() override {
    git({"init", "-q", "-b", "main"});
    repo_.Write(".gitlab-ci.yml", kPipeline);
    // Read only when the include's $CI_PROJECT_NAME is expanded.
    repo_.Write("ci/proj.yml", "project-job:\n  stage: build\n  script: make\n"
                               "  rules:\n    - if: $CI_PROJECT_PATH == \"group/sub/proj\"\n");
    repo_.Write(".quarn.yml", "protected_refs: [main, \"release/*\", \"v*\"]\n");
    repo_.Write("README.md", "one\n");
    git({"add", "."});
    git({"commit", "-q", "-m", "first"});
    git({"remote", "add", "origin", "git@gitlab.example.com:group/sub/proj.git"});
    // What a clone records of the remote, without a server to clone from.
    git({"update-ref", "refs/remotes/origin/main", "HEAD"});
    git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
    git({"checkout", "-q", "-b", "feature/docs"});
    repo_.Write("docs/guide.md", "guide\n");
    git({"add", "."});
    git({"commit", "-q", "-m", "Document the guide", "-m", "At length."});
  }

  void git(const std::vector<std::string>& args) {
    auto r = testsupport::RunProgram("git", args, gitEnv(repo_.path()));
    ASSERT_EQ(r.Status, 0) << r.Err;
  }

  testsupport::RunResult check(std::vector<std::string> args) {
    args.insert(args.begin(), "check");
    args.push_back(".gitlab-ci.yml");
    return testsupport::RunQuarn(args, gitEnv(repo_.path()));
  }

  TempDir repo_;
};

TEST_F(MergeRequestRun, OneJobTablePerContext) {
  auto r = check({"--context", "branch=feature/docs,merge_request", "--context",
                  "branch=feature/docs,merge-request,target_branch=stable", "--context", "tag=v1.0",
                  "--context", "branch=main,source=schedule", "--context", "branch=release/2",
                  "--context", "branch=feature/docs", "--context", "branch=feature/docs,open_merge_request"});
  EXPECT_EQ(r.Err, "");
  testsupport::ExpectGolden(testsupport::TestdataPath("simulation/merge_request_table.out"), r.Out);
}

TEST_F(MergeRequestRun, MergeRequestDiffsAgainstTheMergeBase) {
  auto r = check({"--merge-request", "--list-vars"});
  EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
  // The branch HEAD is on, into the default branch the remote names; docs
  // changed since the merge base.
  EXPECT_EQ(r.Out,
            "Context: merge request=feature/docs \xe2\x86\x92 main, source=merge_request_event, 1 changed file(s)\n\n"
            "Active  (5): build, docs, into-default, project-job, review\n"
            "Skipped (3): deploy, nightly, release\n\n"
            "OK: .gitlab-ci.yml \xe2\x80\x94 no issues found (8 job(s), 3 stage(s))\n");
  for (const std::string line :
       {"  CI_PIPELINE_SOURCE=merge_request_event  (--merge-request)", "  CI_MERGE_REQUEST_EVENT_TYPE=detached  (merge request)",
        "  CI_MERGE_REQUEST_SOURCE_BRANCH_NAME=feature/docs  (--branch)",
        "  CI_MERGE_REQUEST_TARGET_BRANCH_NAME=main  (the default branch)",
        "  CI_MERGE_REQUEST_PROJECT_PATH=group/sub/proj  (origin remote)",
        "  CI_COMMIT_REF_NAME=feature/docs  (--branch)", "  CI_SERVER_FQDN=gitlab.example.com  (origin remote)",
        "  CI_PROJECT_URL=https://gitlab.example.com/group/sub/proj  (origin remote)",
        "  CI_COMMIT_TITLE=Document the guide  (git HEAD)", "  CI_COMMIT_DESCRIPTION=At length.  (git HEAD)",
        "  CI_COMMIT_AUTHOR=A U Thor <author@example.com>  (git HEAD)",
        "  CI_COMMIT_REF_PROTECTED=false  (.quarn.yml protected_refs)",
        "  CI_COMMIT_BEFORE_SHA=0000000000000000000000000000000000000000  (GitLab)"}) {
    EXPECT_NE(r.Err.find("\n" + line + "\n"), std::string::npos) << line << "\n" << r.Err;
  }
  EXPECT_EQ(r.Err.find("CI_COMMIT_BRANCH="), std::string::npos) << r.Err;

  // Without the merge request nothing in docs/ counts as changed.
  r = check({"--merge-request", "--changes", "README.md"});
  EXPECT_NE(r.Out.find("\nActive  (4): build, into-default, project-job, review\n"), std::string::npos) << r.Out;
}

TEST_F(MergeRequestRun, VarOverridesWhatTheTreeSays) {
  auto r = check({"--branch", "main", "--var", "CI_PROJECT_NAME=other", "--list-vars"});
  // The include is expanded with the overriding value and names no file.
  EXPECT_NE(r.Err.find("include local ci/other.yml: could not be fetched"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("\n  CI_PROJECT_NAME=other  (--var)\n"), std::string::npos) << r.Err;
}

// GitLab expands a component address with the run's variables before it
// reads it; offline, the expanded address is what the cache is asked for.
TEST_F(MergeRequestRun, ComponentAddressIsExpanded) {
  repo_.Write("c.yml",
              "include:\n  - component: ${CI_SERVER_FQDN}/$CI_PROJECT_NAMESPACE/name@1.0\n"
              "build:\n  script: make\n");
  auto r = testsupport::RunQuarn({"check", "--offline", "--cache-dir", "cache", "c.yml"}, gitEnv(repo_.path()));
  EXPECT_NE(r.Err.find("include component gitlab.example.com/group/sub/name@1.0: could not be fetched"),
            std::string::npos)
      << r.Err;
  EXPECT_EQ(r.Err.find("cannot be resolved"), std::string::npos) << r.Err;
}

// git is asked only where it could find a repository: from any directory
// of a work tree (a linked worktree's .git is a file), or anywhere when
// GIT_DIR names one; elsewhere nothing is known.
TEST_F(MergeRequestRun, FactsComeFromWhereverGitFindsTheRepository) {
  TempDir outside;
  const std::string worktree = outside.path() + "/linked";
  git({"worktree", "add", "-q", "--detach", worktree, "main"});
  struct factsCase {
    std::string Dir;
    std::string GitDir;  // GIT_DIR, when set
    bool Known;
  };
  const std::vector<factsCase> cases = {
      {repo_.path() + "/docs", "", true},
      {worktree, "", true},
      {outside.path(), repo_.path() + "/.git", true},
      {outside.path(), "", false},
  };
  for (const auto& c : cases) {
    EnvGuard env;
    env.Unset("GIT_WORK_TREE");
    if (c.GitDir.empty()) {
      env.Unset("GIT_DIR");
    } else {
      env.Set("GIT_DIR", c.GitDir);
    }
    const auto facts = cli::gatherProjectFacts({c.Dir, "https://gitlab.com", false}, {});
    const std::string where = c.Dir + " GIT_DIR=" + c.GitDir;
    EXPECT_EQ(facts.ProjectPath.Value, c.Known ? "group/sub/proj" : "") << where;
    EXPECT_EQ(facts.ServerURL.Value, c.Known ? "https://gitlab.example.com" : "https://gitlab.com") << where;
    EXPECT_EQ(facts.DefaultBranch.Value, c.Known ? "main" : "") << where;
    EXPECT_EQ(facts.CommitSHA.Value.size(), c.Known ? 40u : 0u) << where;
  }
}

TEST(ParseRemoteURL, Forms) {
  struct remoteCase {
    std::string URL, Host, Path;  // empty Host: not a project
  };
  const std::vector<remoteCase> cases = {
      {"https://gitlab.com/gitlab-org/gitlab-runner.git", "gitlab.com", "gitlab-org/gitlab-runner"},
      {"https://user:tok@GitLab.Example.com:8443/a/b/c/", "gitlab.example.com", "a/b/c"},
      {"ssh://git@gitlab.gnome.org:2222/GNOME/glib.git", "gitlab.gnome.org", "GNOME/glib"},
      {"git@gitlab.com:Kitware/CMake.git", "gitlab.com", "Kitware/CMake"},
      {"gitlab.com:group/project", "gitlab.com", "group/project"},
      {"/srv/git/project.git", "", ""},
      {"./relative/repo", "", ""},
      {"https://gitlab.com/just-one", "", ""},
  };
  for (const auto& c : cases) {
    auto got = cli::parseRemoteURL(c.URL);
    if (c.Host.empty()) {
      EXPECT_FALSE(got) << c.URL;
      continue;
    }
    ASSERT_TRUE(got) << c.URL;
    EXPECT_EQ(got->Host, c.Host) << c.URL;
    EXPECT_EQ(got->Path, c.Path) << c.URL;
  }
}

}  // namespace
