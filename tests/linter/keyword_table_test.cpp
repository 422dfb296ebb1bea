// The keyword table's rules: unknown keys, wrong kinds, values outside a set
// or a form, the spec: header and deprecated keywords. Each invalid fragment
// sits beside the nearest valid one; GitLab's own reference examples must
// stay free of all of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "linter/keyword_table.h"
#include "rule_cases.h"
#include "support/paths.h"
#include "util/file.h"

namespace {

using rulecases::E;
using rulecases::LintCodes;
using rulecases::W;
using rulecases::Want;

// The codes run() asks for: GL047 unknown key, GL048 wrong kind, GL049 value outside a fixed set,
// GL050 value in the wrong form, GL051 the spec header, GL052 deprecated or ignored keywords.
// Since each case is checked against all six, a fragment meant for one rule also fails when
// another of them reports something.
const std::set<std::string> kCodes = {"GL047", "GL048", "GL049", "GL050", "GL051", "GL052"};

// A fragment with the complete list of findings expected for it, in order; an empty list states
// that the fragment is valid.
struct KeywordCase {
  std::string Name;
  std::string Yaml;
  std::vector<Want> Findings;
};

void run(const std::vector<KeywordCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(LintCodes(c.Yaml, kCodes), c.Findings);
  }
}

// The message names the place by its path, with list entries counted from 0, and the line is that
// of the key. A suggestion appears only when a known key is close enough: "artifact" leads to
// 'artifacts', "colour" to nothing. Findings outside a job, as in `default` or `workflow`, carry
// an empty job name. The same key can be right in one place and wrong in another: `description` is
// accepted for a top-level variable but not for one in a job, and `image` is unknown in a trigger
// job.
TEST(KeywordTable, UnknownKeys) {
  run({
      {"job keyword misspelt", "test:\n  script: make\n  artifact:\n    paths: [a]\n",
       {{3, "GL047", E, "test", "unknown key \"artifact\" in a job; did you mean 'artifacts'?"}}},
      {"job keyword spelt right", "test:\n  script: make\n  artifacts:\n    paths: [a]\n", {}},
      {"nothing close enough to suggest", "test:\n  script: make\n  colour: red\n",
       {{3, "GL047", E, "test", "unknown key \"colour\" in a job"}}},
      {"nested key", "test:\n  script: make\n  artifacts:\n    pathz: [a]\n",
       {{4, "GL047", E, "test", "unknown key \"pathz\" in 'artifacts'; did you mean 'paths'?"}}},
      {"report type", "test:\n  script: make\n  artifacts:\n    reports:\n      junitt: r.xml\n",
       {{5, "GL047", E, "test", "unknown key \"junitt\" in 'artifacts:reports'; did you mean 'junit'?"}}},
      {"report type valid", "test:\n  script: make\n  artifacts:\n    reports:\n      junit: r.xml\n", {}},
      {"rules entry", "test:\n  script: make\n  rules:\n    - if: $A\n      change: [a]\n",
       {{5, "GL047", E, "test", "unknown key \"change\" in 'rules[0]'; did you mean 'changes'?"}}},
      {"needs entry", "a:\n  script: x\nb:\n  script: x\n  needs:\n    - jobs: a\n",
       {{6, "GL047", E, "b", "unknown key \"jobs\" in 'needs[0]'; did you mean 'job'?"}}},
      {"default", "default:\n  imag: ruby\nj:\n  script: x\n",
       {{2, "GL047", E, "", "unknown key \"imag\" in 'default'; did you mean 'image'?"}}},
      {"timeout is a job keyword, not a default one", "default:\n  tags: [a]\nj:\n  script: x\n", {}},
      {"workflow", "workflow:\n  rule:\n    - when: always\nj:\n  script: x\n",
       {{2, "GL047", E, "", "unknown key \"rule\" in 'workflow'; did you mean 'rules'?"}}},
      {"include entry", "include:\n  - locale: a.yml\nj:\n  script: x\n",
       {{2, "GL047", E, "", "unknown key \"locale\" in 'include[0]'; did you mean 'local'?"}}},
      {"variables entry of a job takes value and expand only",
       "j:\n  script: x\n  variables:\n    A:\n      value: '1'\n      description: d\n",
       {{6, "GL047", E, "j", "unknown key \"description\" in 'variables:A'"}}},
      {"variables entry at the top level may describe itself",
       "variables:\n  A:\n    value: '1'\n    description: d\nj:\n  script: x\n", {}},
      {"variable names are free", "j:\n  script: x\n  variables:\n    ANY_NAME: '1'\n", {}},
      {"trigger job with a job-only keyword", "t:\n  trigger: a/b\n  image: ruby\n",
       {{3, "GL047", E, "t", "unknown key \"image\" in a trigger job"}}},
      {"trigger job with its own keywords",
       "t:\n  stage: test\n  trigger:\n    project: a/b\n  variables:\n    A: b\n  rules:\n    - when: always\n  needs: []\n",
       {}},
  });
}

