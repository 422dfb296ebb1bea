// Job structure rules: script presence, declared stages, only/except/rules.

#include "rule_cases.h"

namespace {

using rulecases::Case;
using rulecases::E;
using rulecases::W;

const std::string kNoScript = "missing required field 'script' (or 'run')";
const std::string kDeprecated = "'only'/'except' are deprecated; prefer 'rules'";

// What counts as a script is a non-empty text or a list with at least one element, whatever that
// element is: [''] passes, '' and [] do not. For `run`, anything but null is enough. `extends`
// only lowers the finding to a warning: build is reported although .base has a script, because the
// rule looks at the job's own keys. The `pages` keyword exempts a job even when it is false, while
// the mere name "pages" does not.
TEST(CheckJobsTest, ScriptPresence) {
  rulecases::RunCases({
      {"no script", "build:\n  image: alpine\n", {{1, "GL003", E, "build", kNoScript}}},
      {"null job", "a: {script: x}\nbuild:\n", {{2, "GL003", E, "build", kNoScript}}},
      {"line of the key, not of the first field", "\n\nbuild:\n\n  image: alpine\n",
       {{3, "GL003", E, "build", kNoScript}}},
      {"text script", "build: {script: make}\n", {}},
      {"sequence holding one empty text counts", "build: {script: ['']}\n", {}},
      {"sequence of any elements counts", "build: {script: [{a: b}]}\n", {}},
      {"empty text", "build: {script: ''}\n", {{1, "GL003", E, "build", kNoScript}}},
      {"empty sequence", "build: {script: []}\n", {{1, "GL003", E, "build", kNoScript}}},
      {"mapping", "build: {script: {a: b}}\n", {{1, "GL003", E, "build", kNoScript}}},
      {"number", "build: {script: 5}\n", {{1, "GL003", E, "build", kNoScript}}},
      {"null script", "build: {script: null}\n", {{1, "GL003", E, "build", kNoScript}}},
      {"run of any shape counts", "build: {run: [{name: a, script: b}]}\nother: {run: 5}\n", {}},
      {"null run does not count", "build: {run: null}\n", {{1, "GL003", E, "build", kNoScript}}},
      {"extends makes it a warning", ".base:\n  script: make\nbuild:\n  extends: .base\n",
       {{3, "GL003", W, "build", kNoScript}}},
      {"hidden job is exempt", ".tmpl:\n  image: alpine\n", {}},
      {"trigger job is exempt", "up: {trigger: group/project}\n", {}},
      {"pages: false exempts", "site: {pages: false, artifacts: {paths: [public]}}\n", {}},
      {"job named pages needs the keyword", "pages:\n  image: alpine\n", {{1, "GL003", E, "pages", kNoScript}}},
  });
}

// The rule only applies when `stages` lists something; an absent block and an empty list both
// switch it off. Names are compared exactly, so "Build" does not match "build". A stage containing
// `$[[ ... ]]` is skipped because its value is only known once the input is filled in. Unlike the
// script rule, this one covers hidden jobs as well.
TEST(CheckJobsTest, DeclaredStages) {
  // Builds the expected message with util::Quote, so the tests need not repeat how a stage name is
  // quoted.
  auto undefined = [](const std::string& stage) { return "stage " + util::Quote(stage) + " is not defined in 'stages'"; };
  rulecases::RunCases({
      {"undeclared", "stages: [build]\ndeploy: {stage: deploy, script: x}\n",
       {{2, "GL004", E, "deploy", undefined("deploy")}}},
      {"declared", "stages: [build, test]\nunit: {stage: test, script: x}\n", {}},
      {"case-sensitive", "stages: [build]\nb: {stage: Build, script: x}\n", {{2, "GL004", E, "b", undefined("Build")}}},
      {"duplicates collapse", "stages: [build, build]\nb: {stage: build, script: x}\n", {}},
      {"component input placeholder", "stages: [build]\nb: {stage: '$[[ inputs.stage ]]', script: x}\n", {}},
      {"placeholder inside a name", "stages: [build]\nb: {stage: 'x-$[[ inputs.s ]]', script: x}\n", {}},
      {"GitLab's own .pre and .post", "stages: [build]\na: {stage: .pre, script: x}\nz: {stage: .post, script: x}\n",
       {}},
      {"lookalike of .pre", "stages: [build]\na: {stage: pre, script: x}\n", {{2, "GL004", E, "a", undefined("pre")}}},
      {"no stages block", "deploy: {stage: deploy, script: x}\n", {}},
      {"empty stages list", "stages: []\ndeploy: {stage: deploy, script: x}\n", {}},
      {"no stage keyword", "stages: [build]\nb: {script: x}\n", {}},
      {"hidden job is checked too", "stages: [build]\n.tmpl: {stage: deploy}\n",
       {{2, "GL004", E, ".tmpl", undefined("deploy")}}},
  });
}

// The conflict findings need a `rules` list with entries: with `rules: []` only the deprecation is
// left. A null `only` counts as absent and gives neither finding. GL007 comes once per job, so
// `only` and `except` together with `rules` give three findings, not four, in the order GL005,
// GL006, GL007.
TEST(CheckJobsTest, OnlyExceptRules) {
  const std::string onlyRules = "'only' and 'rules' cannot be used together";
  const std::string exceptRules = "'except' and 'rules' cannot be used together";
  rulecases::RunCases({
      {"only with rules", "j: {script: x, only: [main], rules: [{when: always}]}\n",
       {{1, "GL005", E, "j", onlyRules}, {1, "GL007", W, "j", kDeprecated}}},
      {"both with rules: one deprecation", "j: {script: x, only: [main], except: [tags], rules: [{when: always}]}\n",
       {{1, "GL005", E, "j", onlyRules}, {1, "GL006", E, "j", exceptRules}, {1, "GL007", W, "j", kDeprecated}}},
      {"empty rules list", "j: {script: x, only: [main], rules: []}\n", {{1, "GL007", W, "j", kDeprecated}}},
      {"except alone", "j: {script: x, except: {refs: [tags]}}\n", {{1, "GL007", W, "j", kDeprecated}}},
      {"rules alone", "j: {script: x, rules: [{when: always}]}\n", {}},
      {"null only is absent", "j: {script: x, only: null, rules: [{when: always}]}\n", {}},
      {"hidden job", ".t: {only: [main]}\n", {{1, "GL007", W, ".t", kDeprecated}}},
  });
}

// The fragment lists the jobs out of name order on purpose. The result has to follow the names,
// where the dot of ".hidden" sorts before the letters, so the lines come out as 5, 3, 7, 1.
TEST(CheckJobsTest, EveryJobInNameOrderWithItsOwnFile) {
  auto p = rulecases::ParseFragment(
      "zeta:\n  image: a\n"
      "alpha:\n  image: b\n"
      ".hidden:\n  only: [main]\n"
      "mid:\n  image: c\n");
  // The parsed pipeline is changed and linted below, so the test has to stop here if there is
  // none.
  ASSERT_TRUE(p) << p.error().Message;
  // A job merged from an included file keeps that file as its location.
  p->Jobs.at("mid").File = "templates/mid.yml";
  std::vector<std::string> want = {
      "ci.yml:5 GL007 warning job=\".hidden\" " + kDeprecated,
      "ci.yml:3 GL003 error job=\"alpha\" " + kNoScript,
      "templates/mid.yml:7 GL003 error job=\"mid\" " + kNoScript,
      "ci.yml:1 GL003 error job=\"zeta\" " + kNoScript,
  };
  EXPECT_EQ(rulecases::RenderAll(linter::checkJobs(*p)), want);
}

}  // namespace
