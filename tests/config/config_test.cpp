#include "config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/paths.h"
#include "util/process.h"
#include "util/text.h"

namespace config {
namespace {

using linter::Finding;
using testsupport::TempDir;

TEST(Decode, Shapes) {
  struct decodeCase {
    std::string Name;
    std::string Text;
    Config Want;
    std::string Error;  // empty: success
  };
  Config full;
  full.Ignore = {"gl007", "GL040"};
  full.Severity = {{"gl032", "Error"}, {"GL001", "ignore"}};
  full.Stages = {"build", "deploy"};
  full.Token = "glpat-123";
  full.URL = "https://gitlab.example.com";
  full.CacheDir = "/tmp/cache";
  full.Proxy = "http://proxy:3128";
  Config scalars;
  scalars.Token = "12345";
  scalars.Stages = {"1", "true", ""};
  Config templates;
  templates.TemplatesURL = "https://gitlab.example.com";
  templates.TemplatesProject = "mirror/gitlab";
  templates.TemplatesRef = "v17.2.0-ee";
  templates.TemplatesDir = "ci/templates";
  Config shell;
  shell.Shell.Shell = "sh";
  shell.Shell.Level = "style";
  shell.Shell.Select = {"SC2086", "2006"};
  shell.Shell.Ignore = {"sc1091"};
  shell.Shell.Severity = {{"SC2086", "error"}, {"SC2034", "Ignore"}};
  Config anchored;
  anchored.Ignore = {"GL007"};
  anchored.Stages = {"GL007"};
  const std::vector<decodeCase> cases = {
      {"every key",
       "ignore: [gl007, GL040]\nseverity:\n  gl032: Error\n  GL001: ignore\nstages: [build, deploy]\n"
       "token: glpat-123\nurl: https://gitlab.example.com\ncache_dir: /tmp/cache\nproxy: http://proxy:3128\n",
       full, ""},
      {"empty document", "", {}, ""},
      {"comment only", "# nothing here\n", {}, ""},
      {"unknown keys are ignored", "colour: blue\nrules: {a: 1}\n", {}, ""},
      {"scalars read as written, null as empty", "token: 12345\nurl: ~\nstages: [1, true, ~]\n", scalars, ""},
      {"templates", "templates:\n  url: https://gitlab.example.com\n  project: mirror/gitlab\n  ref: v17.2.0-ee\n"
       "  dir: ci/templates\n  colour: blue\n",
       templates, ""},
      {"templates as a list", "templates: [a]\n", {}, "line 1: cannot unmarshal !!seq into map[string]string"},
      {"anchors", "ignore: &codes [GL007]\nstages: *codes\n", anchored, ""},
      {"shell", "shell:\n  shell: sh\n  level: style\n  select: [SC2086, 2006]\n  ignore: [sc1091]\n"
       "  severity: {SC2086: error, SC2034: Ignore}\n",
       shell, ""},
      {"shell values checked",
       "shell:\n  shell: zsh\n  level: note\n  select: [GL001]\n  severity:\n    SC2086: fatal\n", {},
       "line 2: shell: shell: \"zsh\" is not one of sh, bash; line 3: shell: level: \"note\" is not one of error, "
       "warning, info, style; line 4: shell: select: \"GL001\" is not a ShellCheck code; line 6: shell: severity: "
       "SC2086: \"fatal\" is not one of error, warning, ignore"},
      {"shell as a list", "shell: [sh]\n", {}, "line 1: cannot unmarshal !!seq into config.ShellConfig"},
      {"ignore as a mapping", "token: secret\nignore:\n  GL007: true\n", {},
       "line 3: cannot unmarshal !!map into []string"},
      {"severity as a list", "severity: [GL001]\n", {}, "line 1: cannot unmarshal !!seq into map[string]string"},
      {"text field as a list", "\ntoken: [a]\n", {}, "line 2: cannot unmarshal !!seq into string"},
      {"list item as a mapping", "stages:\n  - build\n  - {a: b}\n", {},
       "line 3: cannot unmarshal !!map into string"},
      {"two problems", "token: [a]\nurl: {b: c}\n", {},
       "line 1: cannot unmarshal !!seq into string; line 2: cannot unmarshal !!map into string"},
      {"document not a mapping", "- GL001\n", {}, "line 1: cannot unmarshal !!seq into config.Config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto got = Decode(c.Text);
    if (c.Error.empty()) {
      ASSERT_TRUE(got) << got.error().Message;
      EXPECT_EQ(*got, c.Want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message, c.Error);
    }
  }
}

TEST(Decode, InvalidYAMLIsAnError) {
  auto got = Decode("ignore: [GL001\n");
  ASSERT_FALSE(got);
  EXPECT_FALSE(got.error().Message.empty());
}

// Runs a body with the current directory changed, restoring it afterwards.
class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = std::filesystem::current_path(); }
  void TearDown() override { std::filesystem::current_path(saved_); }
  void chdir(const std::string& dir) { std::filesystem::current_path(dir); }

