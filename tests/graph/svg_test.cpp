// The pipeline drawing: whole documents against golden files in
// tests/testdata/graph (support/golden.h says how to rewrite them), the
// geometry figures they must hold, and the helpers' edge cases.

#include "graph/svg.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <pugixml.hpp>

#include <algorithm>

#include "cicontext/context.h"
#include "model/parser.h"
#include "support/golden.h"
#include "support/paths.h"

namespace graph {
namespace {

// Uses EXPECT rather than ASSERT because ASSERT can only return from a void function. On a parse
// error the test is marked failed and carries on with an empty pipeline. The message is guarded by
// the same test, as error() may only be read when there is no value.
model::Pipeline parse(const std::string& yaml) {
  auto p = model::ParseBytes(yaml);
  EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().Message);
  return p ? *p : model::Pipeline{};
}

bool has(const std::string& svg, const std::string& part) { return svg.find(part) != std::string::npos; }

// One drawing case. Name is both the trace label and the stem of the golden file, so "dag" is
// compared with graph/dag.svg; renaming a case means renaming its file.
struct GoldenCase {
  const char* Name;
  const char* YAML;
  bool WithContext;                  // simulate a push of main
  std::vector<std::string> MustHave;  // figures worked out by hand
};

// The figures follow one grid. A chip is 178 wide and 34 high, the first at x=40, y=70, with rows
// 40 apart, so the centres lie at 87, 127 and 167. A column of the next stage starts 50 after the
// chip before it (40+178+50 = 268), but a second column of the same stage only 20 after it (238).
// One stage gives a width of 40+178+40 = 258, two give 268+178+40 = 486. Arrowheads take the last
// 7 units before a chip: 261 to 268.
const GoldenCase kGoldenCases[] = {
    {"one_job", R"(
compile:
  stage: build
  script: [make]
)",
     false,
     {R"(width="258" height="152" viewBox="0 0 258 152")", R"(<circle cx="-70" cy="128" r="6" fill="#1f75cb"/>)",
      R"(<text x="129" y="53" )", R"(>BUILD</text>)", R"(<line x1="40" y1="61" x2="218" y2="61")",
      R"(<rect x="40" y="70" width="178" height="34" rx="4")"}},
    {"build_test", R"(
stages: [build, test]
compile: {stage: build, script: [make]}
lint: {stage: build, script: [lint]}
unit: {stage: test, script: [t]}
integration: {stage: test, script: [t]}
e2e: {stage: test, script: [t]}
)",
     false,
     {R"(width="486" height="232")", R"(<line x1="243" y1="87" x2="243" y2="167" stroke="#dbdbdb" stroke-width="2"/>)",
      R"(<line x1="218" y1="127" x2="243" y2="127")", R"(<line x1="243" y1="167" x2="261" y2="167")",
      R"(<polygon points="261,163 268,167 261,171" fill="#dbdbdb"/>)", R"(<rect x="268" y="150")"}},
    {"same_stage_need", R"(
a: {stage: build, script: [x]}
b: {stage: build, script: [x], needs: [a]}
)",
     false,
     {R"(<rect x="40" y="70")", R"(<rect x="238" y="70")", R"(<text x="228" y="53")",
      R"(<line x1="40" y1="61" x2="416" y2="61")", R"(<path d="M218,87 C228,87 228,87 231,87")",
      "<desc>stage: build\nneeds: a</desc>"}},
    {"mutual_need", R"(
a: {stage: build, script: [x], needs: [b]}
b: {stage: build, script: [x], needs: [a]}
)",
     false, {R"(<g data-job="b">)", R"(<path d="M218,87 C228,87 228,87 231,87")"}},
    {"kinds_and_skipped", R"(
stages: [test, deploy]
unit: {script: [x]}
notify: {stage: deploy, when: on_failure, script: [x]}
cleanup:
  stage: deploy
  when: on_failure
  script: [x]
  rules:
    - if: '$CI_COMMIT_BRANCH == "release"'
downstream:
  stage: deploy
  trigger: group/other
  rules:
    - if: '$CI_COMMIT_BRANCH == "release"'
release: {stage: deploy, when: manual, script: [x]}
bridge: {stage: deploy, when: manual, trigger: group/other}
later: {stage: deploy, when: delayed, start_in: 5 minutes, script: [x]}
)",
     true,
     {"\nstate: skipped</desc>", R"(stroke-dasharray="4,3")", R"(fill="#868686">cleanup</text>)",
      R"(fill="#303030">notify</text>)", R"(<circle cx="282" cy="87" r="7" fill="#6b4fbb"/>)",
      R"(<polyline points="279,84 285,87 279,90")"}},
    {"escaping", R"(
'a&b <"c">':
  stage: 'x&y'
  image: {name: 'img:<1>'}
  script: [x]
  needs: ['</desc>', {pipeline: other, job: up}]
'</desc>': {stage: 'x&y', script: [x]}
)",
     false,
     {R"(<g data-job="a&amp;b &lt;&quot;c&quot;&gt;">)", R"(>X&amp;Y</text>)",
      "<desc>stage: x&amp;y\nimage: img:&lt;1&gt;\nneeds: &lt;/desc&gt;</desc>"}},
    {"long_name", R"(
abcdefghijklmnopqrstu: {script: [x]}
abcdefghijklmnopqrst: {script: [x]}
ääääääääääääääääääääää: {script: [x]}
)",
     false,
     {R"(>abcdefghijklmnopqrs…</text>)", R"(>abcdefghijklmnopqrst</text>)",
      "<title>abcdefghijklmnopqrstu</title>", ">äääääääääääääääääää…</text>"}},
    {"dag", R"(
stages: [build, test, deploy]
.tmpl: {script: [x]}
compile: {stage: build, script: [x]}
docs: {stage: build, script: [x]}
unit: {stage: test, script: [x], needs: [compile, .tmpl, ghost, {pipeline: other, job: compile}]}
ship: {stage: deploy, script: [x], image: alpine, needs: [{job: unit, artifacts: false}, compile]}
)",
     false,
     {"needs: compile, .tmpl, ghost</desc>", "<desc>stage: deploy\nimage: alpine\nneeds: unit, compile</desc>",
      R"(<path d="M218,87 C243,87 243,87 261,87")"}},
};

