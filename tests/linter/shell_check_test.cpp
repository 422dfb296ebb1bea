// ShellCheck over job scripts: where each script line was written, which
// shell a job gets, and the real shellcheck's findings put back on the YAML
// lines and columns of tests/testdata/shell/pipeline.yml.

#include "linter/shell_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>

#include "model/parser.h"
#include "resolver/extends.h"
#include "resolver/references.h"
#include "support/paths.h"
#include "util/text.h"

namespace linter {
namespace {

using model::Value;

model::Pipeline resolved(const std::string& text, const std::string& file = "ci.yml") {
  auto p = model::ParseBytes(text);
  if (!p) {
    ADD_FAILURE() << p.error().Message;
    return {};
  }
  p->SourceFile = file;
  p->SetJobOrigin(file);
  std::map<std::string, Value> merged;
  std::vector<resolver::ExtendWarning> warnings;
  EXPECT_TRUE(resolver::Resolve(*p, warnings, &merged).has_value());
  EXPECT_TRUE(resolver::ResolveReferences(*p, true, &merged).has_value());
  return std::move(*p);
}

// line:column code job, one string per finding.
std::vector<std::string> rendered(const std::vector<Finding>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) {
    out.push_back(std::to_string(f.Line) + ":" + std::to_string(f.Column) + " " + f.Message.substr(0, 6) + " " +
                  f.Job + (f.Severity == Severity::Error ? " error" : ""));
  }
  return out;
}

bool haveShellCheck() { return OnPath("shellcheck"); }

#define REQUIRE_SHELLCHECK() \
  if (!haveShellCheck()) GTEST_SKIP() << "shellcheck is not installed"

TEST(ShellScript, PlacesOfEveryWayToWriteALine) {
  // Each case: a job's script: value and the place of each line it runs.
  struct Case {
    std::string name;
    std::string yaml;
    std::string text;
    std::vector<ScriptPlace> places;
  };
  const std::vector<Case> cases = {
      {"plain items", "script:\n  - make\n  -   make   test\n", "make\nmake   test", {{2, 5}, {3, 7}}},
      {"one text", "script: make all\n", "make all", {{1, 9}}},
      {"literal block", "script:\n  - |\n    a\n\n      b\n    c\n", "a\n\n  b\nc", {{3, 5}, {4, 5}, {5, 5}, {6, 5}}},
      {"literal block keeping its last line feeds", "script: |+\n  a\n\n", "a\n", {{2, 3}, {3, 3}}},
      {"folded block", "script: >\n  a\n  b\n", "a b", {{2, 0}}},
      {"plain text over two lines", "script:\n  - a\n    b\n  - c\n", "a b\nc", {{2, 0}, {4, 5}}},
      {"single quotes", "script:\n  - 'a $x'\n  - 'it''s'\n", "a $x\nit's", {{2, 6}, {3, 0}}},
      {"double quotes", "script:\n  - \"a $x\"\n  - \"a\\tb\"\n", "a $x\na\tb", {{2, 6}, {3, 0}}},
      {"escaped line feed", "script: \"a\\nb\"\n", "a\nb", {{1, 0}, {1, 0}}},
      {"nested lists", "script:\n  - [a, [b]]\n  - c\n", "a\nb\nc", {{2, 6}, {2, 10}, {3, 5}}},
      {"non-texts run nothing", "script:\n  - {a: b}\n  - 1\n  - c\n", "c", {{4, 5}}},
      {"a multi-byte character", "script:\n  - echo é $x\n  - 'é' \n", "echo é $x\né", {{2, 5}, {3, 6}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = model::ParseYAML(c.yaml);
    ASSERT_TRUE(doc.has_value()) << doc.error().Message;
    ShellScript s = AssembleScript({doc->Find("script")});
    EXPECT_EQ(s.Text, c.text);
    ASSERT_EQ(s.Places.size(), c.places.size());
    for (size_t i = 0; i < s.Places.size(); ++i) {
      EXPECT_EQ(s.Places[i].Line, c.places[i].Line) << "line " << i;
      EXPECT_EQ(s.Places[i].Column, c.places[i].Column) << "line " << i;
    }
  }
}

TEST(ShellScript, ShellFromImage) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"alpine", "sh"},
      {"alpine:3.19", "sh"},
      {"registry.example.com:5000/mirror/alpine:3", "sh"},
      {"busybox:1.36", "sh"},
      {"node:20-alpine", "sh"},
      {"python:3.12-alpine3.19@sha256:abc", "sh"},
      {"debian:12", "bash"},
      {"ubuntu", "bash"},
      {"registry.example.com:5000/alpine-tools/node:20", "bash"},
      {"$CUSTOM_IMAGE", "bash"},
  };
  for (const auto& [name, shell] : cases) {
    EXPECT_EQ(ShellForImage(Value::String(name)), shell) << name;
  }
  auto mapping = model::ParseYAML("name: alpine:3\nentrypoint: ['']\n");
  EXPECT_EQ(ShellForImage(*mapping), "sh");
  EXPECT_EQ(ShellForImage(Value()), "bash");
}

