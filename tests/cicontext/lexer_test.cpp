#include "cicontext/lexer.h"

#include <gtest/gtest.h>

namespace {

using cicontext::Tok;

TEST(ScanVarRef, Forms) {
  struct {
    const char* Text;
    const char* Name;
    bool Braced, Closed;
    size_t NameEnd;
  } cases[] = {
      {"$A_1-x", "A_1", false, false, 4},
      {"$1x", "1x", false, false, 3},
      {"$-", "", false, false, 1},
      {"$", "", false, false, 1},
      {"${AB}c", "AB", true, true, 4},
      {"${}", "", true, true, 2},
      {"${A-B}", "A", true, false, 3},
      {"${A", "A", true, false, 3},
      {"${", "", true, false, 2},
  };
  for (const auto& c : cases) {
    auto ref = cicontext::ScanVarRef(c.Text, 0);
    EXPECT_EQ(ref.Name, c.Name) << c.Text;
    EXPECT_EQ(ref.Braced, c.Braced) << c.Text;
    EXPECT_EQ(ref.Closed, c.Closed) << c.Text;
    EXPECT_EQ(ref.NameEnd, c.NameEnd) << c.Text;
  }
}

std::vector<Tok> kinds(const char* expr) {
  std::vector<Tok> out;
  if (auto toks = cicontext::LexExpr(expr)) {
    for (const auto& t : *toks) out.push_back(t.Kind);
  }
  return out;
}

TEST(LexExpr, Tokens) {
  EXPECT_EQ(kinds("$A==\"x\"&&!($B!~/a\\/b/i||${C}=~$D)"),
            (std::vector<Tok>{Tok::Var, Tok::Eq, Tok::String, Tok::And, Tok::Not, Tok::LParen, Tok::Var, Tok::NoMatch,
                              Tok::Regex, Tok::Or, Tok::Var, Tok::Match, Tok::Var, Tok::RParen}));
  EXPECT_EQ(kinds("null != true = false 007 !="),
            (std::vector<Tok>{Tok::Null, Tok::Ne, Tok::True, Tok::Assign, Tok::False, Tok::Number, Tok::Ne}));

  auto toks = cicontext::LexExpr("$A =~ /a\\/b/im");
  ASSERT_TRUE(toks);
  EXPECT_EQ(toks->back().Text, "(?i)(?m)a\\/b");
  toks = cicontext::LexExpr("'it\\'s'");
  ASSERT_TRUE(toks);
  EXPECT_EQ(toks->front().Text, "it's");

  // Characters that start no token: the expression can never parse.
  for (const char* bad : {"/a/", "$A == /a/", "$", "${}", "${A", "Null", "nullable", "5.0", "$A & $B", "'open",
                          "\"a\\"}) {
    EXPECT_FALSE(cicontext::LexExpr(bad)) << bad;
  }
}

}  // namespace