// Each drawing is checked twice. The golden file pins the whole document, while MustHave holds
// fragments that do not change when the golden files are rewritten, so a wrong drawing accepted by
// a rewrite still fails here.
TEST(PipelineSVG, GoldenDrawings) {
  for (const auto& c : kGoldenCases) {
    SCOPED_TRACE(c.Name);
    model::Pipeline p = parse(c.YAML);
    // The context is a push of main, so a rule asking for the branch "release" does not match and
    // its job is drawn as skipped. It is declared in the loop body because pipelineSVG gets its
    // address.
    cicontext::Context ctx = cicontext::New("main", "", "push", {});
    std::string svg = pipelineSVG(p, c.WithContext ? &ctx : nullptr);
    testsupport::ExpectGolden(testsupport::TestdataPath(std::string("graph/") + c.Name + ".svg"), svg);
    for (const auto& part : c.MustHave) EXPECT_TRUE(has(svg, part)) << part;
  }
}

// Hidden jobs, whose names start with a dot, get no chip. A pipeline holding nothing else must
// give the same bytes as one without jobs, and both must equal svgEmpty().
TEST(PipelineSVG, OnlyHiddenJobsGiveTheEmptyPicture) {
  std::string want =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300\" height=\"80\"><rect width=\"300\" height=\"80\" "
      "fill=\"#fff\"/><text x=\"150\" y=\"40\" text-anchor=\"middle\" dominant-baseline=\"middle\" "
      "font-family=\"sans-serif\" font-size=\"13\" fill=\"#868686\">no jobs defined</text></svg>";
  EXPECT_EQ(svgEmpty(), want);
  EXPECT_EQ(pipelineSVG(parse(".a: {script: [x]}\n.b: {script: [y]}\n"), nullptr), want);
  EXPECT_EQ(pipelineSVG(model::Pipeline{}, nullptr), want);
}

