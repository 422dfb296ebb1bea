/*
 * Checks that ResolveReferences replaces !reference tags with the values they name, both in a
 * pipeline's raw job bodies and in the records decoded from them. A pipeline is parsed, has its
 * includes or extends resolved first where the test needs that, and is then passed to
 * ResolveReferences. The second argument matters throughout: true means that the includes have
 * been read, so a missing target is an error, and false leaves such a tag in place. The fixture
 * tests compare with a stored merged.yml, and the others cover limits, messages and the work
 * shared with extends.
 */
#include "resolver/references.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fetcher/gitlab.h"
#include "model/parser.h"
#include "model/yaml.h"
#include "resolver/extends.h"
#include "resolver/includes.h"
#include "support/paths.h"

namespace {

// Writes a value on one line, calling itself for nested values, for comparisons and failure
// messages. Tags are shown on lists only, which is how an unresolved `!reference [.a, script]` can
// be recognised. Other scalars appear as their bare text, so use model::Equal where quoting or
// type matters.
std::string show(const model::Value& v) {
  switch (v.kind()) {
    case model::Kind::Null: return "~";
    case model::Kind::Sequence: {
      std::string s = v.Tag().empty() ? "[" : v.Tag() + " [";
      for (size_t i = 0; i < v.Items().size(); ++i) s += (i ? ", " : "") + show(v.Items()[i]);
      return s + "]";
    }
    case model::Kind::Mapping: {
      std::string s = "{";
      for (size_t i = 0; i < v.Entries().size(); ++i) {
        s += (i ? ", " : "") + v.Entries()[i].Key + ": " + show(v.Entries()[i].Val);
      }
      return s + "}";
    }
    default: return v.Text();
  }
}

// A parse error is recorded as a failure but doesn't stop the test: the caller goes on with an
// empty pipeline, so later failures may only follow from this one.
model::Pipeline parse(const std::string& text) {
  auto p = model::ParseBytes(text);
  EXPECT_TRUE(p) << (p ? "" : p.error().Message);
  return p ? std::move(*p) : model::Pipeline{};
}

// Each directory holds a pipeline and, in merged.yml, the jobs (and stages)
// that GitLab assembles from it once its references are resolved.
class ReferenceFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(ReferenceFixture, ResolvesToWhatGitLabAssembles) {
  const std::string dir = testsupport::TestdataPath("references/" + GetParam());
  auto parsed = model::Parse(dir + "/.gitlab-ci.yml");
  ASSERT_TRUE(parsed) << parsed.error().Message;
  model::Pipeline p = std::move(*parsed);
  fetcher::GitLabConfig offline;
  offline.Offline = true;
  // Offline, so the fixtures can include only what lies in their own directory. Having no warnings
  // is what justifies the true in the next call.
  ASSERT_TRUE(resolver::ResolveIncludes(p, dir, offline).empty());
  auto st = resolver::ResolveReferences(p, true);
  ASSERT_TRUE(st) << st.error().Message;

