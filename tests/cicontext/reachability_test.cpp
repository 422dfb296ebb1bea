#include "cicontext/reachability.h"
#include "cicontext/reachability_internal.h"

#include <gtest/gtest.h>

namespace {

using namespace cicontext;
using model::Job;
using model::MapEntry;
using model::Rule;
using model::Value;

Value str(const char* s) { return Value::String(s); }
Value list(std::vector<Value> items) { return Value::Sequence(std::move(items)); }
Value map(std::vector<MapEntry> entries) { return Value::Mapping(std::move(entries)); }
Value reference(const char* job, const char* key) {
  return Value::Sequence({str(job), str(key)}, 0, "!reference");
}

Rule rule(std::string ifExpr, std::string when = "", Value changes = {}) {
  Rule r;
  r.If = std::move(ifExpr);
  r.When = std::move(when);
  r.Changes = std::move(changes);
  return r;
}

Job withRules(std::vector<Rule> rules, std::string when = "") {
  Job j;
  j.Rules = std::move(rules);
  j.When = std::move(when);
  return j;
}

Job withOnly(Value only, Value except = {}, std::string when = "") {
  Job j;
  j.Only = std::move(only);
  j.Except = std::move(except);
  j.When = std::move(when);
  return j;
}

Context changed(Context ctx, std::vector<std::string> files) {
  ctx.SetChangedFiles(std::move(files));
  return ctx;
}

struct JobCase {
  const char* Name;
  Job J;
  Context Ctx;
  JobState Want;
};

void runJobCases(const std::vector<JobCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(EvalJob(c.Ctx, c.J), c.Want) << c.Name;
}

const Context kMain = New("main", "", "", {});
const Context kDev = New("dev", "", "", {});
const Context kTag = New("", "v1.0", "", {});
const Context kEmpty = New("", "", "", {});

TEST(EvalJob, Rules) {
  std::vector<Rule> neverOnMain = {rule(R"($CI_COMMIT_BRANCH == "main")", "never"), rule("", "always")};
  runJobCases({
      {"empty context ignores rules", withRules({rule("$CI_COMMIT_TAG")}), kEmpty, StateActive},
      {"if on tag, branch push", withRules({rule("$CI_COMMIT_TAG")}), kMain, StateSkipped},
      {"if on tag, tag push", withRules({rule("$CI_COMMIT_TAG")}), kTag, StateActive},
      {"when manual without if", withRules({rule("", "manual")}), kMain, StateManual},
      {"first match never", withRules(neverOnMain), kMain, StateSkipped},
      {"falls through to always", withRules(neverOnMain), kDev, StateActive},
      {"job when not consulted", withRules({rule("")}, "manual"), kMain, StateActive},
      {"delayed is active", withRules({rule("", "delayed")}), kMain, StateActive},
      {"on_failure is active", withRules({rule("", "on_failure")}), kMain, StateActive},
      {"unknown when is active", withRules({rule("", "sometimes")}), kMain, StateActive},
      {"unparsable if is met", withRules({rule("$A ==", "manual")}), kMain, StateManual},
      {"no rule matches", withRules({rule(R"($CI_COMMIT_BRANCH == "dev")")}), kMain, StateSkipped},
      {"second rule matches",
       withRules({rule(R"($CI_COMMIT_BRANCH == "dev")"), rule(R"($CI_PIPELINE_SOURCE == "push")", "manual")}),
       kMain, StateManual},
      {"variables from the context", withRules({rule(R"($DEPLOY == "yes")")}), New("main", "", "", {"DEPLOY=yes"}),
       StateActive},
      {"changes, files unknown", withRules({rule("", "", list({str("src/**")}))}), kMain, StateActive},
      {"changes, no file changed", withRules({rule("", "", list({str("src/**")}))}), changed(kMain, {}),
       StateSkipped},
      {"changes match", withRules({rule("", "manual", str("src/**/*.c"))}), changed(kMain, {"README", "src/a/b.c"}),
       StateManual},
      {"changes do not match", withRules({rule("", "", str("src/**/*.c"))}), changed(kMain, {"lib/a.c"}),
       StateSkipped},
      {"changes mapping with paths", withRules({rule("", "", map({{"paths", list({str("*.md")})}}))}),
       changed(kMain, {"README.md"}), StateActive},
      {"changes mapping without paths does not restrict",
       withRules({rule("", "", map({{"compare_to", str("main")}}))}), changed(kMain, {}), StateActive},
      {"changes list without texts does not restrict", withRules({rule("", "", list({Value::Int(1)}))}),
       changed(kMain, {}), StateActive},
      {"if and changes both needed",
       withRules({rule("$CI_COMMIT_TAG", "", str("*.md")), rule("", "manual")}), changed(kMain, {"a.md"}),
       StateManual},
      {"changes as a reference is unknown", withRules({rule("", "", reference(".x", "changes"))}),
       changed(kMain, {}), StateActive},
  });
}

TEST(EvalJob, OnlyExcept) {
  Context mr = New("feature", "", "merge_request_event", {});
  runJobCases({
      {"neither: job when", withOnly({}, {}, "manual"), kMain, StateManual},
      {"neither, when never", withOnly({}, {}, "never"), kMain, StateSkipped},
      {"only main on main", withOnly(list({str("main")})), kMain, StateActive},
      {"only main on dev", withOnly(list({str("main")})), kDev, StateSkipped},
      {"only main on tag main-1", withOnly(list({str("main")})), New("", "main-1", "", {}), StateSkipped},
      {"only text main", withOnly(str("main"), {}, "manual"), kMain, StateManual},
      {"only regex", withOnly(list({str("/^release-/")})), New("release-2", "", "", {}), StateActive},
      {"only regex no match", withOnly(list({str("/^release-/")})), kMain, StateSkipped},
      {"only regex flags are not flags", withOnly(list({str("/^MAIN/i")})), kMain, StateSkipped},
      {"only tags on tag", withOnly(list({str("tags")})), kTag, StateActive},
      {"only tags on branch", withOnly(list({str("tags")})), kMain, StateSkipped},
      {"only branches on branch", withOnly(list({str("branches")})), kMain, StateActive},
      {"only branches on tag", withOnly(list({str("branches")})), kTag, StateSkipped},
      {"only merge_requests with MR source", withOnly(list({str("merge_requests")})), mr, StateActive},
      {"only merge_requests on push", withOnly(list({str("merge_requests")})), kMain, StateSkipped},
      {"keyword is never a pattern", withOnly(list({str("tags")})), New("tags", "", "", {}), StateSkipped},
      {"second ref matches", withOnly(list({str("tags"), str("main")})), kMain, StateActive},
      {"other words are patterns", withOnly(list({str("triggers")})), New("triggers", "", "", {}), StateActive},
      {"refs mapping", withOnly(map({{"refs", list({str("branches")})}})), kMain, StateActive},
      {"refs mapping on tag", withOnly(map({{"refs", list({str("branches")})}})), kTag, StateSkipped},
      {"variables-only mapping does not restrict", withOnly(map({{"variables", list({str("$X")})}})), kMain,
       StateActive},
      {"empty list does not restrict", withOnly(list({})), kMain, StateActive},
      {"only as a reference does not restrict", withOnly(reference(".x", "only")), kTag, StateActive},
      {"except main on main", withOnly({}, list({str("main")})), kMain, StateSkipped},
      {"except main on dev", withOnly({}, list({str("main")})), kDev, StateActive},
      {"except variables-only mapping never excludes", withOnly({}, map({{"variables", list({str("$X")})}})),
       kMain, StateActive},
      {"except as a reference never excludes", withOnly({}, reference("main", "main")), kMain, StateActive},
      {"only and except", withOnly(list({str("branches")}), list({str("main")})), kMain, StateSkipped},
      {"only and except, other branch", withOnly(list({str("branches")}), list({str("main")}), "manual"), kDev,
       StateManual},
      {"empty context", withOnly(list({str("tags")})), kEmpty, StateActive},
  });
}

TEST(RefListMatches, SourceKeywords) {
  struct {
    const char* Ref;
    const char* Source;
  } keywords[] = {
      {"api", "api"},
      {"web", "web"},
      {"pushes", "push"},
      {"pipelines", "pipeline"},
      {"schedules", "schedule"},
      {"merge_requests", "merge_request_event"},
  };
  for (const auto& k : keywords) {
    EXPECT_TRUE(refListMatches({k.Ref}, New("", "", k.Source, {}))) << k.Ref;
    EXPECT_FALSE(refListMatches({k.Ref}, New("", "", "trigger", {}))) << k.Ref;
  }
  // A source keyword is not tried against branch names.
  EXPECT_FALSE(refListMatches({"web"}, New("web", "", "push", {})));
}

TEST(RefPatternMatches, Table) {
  struct {
    const char* Pattern;
    const char* Value;
    bool Want;
  } cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "", false},
      {"*", "", false},  // an empty value never matches
      {"release-*", "release-1", true},
      {"release-*", "release-", true},
      {"release-**", "release-1", true},
      {"release-**", "release-", true},
      {"release-*", "release", false},
      {"*/login", "feature/x/login", true},
      {"release-?", "release-?", true},  // no ? wildcard
      {"release-?", "release-1", false},
      {"/", "/", true},
      {"/", "main", false},
      {"//", "main", true},  // the empty regular expression
      {"/^rel/", "release", true},
      {"/lea/", "release", true},
      {"/^lea/", "release", false},
      {"/^REL/i", "release", false},
      {"/^REL/i", "/^REL/i", true},
      {"/([/", "([", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refPatternMatches(c.Pattern, c.Value), c.Want) << c.Pattern << " vs " << c.Value;
}