// The message gives the kind expected and the kind found. A wrong element is reported at its own
// index and line, so in [1, two] only exit_codes[1] is named. Two things must not be reported: an
// input placeholder, which may turn into any kind, and a list nested in `needs` through an anchor,
// where [[a], {job: a}] is read as one flat list. The `inputs` of a step have free keys and
// values.
TEST(KeywordTable, WrongKinds) {
  run({
      {"text where a list is expected", "test:\n  script: make\n  artifacts:\n    paths: dist\n",
       {{4, "GL048", E, "test", "'artifacts:paths' must be a list of texts, found a text"}}},
      {"a list", "test:\n  script: make\n  artifacts:\n    paths: [dist]\n", {}},
      {"boolean as text", "test:\n  script: make\n  artifacts:\n    untracked: 'yes'\n",
       {{4, "GL048", E, "test", "'artifacts:untracked' must be a boolean, found a text"}}},
      {"mapping where text or mapping", "test:\n  script: make\n  environment: [prod]\n",
       {{3, "GL048", E, "test", "'environment' must be a text or a mapping, found a list"}}},
      {"list element", "test:\n  script: make\n  artifacts:\n    paths:\n      - a\n      - {b: c}\n",
       {{6, "GL048", E, "test", "'artifacts:paths[1]' must be a text, found a mapping"}}},
      {"exit codes", "test:\n  script: make\n  allow_failure:\n    exit_codes: [1, two]\n",
       {{4, "GL048", E, "test", "'allow_failure:exit_codes[1]' must be an integer, found a text"}}},
      {"an input placeholder stands for any kind",
       "spec:\n  inputs:\n    n:\n      type: number\n---\ntest:\n  script: make\n  artifacts:\n    untracked: $[[ inputs.u ]]\n",
       {}},
      {"a list spliced into a list by an anchor is flattened",
       ".needs: &n\n  - a\na:\n  script: x\nb:\n  script: x\n  needs:\n    - *n\n    - job: a\n", {}},
      {"default interruptible", "default:\n  interruptible: 'true'\nj:\n  script: x\n",
       {{2, "GL048", E, "", "'default:interruptible' must be a boolean, found a text"}}},
      {"step inputs are the step's own", "j:\n  run:\n    - name: a\n      step: s@v1\n      inputs:\n        any: thing\n", {}},
  });
}

// The list of valid values is part of the message, so adding a value to the table or reordering it
// changes the expected texts here. In a list each element is judged by itself, hence
// pull_policy[1] for "sometimes" while "always" passes. A value holding a variable such as $TIER
// is not judged, since its text is not known yet. The last case expects nothing because a bad
// cache policy belongs to GL023.
TEST(KeywordTable, EnumValues) {
  run({
      {"artifacts access", "j:\n  script: x\n  artifacts:\n    access: publik\n",
       {{4, "GL049", E, "j", "'artifacts:access' has invalid value \"publik\"; valid: all, developer, maintainer, none"}}},
      {"artifacts access valid", "j:\n  script: x\n  artifacts:\n    access: developer\n", {}},
      {"deployment tier", "j:\n  script: x\n  environment:\n    name: p\n    deployment_tier: prod\n",
       {{5, "GL049", E, "j",
         "'environment:deployment_tier' has invalid value \"prod\"; valid: production, staging, testing, development, "
         "other"}}},
      {"deployment tier from a variable", "j:\n  script: x\n  environment:\n    name: p\n    deployment_tier: $TIER\n",
       {}},
      {"pull policy in a list", "j:\n  script: x\n  image:\n    name: a\n    pull_policy: [always, sometimes]\n",
       {{5, "GL049", E, "j", "'image:pull_policy[1]' has invalid value \"sometimes\"; valid: always, never, if-not-present"}}},
      {"auto cancel", "workflow:\n  auto_cancel:\n    on_new_commit: all\nj:\n  script: x\n",
       {{3, "GL049", E, "", "'workflow:auto_cancel:on_new_commit' has invalid value \"all\"; valid: conservative, interruptible, none"}}},
      {"trigger strategy", "t:\n  trigger:\n    project: a/b\n    strategy: wait\n",
       {{4, "GL049", E, "t", "'trigger:strategy' has invalid value \"wait\"; valid: depend, mirror"}}},
      {"existing rule keeps its own value: cache policy stays GL023",
       "j:\n  script: x\n  cache:\n    paths: [a]\n    policy: pul\n", {}},
  });
}

