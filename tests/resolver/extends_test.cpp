/*
 * Checks how extends is flattened: YAML text is parsed into a pipeline, resolver::Resolve rewrites
 * its job records in place, and the records, warnings and error are compared with expected text.
 * The show overloads turn values, jobs and warnings into one-line strings, so a mismatch prints
 * something readable. Table-driven suites cover small inputs, and separate tests cover repeated
 * runs, chain depth, the key budget and thread counts. The topoSort and deepMerge suites call
 * those two steps directly, without a pipeline around them.
 */
#include "resolver/extends.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "model/parser.h"
#include "model/yaml.h"
#include "support/yaml_encode.h"

namespace {

using resolver::ExtendWarning;

// A compact text form of a value for comparisons and failure messages;
// typed also names each scalar's type, so "1" and 1 differ.
std::string show(const model::Value& v, bool typed = false) {
  switch (v.kind()) {
    case model::Kind::Null: return "~";
    case model::Kind::Sequence: {
      // A tagged list prints its tag before the bracket, so a !reference list never compares equal
      // to a plain list with the same items.
      std::string s = v.Tag().empty() ? "[" : v.Tag() + " [";
      for (size_t i = 0; i < v.Items().size(); ++i) s += (i ? ", " : "") + show(v.Items()[i], typed);
      return s + "]";
    }
    case model::Kind::Mapping: {
      std::string s = "{";
      for (size_t i = 0; i < v.Entries().size(); ++i) {
        const auto& e = v.Entries()[i];
        s += (i ? ", " : "") + e.Key + ": " + show(e.Val, typed);
      }
      return s + "}";
    }
    // Untyped output drops the quotes, which is why a variable written as "3" is expected as 3 in
    // the tables below.
    default: return typed ? v.TypeName() + "(" + v.Text() + ")" : v.Text();
  }
}

std::string show(const model::VarMap& vars, bool typed = false) {
  std::string s = "{";
  // The text starts as a lone brace, so a length above one means an entry has already been written
  // and a comma is due.
  for (const auto& [k, v] : vars) s += (s.size() > 1 ? ", " : "") + k + ": " + show(v, typed);
  return s + "}";
}

// The fields the later stages read most, in one line.
std::string show(const model::Job& j, bool typed = false) {
  std::string s = j.Name + " " + j.File + ":" + std::to_string(j.Line) + " stage=" + j.Stage +
                  " script=" + show(j.Script, typed) + " vars=" + show(j.Variables, typed) +
                  " image=" + show(j.Image, typed) + " when=" + j.When + " extends=" + show(j.Extends, typed) +
                  " tags=[";
  // The comma after each tag keeps an empty list, [], apart from a list holding one empty tag,
  // [,].
  for (const auto& t : j.Tags) s += t + ",";
  // Only the number of rules is shown, so a test that cares about their content has to compare the
  // fields itself.
  return s + "] rules=" + std::to_string(j.Rules.size());
}

// Warnings are joined in the order they were reported, so comparing two of these strings checks
// order as well as content. No warnings give an empty string.
std::string show(const std::vector<ExtendWarning>& ws) {
  std::string s;
  for (const auto& w : ws) s += "(" + w.Job + " <- " + w.Base + ")";
  return s;
}

model::Pipeline parse(const std::string& yaml) {
  auto p = model::ParseBytes(yaml);
  // ASSERT macros need a function returning void, so a parse failure is recorded with EXPECT and
  // the caller carries on with an empty pipeline.
  EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().Message) << "\n" << yaml;
  return p ? std::move(*p) : model::Pipeline{};
}

model::Value yaml(const std::string& text) {
  auto v = model::ParseYAML(text);
  EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().Message) << "\n" << text;
  return v ? *v : model::Value{};
}

// What one job looks like after flattening.
struct MergeCase {
  // Becomes the last part of the test's name, so it must be unique within its table and hold only
  // letters, digits and underscores.
  const char* name;
  const char* yaml;
  const char* job;
  const char* stage;
  // Expected in show's untyped form: ~ stands for a job with no script at all.
  const char* script;
  const char* vars;
};