TEST(PipelineSVG, ColourFollowsTheJobsOwnWhenNotTheSimulatedState) {
  // rules: make the job manual in the run, but the chip keeps the regular
  // colour and icon; with no context nothing is grey.
  model::Pipeline p = parse(R"(
deploy:
  script: [x]
  rules:
    - when: manual
gone:
  script: [x]
  rules:
    - when: never
)");
  cicontext::Context ctx = cicontext::New("main", "", "push", {});
  std::string svg = pipelineSVG(p, &ctx);
  // Both chips share one column in name order: "deploy" is in row 0 with its centre at y=87,
  // "gone" in row 1 at 127. The icon sits 14 inside the chip's left edge, 40+14 = 54. Only "gone",
  // removed by `when: never`, turns grey.
  EXPECT_TRUE(has(svg, R"(<circle cx="54" cy="87" r="7" fill="#1f75cb"/>)")) << svg;
  EXPECT_TRUE(has(svg, R"(<circle cx="54" cy="127" r="7" fill="#868686"/>)")) << svg;
  EXPECT_FALSE(has(pipelineSVG(p, nullptr), "#868686\"/>\n    <text")) << "no context, nothing skipped";
}

// One `needs` is enough to switch the whole picture from stage connectors to edges between jobs.
// The jobs without needs, "alone" and the oddly named one, must then stay without any line,
// although they stand in neighbouring stages.
TEST(PipelineSVG, DAGLeavesUnrelatedJobsUnconnectedAndParsesAsXML) {
  model::Pipeline p = parse(R"(
stages: [build, test]
compile: {stage: build, script: [x]}
alone: {stage: build, script: [x]}
unit: {stage: test, script: [x], needs: [compile]}
'odd "name" & <x>': {stage: test, script: [x]}
)");
  std::string svg = pipelineSVG(p, nullptr);
  // One edge (path + arrowhead), no classic connectors at all.
  size_t paths = 0;
  // The search resumes one past the last hit; starting again at the hit itself would find the same
  // path for ever.
  for (size_t at = svg.find("<path "); at != std::string::npos; at = svg.find("<path ", at + 1)) ++paths;
  EXPECT_EQ(paths, 1u);
  // In the classic form the connector lines are the elements that end this way, as the build_test
  // case shows with its vertical line at x=243.
  EXPECT_FALSE(has(svg, "stroke-width=\"2\"/>")) << "classic connector lines in DAG form";

  pugi::xml_document doc;
  pugi::xml_parse_result ok = doc.load_string(svg.c_str());
  // ASSERT, because the checks below read the tree and would only add misleading failures if the
  // text did not parse.
  ASSERT_TRUE(ok) << ok.description();
  pugi::xml_node root = doc.child("svg");
  EXPECT_STREQ(root.attribute("xmlns").value(), "http://www.w3.org/2000/svg");
  std::vector<std::string> chips;
  for (pugi::xml_node g : root.children("g")) chips.push_back(g.attribute("data-job").value());
  // Chips come stage by stage and by name within a stage, not in the order of the YAML: "alone"
  // precedes "compile". The XML parser has undone the escaping, so the odd name is compared in its
  // raw form, which shows that the attribute survives the round trip.
  EXPECT_EQ(chips, (std::vector<std::string>{"alone", "compile", "odd \"name\" & <x>", "unit"}));
  EXPECT_STREQ(root.find_child_by_attribute("g", "data-job", "odd \"name\" & <x>").child("desc").text().get(),
               "stage: test");
}

}  // namespace
}  // namespace graph

namespace graph {
namespace {

// A job's depth is the longest chain of needs that stays inside its own stage, and each depth in
// use becomes a column. In "the deepest need decides", c needs a (depth 0) and b (depth 1), so it
// gets depth 2 and the third column. Cycles must end as well: a job needing itself stands after
// the jobs without needs, and two jobs needing each other still get one column each.
TEST(ComputeColumns, SplitsAStageByNeedsDepth) {
  struct Case {
    const char* Name;
    const char* YAML;
    std::vector<std::vector<std::string>> Columns;  // each prefixed by its stage
  };
  const Case cases[] = {
      {"no needs: one column per stage, names sorted", "b: {stage: s}\na: {stage: s}\nc: {stage: t}\n",
       {{"s", "a", "b"}, {"t", "c"}}},
      {"needs on another stage do not split", "a: {stage: s, needs: [c]}\nb: {stage: s}\nc: {stage: t}\n",
       {{"s", "a", "b"}, {"t", "c"}}},
      {"chain", "c: {stage: s, needs: [b]}\nb: {stage: s, needs: [a]}\na: {stage: s}\nd: {stage: s}\n",
       {{"s", "a", "d"}, {"s", "b"}, {"s", "c"}}},
      {"the deepest need decides", "a: {stage: s}\nb: {stage: s, needs: [a]}\nc: {stage: s, needs: [a, b]}\n",
       {{"s", "a"}, {"s", "b"}, {"s", "c"}}},
      {"mutual needs: the later one first", "a: {stage: s, needs: [b]}\nb: {stage: s, needs: [a]}\n",
       {{"s", "b"}, {"s", "a"}}},
      {"a job that needs itself has depth 1", "a: {stage: s, needs: [a]}\nb: {stage: s}\n", {{"s", "b"}, {"s", "a"}}},
      {"mapping entries count, cross-pipeline ones do not",
       "a: {stage: s}\nb: {stage: s, needs: [{job: a}]}\nc: {stage: s, needs: [{job: a, pipeline: p}]}\n",
       {{"s", "a", "c"}, {"s", "b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    model::Pipeline p = parse(c.YAML);
    std::map<std::string, std::vector<std::string>> byStage;
    std::vector<std::string> order;
    for (const auto& [name, job] : p.Jobs) {
      // Has to run before the push_back below: the list is empty only the first time a stage is
      // seen, which keeps each stage in `order` once.
      if (byStage[job.Stage].empty()) order.push_back(job.Stage);
      byStage[job.Stage].push_back(name);
    }
    // Stages are passed alphabetically, not in the order of a `stages:` block, so the cases name
    // them s and t in the order they expect.
    std::sort(order.begin(), order.end());
    std::vector<std::vector<std::string>> got;
    for (const auto& col : computeColumns(order, byStage, p.Jobs)) {
      // The stage goes in front of the names so that one comparison covers both the stage of a
      // column and its jobs.
      got.push_back({col.Stage});
      got.back().insert(got.back().end(), col.Jobs.begin(), col.Jobs.end());
    }
    EXPECT_EQ(got, c.Columns);
  }
}

TEST(ComputeColumns, ALongChainNeedsNoDeepRecursion) {
  // 100,000 jobs each needing the one before: one column per job, and the
  // depth walk must not run out of stack.
  constexpr int n = 100000;
  model::JobMap jobs;
  std::vector<std::string> names;
  // Six digits with leading zeros make the order of the names the order of the numbers, up to
  // j099999.
  auto nameOf = [](int i) { return fmt::format("j{:06}", i); };
  for (int i = 0; i < n; ++i) {
    model::Job j;
    j.Stage = "s";
    if (i > 0) j.Needs.push_back(model::Value::String(nameOf(i - 1)));
    names.push_back(nameOf(i));
    jobs.emplace(nameOf(i), std::move(j));
  }
  // With the names reversed the last job is asked for first, while no depth is known yet, so its
  // walk has to follow all 99,999 needs in one go. In ascending order each walk could stop at a
  // neighbour already worked out, and the test would prove nothing about the stack.
  std::reverse(names.begin(), names.end());
  auto cols = computeColumns({"s"}, {{"s", names}}, jobs);
  // ASSERT, since front() and back() on an empty result would be undefined behaviour.
  ASSERT_EQ(cols.size(), static_cast<size_t>(n));
  EXPECT_EQ(cols.front().Jobs, std::vector<std::string>{nameOf(0)});
  EXPECT_EQ(cols.back().Jobs, std::vector<std::string>{nameOf(n - 1)});
}

TEST(SVGText, EscapeTruncateAndImage) {
  // Escaping is not idempotent: "&amp;" becomes "&amp;amp;", so a text must pass through svgEsc
  // exactly once. Control characters that XML forbids, and each invalid UTF-8 byte, become U+FFFD,
  // while tab and newline stay. The length 9 is needed to build the string with the NUL inside;
  // without it the text would end at "nul".
  const std::pair<std::string, std::string> esc[] = {
      {"plain", "plain"},
      {R"(a&b<c>"d"'e')", "a&amp;b&lt;c&gt;&quot;d&quot;'e'"},
      {"&amp;", "&amp;amp;"},
      {"ümlaut …", "ümlaut …"},
      {"tab\tnew\nline", "tab\tnew\nline"},
      {std::string("nul\0bell\x07", 9), "nul\uFFFDbell\uFFFD"},
      {"bad\xff\xfe utf8", "bad\uFFFD\uFFFD utf8"},
  };
  for (const auto& [in, want] : esc) EXPECT_EQ(svgEsc(in), want) << in;

  // The limit is 20 characters, not bytes: twenty "ä" take 40 bytes and still pass whole. From 21
  // on, 19 characters are kept and the ellipsis is the twentieth, so no result is longer than 20.
  const std::pair<std::string, std::string> trunc[] = {
      {"", ""},
      {"abcdefghijklmnopqrst", "abcdefghijklmnopqrst"},
      {"abcdefghijklmnopqrstu", "abcdefghijklmnopqrs…"},
      {"ääääääääääääääääääää", "ääääääääääääääääääää"},
      {"äääääääääääääääääääää", "äääääääääääääääääää…"},
      {"日本語の名前のとても長いジョブ名前がここにある", "日本語の名前のとても長いジョブ名前がこ…"},
  };
  for (const auto& [in, want] : trunc) EXPECT_EQ(svgTrunc(in), want) << in;

  model::Pipeline p = parse(R"(
text: {image: alpine}
mapping: {image: {name: 'ruby:3', entrypoint: ['']}}
number: {image: 3}
nameless: {image: {entrypoint: ['']}}
none: {script: [x]}
)");
  // Only a text, or the text under `name`, counts as an image. A number, a mapping without a name
  // and a missing keyword all give the empty string.
  EXPECT_EQ(imageString(p.Jobs.at("text")), "alpine");
  EXPECT_EQ(imageString(p.Jobs.at("mapping")), "ruby:3");
  EXPECT_EQ(imageString(p.Jobs.at("number")), "");
  EXPECT_EQ(imageString(p.Jobs.at("nameless")), "");
  EXPECT_EQ(imageString(p.Jobs.at("none")), "");
}

TEST(PipelineSVG, StageTitlesAreUpperCasedBeyondASCII) {
  std::string svg = pipelineSVG(parse("a: {stage: größe-ß-é, script: [x]}\n"), nullptr);
  // One character at a time (simple case mapping): ß has no single upper-case form.
  EXPECT_TRUE(has(svg, ">GRÖßE-ß-É</text>")) << svg;
  EXPECT_TRUE(has(svg, "<desc>stage: größe-ß-é</desc>")) << "the description keeps the stage as written";
}

}  // namespace
}  // namespace graph
