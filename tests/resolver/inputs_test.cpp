/*
 * Checks how ParseWithInputs reads a spec:inputs header, puts input values in place of the $[[
 * inputs.* ]] blocks after the `---` line, and words its problems. Most cases are table rows:
 * run() joins a header and the body of one job into a file, parses it, compares the problem list,
 * and for rows without problems compares the raw body of that job. Rows hold YAML fragments as
 * strings, so their indentation and line ends are part of the test. What the table can't express,
 * such as a file without a header, line numbers or values from the command line, is tested by
 * calling ParseWithInputs directly.
 */
#include "resolver/inputs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/parser.h"
#include "model/yaml.h"
#include "support/yaml_encode.h"
#include "util/text.h"

namespace {

using resolver::ParseWithInputs;

// Malformed YAML in a test's own text throws, so the test stops there instead of going on to
// compare a value that was never read.
model::Value yaml(const std::string& text) {
  auto v = model::ParseYAML(text);
  if (!v) throw std::runtime_error(v.error().Message);
  return *v;
}

// Rows fill this by position, so a field added or moved here shifts the meaning of the existing
// rows.
struct Case {
  std::string name;
  std::string inputs;  // the spec:inputs mapping's body, indented by four
  std::string given;   // YAML of the given mapping; "" for none
  std::string body;    // the pipeline part
  std::string want;    // the pipeline part after interpolation (when no problems)
  // Compared as a whole list, so both the wording and the order count. When it is not empty, run()
  // doesn't look at want.
  std::vector<std::string> problems;
};

// The inputs text must end in a newline, or the `---` would join its last line and no longer
// separate the header from the pipeline.
std::string withHeader(const std::string& inputs, const std::string& body) {
  return "spec:\n  inputs:\n" + inputs + "---\n" + body;
}

// The body and want are the keys of one job, j, written at the left margin.
std::string asJob(const std::string& body) {
  std::string out = "j:\n";
  for (const auto& line : util::Split(body, "\n")) {
    // Two spaces put the line under j. Empty pieces, like the one after a final newline, are
    // skipped, so an empty body leaves just `j:`.
    if (!line.empty()) out += "  " + line + "\n";
  }
  return out;
}

// Without vars a null pointer is passed on, so only the rows that use expand_vars need to supply
// variables.
void run(const std::vector<Case>& cases, const cicontext::StringVars* vars = nullptr) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model::Value given = c.given.empty() ? model::Value() : yaml(c.given);
    // An empty given becomes a null pointer, meaning no values at all, and not an empty mapping.
    // given lives outside the call because only its address is passed.
    auto parsed = ParseWithInputs(withHeader(c.inputs, asJob(c.body)), c.given.empty() ? nullptr : &given, vars);
    EXPECT_EQ(parsed.Problems, c.problems);
    if (c.problems.empty()) {
      // A failed ASSERT returns from run(), so the rows after it are not tried, whereas a failed
      // EXPECT lets the loop go on.
      ASSERT_TRUE(parsed.Pipeline.has_value()) << parsed.Pipeline.error().Message;
      const model::Value want = c.want.empty() ? model::Value::Mapping({}) : yaml(c.want);
      // Both sides go through the same encoder, so want may use another layout than the body: the
      // block list under `v` is matched by `v: [1.5, true]`.
      EXPECT_EQ(testsupport::EncodeYAML(parsed.Pipeline->RawJobs.at("j")), testsupport::EncodeYAML(want));
    }
  }
}