// GoogleTest finds this by the parameter's type, so it has to stay in the same namespace. Without
// it, a failing case would be listed as raw bytes.
void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class MergeTest : public testing::TestWithParam<MergeCase> {};

TEST_P(MergeTest, FlattensJob) {
  const auto& c = GetParam();
  auto p = parse(c.yaml);
  std::vector<ExtendWarning> warnings;
  auto st = resolver::Resolve(p, warnings);
  ASSERT_TRUE(st.has_value()) << st.error().Message;
  // Checked before at(), so a wrong name in the table ends the case with a clear failure.
  ASSERT_TRUE(p.Jobs.contains(c.job));
  const auto& j = p.Jobs.at(c.job);
  EXPECT_EQ(j.Stage, c.stage);
  EXPECT_EQ(show(j.Script), c.script);
  EXPECT_EQ(show(j.Variables), c.vars);
}

INSTANTIATE_TEST_SUITE_P(
    Extends, MergeTest,
    testing::Values(
        MergeCase{"LaterBaseOverridesEarlier",
                  ".a:\n  stage: build\n.b:\n  stage: test\njob:\n  extends: [.a, .b]\n  script: [x]\n", "job",
                  "test", "[x]", "{}"},
        MergeCase{"OwnKeyOverridesBases",
                  ".a:\n  stage: build\n.b:\n  stage: test\njob:\n  extends: [.a, .b]\n  stage: deploy\n", "job",
                  "deploy", "~", "{}"},
        MergeCase{"VariablesMergeListsReplace",
                  ".base:\n  variables: {A: \"1\", B: \"2\"}\n  script: [a, b]\n"
                  "job:\n  extends: .base\n  variables: {B: \"3\"}\n  script: [c]\n",
                  "job", "", "[c]", "{A: 1, B: 3}"},
        MergeCase{"ChainBaseSortsFirst",
                  "c:\n  extends: b\nb:\n  extends: a\n  script: [b]\na:\n  stage: build\n  variables: {FROM_A: y}\n",
                  "c", "build", "[b]", "{FROM_A: y}"},
        MergeCase{"ChainTopSortsFirst",
                  "a:\n  extends: b\nb:\n  extends: c\n  script: [b]\nc:\n  stage: build\n  variables: {FROM_C: y}\n",
                  "a", "build", "[b]", "{FROM_C: y}"},
        MergeCase{"ChainMiddleOverrides",
                  ".root:\n  variables: {V: root, W: root}\n.mid:\n  extends: .root\n  variables: {V: mid}\n"
                  "job:\n  extends: .mid\n",
                  "job", "", "~", "{V: mid, W: root}"},
        MergeCase{"UnknownBaseLeavesJobAsWritten",
                  ".known:\n  stage: build\n  variables: {K: \"1\"}\njob:\n  extends: [.known, .missing]\n  script: [j]\n",
                  "job", "", "[j]", "{}"},
        MergeCase{"UnknownTwoLevelsDownMergesBaseAsWritten",
                  ".known:\n  stage: never\nd:\n  extends: e\n  variables: {D: d}\n"
                  "e:\n  extends: [.known, .nope]\n  script: [e]\n",
                  "d", "", "[e]", "{D: d}"},
        MergeCase{"EmptyListMergesNothing", ".a:\n  stage: build\njob:\n  extends: []\n  script: [j]\n", "job", "",
                  "[j]", "{}"}),
    [](const auto& info) { return std::string(info.param.name); });

// Warnings and errors of one Resolve call.
struct OutcomeCase {
  const char* name;
  const char* yaml;
  // Listed in the order Resolve must report them.
  std::vector<ExtendWarning> warnings;
  const char* error;  // empty: success
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class OutcomeTest : public testing::TestWithParam<OutcomeCase> {};

TEST_P(OutcomeTest, WarnsAndFails) {
  const auto& c = GetParam();
  auto p = parse(c.yaml);
  std::vector<ExtendWarning> warnings;
  auto st = resolver::Resolve(p, warnings);
  // Compared before looking at the outcome, because warnings collected ahead of an error must
  // still reach the caller, as in WarningsBeforeErrorKept.
  EXPECT_EQ(show(warnings), show(c.warnings));
  if (std::string(c.error).empty()) {
    EXPECT_TRUE(st.has_value()) << st.error().Message;
  } else {
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Message, c.error);
  }
}

