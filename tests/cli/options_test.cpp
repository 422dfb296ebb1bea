#include <gtest/gtest.h>

#include "cli/options.h"

namespace cli {
namespace {

struct parseCase {
  std::string Name;
  std::vector<std::string> Args;
  std::string Format, Branch;
  bool Offline;
  std::vector<std::string> Vars;
  std::vector<std::string> Positional;
};

class FlagSetTest : public ::testing::Test {
 protected:
  FlagSetTest() {
    flags.String("format", &format);
    flags.String("branch", &branch);
    flags.Bool("offline", &offline);
    flags.Multi("var", &vars);
  }
  FlagSet flags;
  std::string format, branch;
  bool offline = false;
  multiFlag vars;
};

TEST_F(FlagSetTest, AcceptedSyntax) {
  const std::vector<parseCase> cases = {
      {"two dashes, next argument", {"--format", "json", "p.yml"}, "json", "", false, {}, {"p.yml"}},
      {"one dash, equals", {"-format=sarif", "p.yml"}, "sarif", "", false, {}, {"p.yml"}},
      {"value may begin with a dash", {"--branch", "-x"}, "", "-x", false, {}, {}},
      {"value after = may hold =", {"--branch=a=b"}, "", "a=b", false, {}, {}},
      {"empty value after =", {"--branch="}, "", "", false, {}, {}},
      {"last text value wins", {"--branch", "a", "-branch", "b"}, "", "b", false, {}, {}},
      {"switch takes no separate value", {"--offline", "p.yml"}, "", "", true, {}, {"p.yml"}},
      {"switch with a truth value", {"--offline=T"}, "", "", true, {}, {}},
      {"switch turned off again", {"--offline", "-offline=0"}, "", "", false, {}, {}},
      {"repeatable keeps repeats and empty values", {"--var", "A=1", "--var=A=1", "-var="}, "", "", false,
       {"A=1", "A=1", ""}, {}},
      {"stops at the first non-option", {"p.yml", "--format", "json"}, "", "", false, {},
       {"p.yml", "--format", "json"}},
      {"double dash ends options and is dropped", {"--", "-format", "x"}, "", "", false, {}, {"-format", "x"}},
      {"lone dash is positional", {"-", "--offline"}, "", "", false, {}, {"-", "--offline"}},
      {"no arguments", {}, "", "", false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    format.clear();
    branch.clear();
    offline = false;
    vars = {};
    auto parsed = flags.Parse(c.Args);
    ASSERT_EQ(parsed.Kind, FlagSet::Outcome::Ok) << parsed.Message;
    EXPECT_EQ(format, c.Format);
    EXPECT_EQ(branch, c.Branch);
    EXPECT_EQ(offline, c.Offline);
    EXPECT_EQ(vars.Values, c.Vars);
    EXPECT_EQ(parsed.Positional, c.Positional);
  }
}

TEST_F(FlagSetTest, Problems) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--no-such=1", "p.yml"}, "flag provided but not defined: -no-such"},
      {{"--format"}, "flag needs an argument: -format"},
      {{"-var"}, "flag needs an argument: -var"},
      {{"--offline=maybe"}, "invalid boolean value \"maybe\" for -offline: parse error"},
      {{"--offline="}, "invalid boolean value \"\" for -offline: parse error"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(args[0]);
    auto parsed = flags.Parse(args);
    EXPECT_EQ(parsed.Kind, FlagSet::Outcome::Error);
    EXPECT_EQ(parsed.Message, message);
  }
}

TEST_F(FlagSetTest, HelpSpellings) {
  for (const std::string arg : {"-h", "--h", "-help", "--help", "--help=x"}) {
    SCOPED_TRACE(arg);
    EXPECT_EQ(flags.Parse({"--format", "json", arg, "p.yml"}).Kind, FlagSet::Outcome::Help);
  }
  // After the options end, -h is only a path.
  EXPECT_EQ(flags.Parse({"p.yml", "-h"}).Kind, FlagSet::Outcome::Ok);
}

TEST(ParseBool, GoSpellings) {
  for (const std::string t : {"1", "t", "T", "TRUE", "true", "True"}) {
    bool b = false;
    EXPECT_TRUE(parseBool(t, &b)) << t;
    EXPECT_TRUE(b) << t;
  }
  for (const std::string f : {"0", "f", "F", "FALSE", "false", "False"}) {
    bool b = true;
    EXPECT_TRUE(parseBool(f, &b)) << f;
    EXPECT_FALSE(b) << f;
  }
  for (const std::string bad : {"", "yes", "tRUE", "2", " true"}) {
    bool b;
    EXPECT_FALSE(parseBool(bad, &b)) << bad;
  }
}

TEST(MultiFlag, TextForm) {
  multiFlag m;
  EXPECT_FALSE(m.Given());
  EXPECT_EQ(m.String(), "");
  m.Set("a=1");
  m.Set("");
  m.Set("b");
  EXPECT_TRUE(m.Given());
  EXPECT_EQ(m.String(), "a=1, , b");
}

}  // namespace
}  // namespace cli
