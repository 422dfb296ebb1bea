#include "cicontext/eval.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using cicontext::EvalIf;
using cicontext::EvalIfStrict;

// Variables every case sees. UNSET is never set.
const std::map<std::string, std::string> kVars = {
    {"BRANCH", "main"},     {"TAG", "v12"},         {"EMPTY", ""},
    {"A", "x"},             {"B", "y"},             {"C", ""},
    {"REL", "release"},     {"PAT", "/^rel/"},      {"PAT_PLAIN", "rel"},
    {"PAT_FLAGS", " /^REL/i trailing"},             {"PAT_BAD", "/([/"},
    {"MULTI", "one\ntwo"},  {"QUOTE", "it's"},      {"FIVE", "5"},
    {"SLASHED", "a/b"},     {"BS", "a\\b"},
};

std::string lookup(const std::string& name) {
  auto it = kVars.find(name);
  return it == kVars.end() ? "" : it->second;
}

struct Case {
  const char* Expr;
  bool Lenient;  // EvalIf
  bool Strict;   // EvalIfStrict
};

// A readable expression gives the same value under both; an unreadable one
// gives true and false.
constexpr bool T = true, F = false;

void runCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(EvalIf(c.Expr, lookup), c.Lenient) << "EvalIf: " << c.Expr;
    EXPECT_EQ(EvalIfStrict(c.Expr, lookup), c.Strict) << "EvalIfStrict: " << c.Expr;
  }
}