TEST(ShellCheck, FindingsAtTheLinesAndColumnsWritten) {
  REQUIRE_SHELLCHECK();
  const std::string path = testsupport::TestdataPath("shell/pipeline.yml");
  const std::string text = testsupport::ReadFile(path);
  model::Pipeline p = resolved(text, "pipeline.yml");
  ShellReport r = CheckShell(p, {});
  EXPECT_TRUE(r.Problems.empty()) << util::Join(r.Problems, "\n");
  // referenced and referenced_too run one script between them.
  EXPECT_EQ(r.Runs, 6u);
  EXPECT_EQ(rendered(r.Findings), (std::vector<std::string>{
                                      "6:12 SC2086 list",            // before_script through extends:
                                      "10:12 SC2086 referenced",     // !reference, once for both jobs
                                      "16:17 SC2086 list",           // a declared variable is set
                                      "17:10 SC2154 list",           // an undeclared one is not
                                      "17:10 SC2086 list",
                                      "20:13 SC2086 list",          // after_script, single-quoted
                                      "26:10 SC3010 block",          // alpine: sh knows no [[ ]]
                                      "27:14 SC2086 block",          // inside the | block
                                      "40:0 SC2086 multi",           // folded plain item: line only
                                      "42:0 SC2086 multi",           // escapes: line only
                                  }));
  // Every column found points at what ShellCheck names in the YAML text.
  const std::vector<std::string> lines = util::Split(text, "\n");
  for (const auto& f : r.Findings) {
    EXPECT_EQ(f.File, "pipeline.yml");
    EXPECT_EQ(f.Rule, "GL053");
    if (f.Column == 0) continue;
    const std::string& line = lines.at(static_cast<size_t>(f.Line - 1));
    const std::string at = line.substr(static_cast<size_t>(f.Column - 1), 2);
    EXPECT_TRUE(at[0] == '$' || at == "[[") << f.Line << ":" << f.Column << " " << line;
  }
}

TEST(ShellCheck, DefaultScriptsAndInherit) {
  REQUIRE_SHELLCHECK();
  model::Pipeline p = resolved(
      "default:\n"
      "  image: busybox\n"
      "  before_script:\n"
      "    - echo $a_var\n"
      "  after_script:\n"
      "    - '[[ -f x ]] && echo $b_var'\n"
      "own:\n"
      "  script: [echo]\n"
      "none:\n"
      "  inherit:\n"
      "    default: [image]\n"
      "  script: [echo]\n"
      "trigger:\n"
      "  trigger: other/project\n"
      "  script: [echo $c]\n");
  ShellReport r = CheckShell(p, {});
  EXPECT_EQ(rendered(r.Findings), (std::vector<std::string>{
                                      "4:12 SC2154 own",  // busybox: sh
                                      "4:12 SC2086 own",
                                      "6:8 SC3010 own",  // after_script, a script of its own
                                      "6:27 SC2154 own",
                                      "6:27 SC2086 own",
                                  }));
}