// Where a block stands decides the form of its value. An array alone in a value stays a list, but
// inside other text it is written as JSON, so [x, 1] becomes `["x",1]`. Text such as `a: b # c`
// must not turn into a key or a comment, whether the block is in a plain value, in quotes or in a
// key.
TEST(ParseWithInputs, TypesOptionsRegexAndRequiredInputs) {
  // One mistake can give several problems: the unknown type `integer` is reported, and the default
  // 1 is then still checked as if the input were a string. Options apply to defaults as well as to
  // given values, and for arrays to the items. `/rel/i` accepts PreRELease because it is
  // unanchored and ignores case.
  run({
      {"defaults fill what is not given", "    stage:\n      default: test\n    n:\n      type: number\n      default: 2\n",
       "", "s: $[[ inputs.stage ]] $[[ inputs.n ]]\n", "s: test 2\n", {}},
      {"a given value beats the default", "    stage:\n      default: test\n", "stage: build",
       "s: $[[ inputs.stage ]]\n", "s: build\n", {}},
      {"a block alone keeps the input's type, inside a text it is text",
       "    n:\n      type: number\n    b:\n      type: boolean\n    a:\n      type: array\n",
       "{n: 1.5, b: true, a: [x, 1]}", "v:\n  - $[[ inputs.n ]]\n  - $[[ inputs.b ]]\nl: $[[ inputs.a ]]\nt: a $[[ inputs.a ]]\n",
       "v: [1.5, true]\nl: [x, 1]\nt: a [\"x\",1]\n", {}},
      {"a value that YAML would read otherwise stays one text", "    m:\n      default: 'a: b # c'\n", "",
       "s: echo $[[ inputs.m ]]\nq: \"$[[ inputs.m ]]\"\n$[[ inputs.m ]]: key\n",
       "s: 'echo a: b # c'\nq: 'a: b # c'\n'a: b # c': key\n", {}},
      {"a required input without a value", "    env:\n    other:\n      default: x\n", "", "e: $[[ inputs.env ]]\n", "",
       {"input `env`: required, but no value was given and it has no default"}},
      {"a null value counts as not given", "    env:\n", "{env: null}", "e: $[[ inputs.env ]]\n", "",
       {"input `env`: required, but no value was given and it has no default"}},
      {"wrong types", "    n:\n      type: number\n    b:\n      type: boolean\n    a:\n      type: array\n    s: {}\n",
       "{n: three, b: 'yes', a: x, s: 3}", "", "",
       {"input `n`: value `three` is not a number", "input `b`: value `yes` is not a boolean",
        "input `a`: value `x` is not an array", "input `s`: value `3` is not a string"}},
      {"a value outside the options", "    env:\n      options: [dev, prod]\n", "{env: prodd}", "", "",
       {"input `env`: value `prodd` is not one of the options: dev, prod"}},
      {"an array input with options checks each item", "    tags:\n      type: array\n      options: [docker, linux]\n",
       "{tags: [docker, gpu]}", "t: $[[ inputs.tags ]]\n", "",
       {"input `tags`: value `gpu` is not one of the options: docker, linux"}},
      {"a default outside the options", "    env:\n      options: [dev, prod]\n      default: test\n", "", "", "",
       {"input `env`: value `test` is not one of the options: dev, prod"}},
      {"regex matched anywhere unless anchored", "    v:\n      regex: ^v\\d+\\.\\d+$\n    w:\n      regex: /rel/i\n",
       "{v: v1.20, w: PreRELease}", "x: $[[ inputs.v ]] $[[ inputs.w ]]\n", "x: v1.20 PreRELease\n", {}},
      {"a value the regex rejects", "    v:\n      regex: ^v\\d+\n", "{v: '1.2'}", "", "",
       {"input `v`: value `1.2` does not match the regex `^v\\d+`"}},
      {"regex on a number input", "    n:\n      type: number\n      regex: ^1\n      default: 1\n", "", "", "",
       {"input `n`: regex can only be used with string inputs"}},
      {"an unusable regex", "    v:\n      regex: '([a'\n", "{v: a}", "", "",
       {"input `v`: regex `([a` is not a valid regular expression"}},
      {"an unknown type", "    v:\n      type: integer\n      default: 1\n", "", "", "",
       {"input `v`: unknown type `integer`; the types are string, number, boolean and array",
        "input `v`: value `1` is not a string"}},
      {"a name the header does not declare", "    env:\n      default: dev\n", "{env: dev, extra: 1}", "", "",
       {"input `extra`: not declared in the file's spec:inputs"}},
      {"a block naming an undeclared input", "    env:\n      default: dev\n", "", "x: $[[ inputs.nope ]]\n", "",
       {"`$[[ inputs.nope ]]`: unknown input `nope`; spec:inputs does not declare it"}},
      {"hyphenated names", "    job-stage:\n      default: test\n", "", "s: $[[ inputs.job-stage ]]\n", "s: test\n", {}},
      {"other blocks stay as written", "    a:\n      type: array\n      default: [1]\n", "",
       "x: $[[ component.name ]] $[[ inputs.a[0] ]] $[[ inputs.a ]\n", "x: $[[ component.name ]] $[[ inputs.a[0] ]] $[[ inputs.a ]\n",
       {}},
  });
}

