// The entry point and the check command's usage paths, run through the built
// binary so exit statuses and both output streams are the real ones.

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <new>
#include <sstream>
#include <stdexcept>

#include "cli/app.h"
#include "cli/help.h"
#include "support/paths.h"
#include "util/version.h"

namespace cli {
namespace {

using testsupport::RunQuarn;

std::string header() { return "quarn " + util::Version + "\n\n"; }
std::string checkHelp() { return header() + CheckHelp(); }

TEST(EntryPoint, NoArgumentPrintsUsageWithoutHeader) {
  auto r = RunQuarn({});
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, UsageText());
}

TEST(EntryPoint, HelpAndVersion) {
  for (const std::string arg : {"help", "-h", "--help"}) {
    auto r = RunQuarn({arg});
    EXPECT_EQ(r.Status, 0) << arg;
    EXPECT_EQ(r.Out, "") << arg;
    EXPECT_EQ(r.Err, header() + UsageText()) << arg;
  }
  for (const std::string arg : {"version", "-v", "--version"}) {
    auto r = RunQuarn({arg, "ignored"});
    EXPECT_EQ(r.Status, 0) << arg;
    EXPECT_EQ(r.Out, "quarn " + util::Version + "\n") << arg;
    EXPECT_EQ(r.Err, "") << arg;
  }
}

TEST(EntryPoint, UnknownCommand) {
  for (const std::string arg : {"lint", "--format", "Check", "a b\tc"}) {
    auto r = RunQuarn({arg});
    EXPECT_EQ(r.Status, 2) << arg;
    EXPECT_EQ(r.Out, "");
    std::string quoted = arg == "a b\tc" ? "\"a b\\tc\"" : "\"" + arg + "\"";
    EXPECT_EQ(r.Err, "quarn: unknown command " + quoted + "\n\n" + UsageText()) << arg;
  }
}

TEST(EntryPoint, UsageText) {
  // Built from the command table; the names are padded to the longest, and
  // the em dash is UTF-8.
  EXPECT_EQ(UsageText(),
            "quarn: Lint and visualise GitLab CI pipelines locally.\n"
            "\n"
            "Usage: quarn [OPTIONS] <COMMAND>\n"
            "\n"
            "Commands:\n"
            "  check    Lint a pipeline file \xE2\x80\x94 exits 0 (clean) or 1 (errors found)\n"
            "  graph    Visualise the pipeline as a job tree or Mermaid graph\n"
            "  explain  Show description and fix for a lint rule (e.g. quarn explain GL007)\n"
            "  lsp      Start a Language Server Protocol server (stdin/stdout)\n"
            "\n"
            "Options:\n"
            "  -h, --help     Print help\n"
            "  -v, --version  Print version\n"
            "\n"
            "For help with a specific command, see: `quarn <command> --help`.\n");
}

TEST(EntryPoint, EveryCommandIsDispatched) {
  // A command reached through the table runs, rather than being reported
  // as unknown; its own help or error comes back.
  for (const Command& c : Commands()) {
    auto r = RunQuarn({std::string(c.Name), "--no-such-option"});
    EXPECT_EQ(r.Err.find("unknown command"), std::string::npos) << c.Name;
  }
}

TEST(RunGuarded, ExceptionsBecomeOneErrorLine) {
  struct Case {
    std::function<int()> body;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {[] { return 1; }, 1, ""},
      {[]() -> int { throw std::bad_alloc(); }, 2, "error: out of memory\n"},
      {[]() -> int { throw std::runtime_error("cannot escape"); }, 2, "error: cannot escape\n"},
      {[]() -> int { throw 42; }, 2, "error: unexpected failure\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    std::streambuf* saved = std::cerr.rdbuf(err.rdbuf());
    int status = RunGuarded(c.body);
    std::cerr.rdbuf(saved);
    EXPECT_EQ(status, c.status) << c.err;
    EXPECT_EQ(err.str(), c.err);
  }
}

TEST(CheckCommand, HelpExitsZero) {
  for (const std::string arg : {"-h", "-help", "--help"}) {
    auto r = RunQuarn({"check", "--format", "json", arg, "pipeline.yml"});
    EXPECT_EQ(r.Status, 0) << arg;
    EXPECT_EQ(r.Out, "") << arg;
    EXPECT_EQ(r.Err, checkHelp()) << arg;
  }
}

TEST(CheckCommand, OptionErrorsPrintMessageAndHelp) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-x", "p.yml"}, "flag provided but not defined: -x"},
      {{"--no-such-option=1", "p.yml"}, "flag provided but not defined: -no-such-option"},
      {{"--format"}, "flag needs an argument: -format"},
      {{"--var"}, "flag needs an argument: -var"},
      {{"--offline=maybe", "p.yml"}, "invalid boolean value \"maybe\" for -offline: parse error"},
      {{"--list-vars=", "p.yml"}, "invalid boolean value \"\" for -list-vars: parse error"},
      {{"---format=json", "p.yml"}, "bad flag syntax: ---format=json"},
  };
  for (const auto& [args, message] : cases) {
    std::vector<std::string> full = {"check"};
    full.insert(full.end(), args.begin(), args.end());
    auto r = RunQuarn(full);
    SCOPED_TRACE(message);
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, message + "\n" + checkHelp());
  }
}

