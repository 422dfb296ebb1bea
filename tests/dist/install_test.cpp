// What `cmake --install` and `cpack` deliver: the binary, the manual made
// from the help texts, and the completions for bash, zsh and fish in the
// places those shells look; the .deb's dependencies are the packages of the
// libraries the binary links.

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <set>

#include "cli/graph.h"
#include "cli/help.h"
#include "cli/lsp_command.h"
#include "support/paths.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunProgram;
using testsupport::TempDir;

const std::string kBuild = QUARN_BUILD_DIR;
const std::string kSource = QUARN_SOURCE_DIR;

bool have(const std::string& program) { return RunProgram("sh", {"-c", "command -v " + program}).Status == 0; }

// The long options a help text lists ("      --format <FORMAT>").
std::set<std::string> helpOptions(const std::string& help) {
  std::set<std::string> out;
  re2::StringPiece in(help);
  std::string name;
  static const RE2 option("\n(?:  -h, |      )--([a-z-]+)");
  while (RE2::FindAndConsume(&in, option, &name)) out.insert(name);
  return out;
}

TEST(Install, PutsEveryFileInItsPlace) {
  TempDir prefix;
  auto r = RunProgram("cmake", {"--install", kBuild, "--prefix", prefix.path()});
  ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
  for (const char* rel : {"bin/quarn", "share/man/man1/quarn.1", "share/bash-completion/completions/quarn",
                          "share/zsh/site-functions/_quarn", "share/fish/vendor_completions.d/quarn.fish"}) {
    EXPECT_TRUE(fs::is_regular_file(prefix.path() + "/" + rel)) << rel;
  }
  auto v = RunProgram(prefix.path() + "/bin/quarn", {"--version"});
  EXPECT_EQ(v.Status, 0);
  EXPECT_TRUE(v.Out.starts_with("quarn ")) << v.Out;
}

// The manual, as man renders it, holds every line of every help text.
TEST(Install, TheManualIsTheHelpTexts) {
  if (!have("man")) GTEST_SKIP() << "man is not installed";
  testsupport::RunOptions opts;
  opts.Env["MANWIDTH"] = "200";
  opts.Env["MAN_KEEP_FORMATTING"] = "";
  auto r = RunProgram("man", {"-l", "-E", "UTF-8", kBuild + "/quarn.1"}, opts);
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  std::string page = r.Out;
  for (const std::string& help : {cli::CheckHelp(), cli::GraphHelp(), cli::LSPHelp()}) {
    for (const auto& line : util::Split(help, "\n")) {
      const std::string want(util::TrimSpace(line));
      if (want.empty()) continue;
      EXPECT_NE(page.find(want), std::string::npos) << "missing from the manual: " << want;
    }
  }
  EXPECT_NE(page.find("GL001"), std::string::npos);
}

TEST(Completions, KnowEveryOptionOfTheHelpTexts) {
  const std::string bash = testsupport::ReadFile(kSource + "/completions/quarn.bash");
  const std::string zsh = testsupport::ReadFile(kSource + "/completions/_quarn");
  const std::string fish = testsupport::ReadFile(kSource + "/completions/quarn.fish");
  for (const std::string& help : {cli::CheckHelp(), cli::GraphHelp(), cli::LSPHelp()}) {
    const auto options = helpOptions(help);
    EXPECT_GT(options.size(), 3u);
    for (const auto& o : options) {
      EXPECT_NE(bash.find("--" + o), std::string::npos) << "bash lacks --" << o;
      EXPECT_NE(zsh.find("--" + o), std::string::npos) << "zsh lacks --" << o;
      EXPECT_NE(fish.find("-l " + o + " "), std::string::npos) << "fish lacks --" << o;
    }
  }
  // Every report format can be completed.
  for (const std::string_view f : {"text", "json", "sarif", "junit", "github", "codequality"}) {
    EXPECT_NE(bash.find(f), std::string::npos) << f;
  }

  // Syntax, with each shell that is installed.
  EXPECT_EQ(RunProgram("bash", {"-n", kSource + "/completions/quarn.bash"}).Status, 0);
  if (have("zsh")) EXPECT_EQ(RunProgram("zsh", {"-n", kSource + "/completions/_quarn"}).Status, 0);
  if (have("fish")) EXPECT_EQ(RunProgram("fish", {"-n", kSource + "/completions/quarn.fish"}).Status, 0);
}

