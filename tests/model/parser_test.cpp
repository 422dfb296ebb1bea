#include "model/parser.h"

#include <gtest/gtest.h>

#include "support/paths.h"

namespace model {
namespace {

Pipeline parseOK(const std::string& text) {
  auto p = ParseBytes(text);
  EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().Message);
  return p ? std::move(*p) : Pipeline{};
}

std::string parseErr(const std::string& text) {
  auto p = ParseBytes(text);
  EXPECT_FALSE(p.has_value()) << text;
  return p ? "" : p.error().Message;
}

TEST(ParseBytes, EmptyAndNullDocuments) {
  for (const char* text : {"", "# only a comment\n", "~\n"}) {
    Pipeline p = parseOK(text);
    EXPECT_TRUE(p.Jobs.empty());
    EXPECT_TRUE(p.RawJobs.empty());
    EXPECT_TRUE(p.Stages.empty());
  }
}

TEST(ParseBytes, PipelineKeysAndJobs) {
  Pipeline p = parseOK(R"(stages: [build, test, build]
variables:
  A: "1"
  B: {value: x, description: y}
default:
  timeout: 30m
  tags: [docker]
workflow:
  rules:
    - if: $CI_COMMIT_BRANCH
      when: always
.template:
  image: alpine
build:
  stage: build
  timeout: 3600
  script: [make]
empty_job:
)");
  EXPECT_EQ(p.Stages, (std::vector<std::string>{"build", "test", "build"}));
  EXPECT_EQ(p.Variables.at("A").Text(), "1");
  EXPECT_TRUE(p.Variables.at("B").IsMapping());
  ASSERT_TRUE(p.Default);
  EXPECT_EQ(p.Default->Timeout, "30m");
  ASSERT_TRUE(p.Workflow);
  EXPECT_EQ(p.Workflow->Rules.at(0).When, "always");
  ASSERT_EQ(p.Jobs.size(), 3u);
  EXPECT_EQ(p.Jobs.at(".template").Line, 12);
  EXPECT_EQ(p.Jobs.at("build").Line, 14);
  EXPECT_EQ(*p.Jobs.at("build").Timeout, "3600");
  EXPECT_EQ(p.Jobs.at("build").Name, "build");
  EXPECT_TRUE(p.RawJobs.at("empty_job").IsMapping());
  EXPECT_EQ(p.RawJobs.at("empty_job").Size(), 0u);
  EXPECT_TRUE(p.RawJobs.at("build").Has("script"));
}

TEST(ParseBytes, GlobalKeywordsAndAnchorHoldersAreNotJobs) {
  Pipeline p = parseOK(R"(image: ruby:3.3
services: [postgres]
cache: {paths: [vendor]}
before_script: [bundle install]
after_script: [echo done]
.backend-patterns: &backend-patterns ["app/**/*"]
.note: &note just text
.tmpl:
job:
  script: [a]
  rules:
    - changes: *backend-patterns
)");
  std::vector<std::string> names;
  for (const auto& [n, j] : p.Jobs) names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{".tmpl", "job"}));
  EXPECT_TRUE(p.Jobs.at("job").Rules.at(0).Changes->IsSequence());
}

TEST(ParseBytes, IncludeShapes) {
  EXPECT_EQ(parseOK("include: a.yml\n").Include.size(), 1u);
  EXPECT_EQ(parseOK("include: {local: a.yml}\n").Include.size(), 1u);
  EXPECT_EQ(parseOK("include: [a.yml, {remote: 'https://x/y.yml'}]\n").Include.size(), 2u);
  EXPECT_TRUE(parseOK("include:\n").Include.empty());
}

TEST(ParseBytes, SpecHeaderSelectsSecondDocument) {
  Pipeline p = parseOK("spec:\n  inputs:\n    stage:\n      default: test\n---\njob:\n  script: [x]\n");
  ASSERT_EQ(p.Jobs.size(), 1u);
  EXPECT_EQ(p.Jobs.at("job").Line, 6);
}