// Jobs warn in name order, a before b even when b is written first, while the unknown bases of one
// job follow its list. Only the job that names an unknown base warns: in d, e, .nope that is e. A
// cycle is reported by a job on it, so a leading into c, d, c yields c. An unknown base drops all
// of a's links, so b extending a closes no cycle there. The type names inside the messages use
// Go's spelling.
INSTANTIATE_TEST_SUITE_P(
    Extends, OutcomeTest,
    testing::Values(
        OutcomeCase{"NoExtends", "a:\n  script: [x]\n.b:\n  stage: test\n", {}, ""},
        OutcomeCase{"EmptyList", ".a:\n  stage: x\njob:\n  extends: []\n", {}, ""},
        OutcomeCase{"EmptyText", "job:\n  extends: \"\"\n", {{"job", ""}}, ""},
        OutcomeCase{"UnknownAfterKnown", ".known:\n  stage: x\njob:\n  extends: [.known, .missing]\n",
                    {{"job", ".missing"}}, ""},
        OutcomeCase{"EveryUnknownBaseWarnsInListOrder", ".k:\n  stage: x\njob:\n  extends: [.y, .k, .x]\n",
                    {{"job", ".y"}, {"job", ".x"}}, ""},
        OutcomeCase{"JobsWarnInNameOrder", "b:\n  extends: .q\na:\n  extends: .p\n", {{"a", ".p"}, {"b", ".q"}}, ""},
        OutcomeCase{"UnknownTwoLevelsDownWarnsOnce", "d:\n  extends: e\ne:\n  extends: .nope\n", {{"e", ".nope"}}, ""},
        OutcomeCase{"Integer", "job:\n  extends: 5\n", {}, "job \"job\": invalid extends: unexpected type int"},
        OutcomeCase{"Mapping", "job:\n  extends: {a: b}\n", {},
                    "job \"job\": invalid extends: unexpected type map[string]interface {}"},
        OutcomeCase{"IntegerItem", ".a:\n  stage: x\njob:\n  extends: [.a, 3]\n", {},
                    "job \"job\": invalid extends: expected string item, got int"},
        OutcomeCase{"NullItem", "job:\n  extends: [~]\n", {},
                    "job \"job\": invalid extends: expected string item, got <nil>"},
        OutcomeCase{"ListItem", "job:\n  extends: [[.a]]\n", {},
                    "job \"job\": invalid extends: expected string item, got []interface {}"},
        OutcomeCase{"WarningsBeforeErrorKept", "a:\n  extends: .missing\nb:\n  extends: true\n",
                    {{"a", ".missing"}}, "job \"b\": invalid extends: unexpected type bool"},
        OutcomeCase{"TwoJobCycle", "a:\n  extends: b\nb:\n  extends: a\n", {},
                    "cycle in extends involving job \"a\""},
        OutcomeCase{"SelfCycle", "a:\n  extends: a\n", {}, "cycle in extends involving job \"a\""},
        OutcomeCase{"CycleEnteredFromOutside", "a:\n  extends: c\nc:\n  extends: d\nd:\n  extends: c\n", {},
                    "cycle in extends involving job \"c\""},
        OutcomeCase{"CycleThroughUnknownIsNoCycle", "a:\n  extends: [b, .gone]\nb:\n  extends: a\n",
                    {{"a", ".gone"}}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Job a could be merged without trouble and sorts ahead of the cycle x, y. It must still keep its
// unmerged record, so a cycle anywhere has to be found before the first record is replaced.
TEST(Resolve, CycleRebuildsNoJob) {
  auto p = parse(".base:\n  stage: build\na:\n  extends: .base\nx:\n  extends: y\ny:\n  extends: x\n");
  std::vector<ExtendWarning> warnings;
  auto st = resolver::Resolve(p, warnings);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message, "cycle in extends involving job \"x\"");
  EXPECT_EQ(p.Jobs.at("a").Stage, "");
}

// A key present with a null value counts as written and hides the base's value; a bare "tags:" is
// such a null too. The job does not mention variables, so those are still inherited.
TEST(Resolve, NullOverridesInheritedValue) {
  auto p = parse(".base:\n  image: ruby:3\n  when: manual\n  tags: [docker]\n  variables: {A: \"1\"}\n"
                 "job:\n  extends: .base\n  image: null\n  when: ~\n  tags:\n");
  std::vector<ExtendWarning> warnings;
  ASSERT_TRUE(resolver::Resolve(p, warnings).has_value());
  const auto& j = p.Jobs.at("job");
  // Image is kept as a value and can stay null, whereas When is text and Tags is a list, so a null
  // there comes out empty.
  EXPECT_TRUE(j.Image.IsNull()) << show(j.Image);
  EXPECT_EQ(j.When, "");
  EXPECT_TRUE(j.Tags.empty());
  EXPECT_EQ(show(j.Variables), "{A: 1}");
}

TEST(Resolve, KeepsOwnNameFileAndLine) {
  auto p = parse(".base:\n  stage: build\n  script: [b]\n\n\njob:\n  extends: .base\n");
  p.SetJobOrigin("root.yml");
  // Gives the base a file different from the job's, so a rebuilt record that took over its base's
  // origin would show up below.
  p.Jobs.at(".base").File = "templates/base.yml";
  std::vector<ExtendWarning> warnings;
  ASSERT_TRUE(resolver::Resolve(p, warnings).has_value());
  const auto& j = p.Jobs.at("job");
  EXPECT_EQ(j.Name, "job");
  EXPECT_EQ(j.File, "root.yml");
  EXPECT_EQ(j.Line, 6);
  EXPECT_EQ(j.Stage, "build");
  EXPECT_EQ(show(j.Extends), ".base");  // the job's own extends: stays
}

// Resolving twice works because merging reads the raw bodies and leaves them untouched, and
// because each record keeps its extends. The second run therefore starts from the same input and
// repeats the same warning for other.
TEST(Resolve, SecondRunGivesSameRecords) {
  const char* text =
      ".root:\n  variables: {V: root, W: root}\n  rules:\n    - if: $X\n  tags: [a]\n"
      ".mid:\n  extends: .root\n  variables: {V: mid}\n  script: [m]\n"
      "job:\n  extends: [.mid]\n  stage: test\n"
      "other:\n  extends: .missing\n  script: [o]\n";
  auto p = parse(text);
  p.SetJobOrigin("ci.yml");
  std::vector<std::string> rawBefore;
  // Typed output also catches a raw scalar that keeps its text but changes its type.
  for (const auto& [name, body] : p.RawJobs) rawBefore.push_back(name + "=" + show(body, true));

  std::vector<ExtendWarning> first;
  ASSERT_TRUE(resolver::Resolve(p, first).has_value());
  std::vector<std::string> once;
  for (const auto& [name, job] : p.Jobs) once.push_back(show(job, true));
  // The rule sits in .root and reaches job through .mid. Checking it here makes sure the two runs
  // are not merely equal because neither merged anything.
  EXPECT_EQ(p.Jobs.at("job").Rules.size(), 1u);

  std::vector<ExtendWarning> second;
  ASSERT_TRUE(resolver::Resolve(p, second).has_value());
  std::vector<std::string> twice;
  for (const auto& [name, job] : p.Jobs) twice.push_back(show(job, true));
  std::vector<std::string> rawAfter;
  for (const auto& [name, body] : p.RawJobs) rawAfter.push_back(name + "=" + show(body, true));

  EXPECT_EQ(once, twice);
  EXPECT_EQ(rawBefore, rawAfter);
  EXPECT_EQ(show(first), show(second));
}

TEST(Resolve, RecordMatchesEncodedRoundTrip) {
  // The rebuilt record is decoded from the merged value directly; it must be
  // the record that writing the merged body out and reading it back gives.
  const char* text =
      ".base:\n  variables: {N: \"1\", F: \"1.50\", B: \"true\", M: {value: x, description: d}}\n"
      "  script: [!reference [.setup, script], make]\n  retry: {max: 2, when: [script_failure]}\n"
      "  timeout: 3600\n  needs: [{job: a, artifacts: false}]\n  rules:\n    - if: '$A == \"1\"'\n      when: never\n"
      "  custom_key: {read: [by, no, field]}\n"
      ".setup:\n  script: [echo]\n"
      "job:\n  extends: .base\n  variables: {M: {value: y}}\n  allow_failure: {exit_codes: [1, 2]}\n";
  auto p = parse(text);
  // One deepMerge is the complete flattening here, since .base extends nothing. M shows the nested
  // merge: value becomes y, while description d stays from the base.
  auto merged = resolver::deepMerge(p.RawJobs.at(".base"), p.RawJobs.at("job"));
  auto reread = model::ParseYAML(testsupport::EncodeYAML(merged));
  ASSERT_TRUE(reread.has_value()) << reread.error().Message;
  auto want = model::DecodeJob(*reread);
  ASSERT_TRUE(want.has_value()) << want.error().Message;
  // The encoded body holds neither the job's name nor its position in the pipeline text, so both
  // are filled in before the records are compared.
  want->Name = "job";
  want->Line = p.Jobs.at("job").Line;

  std::vector<ExtendWarning> warnings;
  ASSERT_TRUE(resolver::Resolve(p, warnings).has_value());
  const auto& got = p.Jobs.at("job");
  EXPECT_EQ(show(got, true), show(*want, true));
  // Retry, Allow, Timeout and Needs are not part of show's line for a job, so they are compared
  // one by one.
  EXPECT_EQ(show(got.Retry, true), show(want->Retry, true));
  EXPECT_EQ(show(got.Allow, true), show(want->Allow, true));
  EXPECT_EQ(*got.Timeout, *want->Timeout);
  // Fatal, because the next line indexes the first entry.
  ASSERT_EQ(got.Needs.size(), want->Needs.size());
  EXPECT_EQ(show(got.Needs[0], true), show(want->Needs[0], true));
  ASSERT_EQ(got.Rules.size(), 1u);
  EXPECT_EQ(got.Rules[0].If, want->Rules[0].If);
  EXPECT_EQ(got.Rules[0].When, want->Rules[0].When);
}

TEST(Resolve, UndecodableMergeFailsWithJobName) {
  // A base body the parser would have refused can still arrive through a
  // hand-built pipeline; the failure must name the job being rebuilt.
  model::Pipeline p;
  // The tags value is plain text where a list is required, which is what makes decoding the merged
  // body fail.
  p.RawJobs[".bad"] = model::Value::Mapping({{"tags", model::Value::String("docker"), 0, true}});
  p.RawJobs["job"] = model::Value::Mapping({{"extends", model::Value::String(".bad"), 0, true}});
  p.Jobs[".bad"].Name = ".bad";
  p.Jobs["job"].Name = "job";
  // Set by hand to match the extends key in the raw body, since no parser fills the record from it
  // here.
  p.Jobs["job"].Extends = model::Value::String(".bad");
  std::vector<ExtendWarning> warnings;
  auto st = resolver::Resolve(p, warnings);
  ASSERT_FALSE(st.has_value());
  // Only the start is fixed; what follows is the decoder's own message.
  EXPECT_TRUE(st.error().Message.starts_with("job \"job\": re-decoding merged definition: ")) << st.error().Message;
}

// j00 extends j01 ... extends the last one: the names sort against the
// chain, so merging has to follow the chain, not the names.
std::string chain(int links) {
  std::string text;
  char name[16];
  // The upper bound is included, so links counts the extends lines and not the jobs: chain(2)
  // gives j00, j01 and j02, with the stage and variable on j02.
  for (int i = 0; i <= links; ++i) {
    // Two digits keep name order equal to chain order up to j99.
    std::snprintf(name, sizeof name, "j%02d", i);
    text += std::string(name) + ":\n";
    if (i < links) {
      std::snprintf(name, sizeof name, "j%02d", i + 1);
      text += "  extends: " + std::string(name) + "\n";
    } else {
      text += "  stage: deep\n  variables: {ROOT: y}\n";
    }
  }
  return text;
}

// GitLab takes eleven links and refuses the twelfth, naming the entry that
// its walk from the top finds ten entries down still extending.
TEST(Resolve, ExtendsChainsOfElevenLinksAtMost) {
  auto p = parse(chain(11));
  std::vector<ExtendWarning> warnings;
  auto st = resolver::Resolve(p, warnings);
  ASSERT_TRUE(st.has_value()) << st.error().Message;
  // The stage is written only on j11, so finding it on j00 proves that it travelled over all
  // eleven links.
  EXPECT_EQ(p.Jobs.at("j00").Stage, "deep");
  EXPECT_EQ(show(p.Jobs.at("j00").Variables), "{ROOT: y}");
  EXPECT_EQ(p.Jobs.at("j00").Line, 1);

  auto deep = parse(chain(12));
  st = resolver::Resolve(deep, warnings);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message, "job \"j11\": nesting too deep in `extends`");
  EXPECT_EQ(deep.Jobs.at("j00").Stage, "");  // nothing rebuilt

  // Depth is the longest path: a short first base does not hide a long
  // second one, and the walk goes down the base that is deep enough.
  auto branched = parse(chain(11) + "top:\n  extends: [j10, j00]\n");
  // The path through j00 down to j11 has twelve links, while the one through j10 has two. Starting
  // one job higher shifts the reported entry: top, j00, j01 and so on reaches j10 after eleven
  // steps, where the plain chain reached j11.
  st = resolver::Resolve(branched, warnings);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message, "job \"j10\": nesting too deep in `extends`");
}