TEST(EvalIf, Comparisons) {
  runCases({
      {R"($BRANCH == "main")", T, T},
      {R"($TAG == "main")", F, F},
      {R"($BRANCH != "main")", F, F},
      {R"($BRANCH != "dev")", T, T},
      {R"("Main" == "main")", F, F},
      {R"($BRANCH = "main")", T, T},
      {R"($BRANCH = "dev")", F, F},
      {R"(${BRANCH} == 'main')", T, T},
      {R"($A == $A)", T, T},
      {R"($A == $B)", F, F},
      {R"($QUOTE == 'it\'s')", T, T},
      {R"($QUOTE == "it's")", T, T},
      {R"($BS == "a\\b")", T, T},
      {R"("n" == "\n")", T, T},
      {R"($FIVE == 5)", T, T},
      {R"("007" == 007)", T, T},
      {R"("true" == true && "false" == false)", T, T},
      {R"($BRANCH)", T, T},
      {R"(true)", T, T},
      {R"(false)", T, T},  // the text "false" is not empty
      {R"(null)", F, F},
      {R"("")", F, F},
  });
}

TEST(EvalIf, NullAndEmpty) {
  runCases({
      {"$UNSET == null", T, T},
      {"$EMPTY == null", T, T},
      {R"($UNSET == "")", T, T},
      {"$UNSET != null", F, F},
      {"$UNSET", F, F},
      {"$EMPTY", F, F},
      {"!$UNSET", T, T},
      {"!!$UNSET", F, F},
      {"${UNSET} == null", T, T},
  });
}

TEST(EvalIf, Regex) {
  runCases({
      {R"($TAG =~ /^v\d+/)", T, T},
      {R"($TAG =~ /^V/i)", T, T},
      {R"($TAG =~ /^V/)", F, F},
      {R"($TAG !~ /^V/)", T, T},
      {R"($TAG !~ /^v/)", F, F},
      {R"($REL =~ /lea/)", T, T},  // a search, not a full match
      {R"($REL =~ /^lea/)", F, F},
      {R"($SLASHED =~ /^a\/b$/)", T, T},
      {R"($MULTI =~ /^two$/)", F, F},
      {R"($MULTI =~ /^two$/m)", T, T},
      {R"($MULTI =~ /one.two/)", F, F},
      {R"($MULTI =~ /one.two/s)", T, T},
      {R"($MULTI =~ /^ONE.TWO$/ism)", T, T},
      {R"($TAG =~ /^v/g)", T, T},  // unknown flags are ignored
      {R"($TAG =~ /^V/gi)", T, T},
      // A pattern held in a variable.
      {R"($REL =~ $PAT)", T, T},
      {R"($BRANCH =~ $PAT)", F, F},
      {R"($REL =~ $PAT_FLAGS)", T, T},
      // No usable pattern: met for both operators.
      {R"($REL =~ $PAT_PLAIN)", T, T},
      {R"($REL !~ $PAT_PLAIN)", T, T},
      {R"($REL =~ $UNSET)", T, T},
      {R"($REL !~ $UNSET)", T, T},
      {R"($A =~ /([/)", T, T},
      {R"($A !~ /([/)", T, T},
      {R"($A =~ $PAT_BAD)", T, T},
      {R"($A =~ /(?=x)/)", T, T},  // RE2 has no lookahead
      // A right side that is neither a literal nor a variable.
      {R"($A =~ "x")", T, F},
      {R"($A =~ x)", T, F},
      {R"($A =~ /x)", T, F},
  });
}

TEST(EvalIf, PrecedenceAndParentheses) {
  runCases({
      // && binds tighter than ||.
      {R"($A == "x" || $A == "no" && $B == "no")", T, T},
      {R"(($A == "x" || $A == "no") && $B == "no")", F, F},
      {R"($A == "no" && $B == "no" || $B == "y")", T, T},
      {R"($A == "x" && ($B == "y" || $C))", T, T},
      {R"($A == "x" && ($B == "no" || $C))", F, F},
      // ! applies to the whole comparison.
      {R"(!$A == "x")", F, F},
      {R"(!$A == "no")", T, T},
      {R"(!($A == "x") || $B)", T, T},
      {R"(!($A == "x" || $B))", F, F},
      {"\t$A == \"x\"\n&&\r\n(\t$B  ==  \"y\" )\n", T, T},
      {R"(((($A))))", T, T},
  });
}

TEST(EvalIf, UnparsableTakesDefault) {
  runCases({
      {"", T, F},
      {"   ", T, F},
      {R"($A == "x" and more)", T, F},
      {R"($A == $B == $C)", T, F},
      {R"($A == 5.0)", T, F},
      {R"($A == -1)", T, F},
      {R"($A == "x)", T, F},
      {R"($A == 'x\)", T, F},
      {R"(($A == "x")", T, F},
      {R"($A == "x"))", T, F},
      {R"($A ==)", T, F},
      {R"($A == "x" &&)", T, F},
      {R"(|| $A)", T, F},
      {R"($A & $B)", T, F},
      {R"(${})", T, F},
      {R"(${A)", T, F},
      {R"(${A-B})", T, F},
      {R"($)", T, F},
      {R"($ A)", T, F},
      {R"(nullable)", T, F},
      {R"(NULL)", T, F},
      {R"(truex == "a")", T, F},
      {R"(!)", T, F},
      {R"(())", T, F},
      // A failure in either operand fails the whole expression, even when
      // the other operand would decide the result.
      {R"($A == "x" || $B == )", T, F},
      {R"($A == "no" && ($)", T, F},
  });
}

TEST(EvalIf, NestingIsBounded) {
  auto nested = [](int depth) {
    return std::string(depth, '(') + "$A" + std::string(depth, ')');
  };
  // Within the bound the expression is read.
  EXPECT_TRUE(EvalIfStrict(nested(cicontext::kMaxIfNesting), lookup));
  EXPECT_FALSE(EvalIf("!" + nested(cicontext::kMaxIfNesting - 1), lookup));
  // Past it the expression is unreadable: the caller's default.
  EXPECT_TRUE(EvalIf(nested(cicontext::kMaxIfNesting + 1), lookup));
  EXPECT_FALSE(EvalIfStrict(nested(cicontext::kMaxIfNesting + 1), lookup));
  // Input large enough to exhaust the stack without the bound.
  EXPECT_TRUE(EvalIf(nested(1000000), lookup));
  EXPECT_FALSE(EvalIfStrict(nested(1000000), lookup));
  EXPECT_TRUE(EvalIf(std::string(1000000, '!') + "$A", lookup));
  EXPECT_FALSE(EvalIfStrict(std::string(1000000, '!') + "$A", lookup));
  // Long flat chains are not nesting.
  std::string chain = "$A";
  for (int i = 0; i < 10000; ++i) chain += " && $B || $C";
  EXPECT_TRUE(EvalIfStrict(chain, lookup));
}

TEST(EvalIf, LowLevelFallback) {
  // The linter passes its own lookup and fallback.
  auto vars = [](const std::string& n) { return n == "ENABLE" ? std::string("false") : std::string(); };
  EXPECT_FALSE(cicontext::evalIf(R"($ENABLE == "true")", vars, true));
  EXPECT_TRUE(cicontext::evalIf(R"($ENABLE == "false")", vars, false));
  EXPECT_TRUE(cicontext::evalIf("$ENABLE ==", vars, true));
  EXPECT_FALSE(cicontext::evalIf("$ENABLE ==", vars, false));
}

TEST(RegexHelpers, ApplyFlags) {
  EXPECT_EQ(cicontext::applyRegexFlags("^a", ""), "^a");
  EXPECT_EQ(cicontext::applyRegexFlags("^a", "i"), "(?i)^a");
  EXPECT_EQ(cicontext::applyRegexFlags("^a", "smi"), "(?s)(?m)(?i)^a");
  EXPECT_EQ(cicontext::applyRegexFlags("^a", "gxi"), "(?i)^a");
}

TEST(RegexHelpers, ExtractFromString) {
  struct {
    const char* In;
    std::optional<std::string> Want;
  } cases[] = {
      {"/^rel/", "^rel"},
      {"  /^rel/i  ", "(?i)^rel"},
      {"/a\\/b/", "a\\/b"},
      {"/x/mi and junk", "(?m)(?i)x"},
      {"//", ""},
      {"rel", std::nullopt},
      {"/unclosed", std::nullopt},
      {"/ends in escape\\/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cicontext::extractRegexFromString(c.In), c.Want) << c.In;
}

// Trees and patterns are kept by text for the run; values never are.
TEST(EvalIf, KeptTreesReadTheCurrentValues) {
  const std::string expr = R"($A == "x" && $B =~ $PAT)";
  auto lookupWith = [](std::string a, std::string pat) {
    return [a, pat](const std::string& name) -> std::string {
      if (name == "A") return a;
      if (name == "B") return "release";
      return name == "PAT" ? pat : "";
    };
  };
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(EvalIfStrict(expr, lookupWith("x", "/^rel/")));
    EXPECT_FALSE(EvalIfStrict(expr, lookupWith("y", "/^rel/")));
    EXPECT_FALSE(EvalIfStrict(expr, lookupWith("x", "/^dev/")));
    EXPECT_TRUE(EvalIfStrict(expr, lookupWith("x", "/([/")));
  }
  // The same text with other surrounding white space is the same tree.
  EXPECT_TRUE(EvalIfStrict("  " + expr + "\n", lookupWith("x", "/^rel/")));
}

}  // namespace