// Form rules look at literal text only: "deps/main" is refused as a cache key, but
// "$CI_COMMIT_REF_SLUG/x" passes in spite of its slash because it contains a variable. The project
// path is checked in both spellings of a trigger, and the message names the one used, 'trigger' or
// 'trigger:project'. `expire_in` accepts "never" besides durations, and its message says so; the
// one for `start_in` does not offer it.
TEST(KeywordTable, Patterns) {
  run({
      {"cache key with a slash", "j:\n  script: x\n  cache:\n    key: deps/main\n    paths: [a]\n",
       {{4, "GL050", E, "j", "'cache:key' has invalid value \"deps/main\"; a cache key cannot contain '/'"}}},
      {"cache key of dots", "j:\n  script: x\n  cache:\n    key: '..'\n    paths: [a]\n",
       {{4, "GL050", E, "j", "'cache:key' has invalid value \"..\"; a cache key cannot be only dots"}}},
      {"cache key valid", "j:\n  script: x\n  cache:\n    key: deps-main\n    paths: [a]\n", {}},
      {"cache key from a variable", "j:\n  script: x\n  cache:\n    key: $CI_COMMIT_REF_SLUG/x\n    paths: [a]\n", {}},
      {"trigger project with a leading slash", "t:\n  trigger:\n    project: /group/project\n",
       {{3, "GL050", E, "t",
         "'trigger:project' has invalid value \"/group/project\"; expected a project path like 'group/project', "
         "without a leading or trailing slash"}}},
      {"trigger project without a slash", "t:\n  trigger: project\n",
       {{2, "GL050", E, "t",
         "'trigger' has invalid value \"project\"; expected a project path like 'group/project', without a leading "
         "or trailing slash"}}},
      {"include project with a trailing slash", "include:\n  - project: group/project/\n    file: a.yml\nj:\n  script: x\n",
       {{2, "GL050", E, "",
         "'include[0]:project' has invalid value \"group/project/\"; expected a project path like 'group/project', "
         "without a leading or trailing slash"}}},
      {"start_in that is no duration", "j:\n  script: x\n  when: delayed\n  start_in: soon\n",
       {{4, "GL050", E, "j", "'start_in' has invalid value \"soon\"; expected a duration like '30 minutes', '1h 30m' or '2 days'"}}},
      {"start_in duration", "j:\n  script: x\n  when: delayed\n  start_in: 30 minutes\n", {}},
      {"expire_in never", "j:\n  script: x\n  artifacts:\n    paths: [a]\n    expire_in: never\n", {}},
      {"expire_in that is no duration", "j:\n  script: x\n  artifacts:\n    paths: [a]\n    expire_in: forever\n",
       {{5, "GL050", E, "j",
         "'artifacts:expire_in' has invalid value \"forever\"; expected a duration like '30 minutes', '1h 30m' or "
         "'2 days', or 'never'"}}},
  });
}

