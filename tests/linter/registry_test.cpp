// The rule catalogue: its rows, and its examples checked against the rules.

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <string_view>

#include "rule_cases.h"
#include "linter/rules.h"
#include "linter/shell_check.h"
#include "util/text.h"

namespace {

using linter::Severity;

// The rules whose findings are warnings unless a case of their own says
// otherwise; every other rule's are errors. Written out here rather than read
// from the catalogue, so a row whose severity changes fails the examples test.
const std::set<std::string> kWarningRules = {"GL001", "GL007", "GL022", "GL032", "GL033", "GL035",
                                             "GL039", "GL040", "GL041", "GL042", "GL043", "GL045",
                                             "GL052", "GL053", "GL055", "GL056", "GL057", "GL060",
                                             "GL061", "GL062"};

Severity expectedSeverity(std::string_view code) {
  return kWarningRules.contains(std::string(code)) ? Severity::Warning : Severity::Error;
}

TEST(Registry, HoldsTheRulesInCodeOrder) {
  const auto& rules = linter::AllRules();
  ASSERT_GE(rules.size(), 52u);
  std::set<std::string_view> titles;
  for (size_t i = 0; i < rules.size(); ++i) {
    char code[24];
    // The first 45 run without a gap; codes after them may skip one that a
    // rule elsewhere holds, but always ascend.
    std::snprintf(code, sizeof code, "GL%03zu", i + 1);
    if (i < 45) {
      EXPECT_EQ(rules[i]->Code(), code);
    }
    if (i > 0) {
      EXPECT_LT(rules[i - 1]->Code(), rules[i]->Code());
    }
    EXPECT_EQ(rules[i]->Code().size(), 5u);
    EXPECT_FALSE(rules[i]->Title().empty()) << code;
    EXPECT_TRUE(titles.insert(rules[i]->Title()).second) << code << ": title used twice";
  }
  const auto& reg = linter::Registry();
  ASSERT_EQ(reg.size(), rules.size());
  for (const linter::Rule* r : rules) {
    const linter::RuleEntry& e = reg.at(std::string(r->Code()));
    EXPECT_EQ(e.Title, r->Title());
    EXPECT_EQ(e.Severity, r->DefaultSeverity());
    EXPECT_EQ(e.Description, r->Description());
    EXPECT_EQ(e.Example, r->Example());
    EXPECT_EQ(e.Fix, r->Fix());
  }
}

// Each example, linted as a whole pipeline, yields its rule's code at the
// rule's severity, and each fix yields that code no more.
TEST(Registry, ExampleBreaksItsRuleAtItsSeverityAndFixDoesNot) {
  for (const linter::Rule* r : linter::AllRules()) {
    const std::string code(r->Code());
    SCOPED_TRACE(code);
    const Severity want = expectedSeverity(code);
    EXPECT_EQ(linter::SeverityName(r->DefaultSeverity()), linter::SeverityName(want));
    // The shell check runs beside the lint driver, with the real shellcheck.
    const bool shell = code == linter::rules::ShellCheck.Code();
    if (shell && !linter::OnPath("shellcheck")) continue;
    // The digest rule runs only when asked for.
    linter::LintOptions options;
    options.RequireImageDigest = code == "GL057";
    auto lint = [shell, &options](std::string_view text) {
      const model::Pipeline p = rulecases::ParseCI(std::string(text));
      return shell ? linter::CheckShell(p, {}).Findings : linter::Lint(p, {}, options);
    };
    int hits = 0;
    for (const auto& f : lint(r->Example())) {
      if (f.Rule != code) continue;
      ++hits;
      EXPECT_EQ(linter::SeverityName(f.Severity), linter::SeverityName(want)) << linter::FormatFinding(f);
    }
    EXPECT_GT(hits, 0) << "example does not trigger:\n" << r->Example();
    for (const auto& f : lint(r->Fix())) {
      EXPECT_NE(f.Rule, code) << "fix still triggers:\n" << r->Fix();
    }
  }
}

TEST(Registry, HelpTextsAreComplete) {
  for (const auto& [code, e] : linter::Registry()) {
    EXPECT_FALSE(e.Description.empty()) << code;
    EXPECT_EQ(e.Description.find('\n'), std::string::npos) << code << ": one paragraph";
    for (const std::string* text : {&e.Example, &e.Fix}) {
      EXPECT_FALSE(text->empty()) << code;
      EXPECT_FALSE(util::EndsWith(*text, "\n")) << code << ": trailing line feed";
    }
    EXPECT_NE(e.Example, e.Fix) << code;
  }
  EXPECT_NE(linter::Registry().at("GL032").Description.find("settings"), std::string::npos);
}

TEST(Registry, ExamplesAndFixesParse) {
  for (const auto& [code, e] : linter::Registry()) {
    EXPECT_TRUE(model::ParseBytes(e.Example).has_value()) << code << " example";
    EXPECT_TRUE(model::ParseBytes(e.Fix).has_value()) << code << " fix";
  }
}

}  // namespace