// The 600 jobs end up with 2001 variables each, 1,200,600 in all, which is over the limit even if
// each is counted once. No single job comes near it, so the count has to run across jobs.
TEST(Resolve, MergedDefinitionsHaveABudget) {
  // Each job copies the base's thousands of variables into its own: shared
  // subtrees cannot help a mapping that every job changes.
  std::string text = ".base:\n  variables:\n";
  for (int i = 0; i < 2000; ++i) text += "    V" + std::to_string(i) + ": x\n";
  // OWN makes each job's variables differ from the base's, so the mapping has to be copied for
  // each job.
  for (int i = 0; i < 600; ++i) text += "j" + std::to_string(i) + ":\n  extends: .base\n  variables: {OWN: y}\n";
  auto p = parse(text);
  std::vector<ExtendWarning> warnings;
  auto st = resolver::Resolve(p, warnings);
  ASSERT_FALSE(st.has_value());
  // The part before the colon is left open, so the test does not depend on where the budget runs
  // out.
  EXPECT_TRUE(st.error().Message.ends_with(
      ": merged definitions grow too large (more than 1000000 keys in all); refusing to flatten extends"))
      << st.error().Message;
}

// Sets QUARN_THREADS for one scope.
class threadsFor {
 public:
  explicit threadsFor(const char* n) {
    // The old value is copied into a string at once, because the pointer from getenv may not
    // survive the setenv below.
    if (const char* was = std::getenv("QUARN_THREADS")) was_ = was;
    setenv("QUARN_THREADS", n, 1);
  }
  ~threadsFor() {
    if (was_) {
      setenv("QUARN_THREADS", was_->c_str(), 1);
    } else {
      // A variable that was not set before is removed again, since setting it to an empty text
      // would leave it defined.
      unsetenv("QUARN_THREADS");
    }
  }