  auto want = model::ParseYAML(testsupport::ReadFile(dir + "/merged.yml"));
  ASSERT_TRUE(want) << want.error().Message;
  // Only the keys of merged.yml are checked; a job that exists just in the resolved pipeline goes
  // unnoticed.
  for (const auto& e : want->Entries()) {
    // Stages are kept as a list of names on the pipeline and not among the raw jobs, so they would
    // fail the lookup below.
    if (e.Key == "stages") {
      std::vector<std::string> stages;
      for (const auto& s : e.Val.Items()) stages.push_back(s.Text());
      EXPECT_EQ(p.Stages, stages);
      continue;
    }
    ASSERT_TRUE(p.RawJobs.contains(e.Key)) << e.Key;
    EXPECT_TRUE(model::Equal(p.RawJobs.at(e.Key), e.Val))
        << e.Key << "\n got: " << show(p.RawJobs.at(e.Key)) << "\nwant: " << show(e.Val);

    // The record later stages read is the one the assembled body decodes to.
    auto job = model::DecodeJob(e.Val);
    // The expected body is decoded in the same way as a real job, which gives a record to compare
    // with the one ResolveReferences rebuilt. Without this, a correct raw body could hide a stale
    // record.
    ASSERT_TRUE(job) << job.error().Message;
    const model::Job& got = p.Jobs.at(e.Key);
    EXPECT_TRUE(model::Equal(got.Script, job->Script)) << e.Key << ": " << show(got.Script);
    EXPECT_TRUE(model::Equal(got.Image, job->Image)) << e.Key;
    EXPECT_EQ(got.Variables.size(), job->Variables.size()) << e.Key;
    for (const auto& [name, value] : job->Variables) {
      ASSERT_TRUE(got.Variables.contains(name)) << e.Key << " lacks " << name;
      EXPECT_TRUE(model::Equal(got.Variables.at(name), value)) << e.Key << " " << name;
    }
    // The flag marks variables that are still an unresolved reference, so it has to be cleared
    // once they are known.
    EXPECT_FALSE(got.VariablesReferenced) << e.Key;
    // The sizes must match before the loop, which uses one index for both lists.
    ASSERT_EQ(got.Rules.size(), job->Rules.size()) << e.Key;
    for (size_t i = 0; i < got.Rules.size(); ++i) {
      EXPECT_EQ(got.Rules[i].If, job->Rules[i].If) << e.Key << " rule " << i;
      EXPECT_EQ(got.Rules[i].When, job->Rules[i].When) << e.Key << " rule " << i;
    }
    ASSERT_EQ(got.Needs.size(), job->Needs.size()) << e.Key;
    // Lines can't be compared with merged.yml, which is laid out differently, so this checks only
    // that the rebuilt record still has a position.
    EXPECT_GT(got.Line, 0) << e.Key;
  }
}

// Each name is a directory under references/; a new fixture does not run until it is listed here.
INSTANTIATE_TEST_SUITE_P(Fixtures, ReferenceFixture,
                         ::testing::Values("nested_path", "nested_references", "flatten", "included"));

// Chains of references, each naming the script of the one before: link 1
// holds the text, every later link a reference to the previous one.
std::string chain(int links) {
  std::string text = ".l1:\n  script: [echo one]\n";
  for (int i = 2; i <= links; ++i) {
    text += ".l" + std::to_string(i) + ":\n  script:\n    - !reference [.l" + std::to_string(i - 1) + ", script]\n";
  }
  return text + "job:\n  script:\n    - !reference [.l" + std::to_string(links) + ", script]\n";
}

TEST(ResolveReferences, FollowsTenLevelsAndNoMore) {
  // The job's own reference is the first level: nine links below it is ten.
  model::Pipeline ok = parse(chain(10));
  auto st = resolver::ResolveReferences(ok, true);
  ASSERT_TRUE(st) << st.error().Message;
  // Every link wraps its reference in a list, yet the result is one flat list: the lists are
  // merged and not nested ten deep.
  EXPECT_EQ(show(ok.Jobs.at("job").Script), "[echo one]");

  model::Pipeline deep = parse(chain(11));
  st = resolver::ResolveReferences(deep, true);
  ASSERT_FALSE(st);
  // The error names the tag in the job, where the chain starts, and not the link at which the
  // limit was reached.
  EXPECT_EQ(st.error().Message,
            "line 35: !reference [\".l11\", \"script\"] nests references more than 10 levels deep");
}

TEST(ResolveReferences, HostileChainsEndInAnError) {
  // A chain far longer than the limit is refused without running deep.
  model::Pipeline longChain = parse(chain(20000));
  auto st = resolver::ResolveReferences(longChain, true);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Message.find("nests references more than 10 levels deep"), std::string::npos);