TEST(CheckCommand, FormatIsCheckedBeforeTheArguments) {
  const std::string want = "quarn: unknown format \"JSON\"; valid: text, json, sarif, junit, github, codequality\n";
  // Format names are case-sensitive, and the format error wins over a
  // missing pipeline path.
  for (const auto& args : std::vector<std::vector<std::string>>{{"check", "--format", "JSON", "p.yml"},
                                                                {"check", "-format=JSON"}}) {
    auto r = RunQuarn(args);
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, want);
  }
}

TEST(CheckCommand, NotExactlyOnePipelinePath) {
  const std::vector<std::vector<std::string>> cases = {
      {"check"},
      {"check", "--format", "json"},
      {"check", "a.yml", "b.yml"},
      // Options after the path are positional arguments too.
      {"check", "a.yml", "--format", "json"},
      {"check", "a.yml", "--var"},
  };
  for (const auto& args : cases) {
    auto r = RunQuarn(args);
    EXPECT_EQ(r.Status, 2) << args.size();
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, checkHelp());
  }
}

TEST(CheckCommand, HelpText) {
  std::string help = CheckHelp();
  EXPECT_NE(help.find("          [default: text] [possible values: text, json, sarif, junit, github, codequality]\n"),
            std::string::npos);
  // Every option has an entry except --proxy, which is accepted silently.
  for (const std::string opt :
       {"      --format <FORMAT>\n", "      --token <TOKEN>\n", "      --gitlab-url <URL>\n",
        "      --cache-dir <DIR>\n", "      --offline\n", "      --branch <NAME>\n", "      --tag <NAME>\n",
        "      --source <EVENT>\n", "      --var <KEY=VALUE>\n", "      --input <NAME=VALUE>\n",
        "      --changes <PATH>\n",
        "      --changes-from <REF>\n", "      --context <KEY=VALUE[,...]>\n", "      --list-vars\n",
        "      --connect-timeout <SECONDS>\n", "      --timeout <SECONDS>\n", "      --low-speed-limit <BYTES>\n",
        "      --low-speed-time <SECONDS>\n", "      --max-file-size <SIZE>\n", "      --templates-url <URL>\n",
        "      --templates-project <PATH>\n", "      --templates-ref <REF>\n", "      --templates-dir <DIR>\n",
        "  -h, --help\n"}) {
    EXPECT_NE(help.find(opt), std::string::npos) << opt;
  }
  EXPECT_EQ(help.find("--proxy"), std::string::npos);
  EXPECT_NE(help.find("[env: CI_SERVER_URL | GITLAB_URL] [default: " + std::string(kPublicGitLabURL) + "]"),
            std::string::npos);
  EXPECT_TRUE(help.starts_with("Lint a GitLab CI pipeline file.\n\nResolves local includes"));
  EXPECT_NE(help.find("Note: when none of --branch, --tag, --source, or --var are given, quarn\n"
                      "defaults to --branch main --source push so that rules:if: expressions are\n"
                      "always evaluated.\n\nExamples:\n"),
            std::string::npos);
  size_t examples = help.find("Examples:\n");
  int lines = 0;
  for (size_t i = examples + 10; i < help.size(); ++i) {
    if (help[i] == '\n') ++lines;
  }
  EXPECT_EQ(lines, 20);
}

}  // namespace
}  // namespace cli