 private:
  std::optional<std::string> was_;
};

// Resolves p with that many threads: every record, or the error.
std::string resolvedWith(const char* threads, model::Pipeline p) {
  // The pipeline was taken by value, so Resolve rewrites a copy and the caller can pass the same
  // one again for another thread count. The setting is undone on both ways out.
  threadsFor scope(threads);
  std::vector<ExtendWarning> warnings;
  if (auto st = resolver::Resolve(p, warnings); !st) return "error: " + st.error().Message;
  std::string out;
  for (const auto& [name, job] : p.Jobs) out += show(job, true) + "\n";
  // Warnings are appended so that their order is compared across thread counts too.
  return out + show(warnings);
}

// Enough jobs that several threads share the merging; whatever the number
// of threads, the same records, or the error the first failing job in
// order gives when they are merged one at a time.
TEST(Resolve, SameRecordsOrErrorWithAnyNumberOfThreads) {
  std::string many = ".root:\n  image: alpine\n  variables: {A: root}\n  tags: [docker]\n"
                     ".mid:\n  extends: .root\n  variables: {B: mid}\n  script: [mid]\n"
                     ".rules:\n  rules:\n    - if: $CI_COMMIT_TAG\n";
  for (int i = 0; i < 800; ++i) {
    const std::string n = std::to_string(i);
    // The three forms of extends take turns: job4 has 4 % 3 = 1 and so extends .root, with stage
    // s4 and OWN: v4.
    many += "job" + n + ":\n  extends: " + (i % 3 == 0 ? "[.mid, .rules]" : i % 3 == 1 ? ".root" : "[.mid]") +
            "\n  stage: s" + std::to_string(i % 5) + "\n  variables: {OWN: v" + n + "}\n";
  }
  many += "lost:\n  extends: .nowhere\n  script: [x]\n";
  const model::Pipeline good = parse(many);
  const std::string inTurn = resolvedWith("1", good);
  // Without this, the comparisons below would also pass if each run ended in the same error.
  ASSERT_FALSE(inTurn.starts_with("error")) << inTurn;
  for (const char* n : {"2", "3"}) EXPECT_EQ(resolvedWith(n, good), inTurn) << n << " threads";

  // Bodies only a hand-built pipeline can hold: jobs far apart in the
  // order fail to decode once merged.
  model::Pipeline bad = good;
  bad.RawJobs[".bad"] = model::Value::Mapping({{"tags", model::Value::String("docker"), 0, true}});
  bad.Jobs[".bad"].Name = ".bad";
  // The later name is listed first, so the order of this loop cannot be what makes job300 the one
  // reported.
  for (const char* name : {"job603", "job300"}) {
    bad.RawJobs[name] = model::Value::Mapping({{"extends", model::Value::String(".bad"), 0, true}});
    bad.Jobs[name].Extends = model::Value::String(".bad");
  }
  const std::string badInTurn = resolvedWith("1", bad);
  EXPECT_TRUE(badInTurn.starts_with("error: job \"job300\": re-decoding merged definition: ")) << badInTurn;
  // With two threads job603 may well fail earlier in time, yet the error must still be the one for
  // job300.
  EXPECT_EQ(resolvedWith("2", bad), badInTurn);

  // Together these spend more than the budget: with threads, the parts run
  // out of their shares first.
  std::string wide = ".base:\n  variables:\n";
  for (int i = 0; i < 1000; ++i) wide += "    V" + std::to_string(i) + ": x\n";
  for (int i = 0; i < 520; ++i) wide += "j" + std::to_string(i) + ":\n  extends: .base\n  variables: {OWN: y}\n";
  const model::Pipeline heavy = parse(wide);
  const std::string heavyInTurn = resolvedWith("1", heavy);
  EXPECT_TRUE(heavyInTurn.ends_with("refusing to flatten extends")) << heavyInTurn;
  // Compares the whole message and not just its ending, so the part ahead of the colon must not
  // depend on the thread count either.
  EXPECT_EQ(resolvedWith("2", heavy), heavyInTurn);
}