  TempDir tmp_;
  std::filesystem::path saved_;
};

TEST_F(LoadTest, FoundInTheRepositoryRootTwoLevelsUp) {
  std::string root = tmp_.path() + "/repo";
  std::filesystem::create_directories(root + "/.git");
  tmp_.Write("repo/.quarn.yml", "token: found\n");
  tmp_.Write("repo/ci/sub/pipeline.yml", "");

  auto abs = Load(root + "/ci/sub");
  ASSERT_TRUE(abs) << abs.error().Message;
  EXPECT_EQ(abs->Token, "found");

  chdir(root);
  auto rel = Load("ci/sub");
  ASSERT_TRUE(rel) << rel.error().Message;
  EXPECT_EQ(rel->Token, "found");

  // The path is cleaned first, so detours through .. do not matter.
  auto detour = Load("ci/../ci/sub/");
  ASSERT_TRUE(detour);
  EXPECT_EQ(detour->Token, "found");
}

TEST_F(LoadTest, RelativeSearchEndsAtTheCurrentDirectory) {
  std::string root = tmp_.path() + "/repo";
  std::filesystem::create_directories(root + "/.git");
  tmp_.Write("repo/.quarn.yml", "token: found\n");
  std::filesystem::create_directories(root + "/ci/sub");
  // A bare file name given from a subdirectory: only "." is searched.
  chdir(root + "/ci/sub");
  auto bare = Load(".");
  ASSERT_TRUE(bare) << bare.error().Message;
  EXPECT_EQ(*bare, Config{});
}

TEST_F(LoadTest, StopsAtTheDirectoryHoldingGit) {
  tmp_.Write("outer/.quarn.yml", "token: above-the-root\n");
  std::filesystem::create_directories(tmp_.path() + "/outer/repo/.git");
  std::filesystem::create_directories(tmp_.path() + "/outer/repo/ci");
  auto cfg = Load(tmp_.path() + "/outer/repo/ci");
  ASSERT_TRUE(cfg) << cfg.error().Message;
  EXPECT_EQ(*cfg, Config{});

  // A .git file (a worktree or submodule) marks the root just as well.
  tmp_.Write("outer/wt/.git", "gitdir: /elsewhere\n");
  std::filesystem::create_directories(tmp_.path() + "/outer/wt/ci");
  cfg = Load(tmp_.path() + "/outer/wt/ci");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(*cfg, Config{});

  // The root itself is searched before the stop.
  tmp_.Write("outer/repo/.quarn.yml", "token: at-the-root\n");
  cfg = Load(tmp_.path() + "/outer/repo/ci");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->Token, "at-the-root");
}

TEST_F(LoadTest, WithoutGitTheSearchGoesUpward) {
  tmp_.Write("a/.quarn.yml", "url: https://up.example\n");
  std::filesystem::create_directories(tmp_.path() + "/a/b/c");
  auto cfg = Load(tmp_.path() + "/a/b/c");
  ASSERT_TRUE(cfg) << cfg.error().Message;
  EXPECT_EQ(cfg->URL, "https://up.example");
}

TEST_F(LoadTest, StopsAtTheHomeDirectory) {
  tmp_.Write(".quarn.yml", "token: above-home\n");
  std::filesystem::create_directories(tmp_.path() + "/home/me/project/ci");
  auto saved = util::HomeDir;
  util::HomeDir = [this]() -> util::Result<std::string> { return tmp_.path() + "/home/me/"; };
  auto cfg = Load(tmp_.path() + "/home/me/project/ci");
  ASSERT_TRUE(cfg) << cfg.error().Message;
  EXPECT_EQ(*cfg, Config{});

  // Home itself is searched, as the repository root is.
  tmp_.Write("home/me/.quarn.yml", "token: at-home\n");
  cfg = Load(tmp_.path() + "/home/me/project/ci");
  util::HomeDir = saved;
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->Token, "at-home");
  EXPECT_EQ(cfg->Dir, tmp_.path() + "/home/me");
}