  // Ten references to the level below on each of nine levels: 10^10 lines.
  std::string laughs = ".s0:\n  s: [x, x, x, x, x, x, x, x, x, x]\n";
  // Each level has ten times the items of the one below: 10 in .s0, 100 in .s1, up to 10^10 in
  // .s9. From the job down to .s0 there are exactly ten references, so the depth limit lets this
  // through and only the limit on size can stop it.
  for (int i = 1; i <= 9; ++i) {
    laughs += ".s" + std::to_string(i) + ":\n  s:\n";
    for (int k = 0; k < 10; ++k) laughs += "    - !reference [.s" + std::to_string(i - 1) + ", s]\n";
  }
  model::Pipeline wide = parse(laughs + "job:\n  script: !reference [.s9, s]\n");
  st = resolver::ResolveReferences(wide, true);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Message.find("!reference tags expand to more than"), std::string::npos) << st.error().Message;
}

TEST(ResolveReferences, RefusesWhatGitLabRefuses) {
  // err is a fragment looked up in the message, so a row can leave out the parts it doesn't want
  // to fix, as the cycle row does with the line and path.
  struct Case {
    const char* name;
    const char* yaml;
    const char* err;
  };
  // A null target counts as missing, and a list can't be entered by index, not even with \"0\".
  // The number in `[.a, 1]` makes the tag itself invalid: no .a exists in that row, yet the
  // message is not `could not be found`.
  const Case cases[] = {
      {"missing job", "job:\n  script:\n    - !reference [.nope, script]\n",
       "line 3: !reference [\".nope\", \"script\"] could not be found"},
      {"missing key", ".a:\n  script: [x]\njob:\n  script: !reference [.a, before_script]\n",
       "line 4: !reference [\".a\", \"before_script\"] could not be found"},
      {"missing deep key", ".a:\n  variables: {A: 1}\njob:\n  variables:\n    B: !reference [.a, variables, B]\n",
       "line 5: !reference [\".a\", \"variables\", \"B\"] could not be found"},
      {"path through a list", ".a:\n  script: [x]\njob:\n  script: !reference [.a, script, \"0\"]\n",
       "line 4: !reference [\".a\", \"script\", \"0\"] could not be found"},
      {"null value", ".a:\n  script:\njob:\n  script: !reference [.a, script]\n",
       "line 4: !reference [\".a\", \"script\"] could not be found"},
      {"cycle", ".a:\n  script: !reference [.b, script]\n.b:\n  script:\n    - !reference [.a, script]\n"
                "job:\n  script: !reference [.a, script]\n",
       "is part of a circular chain"},
      {"self", ".a:\n  script: [!reference [.a, script]]\n", "line 2: !reference [\".a\", \"script\"] is part of a circular chain"},
      {"scalar tag", "job:\n  script: !reference .a\n", "line 2: !reference \".a\" is not valid"},
      {"empty tag", "job:\n  script: !reference []\n", "line 2: !reference [] is not valid"},
      {"number in path", "job:\n  script: !reference [.a, 1]\n", "line 2: !reference [\".a\", 1] is not valid"},
  };
  for (const auto& c : cases) {
    model::Pipeline p = parse(c.yaml);
    // Held as a value and not as a reference, which would compare the body with itself after the
    // call.
    const model::Value before = p.RawJobs.begin()->second;
    auto st = resolver::ResolveReferences(p, true);
    ASSERT_FALSE(st) << c.name;
    EXPECT_NE(st.error().Message.find(c.err), std::string::npos) << c.name << ": " << st.error().Message;
    // Nothing changes on failure.
    EXPECT_TRUE(model::Equal(p.RawJobs.begin()->second, before)) << c.name;
  }
}

TEST(ResolveReferences, MessagesNameTheFileOfTheTag) {
  model::Pipeline p = parse("job:\n  script:\n    - echo\n    - !reference [.nope, script]\n");
  p.SourceFile = "ci/root.yml";
  p.SetJobOrigin("ci/root.yml");
  auto st = resolver::ResolveReferences(p, true);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message, "ci/root.yml:4: !reference [\".nope\", \"script\"] could not be found");
}

