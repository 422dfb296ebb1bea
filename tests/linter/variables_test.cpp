// rules:if variable rules: undeclared references (GL032) and rules lists no
// declared value can select (GL042), plus the name scanner both rest on.

#include "linter/variables.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "rule_cases.h"
#include "linter/checks.h"
#include "resolver/extends.h"

namespace {

using rulecases::W;

struct Case {
  std::string Name;
  std::string Yaml;
  std::vector<rulecases::Want> Findings;
};

using Check = std::function<linter::Findings(const model::Pipeline&)>;

void runCases(const Check& check, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto p = rulecases::ParseFragment(c.Yaml);
    if (!p) {
      ADD_FAILURE() << "parse failed: " << p.error().Message;
      continue;
    }
    // The lint driver sees jobs with their extends: chains merged.
    std::vector<resolver::ExtendWarning> warnings;
    ASSERT_TRUE(resolver::Resolve(*p, warnings));
    std::vector<std::string> want;
    for (const auto& w : c.Findings) want.push_back(rulecases::Render(w));
    EXPECT_EQ(rulecases::RenderAll(check(*p)), want);
  }
}

TEST(ExtractIfVarsTest, Table) {
  struct Row {
    std::string Expr;
    std::vector<std::string> Want;
  };
  const std::vector<Row> rows = {
      {R"($A == "$B" && ${C} =~ /^x$/)", {"A", "C"}},
      {R"('$B' == $A)", {"A"}},
      {R"("a\"$B" == $A)", {"A"}},
      {R"('it\'s $B' || $A)", {"A"}},
      {R"($A == "$B)", {"A"}},
      {R"($A == "x\)", {"A"}},
      {"$A =~ /$B/", {"A", "B"}},
      {"$A == $A", {"A", "A"}},
      {"${A", {}},
      {"${A-B}", {}},
      {"${}", {}},
      {"${ $X}", {"X"}},
      {"$ A", {}},
      {"$$A", {"A"}},
      {"$", {}},
      {"$1abc", {"1abc"}},
      {"$A_b9-x", {"A_b9"}},
      {"${A}${B}$C", {"A", "B", "C"}},
      {"$\xc3\xa9", {}},
      {"", {}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(linter::extractIfVars(r.Expr), r.Want) << r.Expr;
  }
}

std::string undeclaredJob(int n, const std::string& name) {
  return "rules[" + std::to_string(n) + "].if: $" + name + " is not declared in pipeline or job variables:";
}

std::string undeclaredWorkflow(int n, const std::string& name) {
  return "workflow.rules[" + std::to_string(n) + "].if: $" + name + " is not declared in pipeline variables:";
}

const Check refs = [](const model::Pipeline& p) { return linter::checkVariableRefs(p); };

// A value test on a name nobody declares: the case a maintainer acts on.
const char kJob[] = "j:\n  script: x\n  rules:\n    - if: $DEPLOY == \"1\"\n";

TEST(CheckVariableRefsTest, JobRules) {
  runCases(refs, {
      {"undeclared, at the if: line", kJob, {{4, "GL032", W, "j", undeclaredJob(0, "DEPLOY")}}},
      {"predefined prefixes",
       "j:\n  script: x\n  rules:\n    - if: $CI_COMMIT_BRANCH == $GITLAB_USER_LOGIN && $FF_FLAG == '1'\n"
       "    - if: $RUNNER_X =~ /a/ || $TRIGGER_Y != $CHAT_Z\n",
       {}},
      {"prefixes are case-sensitive", "j:\n  script: x\n  rules:\n    - if: $ci_commit_branch == 'main'\n",
       {{4, "GL032", W, "j", undeclaredJob(0, "ci_commit_branch")}}},
      {"declared by pipeline variables", std::string("variables: {DEPLOY: 'yes'}\n") + kJob, {}},
      {"a null value declares", std::string("variables: {DEPLOY: null}\n") + kJob, {}},
      {"declared by the job", "j:\n  script: x\n  variables: {DEPLOY: [a]}\n  rules:\n    - if: $DEPLOY == '1'\n",
       {}},
      {"declared by another job",
       "a:\n  script: x\n  variables: {DEPLOY: 'yes'}\nb:\n  script: x\n  rules:\n    - if: $DEPLOY == '1'\n", {}},
      {"declared by a parallel:matrix: of any job",
       "a:\n  script: x\n  parallel:\n    matrix:\n      - {DEPLOY: [x, y]}\n" + std::string(kJob), {}},
      {"declared by a spec: input",
       "spec:\n  inputs:\n    DEPLOY:\n      default: '1'\n---\n" + std::string(kJob), {}},
      {"declared by a workflow rule",
       "workflow:\n  rules:\n    - variables: {DEPLOY: 'yes'}\n" + std::string(kJob), {}},
      {"declared by a rules entry", "j:\n  script: x\n  rules:\n    - if: $DEPLOY == '1'\n      variables: {DEPLOY: 'yes'}\n",
       {}},
      {"presence tests are never reported",
       "j:\n  script: x\n  rules:\n    - if: $A\n    - if: '!$B && ($C || $D == null)'\n"
       "    - if: $E != null || $F == \"\" || $G != '' || null == $H\n    - if: ($I) && !$J\n",
       {}},
      {"a value test beside a presence test is",
       "j:\n  script: x\n  rules:\n    - if: $A && $A == 'x'\n    - if: $B == $C\n    - if: $D =~ /x/ && $E\n",
       {{4, "GL032", W, "j", undeclaredJob(0, "A")},
        {5, "GL032", W, "j", undeclaredJob(1, "B")},
        {5, "GL032", W, "j", undeclaredJob(1, "C")},
        {6, "GL032", W, "j", undeclaredJob(2, "D")}}},
      {"once per name and line",
       "a:\n  script: x\n  rules:\n    - when: manual\n    - if: $DEPLOY == \"1\" || $DEPLOY == \"2\"\n"
       "    - if: $DEPLOY == \"3\"\n",
       {{5, "GL032", W, "a", undeclaredJob(1, "DEPLOY")}, {6, "GL032", W, "a", undeclaredJob(2, "DEPLOY")}}},
      {"a template's rules once, at the template, for every job that inherits them",
       ".t:\n  rules:\n    - if: $DEPLOY == '1'\na:\n  extends: .t\n  script: x\nb:\n  extends: .t\n  script: x\n",
       {{3, "GL032", W, ".t", undeclaredJob(0, "DEPLOY")}}},
      {"an entry written elsewhere (an alias) is reported at the rules: that uses it, never at a line of "
       "another place",
       ".conds:\n  - &nightly\n    if: $NIGHTLY == \"1\"\nj:\n  script: x\n  rules:\n    - *nightly\n",
       {{6, "GL032", W, "j", undeclaredJob(0, "NIGHTLY")}}},
      {"quoted literals are not references", "j:\n  script: x\n  rules:\n    - if: '\"$A\" == \"x\"'\n", {}},
      {"matrix variables are declared",
       "j:\n  script: x\n  parallel:\n    matrix:\n      - OS: [a, b]\n  rules:\n    - if: $OS == \"a\" || $ARCH == \"x\"\n",
       {{7, "GL032", W, "j", undeclaredJob(0, "ARCH")}}},
      {"a referenced if is unknown, not checked", "j:\n  script: x\n  rules:\n    - if: !reference [.b, cond]\n", {}},
      {"a referenced value still declares its name",
       "j:\n  script: x\n  variables: {DEPLOY: !reference [.v, d]}\n  rules:\n    - if: $DEPLOY == $OTHER\n",
       {{5, "GL032", W, "j", undeclaredJob(0, "OTHER")}}},
      {"a referenced variables block may declare anything",
       "j:\n  script: x\n  variables: !reference [.v, variables]\n  rules:\n    - if: $DEPLOY == '1'\n", {}},
      {"so may one inherited through extends",
       ".v:\n  variables: !reference [.w, variables]\nj:\n  extends: .v\n  script: x\n  rules:\n"
       "    - if: $DEPLOY == '1'\n",
       {}},
      {"so may one inherited through the longest extends chain GitLab takes", [] {
         std::string yaml = ".t0:\n  variables: !reference [.w, variables]\n";
         for (int i = 1; i <= 10; ++i) {
           yaml += ".t" + std::to_string(i) + ":\n  extends: .t" + std::to_string(i - 1) + "\n";
         }
         return yaml + "j:\n  extends: .t10\n  script: x\n  rules:\n    - if: $DEPLOY == '1'\n";
       }(), {}},
  });
}

TEST(CheckVariableRefsTest, NamesSetOutsideTheFile) {
  // --var and the CI/CD settings list of .quarn.yml.
  auto p = rulecases::ParseCI(std::string(kJob) + "k:\n  script: x\n  rules:\n    - if: $OTHER == '1'\n");
  const auto found = linter::checkVariableRefs(p, {"DEPLOY"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Message, undeclaredJob(0, "OTHER"));
}

TEST(CheckVariableRefsTest, WorkflowRules) {
  runCases(refs, {
      {"undeclared, at its line", "workflow:\n  rules:\n    - when: always\n    - if: $DEPLOY == '1'\n",
       {{4, "GL032", W, "", undeclaredWorkflow(1, "DEPLOY")}}},
      {"its own variables count as well",
       "workflow:\n  rules:\n    - if: $DEPLOY == '1'\n      variables: {DEPLOY: 'yes'}\n", {}},
      {"once per name for the whole workflow", "workflow:\n  rules:\n    - if: $A == '1'\n    - if: $A == $B\n",
       {{3, "GL032", W, "", undeclaredWorkflow(0, "A")}, {4, "GL032", W, "", undeclaredWorkflow(1, "B")}}},
      {"a presence test is not", "workflow:\n  rules:\n    - if: $A\n", {}},
      {"pipeline variables and predefined names",
       "variables: {A: '1'}\nworkflow:\n  rules:\n    - if: $A == $CI_COMMIT_TAG\n", {}},
  });
}

const std::string kNever =
    "rules: block can never activate: all if: conditions evaluate to false given the declared pipeline variables";

TEST(CheckRulesIfReachabilityTest, Table) {
  runCases(linter::checkRulesIfReachability, {
      {"declared value fails the test", "variables: {ENABLE: 'false'}\nj:\n  script: x\n  rules:\n    - if: $ENABLE == \"true\"\n",
       {{2, "GL042", W, "j", kNever}}},
      {"job value replaces the pipeline value",
       "variables: {ENABLE: 'false'}\nj:\n  script: x\n  variables: {ENABLE: 'true'}\n  rules:\n"
       "    - if: $ENABLE == \"true\"\n",
       {}},
      {"job value without text form leaves the pipeline value",
       "variables: {ENABLE: 'true'}\nj:\n  script: x\n  variables: {ENABLE: [x]}\n  rules:\n"
       "    - if: $ENABLE == \"true\"\n",
       {}},
      {"job value without text form does not declare",
       "j:\n  script: x\n  variables: {ENABLE: null}\n  rules:\n    - if: $ENABLE == \"true\"\n", {}},
      {"undeclared variable keeps it silent",
       "variables: {A: x}\nj:\n  script: x\n  rules:\n    - if: $A == \"y\"\n    - if: $CI_COMMIT_TAG\n"
       "    - if: $A == \"z\"\n",
       {}},
      {"undeclared variable of a never entry does not",
       "variables: {A: x}\nj:\n  script: x\n  rules:\n    - if: $B\n      when: never\n    - if: $A == \"y\"\n",
       {{2, "GL042", W, "j", kNever}}},
      {"an entry without if matches", "variables: {A: x}\nj:\n  script: x\n  rules:\n    - if: $A == \"y\"\n"
                                      "    - when: manual\n",
       {}},
      {"every entry never: the all-never rule speaks",
       "j:\n  script: x\n  rules:\n    - if: $A\n      when: never\n    - when: never\n", {}},
      {"a never entry that always matches comes first",
       "variables: {A: x}\nj:\n  script: x\n  rules:\n    - if: $A == \"x\"\n      when: never\n    - when: manual\n",
       {{2, "GL042", W, "j",
         "rules: block can never activate: rules[0].if: is always true given the declared pipeline variables and "
         "has 'when: never', so the job is always excluded"}}},
      {"a never entry without if comes first",
       "j:\n  script: x\n  rules:\n    - when: never\n    - if: $A\n",
       {{1, "GL042", W, "j",
         "rules: block can never activate: rules[0] has no if: and 'when: never', so it matches every pipeline "
         "first and excludes the job"}}},
      {"a never entry that does not match lets the next decide",
       "variables: {A: x}\nj:\n  script: x\n  rules:\n    - if: $A == \"y\"\n      when: never\n    - when: manual\n",
       {}},
      {"unequal literals", "j:\n  script: x\n  rules:\n    - if: '\"a\" == \"b\"'\n", {{1, "GL042", W, "j", kNever}}},
      {"equal literals", "j:\n  script: x\n  rules:\n    - if: '\"a\" == \"a\"'\n", {}},
      {"unreadable if counts as false", "variables: {A: x}\nj:\n  script: x\n  rules:\n    - if: $A ==\n",
       {{2, "GL042", W, "j", kNever}}},
      {"value of a described variable",
       "variables:\n  A:\n    value: 'on'\n    description: d\nj:\n  script: x\n  rules:\n    - if: $A == \"on\"\n", {}},
      {"described variable that fails",
       "variables:\n  A:\n    value: 'off'\n    description: d\nj:\n  script: x\n  rules:\n    - if: $A == \"on\"\n",
       {{5, "GL042", W, "j", kNever}}},
      {"numbers and booleans as text", "variables: {N: 3, B: true}\nj:\n  script: x\n  rules:\n"
                                       "    - if: $N == \"3\" && $B == \"true\"\n",
       {}},
      {"regular expression", "variables: {V: v1.2}\nj:\n  script: x\n  rules:\n    - if: $V =~ /^v\\d/\n", {}},
      {"hidden jobs are judged through the jobs that use them, at the template's rules:",
       "variables: {A: x}\n.t:\n  rules:\n    - if: $A == \"y\"\nj:\n  extends: .t\n  script: x\n",
       {{3, "GL042", W, "j", kNever}}},
      {"one combination of the matrix selects the job",
       "variables: {OS: x}\nj:\n  script: x\n  parallel:\n    matrix:\n      - OS: [a, b]\n  rules:\n"
       "    - if: $OS == \"b\"\n",
       {}},
      {"no combination of the matrix selects the job",
       "variables: {OS: x}\nj:\n  script: x\n  parallel:\n    matrix:\n      - OS: [a, b]\n  rules:\n"
       "    - if: $OS == \"x\"\n",
       {{2, "GL042", W, "j", kNever}}},
      {"a first entry reading a variable only the job declares is judged",
       "j:\n  script: x\n  variables: {E: 'no'}\n  rules:\n    - if: $E == \"yes\"\n",
       {{1, "GL042", W, "j", kNever}}},
      {"a first entry reading a variable only the matrix declares is judged",
       "j:\n  script: x\n  parallel:\n    matrix:\n      - OS: [a, b]\n  rules:\n    - if: $OS == \"c\"\n",
       {{1, "GL042", W, "j", kNever}}},
      {"no rules", "variables: {A: x}\nj:\n  script: x\n", {}},
      {"referenced if counts as met", "variables: {A: x}\nj:\n  script: x\n  rules:\n    - if: !reference [.b, c]\n",
       {}},
      {"referenced job value hides the pipeline value",
       "variables: {A: x}\nj:\n  script: x\n  variables: {A: !reference [.v, a]}\n  rules:\n    - if: $A == \"y\"\n",
       {}},
      {"referenced job variables block",
       "variables: {A: x}\nj:\n  script: x\n  variables: !reference [.v, vars]\n  rules:\n    - if: $A == \"y\"\n",
       {}},
      {"referenced rules may select the job",
       "variables: {A: x}\nj:\n  script: x\n  rules:\n    - if: $A == \"y\"\n    - !reference [.b, rules]\n", {}},
      {"so may referenced rules inherited through extends",
       "variables: {A: x}\n.t:\n  rules:\n    - if: $A == \"y\"\n    - !reference [.b, rules]\n"
       "j:\n  extends: .t\n  script: x\n",
       {}},
      {"inherited referenced job value hides the pipeline value",
       "variables: {A: x}\n.t:\n  variables: {A: !reference [.v, a]}\nj:\n  extends: .t\n  script: x\n  rules:\n"
       "    - if: $A == \"y\"\n",
       {}},
      {"inherited referenced job variables block",
       "variables: {A: x}\n.t:\n  variables: !reference [.v, vars]\nj:\n  extends: .t\n  script: x\n  rules:\n"
       "    - if: $A == \"y\"\n",
       {}},
      {"own rules replace inherited referenced ones",
       "variables: {A: x}\n.t:\n  rules:\n    - !reference [.b, rules]\nj:\n  extends: .t\n  script: x\n  rules:\n"
       "    - if: $A == \"y\"\n",
       {{5, "GL042", W, "j", kNever}}},
      {"one finding per job, each at its own line",
       "variables: {A: x}\nb:\n  script: x\n  rules: [{if: $A == \"1\"}, {if: $A == \"2\"}]\n"
       "a:\n  script: x\n  rules: [{if: $A == \"3\"}]\n",
       {{5, "GL042", W, "a", kNever}, {2, "GL042", W, "b", kNever}}},
  });
}

TEST(CheckRulesIfReachabilityTest, NoJobs) {
  auto p = rulecases::ParseFragment("variables: {A: x}\nstages: [build]\n");
  ASSERT_TRUE(p.has_value());
  EXPECT_TRUE(linter::checkRulesIfReachability(*p).empty());
}

TEST(EvalRulesReachabilityTest, UsesOnlyTheGivenValues) {
  model::Job job;
  job.File = "other.yml";
  job.Line = 7;
  model::Rule rule;
  rule.If = "$A == \"1\" || $B == \"2\"";
  job.Rules = {rule};
  EXPECT_EQ(linter::evalRulesReachability("j", {{"A", "1"}, {"B", "0"}}, job), std::nullopt);
  EXPECT_EQ(linter::evalRulesReachability("j", {{"A", "0"}}, job), std::nullopt);  // B unknown
  EXPECT_EQ(linter::evalRulesReachability("j", {{"A", "0"}, {"B", "0"}}, job),
            (linter::Finding{linter::Severity::Warning, "GL042", "j", "other.yml", 7, kNever}));
}

}  // namespace