// bash completes through the installed script: the commands, the options
// and the values of --format.
TEST(Completions, BashCompletesCommandsOptionsAndFormats) {
  const std::string script = kSource + "/completions/quarn.bash";
  auto complete = [&](const std::string& line) {
    const std::string program = "source '" + script + "'; COMP_WORDS=(" + line + "); COMP_CWORD=$((${#COMP_WORDS[@]}-1)); "
                                "_quarn; printf '%s\\n' \"${COMPREPLY[@]}\"";
    return RunProgram("bash", {"-c", program}).Out;
  };
  EXPECT_EQ(complete("quarn ch"), "check\n");
  EXPECT_EQ(complete("quarn check --for"), "--format\n");
  EXPECT_EQ(complete("quarn check --format code"), "codequality\n");
  EXPECT_EQ(complete("quarn check --color a"), "auto\nalways\n");
  EXPECT_EQ(complete("quarn graph pipe"), "pipeline\n");
}

// The Debian package names of the libraries a binary needs directly.
std::set<std::string> neededPackages(const std::string& binary) {
  std::set<std::string> out;
  auto elf = RunProgram("readelf", {"-d", binary});
  auto resolved = RunProgram("ldd", {binary});
  re2::StringPiece in(elf.Out);
  std::string lib;
  static const RE2 needed(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
  while (RE2::FindAndConsume(&in, needed, &lib)) {
    std::string path;
    if (!RE2::PartialMatch(resolved.Out, "\\Q" + lib + "\\E => (\\S+)", &path)) {
      ADD_FAILURE() << lib << " not resolved by ldd";
      continue;
    }
    auto owner = RunProgram("dpkg", {"-S", fs::canonical(path).string()});
    if (owner.Status != 0) owner = RunProgram("dpkg", {"-S", path});
    EXPECT_EQ(owner.Status, 0) << path;
    out.insert(owner.Out.substr(0, owner.Out.find(':')));
  }
  return out;
}

TEST(Package, DebHoldsTheFilesAndDependsOnTheLinkedLibraries) {
  if (!have("dpkg-deb") || !have("cpack")) GTEST_SKIP() << "dpkg-deb or cpack is not installed";
  // A sanitizer build links the sanitizer runtimes, which no package of
  // quarn should depend on; only the ordinary build is packaged.
  if (RunProgram("readelf", {"-d", kBuild + "/quarn"}).Out.find("libasan") != std::string::npos) {
    GTEST_SKIP() << "a sanitizer build is not packaged";
  }
  TempDir out;
  auto r = RunProgram("cpack", {"--config", kBuild + "/CPackConfig.cmake", "-G", "DEB", "-B", out.path()});
  ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
  std::string deb;
  for (const auto& e : fs::directory_iterator(out.path())) {
    if (e.path().extension() == ".deb") deb = e.path().string();
  }
  ASSERT_FALSE(deb.empty()) << r.Out;

  auto info = RunProgram("dpkg-deb", {"--field", deb, "Package", "Depends"});
  ASSERT_EQ(info.Status, 0) << info.Err;
  EXPECT_NE(info.Out.find("Package: quarn\n"), std::string::npos) << info.Out;
  std::string depends;
  ASSERT_TRUE(RE2::PartialMatch(info.Out, "Depends: ([^\n]*)", &depends)) << info.Out;
  std::set<std::string> listed;
  for (const auto& item : util::Split(depends, ",")) {
    const std::string name(util::TrimSpace(item));
    listed.insert(name.substr(0, name.find(' ')));
  }
  const auto packages = neededPackages(kBuild + "/quarn");
  EXPECT_GE(packages.size(), 8u);
  for (const auto& p : packages) EXPECT_TRUE(listed.contains(p)) << p << " is linked but not in Depends: " << depends;
  // Loaded when something is first fetched, which dpkg-shlibdeps cannot
  // see; linking it again would cost every run its start-up.
  const std::set<std::string> loadedLater = {"libcurl4", "libssl3"};
  for (const auto& p : loadedLater) {
    EXPECT_TRUE(listed.contains(p)) << p << " is loaded at run time but not in Depends: " << depends;
    EXPECT_FALSE(packages.contains(p)) << p << " is linked; it is meant to be loaded on first use";
  }
  for (const auto& p : listed) {
    EXPECT_TRUE(packages.contains(p) || loadedLater.contains(p)) << p << " is in Depends but not linked";
  }

  auto contents = RunProgram("dpkg-deb", {"--contents", deb});
  ASSERT_EQ(contents.Status, 0);
  for (const char* path : {"./usr/bin/quarn", "./usr/share/man/man1/quarn.1", "./usr/share/bash-completion/completions/quarn",
                           "./usr/share/zsh/site-functions/_quarn", "./usr/share/fish/vendor_completions.d/quarn.fish"}) {
    EXPECT_NE(contents.Out.find(std::string(path) + "\n"), std::string::npos) << path << "\n" << contents.Out;
  }
}

}  // namespace