TEST(MatchGlob, Table) {
  struct {
    const char* Pattern;
    const char* Text;
    bool Want;
  } cases[] = {
      {"*", "", true},
      {"*", "a/b", true},
      {"a*c", "abc", true},
      {"a*c", "ac", true},
      {"a*c", "abcd", false},
      {"a*c*", "abcd", true},
      {"*b*b*", "abab", true},
      {"*b*b*", "ab", false},
      {"a**", "a", true},
      {"a[b]", "a[b]", true},
      {"a[b]", "ab", false},
      {"exact", "exact", true},
      {"exact", "exac", false},
  };
  for (const auto& c : cases) EXPECT_EQ(matchGlob(c.Pattern, c.Text), c.Want) << c.Pattern << " vs " << c.Text;
  // Backtracking stays linear-ish on a long hostile input.
  EXPECT_FALSE(matchGlob(std::string(50, '*') + "b", std::string(100000, 'a')));
}

TEST(DoublestarMatch, Table) {
  struct {
    const char* Pattern;
    const char* Path;
    bool Want;
  } cases[] = {
      {"src/**/*.txt", "src/a.txt", true},
      {"src/**/*.txt", "src/x/y/z.txt", true},
      {"src/**/*.txt", "lib/a.txt", false},
      {"src/**/*.txt", "src/a.md", false},
      {"docs/**", "docs", true},
      {"docs/**", "docs/a/b", true},
      {"docs/**", "doc", false},
      {"**", "", true},
      {"**", "a/b/c", true},
      {"**/a", "a", true},
      {"**/a", "x/y/a", true},
      {"**/a", "x/y/b", false},
      {"a/**/b/**/c", "a/b/c", true},
      {"a/**/b/**/c", "a/x/b/y/z/c", true},
      {"a/**/b/**/c", "a/x/c", false},
      {"*.md", "README.md", true},
      {"*.md", "docs/a.md", false},
      {"*", "", true},
      {"src/*", "src/", true},
      {"a**b", "axxb", true},  // ** inside a segment is an ordinary star
      {"a**b", "a/b", false},
      {"./a", "a", false},  // paths are compared as written
      {"a", "./a", false},
      {"README.MD", "README.md", false},
      {"/a", "/a", true},
      {"/a", "a", false},
      {"a//b", "a//b", true},
      {"a//b", "a/b", false},
      {"file?.txt", "file1.txt", true},
      {"file?.txt", "file10.txt", false},
      {"file?.txt", "file\xC3\xA9.txt", true},  // ? is one character, not one byte
      {"[abc].c", "b.c", true},
      {"[abc].c", "d.c", false},
      {"[a-c]x", "bx", true},
      {"[^a-c]x", "bx", false},
      {"[^a-c]x", "dx", true},
      {"[\\]]", "]", true},
      {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", true},
      {"\\*", "*", true},
      {"\\*", "a", false},
      // Malformed segment patterns match nothing, not even themselves.
      {"[abc", "[abc", false},
      {"[abc", "a", false},
      {"src/[", "src/[", false},
      {"[]", "]", false},
      {"[^]", "a", false},
      {"[-a]", "-", false},
      {"[a-]", "a", false},
      {"a\\", "a\\", false},
      {"**/[x", "a/b", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(doublestarMatch(c.Pattern, c.Path), c.Want) << c.Pattern << " vs " << c.Path;
}

TEST(DoublestarMatch, ManyDoubleStarsStayFast) {
  std::string pattern;
  for (int i = 0; i < 30; ++i) pattern += "**/";
  pattern += "x";
  std::string path;
  for (int i = 0; i < 200; ++i) path += "d/";
  path += "y";
  EXPECT_FALSE(doublestarMatch(pattern, path));
  EXPECT_TRUE(doublestarMatch(pattern, path.substr(0, path.size() - 1) + "x"));
}

TEST(ExtractLists, Shapes) {
  using Want = std::optional<std::vector<std::string>>;
  EXPECT_EQ(extractRefList(str("main")), Want({"main"}));
  EXPECT_EQ(extractRefList(list({str("a"), Value::Int(1), str("b")})), Want({"a", "b"}));
  EXPECT_EQ(extractRefList(list({Value::Int(1)})), std::nullopt);
  EXPECT_EQ(extractRefList(map({{"refs", str("tags")}, {"variables", list({})}})), Want({"tags"}));
  EXPECT_EQ(extractRefList(map({{"refs", map({{"refs", str("x")}})}})), Want({"x"}));
  EXPECT_EQ(extractRefList(map({{"changes", list({str("a")})}})), std::nullopt);
  EXPECT_EQ(extractRefList(Value::Bool(true)), std::nullopt);
  EXPECT_EQ(extractRefList(reference(".a", "only")), std::nullopt);

  EXPECT_EQ(extractChangesPaths(str("*.md")), Want({"*.md"}));
  EXPECT_EQ(extractChangesPaths(list({str("a"), list({}), str("b")})), Want({"a", "b"}));
  EXPECT_EQ(extractChangesPaths(map({{"paths", list({str("a")})}, {"compare_to", str("x")}})), Want({"a"}));
  EXPECT_EQ(extractChangesPaths(map({{"compare_to", str("x")}})), std::nullopt);
  EXPECT_EQ(extractChangesPaths(Value::Null()), std::nullopt);
  EXPECT_EQ(extractChangesPaths(reference(".a", "changes")), std::nullopt);
}

TEST(WhenToState, Table) {
  EXPECT_EQ(whenToState("never"), StateSkipped);
  EXPECT_EQ(whenToState("manual"), StateManual);
  EXPECT_EQ(whenToState(""), StateActive);
  EXPECT_EQ(whenToState("always"), StateActive);
  EXPECT_EQ(whenToState("Never"), StateActive);
  EXPECT_EQ(StateActive, 0);
  EXPECT_EQ(StateManual, 1);
  EXPECT_EQ(StateSkipped, 2);
}

model::Pipeline withWorkflow(std::vector<Rule> rules) {
  model::Pipeline p;
  p.Workflow = model::Workflow{std::move(rules)};
  return p;
}

TEST(EvalWorkflow, Verdicts) {
  Rule withVars = rule(R"($CI_COMMIT_BRANCH == "main")");
  withVars.Variables = {
      {"ENV", str("prod")},
      {"DESCRIBED", map({{"value", Value::Int(42)}, {"description", str("d")}})},
      {"LIST", list({str("x")})},
  };
  struct {
    const char* Name;
    model::Pipeline P;
    Context Ctx;
    bool Runs;
    std::optional<StringVars> Vars;
  } cases[] = {
      {"empty context", withWorkflow({rule("", "never")}), kEmpty, true, std::nullopt},
      {"no workflow", model::Pipeline{}, kMain, true, std::nullopt},
      {"no rules", withWorkflow({}), kMain, true, std::nullopt},
      {"first match never", withWorkflow({rule("$CI_COMMIT_BRANCH", "never"), rule("")}), kMain, false,
       std::nullopt},
      {"no rule matches", withWorkflow({rule("$CI_COMMIT_TAG")}), kMain, false, std::nullopt},
      {"always", withWorkflow({rule("$CI_COMMIT_TAG"), rule("", "always")}), kMain, true, std::nullopt},
      {"other when runs", withWorkflow({rule("", "manual")}), kMain, true, std::nullopt},
      {"unparsable if is not met", withWorkflow({rule("$A ==")}), kMain, false, std::nullopt},
      {"unparsable then fallback", withWorkflow({rule("$A ==", "never"), rule("")}), kMain, true, std::nullopt},
      {"variables of the matching rule", withWorkflow({rule("$CI_COMMIT_TAG"), withVars}), kMain, true,
       StringVars{{"ENV", "prod"}, {"DESCRIBED", "42"}}},
      {"changes, nothing changed", withWorkflow({rule("", "", str("*.md"))}), changed(kMain, {}), false,
       std::nullopt},
      {"changes match", withWorkflow({rule("", "", str("*.md"))}), changed(kMain, {"a.md"}), true, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = EvalWorkflow(c.P, c.Ctx);
    EXPECT_EQ(got.Runs, c.Runs) << c.Name;
    EXPECT_EQ(got.Variables, c.Vars) << c.Name;
  }
}

TEST(RuleIfMatches, LenientAndStrict) {
  auto none = [](const std::string&) { return std::string(); };
  EXPECT_TRUE(ruleIfMatches(rule(""), none));
  EXPECT_TRUE(ruleIfMatchesStrict(rule(""), none));
  EXPECT_TRUE(ruleIfMatches(rule("(("), none));
  EXPECT_FALSE(ruleIfMatchesStrict(rule("(("), none));
  EXPECT_FALSE(ruleIfMatches(rule("$X"), none));
  EXPECT_FALSE(ruleIfMatchesStrict(rule("$X"), none));
}

}  // namespace