TEST(ResolveReferences, LeavesWhatAnUnreadIncludeMayHold) {
  model::Pipeline p = parse(
      ".here:\n  script: [echo here]\n"
      "job:\n  variables: !reference [.elsewhere, variables]\n"
      "  script:\n    - !reference [.here, script]\n    - !reference [.elsewhere, script]\n"
      "  rules:\n    - if: $X == \"1\"\n");
  auto st = resolver::ResolveReferences(p, false);
  ASSERT_TRUE(st) << st.error().Message;
  const model::Job& job = p.Jobs.at("job");
  // The whole mapping is still a reference, so its names are unknown; the flag tells this apart
  // from a job that has no variables.
  EXPECT_TRUE(job.VariablesReferenced);
  // The known reference is replaced by its items and the unknown one keeps its place, so the order
  // of the script is preserved.
  EXPECT_EQ(show(job.Script), "[echo here, !reference [.elsewhere, script]]");

  // With every include read, the same pipeline is refused.
  model::Pipeline q = parse(
      "job:\n  variables: !reference [.elsewhere, variables]\n  script: [x]\n");
  EXPECT_FALSE(resolver::ResolveReferences(q, true));
}

TEST(ResolveReferences, PipelineKeysAndExtendsSeeResolvedValues) {
  model::Pipeline p = parse(
      "variables:\n  A: !reference [.vals, variables, A]\n  B: plain\n"
      "workflow:\n  rules: !reference [.vals, rules]\n"
      "default:\n  before_script: !reference [.vals, script]\n"
      ".vals:\n  variables: {A: from-vals}\n  rules:\n    - if: $A == \"x\"\n  script: [setup]\n"
      ".base:\n  script: !reference [.vals, script]\n  stage: build\n"
      "job:\n  extends: .base\n"
      // GitLab resolves references after extends:, so a job's inherited
      // keys can be named (as its own Dependency-Scanning template does).
      "other:\n  stage: !reference [job, stage]\n  script: [x]\n");
  std::vector<resolver::ExtendWarning> warnings;
  std::map<std::string, model::Value> merged;
  // Extends must be resolved first. It fills merged with the flattened bodies, and
  // ResolveReferences looks names up there: `other` asks for the stage of job, which job has only
  // through .base.
  ASSERT_TRUE(resolver::Resolve(p, warnings, &merged));
  auto st = resolver::ResolveReferences(p, true, &merged);
  ASSERT_TRUE(st) << st.error().Message;
  EXPECT_EQ(show(p.Variables.at("A")), "from-vals");
  EXPECT_EQ(show(p.Variables.at("B")), "plain");
  ASSERT_TRUE(p.Workflow);
  ASSERT_EQ(p.Workflow->Rules.size(), 1u);
  EXPECT_EQ(p.Workflow->Rules[0].If, "$A == \"x\"");
  ASSERT_TRUE(p.Default);
  EXPECT_EQ(show(p.Default->BeforeScript), "[setup]");
  // job inherits the tag itself from .base, so this value has passed through extends and then
  // through reference resolution.
  EXPECT_EQ(show(p.Jobs.at("job").Script), "[setup]");
  EXPECT_EQ(p.Jobs.at("other").Stage, "build");
}

TEST(ResolveReferences, ExtendsKeepsNoBodiesWhenNothingCouldReadThem) {
  // Merged bodies are the bulk of a large pipeline's memory; without a
  // !reference anywhere, nothing reads them once the records are rebuilt.
  model::Pipeline p = parse(
      ".base:\n  script: [setup]\n  stage: build\n"
      "mid:\n  extends: .base\n  tags: [a]\n"
      "job:\n  extends: mid\n");
  std::vector<resolver::ExtendWarning> warnings;
  std::map<std::string, model::Value> merged;
  ASSERT_TRUE(resolver::Resolve(p, warnings, &merged));
  EXPECT_TRUE(merged.empty());
  // A chain still passes its flattened form on.
  EXPECT_EQ(show(p.Jobs.at("job").Script), "[setup]");
  EXPECT_EQ(p.Jobs.at("job").Stage, "build");
  // tags comes from mid, while script and stage come from .base two steps up, so both levels
  // reached the record although merged stayed empty.
  EXPECT_EQ(p.Jobs.at("job").Tags, std::vector<std::string>{"a"});
}

}  // namespace
