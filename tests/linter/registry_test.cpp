// The rule catalogue: its rows, and its examples checked against the rules.

#include <gtest/gtest.h>

#include "lint_fixture.h"
#include "util/text.h"

namespace {

struct Row {
  const char* code;
  const char* title;
  const char* severity;
};

const Row kRows[] = {
    {"GL001", "no stages defined", "WARNING"},
    {"GL002", "workflow.rules.when invalid value", "ERROR"},
    {"GL003", "missing required 'script' field", "ERROR"},
    {"GL004", "job references undeclared stage", "ERROR"},
    {"GL005", "'only:' and 'rules:' used together", "ERROR"},
    {"GL006", "'except:' and 'rules:' used together", "ERROR"},
    {"GL007", "'only:' / 'except:' deprecated", "WARNING"},
    {"GL008", "'when:' has invalid value", "ERROR"},
    {"GL009", "'when: delayed' without 'start_in:'", "ERROR"},
    {"GL010", "'start_in:' without 'when: delayed'", "ERROR"},
    {"GL011", "'parallel:' value invalid", "ERROR"},
    {"GL012", "'retry:' value invalid", "ERROR"},
    {"GL013", "'retry.when:' has invalid failure type", "ERROR"},
    {"GL014", "'allow_failure:' invalid value", "ERROR"},
    {"GL015", "'interruptible:' is not a boolean", "ERROR"},
    {"GL016", "trigger job also defines 'script:'", "ERROR"},
    {"GL017", "trigger: map missing 'project:' or 'include:'", "ERROR"},
    {"GL018", "'coverage:' is not a regex pattern", "ERROR"},
    {"GL019", "'release:' missing required 'tag_name:'", "ERROR"},
    {"GL020", "'environment:' invalid url or action", "ERROR"},
    {"GL021", "'artifacts:' invalid configuration", "ERROR"},
    {"GL022", "pages job missing 'public' in artifacts.paths", "WARNING"},
    {"GL023", "'cache:' invalid when or policy", "ERROR"},
    {"GL024", "'rules[n].when:' has invalid value", "ERROR"},
    {"GL025", "'image:' map form missing 'name:'", "ERROR"},
    {"GL026", "'inherit.default' or 'inherit.variables' invalid type", "ERROR"},
    {"GL027", "'needs:' references unknown job", "ERROR"},
    {"GL028", "'needs:' job is in a later stage", "ERROR"},
    {"GL029", "circular dependency in 'needs:' graph", "ERROR"},
    {"GL030", "'dependencies:' references unknown job", "ERROR"},
    {"GL031", "'dependencies:' job in same or later stage", "ERROR"},
    {"GL032", "'rules:if:' references undeclared variable", "WARNING"},
    {"GL033", "rules: block has all 'when: never' \u2014 job permanently excluded", "WARNING"},
    {"GL034", "'services:' map form missing 'name:' or invalid 'alias:'", "ERROR"},
    {"GL035", "'rules:changes' or 'rules:exists' uses absolute path", "WARNING"},
    {"GL036", "'timeout:' is not a valid duration string", "ERROR"},
    {"GL037", "'id_tokens:' entry missing required 'aud:' key", "ERROR"},
    {"GL038", "'secrets:' entry missing a provider key", "ERROR"},
    {"GL039", "'pages:' keyword publish directory missing from 'artifacts.paths'", "WARNING"},
    {"GL040", "duplicate stage name in 'stages:'", "WARNING"},
    {"GL041", "'cache.key.files' contains a glob pattern", "WARNING"},
    {"GL042", "rules:if: block statically never activates", "WARNING"},
    {"GL043", "'inherit: default:' declared but no 'default:' block", "WARNING"},
    {"GL044", "'rules:needs:' references unknown job", "ERROR"},
    {"GL045", "remote include uses plain HTTP", "WARNING"},
};

TEST(Registry, HoldsEveryRuleWithItsTitleAndSeverity) {
  const auto& reg = linter::Registry();
  ASSERT_EQ(reg.size(), std::size(kRows));
  for (const Row& r : kRows) {
    auto it = reg.find(r.code);
    ASSERT_NE(it, reg.end()) << r.code;
    EXPECT_EQ(it->second.Title, r.title) << r.code;
    EXPECT_EQ(it->second.Severity, r.severity) << r.code;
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

bool linted(const std::string& text, const std::string& code) {
  for (const auto& f : linter::Lint(linttest::ParseCI(text))) {
    if (f.Rule == code) return true;
  }
  return false;
}


TEST(Registry, ExampleBreaksItsRuleAndFixDoesNot) {
  for (const auto& [code, e] : linter::Registry()) {
    SCOPED_TRACE(code);
    EXPECT_TRUE(linted(e.Example, code)) << "example does not trigger:\n" << e.Example;
    EXPECT_FALSE(linted(e.Fix, code)) << "fix still triggers:\n" << e.Fix;
  }
}

}  // namespace
