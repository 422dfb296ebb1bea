// The small decisions of the check stages, tested directly.

#include <gtest/gtest.h>

#include <cstdlib>

#include "cli/check.h"

namespace cli {
namespace {

TEST(DefaultContext, OnlyWhenNothingSimulationRelatedIsGiven) {
  struct ctxCase {
    std::string Name;
    checkOptions Opts;
    std::string Branch, Source;
  };
  auto with = [](auto set) {
    checkOptions o;
    set(o);
    return o;
  };
  const std::vector<ctxCase> cases = {
      {"nothing given", {}, "main", "push"},
      {"empty branch counts as not given", with([](checkOptions& o) { o.Branch = ""; }), "main", "push"},
      {"format and token do not count", with([](checkOptions& o) { o.Format = "json"; o.Token = "t"; }), "main",
       "push"},
      {"a branch", with([](checkOptions& o) { o.Branch = "dev"; }), "dev", ""},
      {"a tag", with([](checkOptions& o) { o.Tag = "v1"; }), "", ""},
      {"a source", with([](checkOptions& o) { o.Source = "web"; }), "", "web"},
      {"only a variable", with([](checkOptions& o) { o.Vars.Set("A=1"); }), "", ""},
      {"an empty variable still counts", with([](checkOptions& o) { o.Vars.Set(""); }), "", ""},
      {"a context", with([](checkOptions& o) { o.Contexts.Set("branch=x"); }), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    simulationInput sim = defaultContext(c.Opts);
    EXPECT_EQ(sim.Branch, c.Branch);
    EXPECT_EQ(sim.Source, c.Source);
  }
}

TEST(ChooseGitLabSettings, OptionThenConfigurationThenDefaultCache) {
  const char* old = std::getenv("XDG_CACHE_HOME");
  std::string saved = old ? old : "";
  setenv("XDG_CACHE_HOME", "/xdg", 1);

  config::Config cfg;
  cfg.Token = "cfg-token";
  cfg.URL = "https://cfg.example";
  cfg.CacheDir = "/cfg/cache";
  cfg.Proxy = "http://cfg-proxy";

  checkOptions opts;
  gitlabChoice c = chooseGitLabSettings(opts, cfg);
  EXPECT_EQ(c.Token, "cfg-token");
  EXPECT_EQ(c.URL, "https://cfg.example");
  EXPECT_EQ(c.CacheDir, "/cfg/cache");
  EXPECT_EQ(c.Proxy, "http://cfg-proxy");
  EXPECT_FALSE(c.Offline);

  opts.Token = "opt-token";
  opts.GitLabURL = "https://opt.example";
  opts.CacheDir = "/opt/cache";
  opts.Proxy = "http://opt-proxy";
  c = chooseGitLabSettings(opts, cfg);
  EXPECT_EQ(c.Token, "opt-token");
  EXPECT_EQ(c.URL, "https://opt.example");
  EXPECT_EQ(c.CacheDir, "/opt/cache");
  EXPECT_EQ(c.Proxy, "http://opt-proxy");

  // Offline without any cache directory falls back to the default one; with
  // it online, no cache is used.
  checkOptions offline;
  offline.Offline = true;
  EXPECT_EQ(chooseGitLabSettings(offline, {}).CacheDir, "/xdg/quarn");
  EXPECT_TRUE(chooseGitLabSettings(offline, {}).Offline);
  EXPECT_EQ(chooseGitLabSettings(checkOptions{}, {}).CacheDir, "");

  if (old) {
    setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CACHE_HOME");
  }
}

TEST(ConfigDir, ParentOfTheCleanedPath) {
  EXPECT_EQ(configDir(".gitlab-ci.yml"), ".");
  EXPECT_EQ(configDir("./ci//sub/../p.yml"), "ci");
  EXPECT_EQ(configDir("/repo/ci/p.yml"), "/repo/ci");
}

TEST(AppendConfiguredStages, InOrderAndOnce) {
  model::Pipeline p;
  p.Stages = {"build", "test"};
  appendConfiguredStages(p, {"deploy", "test", "verify", "deploy"});
  EXPECT_EQ(p.Stages, (std::vector<std::string>{"build", "test", "deploy", "verify"}));
}

}  // namespace
}  // namespace cli