// Header findings belong to no job, so the job name is empty. The two descriptions pin the limit
// from both sides: 1024 characters pass, 1025 do not. A `spec` key in the configuration document
// is judged by its content: with `inputs` it is a header lacking its '---', with `script` it is an
// ordinary job called spec. An invalid input type is reported as GL049 like any other fixed set,
// not as GL051.
TEST(KeywordTable, SpecHeader) {
  run({
      {"unknown input option",
       "spec:\n  inputs:\n    stage:\n      default: test\n      option: [test]\n---\nj:\n  script: x\n",
       {{5, "GL051", E, "", "input 'stage': unknown option \"option\"; valid: default, description, options, regex, type, rules"}}},
      {"default not among options",
       "spec:\n  inputs:\n    stage:\n      default: prod\n      options: [test, deploy]\n---\nj:\n  script: x\n",
       {{4, "GL051", E, "", "input 'stage': default \"prod\" is not among its 'options'"}}},
      {"default among options",
       "spec:\n  inputs:\n    stage:\n      default: test\n      options: [test, deploy]\n---\nj:\n  script: x\n", {}},
      {"description too long",
       "spec:\n  inputs:\n    s:\n      description: '" + std::string(1025, 'x') + "'\n---\nj:\n  script: x\n",
       {{4, "GL051", E, "", "input 's': description is 1025 characters long; GitLab accepts at most 1024"}}},
      {"description at the limit",
       "spec:\n  inputs:\n    s:\n      description: '" + std::string(1024, 'x') + "'\n---\nj:\n  script: x\n", {}},
      {"input type", "spec:\n  inputs:\n    s:\n      type: integer\n---\nj:\n  script: x\n",
       {{4, "GL049", E, "", "'spec:inputs:s:type' has invalid value \"integer\"; valid: string, number, boolean, array"}}},
      {"spec in the configuration document", "spec:\n  inputs:\n    s:\ninclude:\n  - local: a.yml\nj:\n  script: x\n",
       {{1, "GL051", E, "",
         "'spec' must be in a header document of its own, separated from the configuration by '---'"}}},
      {"a job named spec", "spec:\n  script: crystal spec\nminitest:\n  script: x\n", {}},
      {"spec:include may not use a template",
       "spec:\n  include:\n    - template: a.yml\n  inputs:\n    s:\n---\nj:\n  script: x\n",
       {{3, "GL047", E, "", "unknown key \"template\" in 'spec:include[0]'"}}},
  });
}

// These findings are warnings, as the keywords are still understood or simply ignored. The advice
// depends on the place: `image` is fine under `default` and reported at the top level, and
// `publish` is reported when it stands directly in the job.
TEST(KeywordTable, DeprecatedAndIgnored) {
  run({
      {"top-level image", "image: ruby:3.3\ntest:\n  script: rake\n",
       {{1, "GL052", W, "", "top-level 'image' is deprecated; use 'default: image:' instead"}}},
      {"default image", "default:\n  image: ruby:3.3\ntest:\n  script: rake\n", {}},
      {"job publish", "pages:\n  script: build\n  publish: dist\n  artifacts:\n    paths: [dist]\n",
       {{3, "GL052", W, "pages", "'publish' is deprecated; use 'pages: publish:' instead"}}},
      {"needs in workflow rules does nothing",
       "workflow:\n  rules:\n    - if: $A\n      needs: [b]\nj:\n  script: x\n",
       {{4, "GL052", W, "", "'workflow:rules[0]:needs' has no effect here; GitLab ignores it"}}},
  });
}