// Options and defaults chosen by rules over other inputs, first match wins.
TEST(ParseWithInputs, InputRules) {
  // The first rule also checks that quoted text is not taken for a reference. With cloud at aws,
  // the right side of `!=` must stay the literal `inputs.cloud`; if it were replaced, aws would be
  // compared with aws, the rule would fail, and size would not get t3.micro.
  const std::string decl =
      "    cloud:\n      options: [aws, gcp]\n      default: aws\n"
      "    size:\n      rules:\n"
      "        - if: inputs.cloud == 'aws' && inputs.cloud != \"inputs.cloud\"\n"
      "          options: [t3.micro, t3.small]\n          default: t3.micro\n"
      "        - if: inputs.cloud =~ /^gc/\n          options: [e2-small]\n"
      "        - options: [any]\n";
  // With no cloud given, its default aws selects the first rule, so e2-small is refused there.
  // With gcp, `/^gc/` selects the second rule, which allows e2-small but has no default; leaving
  // size out then gives an empty text, unlike a plain input without a default, which is reported
  // as required.
  run({
      {"the first matching rule gives the default", decl, "", "s: $[[ inputs.size ]]\n", "s: t3.micro\n", {}},
      {"its options check a given value", decl, "{size: e2-small}", "", "",
       {"input `size`: value `e2-small` is not one of the options: t3.micro, t3.small"}},
      {"a later rule for other values", decl, "{cloud: gcp, size: e2-small}", "s: $[[ inputs.size ]]\n",
       "s: e2-small\n", {}},
      {"no default from the rule: the input is empty, not required", decl, "{cloud: gcp}",
       "s: '$[[ inputs.size ]]'\n", "s: ''\n", {}},
  });
}