// Calls topoSort directly because Resolve refuses chains of more than eleven links. With 200000
// links, one call frame per link could exhaust the stack.
TEST(TopoSort, VeryDeepChainDoesNotRecurse) {
  constexpr int n = 200000;
  std::vector<std::string> names;  // the table holds views of them
  // Finished before the table is built: growing the vector moves its strings, which would leave
  // earlier views dangling.
  for (int i = 0; i < n; ++i) names.push_back("j" + std::to_string(i));
  resolver::ExtendsTable table;
  for (int i = 0; i + 1 < n; ++i) table[names[i]] = {names[i + 1]};
  table[names[n - 1]] = {"plain"};  // a base outside the table
  auto order = resolver::topoSort(table);
  ASSERT_TRUE(order.has_value()) << order.error().Message;
  // Exactly n names: "plain" is only a base and has no entry of its own, so it must not appear in
  // the order.
  ASSERT_EQ(order->size(), static_cast<size_t>(n));
  EXPECT_EQ(order->front(), "j" + std::to_string(n - 1));
  EXPECT_EQ(order->back(), "j0");
}

TEST(TopoSort, BasesComeFirst) {
  // Walking from a, its list leads to c first, c needs d, and d's only base x is outside the
  // table. That gives d, c, then b, whose base is already placed, and a last. So c comes before b
  // by list order, not name order, and d appears once although two jobs extend it.
  resolver::ExtendsTable table{{"a", {"c", "b"}}, {"b", {"d"}}, {"c", {"d", "x"}}, {"d", {"x"}}};
  auto order = resolver::topoSort(table);
  ASSERT_TRUE(order.has_value()) << order.error().Message;
  EXPECT_EQ(*order, (std::vector<std::string_view>{"d", "c", "b", "a"}));
}

