// Colour in the text report: only on a terminal, never with NO_COLOR or
// --color never, always with --color always; the plain output stays what
// it was. The terminal is a real pseudo-terminal the built binary writes to.

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "cli/report.h"
#include "support/paths.h"
#include "util/text.h"

namespace cli {
namespace {

using linter::Finding;
using linter::Severity;

// Every ANSI SGR sequence (ESC [ ... m) removed.
std::string stripColour(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      size_t end = s.find('m', i);
      if (end != std::string::npos) {
        i = end;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool hasColour(const std::string& s) { return s.find("\x1b[") != std::string::npos; }

// Runs the built quarn with its standard output (and error) on the slave side
// of a new pseudo-terminal and returns the exit status and what it wrote.
// The terminal does not turn line feeds into CR LF, so the text compares
// with a pipe's.
testsupport::RunResult runOnTerminal(const std::vector<std::string>& args, const std::string& cwd,
                                     const std::map<std::string, std::string>& env) {
  termios mode{};
  cfmakeraw(&mode);
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, &mode, nullptr);
  if (pid < 0) return {};
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    for (const auto& [k, v] : env) {
      if (v.empty()) {
        unsetenv(k.c_str());
      } else {
        setenv(k.c_str(), v.c_str(), 1);
      }
    }
    std::vector<std::string> all = {testsupport::QuarnBinary()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  testsupport::RunResult r;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) {
      r.Out.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child has closed the terminal
    }
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class ColourTest : public ::testing::Test {
 protected:
  ColourTest() {
    std::filesystem::create_directories(repo_.path() + "/.git");
    repo_.Write(".gitlab-ci.yml",
                "stages: [build]\n"
                "build:\n"
                "  stage: compile\n"
                "  script: [make]\n"
                "lint:\n"
                "  stage: build\n"
                "  script: [make lint]\n"
                "  only: [main]\n"
                "  rules: [{when: always}]\n");
  }

  // Without NO_COLOR and with an ordinary TERM, unless a test sets them.
  testsupport::RunResult terminal(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    env.try_emplace("NO_COLOR", "");
    env.try_emplace("TERM", "xterm");
    args.insert(args.begin(), {"check"});
    args.push_back(".gitlab-ci.yml");
    return runOnTerminal(args, repo_.path(), env);
  }

  testsupport::RunResult pipe(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    env.try_emplace("NO_COLOR", "");
    env.try_emplace("TERM", "xterm");
    args.insert(args.begin(), {"check"});
    args.push_back(".gitlab-ci.yml");
    testsupport::RunOptions opts;
    opts.Cwd = repo_.path();
    opts.Env = env;
    return testsupport::RunQuarn(args, opts);
  }

  testsupport::TempDir repo_;
};

TEST_F(ColourTest, ATerminalGetsColourThatStripsToThePipedText) {
  const auto piped = pipe({});
  ASSERT_EQ(piped.Status, 1) << piped.Err;
  EXPECT_FALSE(hasColour(piped.Out)) << piped.Out;

  const auto tty = terminal({});
  ASSERT_EQ(tty.Status, 1) << tty.Out;
  EXPECT_TRUE(hasColour(tty.Out)) << tty.Out;
  // Severity, rule code and location each carry colour.
  EXPECT_NE(tty.Out.find("\x1b[1;31m[error]\x1b[0m"), std::string::npos) << tty.Out;
  EXPECT_NE(tty.Out.find("\x1b[36mGL004\x1b[0m"), std::string::npos) << tty.Out;
  EXPECT_NE(tty.Out.find("\x1b[1m.gitlab-ci.yml:2\x1b[0m: "), std::string::npos) << tty.Out;
  // The terminal also receives standard error; the report lines themselves
  // are the pipe's once the escapes are gone.
  const std::string plain = stripColour(tty.Out);
  for (const auto& line : util::Split(piped.Out, "\n")) {
    EXPECT_NE(plain.find(line), std::string::npos) << line;
  }
}

TEST_F(ColourTest, WhoDecides) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    bool onTerminal;
    bool coloured;
  };
  const Case cases[] = {
      {"NO_COLOR on a terminal", {}, {{"NO_COLOR", "1"}}, true, false},
      {"TERM=dumb on a terminal", {}, {{"TERM", "dumb"}}, true, false},
      {"--color never on a terminal", {"--color", "never"}, {}, true, false},
      {"--color=auto on a terminal", {"--color=auto"}, {}, true, true},
      {"--color always through a pipe", {"--color", "always"}, {}, false, true},
      {"--color always beats NO_COLOR", {"--color", "always"}, {{"NO_COLOR", "1"}}, false, true},
      {"--color auto through a pipe", {"--color", "auto"}, {}, false, false},
      // Machine reports have no coloured form.
      {"json on a terminal", {"--format", "json", "--color", "always"}, {}, true, false},
  };
  for (const auto& c : cases) {
    const auto r = c.onTerminal ? terminal(c.args, c.env) : pipe(c.args, c.env);
    EXPECT_EQ(r.Status, 1) << c.name << "\n" << r.Out << r.Err;
    EXPECT_EQ(hasColour(r.Out), c.coloured) << c.name << "\n" << r.Out;
  }
}

TEST_F(ColourTest, AnUnknownWordIsAnOptionError) {
  const auto r = pipe({"--color", "sometimes"});
  EXPECT_EQ(r.Status, 2);
  EXPECT_TRUE(r.Err.starts_with("invalid value \"sometimes\" for flag -color: want always, never or auto\n")) << r.Err;
  EXPECT_EQ(r.Out, "");
}

// The coloured writer is the plain one with escapes added, for every shape
// of finding (no file, no line, no rule, a name that needs quoting).
TEST(ColouredText, StripsToThePlainText) {
  const std::vector<Finding> findings = {
      {Severity::Error, "GL004", "build", ".gitlab-ci.yml", 3, "stage 'compile' is not in stages"},
      {Severity::Warning, "GL001", "", "ci/x.yml", 0, "no stages"},
      {Severity::Warning, "", "", "", 0, "no rule, no file"},
      {Severity::Error, "GL027", "a\x1b", "ci/x\ny.yml", 7, "m"},
  };
  std::ostringstream plain, coloured;
  writeText(plain, findings, "p.yml");
  writeColouredText(coloured, findings, "p.yml");
  EXPECT_TRUE(hasColour(coloured.str()));
  EXPECT_EQ(stripColour(coloured.str()), plain.str());
}

TEST(ChooseColour, Table) {
  struct Case {
    const char* when;
    bool terminal;
    const char* noColor;
    const char* term;
    std::optional<bool> want;
  };
  const Case cases[] = {
      {"", true, nullptr, "xterm", true},       {"auto", true, nullptr, nullptr, true},
      {"auto", false, nullptr, "xterm", false}, {"auto", true, "1", "xterm", false},
      {"auto", true, "", "xterm", true},        {"auto", true, nullptr, "dumb", false},
      {"always", false, "1", "dumb", true},     {"never", true, nullptr, "xterm", false},
      {"Always", true, nullptr, "xterm", std::nullopt}, {"yes", true, nullptr, "xterm", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chooseColour(c.when, c.terminal, c.noColor, c.term), c.want)
        << c.when << " terminal=" << c.terminal << " NO_COLOR=" << (c.noColor ? c.noColor : "(unset)");
  }
}

}  // namespace
}  // namespace cli