TEST(RepositoryCacheDir, RelativeAndInsideTheFilesDirectory) {
  struct Case {
    std::string cacheDir;
    std::string want;  // empty: refused
  };
  const Case cases[] = {
      {".cache/quarn", "/repo/.cache/quarn"},
      {"./a/../b//", "/repo/b"},
      {"../elsewhere", ""},
      {"a/../../elsewhere", ""},
      {"..", ""},
      {".", ""},
      {"/tmp/cache", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cacheDir);
    Config cfg;
    cfg.Dir = "/repo";
    cfg.CacheDir = c.cacheDir;
    auto got = RepositoryCacheDir(cfg);
    if (c.want.empty()) {
      EXPECT_FALSE(got);
    } else {
      ASSERT_TRUE(got) << got.error().Message;
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(RepositoryTemplatesDir, RelativeAndInsideTheFilesDirectory) {
  struct Case {
    std::string dir;
    std::string want;  // empty: refused
  };
  const Case cases[] = {
      {"ci/templates", "/repo/ci/templates"},
      {".", "/repo"},
      {"../templates", ""},
      {"a/../../templates", ""},
      {"/usr/share/gitlab-templates", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    Config cfg;
    cfg.Dir = "/repo";
    cfg.TemplatesDir = c.dir;
    auto got = RepositoryTemplatesDir(cfg);
    if (c.want.empty()) {
      EXPECT_FALSE(got);
    } else {
      ASSERT_TRUE(got) << got.error().Message;
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST_F(LoadTest, Errors) {
  std::string dir = tmp_.path() + "/bad";
  tmp_.Write("bad/.quarn.yml", "token: secret\nignore:\n  GL007: true\n");
  auto cfg = Load(dir);
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().Message,
            "parsing " + dir + "/.quarn.yml: line 3: cannot unmarshal !!map into []string");

  std::filesystem::create_directories(tmp_.path() + "/isdir/.quarn.yml");
  cfg = Load(tmp_.path() + "/isdir");
  ASSERT_FALSE(cfg);
  std::string p = tmp_.path() + "/isdir/.quarn.yml";
  EXPECT_EQ(cfg.error().Message, "reading " + p + ": read " + p + ": is a directory");

  if (geteuid() != 0) {  // root reads anything
    std::string locked = tmp_.Write("locked/.quarn.yml", "token: x\n");
    chmod(locked.c_str(), 0);
    cfg = Load(tmp_.path() + "/locked");
    ASSERT_FALSE(cfg);
    EXPECT_EQ(cfg.error().Message, "reading " + locked + ": open " + locked + ": permission denied");
  }
}

TEST(ApplyConfig, Filters) {
  const std::vector<Finding> findings = {
      {linter::Severity::Warning, "GL001", "", "ci.yml", 0, "no stages"},
      {linter::Severity::Warning, "GL007", "a", "ci.yml", 3, "only"},
      {linter::Severity::Error, "GL004", "a", "ci.yml", 4, "stage"},
      {linter::Severity::Warning, "GL032", "b", "ci.yml", 9, "var"},
      {linter::Severity::Error, "GL004", "b", "ci.yml", 10, "stage"},
  };
  struct filterCase {
    std::string Name;
    Config Cfg;
    Suppressions Supp;
    std::vector<std::string> Want;  // "rule/job/severity" of the kept findings
  };
  auto cfgWith = [](std::vector<std::string> ignore, std::map<std::string, std::string> severity) {
    Config c;
    c.Ignore = std::move(ignore);
    c.Severity = std::move(severity);
    c.Token = "not a filter";
    c.Stages = {"not", "a", "filter"};
    return c;
  };
  const std::vector<filterCase> cases = {
      {"nothing to apply", cfgWith({}, {}), {},
       {"GL001//WARNING", "GL007/a/WARNING", "GL004/a/ERROR", "GL032/b/WARNING", "GL004/b/ERROR"}},
      {"ignore in lower case", cfgWith({"gl007"}, {}), {},
       {"GL001//WARNING", "GL004/a/ERROR", "GL032/b/WARNING", "GL004/b/ERROR"}},
      {"severity override both ways", cfgWith({}, {{"gl032", "Error"}, {"GL004", "WARNING"}}), {},
       {"GL001//WARNING", "GL007/a/WARNING", "GL004/a/WARNING", "GL032/b/ERROR", "GL004/b/WARNING"}},
      {"severity ignore drops like ignore", cfgWith({}, {{"GL004", "Ignore"}}), {},
       {"GL001//WARNING", "GL007/a/WARNING", "GL032/b/WARNING"}},
      {"unknown severity value has no effect", cfgWith({}, {{"GL004", "fatal"}}), {},
       {"GL001//WARNING", "GL007/a/WARNING", "GL004/a/ERROR", "GL032/b/WARNING", "GL004/b/ERROR"}},
      // Keys are read in byte order, so the lower-case spelling comes last.
      {"the last spelling of a code wins, even with an unknown value",
       cfgWith({}, {{"GL004", "warning"}, {"gl004", "fatal"}}), {},
       {"GL001//WARNING", "GL007/a/WARNING", "GL004/a/ERROR", "GL032/b/WARNING", "GL004/b/ERROR"}},
      {"wildcard suppression on one job", cfgWith({}, {}), {{"a", {"*"}}},
       {"GL001//WARNING", "GL032/b/WARNING", "GL004/b/ERROR"}},
      {"suppression of one code", cfgWith({}, {}), {{"b", {"GL004"}}},
       {"GL001//WARNING", "GL007/a/WARNING", "GL004/a/ERROR", "GL032/b/WARNING"}},
      {"pipeline-level findings escape suppressions", cfgWith({}, {}), {{"", {"*"}}},
       {"GL001//WARNING", "GL007/a/WARNING", "GL004/a/ERROR", "GL032/b/WARNING", "GL004/b/ERROR"}},
      {"ignore, suppression and override together", cfgWith({"GL001"}, {{"GL007", "error"}}), {{"b", {"*"}}},
       {"GL007/a/ERROR", "GL004/a/ERROR"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> got;
    for (const auto& f : applyConfig(findings, c.Supp, c.Cfg)) {
      got.push_back(f.Rule + "/" + f.Job + "/" + util::ToUpper(linter::SeverityName(f.Severity)));
    }
    EXPECT_EQ(got, c.Want);
  }
}

TEST(ApplyConfig, LowerCaseRuleCodesMatchToo) {
  Config c;
  c.Ignore = {"GL007"};
  auto kept = applyConfig({{linter::Severity::Warning, "gl007", "a", "", 0, "m"}}, {}, c);
  EXPECT_TRUE(kept.empty());
}

TEST(Decode, SelectAndImageDigest) {
  auto got = Decode("select: [Security, GL003]\nrequire_image_digest: true\n");
  ASSERT_TRUE(got) << got.error().Message;
  EXPECT_EQ(got->Select, (std::vector<std::string>{"Security", "GL003"}));
  EXPECT_TRUE(got->RequireImageDigest);
  // A select: naming nothing would hide every finding: the file is refused.
  auto typo = Decode("select: [securty]\n");
  ASSERT_FALSE(typo);
  EXPECT_EQ(typo.error().Message, "select: unknown rule or group \"securty\"");
  auto text = Decode("require_image_digest: \"yes\"\n");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().Message, "line 1: cannot unmarshal !!str into bool");
}

TEST(ApplyConfig, GroupsInSelectAndIgnore) {
  const std::vector<Finding> findings = {
      {linter::Severity::Warning, "GL001", "", "ci.yml", 0, "no stages"},
      {linter::Severity::Error, "GL054", "a", "ci.yml", 3, "injection"},
      {linter::Severity::Warning, "GL056", "a", "ci.yml", 4, "image"},
  };
  auto rules = [&](const Config& c) {
    std::vector<std::string> out;
    for (const auto& f : applyConfig(findings, {}, c)) out.push_back(f.Rule);
    return out;
  };
  Config select;
  select.Select = {"security"};
  EXPECT_EQ(rules(select), (std::vector<std::string>{"GL054", "GL056"}));
  select.Ignore = {"gl056"};
  EXPECT_EQ(rules(select), (std::vector<std::string>{"GL054"}));
  Config ignore;
  ignore.Ignore = {"SECURITY"};
  EXPECT_EQ(rules(ignore), (std::vector<std::string>{"GL001"}));
  Config one;
  one.Select = {"gl001"};
  EXPECT_EQ(rules(one), (std::vector<std::string>{"GL001"}));
}

}  // namespace
}  // namespace config