TEST(ParseBytes, ReferencesStandForUnknownValues) {
  Pipeline p = parseOK(R"(.setup:
  rules:
    - if: $A
  tags: [docker]
job:
  script:
    - !reference [.setup, script]
    - make
  tags: !reference [.setup, tags]
  variables:
    X: !reference [.vars, X]
    Y: "y"
  rules:
    - !reference [.setup, rules]
    - if: !reference [.cond, if]
      when: manual
    - when: on_success
job2:
  rules: !reference [.setup, rules]
  tags: [a, !reference [.setup, tags]]
  variables: !reference [.vars]
default: !reference [.defaults]
workflow: !reference [.workflow]
)");
  // A whole block that is a reference is unknown, so it is left out.
  EXPECT_FALSE(p.Default);
  EXPECT_FALSE(p.Workflow);
  const Job& j = p.Jobs.at("job");
  EXPECT_TRUE(j.Tags.empty());
  ASSERT_EQ(j.Variables.size(), 2u) << "a referenced variable is still declared";
  EXPECT_TRUE(j.Variables.at("X").IsReference());
  // A referenced rule stands as a rule without conditions, in its place.
  ASSERT_EQ(j.Rules.size(), 3u);
  EXPECT_EQ(j.Rules[0].If, "");
  EXPECT_EQ(j.Rules[0].When, "");
  EXPECT_EQ(j.Rules[1].If, "");
  EXPECT_EQ(j.Rules[1].When, "manual");
  EXPECT_EQ(j.Script.Size(), 2u) << "value fields keep reference items as written";
  const Job& j2 = p.Jobs.at("job2");
  ASSERT_EQ(j2.Rules.size(), 1u);
  EXPECT_EQ(j2.Rules[0].When, "");
  EXPECT_EQ(j2.Tags, (std::vector<std::string>{"a"}));
  EXPECT_TRUE(j2.Variables.empty());
  EXPECT_TRUE(p.RawJobs.at("job").Find("tags")->IsReference());
}

TEST(ParseBytes, AliasedListsAreFlattened) {
  Pipeline p = parseOK(R"(.stages: &common_stages [build, test]
.rules: &common_rules
  - if: $A
  - if: $B
stages: [*common_stages, deploy]
workflow:
  rules: [*common_rules, {when: always}]
job:
  script: [x]
  rules: [*common_rules, {when: manual}]
)");
  EXPECT_EQ(p.Stages, (std::vector<std::string>{"build", "test", "deploy"}));
  EXPECT_EQ(p.Workflow->Rules.size(), 3u);
  ASSERT_EQ(p.Jobs.at("job").Rules.size(), 3u);
  EXPECT_EQ(p.Jobs.at("job").Rules[1].If, "$B");
  EXPECT_EQ(p.Jobs.at("job").Rules[2].When, "manual");
}

struct ErrorCase {
  std::string text;
  std::string wantPrefix;
};

TEST(ParseBytes, Errors) {
  const ErrorCase cases[] = {
      {"a: b\n c: d\n", "parsing YAML: line 2, column 3: mapping values are not allowed in this context"},
      {"stages: build\n", "parsing pipeline structure: line 1: cannot decode !!str \"build\""},
      {"- a\n- b\n", "parsing pipeline structure: "},
      {"just text\n", "parsing pipeline structure: "},
      {"include: 3\n", "parsing pipeline structure: "},
      {"default: [a]\n", "parsing pipeline structure: "},
      {"\"\": {script: [x]}\n", "job name cannot be empty (null or missing YAML key)"},
      {"? [a, b]\n: {script: [x]}\n", "job name cannot be empty (null or missing YAML key)"},
      {"foo: bar\n", "parsing raw job \"foo\": line 1: cannot decode !!str \"bar\""},
      {"job:\n  tags: docker\n", "parsing job \"job\": line 2: cannot decode !!str \"docker\""},
      {"job:\n  rules: {if: $A}\n", "parsing job \"job\": "},
      {"job:\n  variables: [a]\n", "parsing job \"job\": "},
      {"job:\n  stage: [a]\n", "parsing job \"job\": "},
      // Every pair is read, also one that a later pair of the same key replaces.
      {"foo: bar\nfoo: {script: [x]}\n", "parsing raw job \"foo\": line 1: "},
      {"job:\n  tags: docker\njob:\n  script: [x]\n", "parsing job \"job\": line 2: "},
  };
  for (const auto& c : cases) {
    std::string err = parseErr(c.text);
    EXPECT_EQ(err.substr(0, c.wantPrefix.size()), c.wantPrefix) << c.text << " gave: " << err;
  }
}