TEST(ShellCheck, ConfigurationChoosesShellLevelCodesAndSeverity) {
  REQUIRE_SHELLCHECK();
  const std::string yaml =
      "job:\n"
      "  image: alpine\n"
      "  script:\n"
      "    - '[[ -n $name ]] && cp $src dst && echo `date`'\n";
  model::Pipeline p = resolved(yaml);
  struct Case {
    std::string name;
    ShellOptions options;
    std::vector<std::string> want;
  };
  ShellOptions bash;
  bash.Shell = "bash";
  ShellOptions style;
  style.Level = "style";
  ShellOptions warnings;
  warnings.Level = "warning";
  ShellOptions select;
  select.Select = {"SC2006", "sc2086"};
  ShellOptions ignore;
  ignore.Ignore = {"2086", "SC3010"};
  ShellOptions graded;
  graded.Severity = {{"SC2154", Severity::Error}};
  graded.DeclaredVariables = {"other"};
  ShellOptions declared;
  declared.DeclaredVariables = {"src"};
  const std::vector<Case> cases = {
      {"default", {}, {"4:8 SC3010 job", "4:29 SC2154 job", "4:29 SC2086 job", "4:46 SC2046 job"}},
      {"bash for every job", bash, {"4:29 SC2154 job", "4:29 SC2086 job", "4:46 SC2046 job"}},
      {"style too",
       style,
       {"4:8 SC3010 job", "4:29 SC2154 job", "4:29 SC2086 job", "4:46 SC2046 job", "4:46 SC2005 job",
        "4:46 SC2006 job"}},
      {"warnings and errors only", warnings, {"4:8 SC3010 job", "4:29 SC2154 job", "4:46 SC2046 job"}},
      {"selected codes at any level", select, {"4:29 SC2086 job", "4:46 SC2006 job"}},
      {"ignored codes", ignore, {"4:29 SC2154 job", "4:46 SC2046 job"}},
      {"severity by code",
       graded,
       {"4:8 SC3010 job", "4:29 SC2154 job error", "4:29 SC2086 job", "4:46 SC2046 job"}},
      {"a variable set outside the file", declared, {"4:8 SC3010 job", "4:29 SC2086 job", "4:46 SC2046 job"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShellReport r = CheckShell(p, c.options);
    EXPECT_TRUE(r.Problems.empty()) << util::Join(r.Problems, "\n");
    EXPECT_EQ(rendered(r.Findings), c.want);
  }
}

TEST(ShellCheck, RunnerSemantics) {
  REQUIRE_SHELLCHECK();
  // The runner's set -e makes an unchecked cd safe; a sourced file is not
  // ShellCheck's to follow; each item is a command of one script, so a
  // variable set in one item is used in the next; after_script is a shell
  // of its own.
  model::Pipeline p = resolved(
      "job:\n"
      "  script:\n"
      "    - cd build\n"
      "    - source ./env.sh\n"
      "    - name=x\n"
      "    - echo \"$name\"\n"
      "  after_script:\n"
      "    - echo \"$name\"\n");
  ShellReport r = CheckShell(p, {});
  EXPECT_EQ(rendered(r.Findings), (std::vector<std::string>{"8:13 SC2154 job"}));
}

TEST(ShellCheck, SuppressedHiddenAndSharedJobs) {
  // A runner that counts its calls instead of running shellcheck: what is
  // handed over, and how often, is the point here.
  std::mutex m;
  std::vector<std::string> scripts;
  std::atomic<int> calls{0};
  std::string seenFile;
  ShellOptions o;
  o.Threads = 4;
  o.Run = [&](const std::vector<std::string>& args) -> util::Result<std::string> {
    ++calls;
    std::lock_guard lock(m);
    const std::string file = args.back();
    scripts.push_back(args.at(2) + "|" + testsupport::ReadFile(file));
    seenFile = file;
    return R"({"comments":[{"file":")" + file + R"(","line":2,"column":1,"code":2035,"message":"m"}]})";
  };
  model::Pipeline p = resolved(
      ".base:\n"
      "  script: [ls *]\n"
      "a:\n"
      "  extends: .base\n"
      "b:\n"
      "  extends: .base\n"
      "c:  # quarn: ignore GL053\n"
      "  script: [other]\n"
      "d:\n"
      "  tags: [shell, saas-windows-medium-amd64]\n"
      "  script: ['C:\\tools\\x.exe']\n"
      "e:\n"
      "  tags: [win32-ps]\n"
      "  script: [dir]\n"
      ".runner-windows: $RUNNER_TAG_WINDOWS_2022\n"
      ".on-windows:\n"
      "  tags:\n"
      "    - !reference [.runner-windows]\n"
      "f:\n"
      "  extends: .on-windows\n"
      "  script: ['Get-ChildItem Env:']\n");
  ShellReport r = CheckShell(p, o);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(scripts, (std::vector<std::string>{"--shell=bash|set -eo pipefail\nls *\n"}));
  EXPECT_EQ(rendered(r.Findings), (std::vector<std::string>{"2:12 SC2035 a"}));
  // The scripts' directory goes with the run.
  ASSERT_FALSE(seenFile.empty());
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(seenFile).parent_path()));

  // A failed run is a problem, not a clean script; output that is not
  // ShellCheck's is one too.
  o.Run = [](const std::vector<std::string>&) -> util::Result<std::string> {
    return util::Fail("shellcheck: exit status 3");
  };
  r = CheckShell(p, o);
  EXPECT_TRUE(r.Findings.empty());
  EXPECT_EQ(r.Problems, (std::vector<std::string>{"shellcheck: exit status 3"}));
  o.Run = [](const std::vector<std::string>&) -> util::Result<std::string> {
    return std::string("not json");
  };
  EXPECT_EQ(CheckShell(p, o).Problems, (std::vector<std::string>{"shellcheck: unreadable output"}));
}

TEST(ShellCheck, ManyScriptsInParallelMatchOneAtATime) {
  REQUIRE_SHELLCHECK();
  std::string yaml;
  for (int i = 0; i < 24; ++i) {
    yaml += "job" + std::to_string(i) + ":\n  script:\n    - echo $v" + std::to_string(i) + "\n";
  }
  model::Pipeline p = resolved(yaml);
  ShellOptions one;
  one.Threads = 1;
  ShellOptions many;
  many.Threads = 8;
  ShellReport a = CheckShell(p, one);
  ShellReport b = CheckShell(p, many);
  // One process for all, and eight at a time over batches of three.
  EXPECT_EQ(a.Runs, 24u);
  EXPECT_EQ(a.Findings.size(), 48u);
  EXPECT_EQ(rendered(a.Findings), rendered(b.Findings));
}

}  // namespace
}  // namespace linter