// A key is judged in the job that inherits it, where it is written; a
// template nobody uses is not judged at all.
TEST(KeywordTable, InheritedKeysAreJudgedInTheJobAtTheirLine) {
  // The rules see the job after `extends` has been merged, while the line stays that of the
  // template. A job's own mapping replaces a text of the same key, so `cache: vendor` disappears
  // and is not reported; two mappings are merged, so the bad `pathz` of the template remains
  // beside the job's `key`.
  run({
      {"inherited unknown key",
       ".base:\n  artifact:\n    paths: [a]\njob:\n  extends: .base\n  script: x\n",
       {{2, "GL047", E, "job", "unknown key \"artifact\" in a job; did you mean 'artifacts'?"}}},
      {"unused template", ".base:\n  artifact:\n    paths: [a]\njob:\n  script: x\n", {}},
      {"a job's own mapping overrides a wrong kind in the template",
       ".base:\n  cache: vendor\njob:\n  extends: .base\n  script: x\n  cache:\n    paths: [vendor]\n", {}},
      {"mappings merge: the template's bad key stays",
       ".base:\n  cache:\n    pathz: [a]\njob:\n  extends: .base\n  script: x\n  cache:\n    key: k\n",
       {{3, "GL047", E, "job", "unknown key \"pathz\" in 'cache'; did you mean 'paths'?"}}},
      {"two jobs, two findings at the template's line",
       ".base:\n  colour: red\na:\n  extends: .base\n  script: x\nb:\n  extends: .base\n  script: x\n",
       {{2, "GL047", E, "a", "unknown key \"colour\" in a job"}, {2, "GL047", E, "b", "unknown key \"colour\" in a job"}}},
      // A template's list or mapping is walked once for all the jobs
      // inheriting it only where that walk found nothing.
      {"two jobs, a mistake inside an inherited mapping",
       ".base:\n  retry:\n    max: 1\n    whn: always\na:\n  extends: .base\n  script: x\nb:\n  extends: .base\n  "
       "script: x\n",
       {{4, "GL047", E, "a", "unknown key \"whn\" in 'retry'; did you mean 'when'?"},
        {4, "GL047", E, "b", "unknown key \"whn\" in 'retry'; did you mean 'when'?"}}},
      {"an inherited mapping walked while the first job's findings were full",
       ".noisy:\n  k1: 1\n  k2: 1\n  k3: 1\n  k4: 1\n  k5: 1\n  k6: 1\n  k7: 1\n  k8: 1\n  k9: 1\n  k10: 1\n"
       "  k11: 1\n  k12: 1\n  k13: 1\n  k14: 1\n  k15: 1\n  k16: 1\n  k17: 1\n  k18: 1\n  k19: 1\n  k20: 1\n"
       ".base:\n  retry:\n    whn: always\na:\n  extends: [.noisy, .base]\n  script: x\nb:\n  extends: .base\n"
       "  script: x\n",
       [] {
         // The 20 unknown keys of .noisy use up what job a may report, so its mistake inside
         // `retry` goes unmentioned. That walk must not be remembered as one that found nothing,
         // or job b, which inherits the same mapping, would lose its finding too.
         std::vector<Want> want;
         for (int i = 1; i <= 20; ++i) {
           want.push_back({i + 1, "GL047", E, "a", "unknown key \"k" + std::to_string(i) + "\" in a job"});
         }
         want.push_back({24, "GL047", E, "b", "unknown key \"whn\" in 'retry'; did you mean 'when'?"});
         return want;
       }()},
  });
}

// A template with thousands of unknown keys gives each job that extends it a
// bounded number of findings, not one per key.
TEST(KeywordTable, FindingsPerJobAreBounded) {
  std::string yaml = ".base:\n  script: x\n";
  for (int i = 0; i < 50; ++i) yaml += "  unknown" + std::to_string(i) + ": 1\n";
  yaml += "a:\n  extends: .base\nb:\n  extends: .base\n";
  auto found = LintCodes(yaml, kCodes);
  // Of the 50 unknown keys each job reports 20. Counting a and b apart shows that the bound holds
  // per job: findings of the first job do not reduce those of the second.
  EXPECT_EQ(std::count_if(found.begin(), found.end(), [](const Want& w) { return w.Job == "a"; }), 20);
  EXPECT_EQ(std::count_if(found.begin(), found.end(), [](const Want& w) { return w.Job == "b"; }), 20);
}