struct MergeValueCase {
  const char* name;
  const char* base;
  const char* override;
  const char* want;
};

void PrintTo(const MergeValueCase& c, std::ostream* os) { *os << c.name; }

class DeepMergeTest : public testing::TestWithParam<MergeValueCase> {};

TEST_P(DeepMergeTest, Merges) {
  const auto& c = GetParam();
  auto got = resolver::deepMerge(yaml(c.base), yaml(c.override));
  auto want = yaml(c.want);
  // Equal decides the result and the text only explains a failure, because untyped output prints
  // "1" and 1 alike.
  EXPECT_TRUE(model::Equal(got, want)) << "got " << show(got) << "\nwant " << show(want);
}

// Mappings merge key by key at each level, and other values are replaced whole: in TwoLevels d
// turns into 3 while c and e stay. A nested mapping with a non-text key on either side is replaced
// instead of merged, yet at the top level "1" and 1 end up side by side. Overridden keys keep the
// base's position and new ones follow. A null under a key replaces the value, but an empty
// document as the override leaves the base as it was.
INSTANTIATE_TEST_SUITE_P(
    Extends, DeepMergeTest,
    testing::Values(
        MergeValueCase{"NestedMappings", "cache: {key: k, paths: [a]}\n", "cache: {policy: pull}\n",
                       "cache: {key: k, paths: [a], policy: pull}\n"},
        MergeValueCase{"TwoLevels", "a: {b: {c: 1, d: 2}, e: 5}\n", "a: {b: {d: 3}}\n", "a: {b: {c: 1, d: 3}, e: 5}\n"},
        MergeValueCase{"ListReplaced", "s: [a, b]\n", "s: [c]\n", "s: [c]\n"},
        MergeValueCase{"NullReplaces", "i: ruby\n", "i: null\n", "i: null\n"},
        MergeValueCase{"ScalarReplacesMapping", "c: {k: v}\n", "c: none\n", "c: none\n"},
        MergeValueCase{"MappingReplacesScalar", "c: none\n", "c: {k: v}\n", "c: {k: v}\n"},
        MergeValueCase{"NonTextKeyBaseReplacedWhole", "v: {1: a, k: b}\n", "v: {z: c}\n", "v: {z: c}\n"},
        MergeValueCase{"NonTextKeyOverrideReplacesWhole", "v: {k: b}\n", "v: {1: a}\n", "v: {1: a}\n"},
        MergeValueCase{"TextAndIntegerKeysDiffer", "\"1\": a\n", "1: b\n", "{\"1\": a, 1: b}\n"},
        MergeValueCase{"BaseKeysFirstThenNew", "a: 1\nb: 2\n", "c: 3\na: 4\n", "a: 4\nb: 2\nc: 3\n"},
        MergeValueCase{"EmptyBase", "", "a: 1\n", "a: 1\n"},
        MergeValueCase{"EmptyOverride", "a: {b: 1}\n", "", "a: {b: 1}\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// With nothing on either side the result is still a mapping and not null.
TEST(DeepMerge, BothAbsentGiveEmptyMapping) {
  auto got = resolver::deepMerge(model::Value{}, model::Value{});
  EXPECT_TRUE(got.IsMapping());
  EXPECT_EQ(got.Size(), 0u);
}

}  // namespace