TEST(ParseBytes, BadBytesEndInErrors) {
  EXPECT_EQ(parseErr("job:\n  script: [\"\xff\"]\n").rfind("parsing YAML: ", 0), 0u);
  EXPECT_EQ(parseErr(std::string("job:\n  script: [a\0]\n", 20)).rfind("parsing YAML: ", 0), 0u);
}

TEST(ParseBytes, Suppressions) {
  Pipeline p = parseOK(R"(# quarn: ignore GL001, gl002
a:
  script: [x]
b: # quarn: ignore all
  script: [x]
c:
  # quarn: ignore GL007
  script: [x]
# Quarn: ignore GL007
d:
  script: [x]
#quarn:ignore gl007 gl032
e:
  script: [x]
# quarn: ignore
#
f: {script: [x]}
# quarn: ignore ALL
g: {script: [x]}
)");
  EXPECT_EQ(p.Suppressions.at("a"), (std::vector<std::string>{"GL001", "GL002"}));
  EXPECT_EQ(p.Suppressions.at("b"), (std::vector<std::string>{"*"}));
  EXPECT_FALSE(p.Suppressions.contains("c"));
  EXPECT_FALSE(p.Suppressions.contains("d"));
  EXPECT_EQ(p.Suppressions.at("e"), (std::vector<std::string>{"GL007", "GL032"}));
  EXPECT_EQ(p.Suppressions.at("f"), (std::vector<std::string>{"*"}));
  EXPECT_EQ(p.Suppressions.at("g"), (std::vector<std::string>{"*"}));
}

TEST(ParseBytes, RepeatedJobKeys) {
  Pipeline p = parseOK(R"(# quarn: ignore GL007
a:
  script: [x]
a:
  script: [y]
b: # quarn: ignore GL001
  script: [x]
b: # quarn: ignore GL002
  script: [x]
c:
  script: [x]
# quarn: ignore GL003
c:
  script: [x]
)");
  // The later pair replaces the job; its directive replaces the earlier one
  // only when it has one.
  EXPECT_EQ(p.Jobs.at("a").Line, 4);
  ASSERT_EQ(p.Jobs.at("a").Script.Size(), 1u);
  EXPECT_EQ(p.Jobs.at("a").Script.Items()[0].Text(), "y");
  ASSERT_EQ(p.RawJobs.at("a").Find("script")->Size(), 1u);
  EXPECT_EQ(p.RawJobs.at("a").Find("script")->Items()[0].Text(), "y");
  EXPECT_EQ(p.Suppressions.at("a"), (std::vector<std::string>{"GL007"}));
  EXPECT_EQ(p.Suppressions.at("b"), (std::vector<std::string>{"GL002"}));
  EXPECT_EQ(p.Suppressions.at("c"), (std::vector<std::string>{"GL003"}));
}

TEST(ParseSuppressComment, Forms) {
  struct Case {
    std::string head, line;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"# quarn: ignore GL001, GL002", "", {"GL001", "GL002"}},
      {"#quarn:ignore gl001", "", {"GL001"}},
      {"# quarn: ignore", "", {"*"}},
      {"", "# quarn: ignore All", {"*"}},
      {"# unrelated\n# quarn: ignore gl3", "# quarn: ignore GL9", {"GL3"}},
      {"# QUARN: ignore GL001", "", {}},
      {"# quarn: skip GL001", "# quarn: ignore GL004", {"GL004"}},
      {"# quarn: ignore ,, ", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseSuppressComment(c.head, c.line), c.want) << c.head << "|" << c.line;
}