// One mistake, one finding: where an older rule reports, these stay silent.
TEST(KeywordTable, OlderRulesKeepTheirCases) {
  // The older codes together with the four general ones from GL047 to GL050. Both groups have to
  // be asked for, because a mistake reported twice shows up only if the second code is among them.
  const std::set<std::string> all = {"GL011", "GL012", "GL014", "GL017", "GL019", "GL021", "GL023", "GL024",
                                     "GL025", "GL026", "GL034", "GL036", "GL037", "GL038", "GL041", "GL047",
                                     "GL048", "GL049", "GL050"};
  struct Owned {
    std::string Yaml;
    std::string Code;
  };
  // Each fragment holds a mistake the keyword table could also describe: `matrx` is an unknown
  // key, `retry: three` a wrong kind, `when: sometimes` a value outside its set. The older rule
  // named beside it must be the one that speaks.
  const std::vector<Owned> cases = {
      {"j:\n  script: x\n  parallel:\n    matrx: []\n", "GL011"},
      {"j:\n  script: x\n  parallel: '3'\n", "GL011"},
      {"j:\n  script: x\n  retry: three\n", "GL012"},
      {"j:\n  script: x\n  allow_failure: 'yes'\n", "GL014"},
      {"t:\n  trigger:\n    projet: a/b\n", "GL017"},
      {"j:\n  script: x\n  release: v1\n", "GL019"},
      {"j:\n  script: x\n  artifacts:\n    when: sometimes\n", "GL021"},
      {"j:\n  script: x\n  cache:\n    policy: pul\n", "GL023"},
      {"j:\n  script: x\n  rules:\n    - when: sometimes\n", "GL024"},
      {"j:\n  script: x\n  image:\n    entrypoint: ['']\n", "GL025"},
      {"j:\n  script: x\n  inherit:\n    default: 'no'\n", "GL026"},
      {"j:\n  script: x\n  services:\n    - alias: db\n", "GL034"},
      {"j:\n  script: x\n  timeout: soon\n", "GL036"},
      {"j:\n  script: x\n  id_tokens:\n    T:\n      audience: a\n", "GL037"},
      {"j:\n  script: x\n  secrets:\n    S:\n      valt: a/b\n", "GL038"},
      {"j:\n  script: x\n  cache:\n    key:\n      files: Gemfile.lock\n", "GL041"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Yaml);
    std::vector<std::string> codes;
    for (const Want& w : LintCodes(c.Yaml, all)) codes.push_back(w.Rule);
    // Comparing the whole list checks two things at once: the older rule still reports, and
    // nothing else does. A second finding with the same code would fail as well.
    EXPECT_EQ(codes, std::vector<std::string>{c.Code});
  }
}

// Every example pipeline of GitLab's keyword reference is valid.
TEST(KeywordTable, ReferenceExamplesStayClean) {
  const std::filesystem::path dir = testsupport::TestdataPath("keyword_reference");
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ".yml") files.push_back(e.path());
  }
  // directory_iterator gives the entries in no fixed order; sorting makes failures appear in the
  // same order on each run.
  std::sort(files.begin(), files.end());
  // Without a lower limit, a folder with no .yml files would let the loop below run zero times and
  // the test pass having checked nothing.
  ASSERT_GE(files.size(), 30u);
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    auto text = util::ReadFile(f.string());
    // A file that cannot be read ends the test here, because the next check dereferences the text.
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(LintCodes(*text, kCodes), std::vector<Want>{});
  }
}

// A key is looked up by its first field: one listed twice in a mapping
// would leave the second, with its own shape or deprecation, never read.
TEST(KeywordTable, EachMappingListsAKeyOnce) {
  // Shapes already visited, told apart by address. It is shared by the four walks below, so a
  // shape reachable from several roots is checked once.
  std::set<const linter::Shape*> seen;
  // Walks the table depth first; `path` only serves the failure message and shows the first way a
  // shape was reached. It has to be a std::function captured by reference, since a lambda held in
  // an `auto` variable cannot name itself in its own body.
  std::function<void(const linter::Shape*, const std::string&)> visit = [&](const linter::Shape* s,
                                                                            const std::string& path) {
    // Null marks a place without a shape and ends the branch, so the callers below pass their
    // pointers on unchecked. Stopping at a known shape also keeps the walk finite if shapes refer
    // back to each other.
    if (s == nullptr || !seen.insert(s).second) return;
    std::set<std::string_view> keys;
    for (const linter::Field& f : s->Fields) {
      // insert() returns false in `second` when the key is already there. The set is new for each
      // shape, so the same key in two different mappings is fine.
      EXPECT_TRUE(keys.insert(f.Key).second) << path << ": " << f.Key << " listed twice";
      visit(f.Value, path + ":" + std::string(f.Key));
    }
    // A mapping with free keys and a list describe their contents by one shape each rather than by
    // fields; without these two calls the shapes below them would never be checked.
    visit(s->AnyKey, path + ":*");
    visit(s->Item, path + "[]");
  };
  visit(&linter::JobShape(), "job");
  visit(&linter::TriggerJobShape(), "trigger job");
  visit(&linter::TopLevelShape(), "top level");
  visit(&linter::HeaderShape(), "header");
  // The four roots alone would give a count of 4, so more than 20 shows that the walk really went
  // down into the nested shapes.
  EXPECT_GT(seen.size(), 20U);
}

}  // namespace