TEST(ParseWithInputs, Functions) {
  // NESTED holds another variable's name, so a second round of expansion would show up as `my
  // value` in place of `$MY_VAR`. EMPTY is known but empty and vanishes, while an unknown name
  // stays as written.
  const cicontext::StringVars vars{{"MY_VAR", "my value"}, {"NESTED", "$MY_VAR"}, {"EMPTY", ""}};
  const std::string decl = "    t:\n      default: 'test $MY_VAR'\n";
  // Functions run from left to right, each on the result of the one before. `test $MY_VAR` expands
  // to `test my value`, and truncate(5,8) then takes eight characters from offset 5, giving `my
  // value`; in the other order the variable's name would be cut. Offsets count characters and not
  // bytes: (1, 2) of `äöüß` is `öü`, and an offset past the end gives an empty text. split trims
  // the items and drops the empty ones.
  run(
      {
          {"expand_vars then truncate, as documented", decl, "", "s: $[[ inputs.t | expand_vars | truncate(5,8) ]]\n",
           "s: my value\n", {}},
          {"expand_vars keeps unknown names and does not expand twice", "    t:\n      default: '$NESTED ${UNKNOWN} $EMPTY.'\n",
           "", "s: $[[ inputs.t | expand_vars ]]\n", "s: $MY_VAR ${UNKNOWN} .\n", {}},
          {"without functions nothing is expanded", decl, "", "s: $[[ inputs.t ]]\n", "s: test $MY_VAR\n", {}},
          {"truncate counts characters", "    t:\n      default: '0123456789'\n    u:\n      default: 'äöüß'\n", "",
           "s: $[[ inputs.t | truncate(3,5) ]] $[[ inputs.u|truncate(1, 2) ]] <$[[ inputs.t | truncate(20,2) ]]>\n",
           "s: 34567 öü <>\n", {}},
          {"posix_escape", "    t:\n      default: \"it's a $x\"\n", "", "s: $[[ inputs.t | posix_escape ]]\n",
           "s: it\\'s\\ a\\ \\$x\n", {}},
          {"split gives a list", "    t:\n      default: ' docker, ,linux '\n", "", "tags: $[[ inputs.t | split(',') ]]\n",
           "tags: [docker, linux]\n", {}},
          {"default replaces an empty value", "    t:\n      default: ''\n", "", "s: $[[ inputs.t | default('lint') ]]\n",
           "s: lint\n", {}},
          {"more than three functions", decl, "",
           "s: $[[ inputs.t | expand_vars | truncate(0,3) | posix_escape | expand_vars ]]\n", "",
           {"`$[[ inputs.t | expand_vars | truncate(0,3) | posix_escape | expand_vars ]]`: at most 3 functions may be "
            "chained"}},
          {"an unknown function", decl, "", "s: $[[ inputs.t | upcase ]]\n", "",
           {"`$[[ inputs.t | upcase ]]`: unknown function `upcase`; the functions are expand_vars, truncate, "
            "posix_escape and split"}},
          {"truncate without two whole numbers", decl, "", "s: $[[ inputs.t | truncate(-1,2) ]] $[[ inputs.t | truncate(3) ]]\n",
           "",
           {"`$[[ inputs.t | truncate(-1,2) ]]`: truncate takes two whole numbers: truncate(offset,length)",
            "`$[[ inputs.t | truncate(3) ]]`: truncate takes two whole numbers: truncate(offset,length)"}},
          {"arguments to a function that takes none", decl, "", "s: $[[ inputs.t | expand_vars(1) ]]\n", "",
           {"`$[[ inputs.t | expand_vars(1) ]]`: the function `expand_vars` takes no arguments"}},
      },
      &vars);
}