TEST(SanitizeYAMLEscapes, OnlyDoubleQuotedBackslashSlash) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {R"(a: "a\/b")", R"(a: "a\\/b")"},
      {R"(a: 'a\/b')", R"(a: 'a\/b')"},
      {R"(a: a\/b)", R"(a: a\/b)"},
      {R"(a: ['it''s', "x\/"])", R"(a: ['it''s', "x\\/"])"},
      {R"(a: "\"\/")", R"(a: "\"\\/")"},
      {R"(a: "\\/")", R"(a: "\\/")"},  // an escaped backslash, then a plain slash
      // Quotes in comments, plain and block scalars open nothing.
      {"# don't \"\\/\"\na: \"\\/\"", "# don't \"\\/\"\na: \"\\\\/\""},
      {"a: it's \"\\/\"\nb: \"\\/\"", "a: it's \"\\/\"\nb: \"\\\\/\""},
      {"a: |\n  x \"\\/\" it's\nb: \"\\/\"", "a: |\n  x \"\\/\" it's\nb: \"\\\\/\""},
      {"a: >-\n  \"\\/\n  '\nb: [\"\\/\"]", "a: >-\n  \"\\/\n  '\nb: [\"\\\\/\"]"},
      // Multi-line double-quoted scalars, and characters of several bytes
      // (and a byte order mark) before them.
      {"a: \"x\n  \\/\"", "a: \"x\n  \\\\/\""},
      {"\xEF\xBB\xBF\xC3\xA9\xE2\x82\xAC: \"\xF0\x9F\x99\x82\\/\"",
       "\xEF\xBB\xBF\xC3\xA9\xE2\x82\xAC: \"\xF0\x9F\x99\x82\\\\/\""},
      // Where the text stops scanning, what came before is still rewritten.
      {"a: \"\\/\"\nb: @ \"\\/\"", "a: \"\\\\/\"\nb: @ \"\\/\""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeYAMLEscapes(c.in), c.want) << c.in;
  Pipeline p = parseOK("job:\n  script: [x]\n  rules:\n    - if: '$A =~ /a\\/b/'\n    - if: \"$A =~ /a\\/b/\"\n");
  EXPECT_EQ(p.Jobs.at("job").Rules[0].If, "$A =~ /a\\/b/");
  EXPECT_EQ(p.Jobs.at("job").Rules[1].If, "$A =~ /a\\/b/");
}

// An apostrophe in a comment once decided whether the rule's escape was kept,
// and a quote inside a block or plain scalar gained a backslash.
TEST(ParseBytes, EscapesOnlyInDoubleQuotedScalars) {
  auto p = Parse(testsupport::TestdataPath("gitlab_reading/escapes.yml"));
  ASSERT_TRUE(p) << p.error().Message;
  EXPECT_EQ(p->Jobs.at("release").Rules.at(0).If, R"($CI_COMMIT_REF_NAME =~ /^release\/.*/)");
  EXPECT_EQ(p->Variables.at("NOTE").Text(), R"(it's plain, "a\/b" and all)");
  const Value& script = p->Jobs.at("build").Script;
  ASSERT_EQ(script.Size(), 2u);
  EXPECT_EQ(script.Items()[0].Text(), R"(echo 'single \/ stays')");
  EXPECT_EQ(script.Items()[1].Text(), "# a block scalar: \"a\\/b\" stays as written\nsed -e \"s/a\\/b/c/\" file\n");
}

TEST(Parse, FileOriginAndReadErrors) {
  testsupport::TempDir dir;
  std::string path = dir.Write("ci.yml", "job:\n  script: [x]\n");
  auto p = Parse(path);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->SourceFile, path);
  EXPECT_EQ(p->Jobs.at("job").File, path);
  auto missing = Parse(dir.path() + "/nope.yml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message, "reading file: open " + dir.path() + "/nope.yml: no such file or directory");
}

}  // namespace
}  // namespace model