TEST(ParseWithInputs, OnlyThePipelinePartOfAFileWithAHeader) {
  // The header's own blocks (spec:inputs:rules compares inputs) are not
  // replaced, lines keep their numbers, and a file without a header is
  // left alone.
  const std::string text =
      "# leading comment\n"
      "---\n"
      "spec:\n"
      "  inputs:\n"
      "    stage:\n"
      "      default: test\n"
      "      description: \"$[[ inputs.stage ]] stays\"\n"
      "--- # the pipeline\n"
      "job:\n"
      "  stage: $[[ inputs.stage ]]\n";
  auto parsed = ParseWithInputs(text, nullptr, nullptr);
  EXPECT_TRUE(parsed.Problems.empty());
  ASSERT_TRUE(parsed.Pipeline.has_value()) << parsed.Pipeline.error().Message;
  const model::Pipeline& p = *parsed.Pipeline;
  EXPECT_EQ(p.Jobs.at("job").Stage, "test");
  // The job is on the ninth line of the whole text, with the leading comment and the header
  // counted, so positions in messages match the file on disk.
  EXPECT_EQ(p.Jobs.at("job").Line, 9);
  EXPECT_EQ(p.Header.Find("spec")->Find("inputs")->Find("stage")->Find("description")->Text(),
            "$[[ inputs.stage ]] stays");

  const std::string plain = "job:\n  stage: $[[ inputs.stage ]]\n";
  EXPECT_EQ(ParseWithInputs(plain, nullptr, nullptr).Pipeline->Jobs.at("job").Stage, "$[[ inputs.stage ]]");
  model::Value given = yaml("{stage: build}");
  // Values for a file that can't declare them are a problem, or the caller would not learn that
  // they had no effect.
  EXPECT_EQ(ParseWithInputs(plain, &given, nullptr).Problems,
            std::vector<std::string>{"inputs were given, but the file has no spec:inputs header to declare them"});
  // An empty mapping names no input, so it passes even without a header.
  model::Value empty = yaml("{}");
  EXPECT_TRUE(ParseWithInputs(plain, &empty, nullptr).Problems.empty());
  // A list has no names to match against the header, so the shape itself is reported, in a single
  // problem.
  model::Value list = yaml("[a]");
  EXPECT_EQ(ParseWithInputs(withHeader("    a:\n      default: x\n", "j:\n  script: $[[ inputs.a ]]\n"), &list, nullptr)
                .Problems,
            std::vector<std::string>{"inputs must be a mapping of input names to values"});
  // Inputs declared in other files (spec:include) are not read, so names are
  // not checked and unknown blocks stay.
  auto external = ParseWithInputs(
      "spec:\n  include:\n    - local: inputs.yml\n---\nj:\n  script: $[[ inputs.a ]] $[[ inputs.b ]]\n", &given, nullptr);
  // given still holds stage, which this header doesn't list itself; a header without spec:include
  // would get a `not declared` problem for it.
  EXPECT_TRUE(external.Problems.empty());
  EXPECT_EQ(external.Pipeline->RawJobs.at("j").Find("script")->Text(), "$[[ inputs.a ]] $[[ inputs.b ]]");
  // A block in a job's name is one problem, not one for each view of it.
  EXPECT_EQ(ParseWithInputs(withHeader("    a:\n      default: x\n", "$[[ inputs.nope ]]:\n  script: x\n"), nullptr,
                            nullptr)
                .Problems,
            std::vector<std::string>{"`$[[ inputs.nope ]]`: unknown input `nope`; spec:inputs does not declare it"});
}

TEST(ParseWithInputs, CommandLineTextsAreReadByType) {
  std::vector<std::string> problems;
  // An item is split at its first `=`, so `s=a=b` sets s to `a=b`. `bad` has no `=` and `=x` has
  // no name; both are reported and left out, and the other items are kept.
  model::Value given = resolver::InputItems({"n=3", "b=true", "a=[x, y]", "s=a=b", "s2=007", "bad", "=x"}, problems);
  EXPECT_EQ(problems, (std::vector<std::string>{"--input \"bad\": want NAME=VALUE", "--input \"=x\": want NAME=VALUE"}));
  auto parsed = ParseWithInputs(
      withHeader("    n:\n      type: number\n    b:\n      type: boolean\n    a:\n      type: array\n    s: {}\n    s2: {}\n",
                 "j:\n  script: $[[ inputs.n ]] $[[ inputs.b ]] $[[ inputs.a ]] $[[ inputs.s ]] $[[ inputs.s2 ]]\n"),
      &given, nullptr, true);
  // front() is evaluated only when the expectation fails, which means that the list has an element
  // to show.
  EXPECT_TRUE(parsed.Problems.empty()) << parsed.Problems.front();
  ASSERT_TRUE(parsed.Pipeline.has_value());
  // The declared type decides how a text is read: `[x, y]` becomes a list, written here as JSON,
  // while 007 belongs to a string input and keeps its zeros.
  EXPECT_EQ(parsed.Pipeline->RawJobs.at("j").Find("script")->Text(), "3 true [\"x\",\"y\"] a=b 007");

  problems.clear();
  // InputItems is given no header and so can't check types; the mismatch comes from
  // ParseWithInputs, in the same words as for a value given as YAML.
  given = resolver::InputItems({"n=three"}, problems);
  EXPECT_EQ(ParseWithInputs(withHeader("    n:\n      type: number\n", ""), &given, nullptr, true).Problems,
            std::vector<std::string>{"input `n`: value `three` is not a number"});
}

}  // namespace
