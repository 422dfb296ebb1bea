/*
 * Checks how the include: entries of a pipeline are found, loaded and merged, by writing small
 * repositories to temporary directories and comparing the resulting jobs, origins, stages and
 * warning texts. Many tests go through resolve(), which parses the root file, lets ResolveIncludes
 * change that pipeline in place and keeps the warnings as text. Tests that need a warning's file,
 * line or refusal call ResolveIncludes themselves. The HTTP fixtures share one server per suite
 * but give each test its own repository and cache directory, so a first online run can fill the
 * cache that a later offline run reads. The remaining tests call the reference parser, the input
 * substitution, the pattern expansion and the merge directly.
 */
#include "resolver/includes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cicontext/context.h"
#include "fetcher/gitlab.h"
#include "model/parser.h"
#include "model/yaml.h"
#include "resolver/inputs.h"
#include "support/env_guard.h"
#include "support/http_server.h"
#include "support/paths.h"
#include "support/yaml_encode.h"

namespace {

using fetcher::GitLabConfig;
using resolver::IncludeWarning;
using testsupport::HttpServer;
using testsupport::Reply;
using testsupport::TempDir;

// fetchFailed() appends this tail to its expected texts. A skipped include ends sooner, at
// "findings may be incomplete", so the tests for skips spell out their own ending.
const std::string kMayBeIncomplete = "; findings may be incomplete or contain false positives";

// Settings that can reach nothing: local-only fixtures must not need them.
GitLabConfig noNetwork() {
  GitLabConfig c;
  // Names under .invalid are reserved and do not resolve, so a request made by mistake fails
  // instead of reaching a real host. This matters in the test that takes these settings and turns
  // Offline off again.
  c.BaseURL = "https://gitlab.invalid";
  c.Offline = true;
  return c;
}

// The pipeline after its includes were merged, with the warnings flattened to text. A test can
// then compare the whole list, order included, in one expectation. File, Line and Refused are lost
// on the way, so tests of those fields keep the warning objects.
struct Resolved {
  model::Pipeline p;
  std::vector<std::string> warnings;  // String() of each, in order
};

// The options take the pointer, so the caller's context must outlive the resolve call. Callers
// pass the address of a local variable or of an entry in their case table.
resolver::IncludeOptions withRun(const cicontext::Context* run) {
  resolver::IncludeOptions o;
  o.Run = run;
  return o;
}

resolver::IncludeOptions withTemplates(resolver::TemplateSource templates) {
  resolver::IncludeOptions o;
  o.Templates = std::move(templates);
  return o;
}

// Parses root/.gitlab-ci.yml and resolves its includes against root, with
// the simulated run or the templates' source when given.
Resolved resolve(const std::string& root, const GitLabConfig& cfg = noNetwork(),
                 const resolver::IncludeOptions& options = {}) {
  auto p = model::Parse(root + "/.gitlab-ci.yml");
  // ASSERT_TRUE works only in functions returning void, and this one returns a value. The
  // exception ends the test instead, and GoogleTest reports it as a failure with the parser's
  // message.
  if (!p) throw std::runtime_error(p.error().Message);
  // The pipeline is moved into the result before resolving, because ResolveIncludes merges into
  // the object it is given. From here on r.p is the live copy and *p must not be read.
  Resolved r{std::move(*p), {}};
  const auto files = resolver::RealLocalFiles();
  for (const auto& w : resolver::ResolveIncludes(r.p, root, cfg, *files, options)) r.warnings.push_back(w.String());
  return r;
}

// Builds the full text expected for a failed include. For example, label "local ci" and error
// "read /repo/ci: is a directory" give "local ci: could not be fetched — read /repo/ci: is a
// directory; findings may be incomplete or contain false positives".
std::string fetchFailed(const std::string& label, const std::string& err) {
  return label + ": could not be fetched — " + err + kMayBeIncomplete;
}

// Collects the names in the iteration order of Jobs. The expected lists in the tests are written
// in alphabetical order and compared whole, so an extra job fails a test just as a missing one
// does.
std::vector<std::string> jobNames(const model::Pipeline& p) {
  std::vector<std::string> names;
  for (const auto& [name, job] : p.Jobs) names.push_back(name);
  return names;
}

// The jobs of a fixture's merged.yml (what GitLab assembles, in name order)
// are exactly the pipeline's, key for key.
void expectMergedJobs(const model::Pipeline& p, const std::string& fixture) {
  auto want = model::ParseYAML(testsupport::ReadFile(testsupport::TestdataPath(fixture + "/merged.yml")));
  // A failed ASSERT leaves this helper but not the test that called it, so the caller's later
  // expectations still run.
  ASSERT_TRUE(want) << want.error().Message;
  std::vector<std::string> names;
  for (const auto& e : want->Entries()) {
    SCOPED_TRACE(e.Key);
    names.push_back(e.Key);
    // The raw YAML of the job is compared, not the decoded Job, so keys that the typed model does
    // not hold are covered too. The ASSERT after this stops before the iterator is dereferenced
    // for a job that is not there.
    auto got = p.RawJobs.find(e.Key);
    ASSERT_NE(got, p.RawJobs.end());
    EXPECT_EQ(testsupport::EncodeYAML(got->second), testsupport::EncodeYAML(e.Val));
  }
  // The loop above notices jobs that are missing or differ; this line notices jobs the pipeline
  // has beyond them. The names are compared unsorted, so merged.yml has to list its jobs in the
  // order that jobNames() gives.
  EXPECT_EQ(jobNames(p), names);
}

// Reads the script from the raw job. A job that does not exist makes at() throw, which fails the
// test, while a job without a script gives an empty text.
std::string script(const model::Pipeline& p, const std::string& job) {
  const model::Value* s = p.RawJobs.at(job).Find("script");
  return s ? s->Text() : "";
}

TEST(IncludeWarning, TextForms) {
  // The three values are the label, the error if there is one, and the flag for a skip. A skip
  // needs no error: its text names the token variables to set. A failure puts the error's message
  // after the dash.
  IncludeWarning skipped{"project g/p:a.yml@main", std::nullopt, true};
  EXPECT_EQ(skipped.String(),
            "project g/p:a.yml@main: skipped — no GitLab token found (set GITLAB_TOKEN, CI_JOB_TOKEN, or "
            "GITLAB_PRIVATE_TOKEN); findings may be incomplete");
  IncludeWarning failed{"remote https://x/y.yml", util::Error{"GET https://x/y.yml: status 500"}, false};
  EXPECT_EQ(failed.String(), "remote https://x/y.yml: could not be fetched — GET https://x/y.yml: status 500; "
                             "findings may be incomplete or contain false positives");
}

TEST(ResolveIncludes, NestedLocalFilesMergeAsGitLabDoesWithTheirOrigins) {
  TempDir repo;
  repo.Write(".gitlab-ci.yml",
             "stages: [build, test]\n"
             "variables:\n  SHARED: root\n"
             "include:\n  - ci/a.yml\n  - local: /ci/b.yml\n"
             "build:\n  stage: build\n  script: root-build\n");
  repo.Write("ci/a.yml",
             "stages: [test, deploy]\n"
             "variables:\n  SHARED: a\n  FROM_A: a\n"
             "include: ci/nested/c.yml\n"  // relative to the repository root, a single text
             "build:\n  script: a-build\n"
             "shared:\n  script: a-shared\n"
             "a_job:\n  script: a\n");
  repo.Write("ci/b.yml", "shared:\n  script: b-shared\nb_job:\n  script: b\n");
  repo.Write("ci/nested/c.yml",
             "stages: [deploy, review]\n"
             "a_job:\n  script: c-overridden\n"
             "\n"
             "c_job:\n  script: c\n");

  // Four files take part: the root includes a.yml and then b.yml, and a.yml includes c.yml. Two
  // rules decide the rest: an including file beats what it includes, and of two siblings the later
  // one wins.
  Resolved r = resolve(repo.path());
  // The text after << is evaluated only when the expectation fails, so front() is not called on an
  // empty list. The same form is used in other tests below.
  EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
  EXPECT_EQ(jobNames(r.p), (std::vector<std::string>{"a_job", "b_job", "build", "c_job", "shared"}));
  // A list is taken whole from the winning file, and the root writes one.
  EXPECT_EQ(r.p.Stages, (std::vector<std::string>{"build", "test"}));

  // The including file wins and keeps its own line.
  const model::Job& build = r.p.Jobs.at("build");
  EXPECT_EQ(script(r.p, "build"), "root-build");
  EXPECT_EQ(build.File, repo.path() + "/.gitlab-ci.yml");
  EXPECT_EQ(build.Line, 7);
  EXPECT_EQ(build.Stage, "build");
  // a.yml includes c.yml, so its own a_job wins over the "c-overridden" one, though c.yml is
  // reached later.
  EXPECT_EQ(script(r.p, "a_job"), "a");
  // Among siblings the later include wins.
  EXPECT_EQ(script(r.p, "shared"), "b-shared");
  EXPECT_EQ(r.p.Jobs.at("shared").File, repo.path() + "/ci/b.yml");

  EXPECT_EQ(r.p.Jobs.at("b_job").File, repo.path() + "/ci/b.yml");
  EXPECT_EQ(r.p.Jobs.at("c_job").File, repo.path() + "/ci/nested/c.yml");
  EXPECT_EQ(r.p.Jobs.at("c_job").Line, 5);

  // Variables merge by name, unlike stages. SHARED is written by the root and by a.yml and the
  // root's value stays, while FROM_A exists only in a.yml and is added.
  EXPECT_EQ(r.p.Variables.at("SHARED").Text(), "root");
  EXPECT_EQ(r.p.Variables.at("FROM_A").Text(), "a");
}

TEST(ResolveIncludes, SameFileUnderTwoSpellingsIsMergedOnce) {
  TempDir repo;
  // The three entries, /ci/a.yml, ci/./a.yml and ci/../ci/a.yml, all come down to ci/a.yml. A
  // leading slash means the repository root, not the root of the disk.
  repo.Write(".gitlab-ci.yml", "include:\n  - /ci/a.yml\n  - local: ci/./a.yml\n  - ci/../ci/a.yml\n");
  // A component with a variable warns every time its file is resolved, so
  // one warning means one resolution.
  repo.Write("ci/a.yml", "include:\n  - component: $CI_SERVER_FQDN/g/p/c@1\njob:\n  script: x\n");
  Resolved r = resolve(repo.path());
  EXPECT_EQ(r.warnings,
            std::vector<std::string>{fetchFailed(
                "component $CI_SERVER_FQDN/g/p/c@1",
                "component reference contains a CI variable that cannot be resolved at lint time")});
  EXPECT_EQ(jobNames(r.p), std::vector<std::string>{"job"});
}

TEST(ResolveIncludes, IncludeCyclesEndAtTheVisitedSet) {
  TempDir repo;
  repo.Write(".gitlab-ci.yml", "include: [a.yml]\nroot:\n  script: r\n");
  // a.yml leads back to the root file itself, and b.yml leads back to a.yml. Both are already
  // visited when they are met again, so they are passed over without a warning, and the root's job
  // keeps its origin.
  repo.Write("a.yml", "include: [b.yml, .gitlab-ci.yml]\na:\n  script: a\n");
  repo.Write("b.yml", "include: [a.yml]\nb:\n  script: b\n");
  Resolved r = resolve(repo.path());
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(jobNames(r.p), (std::vector<std::string>{"a", "b", "root"}));
  EXPECT_EQ(r.p.Jobs.at("root").File, repo.path() + "/.gitlab-ci.yml");
}

TEST(ResolveIncludes, LocalFailures) {
  TempDir repo;
  repo.Write(".gitlab-ci.yml",
             "include:\n"
             "  - ../outside.yml\n"
             "  - local: /../../etc/passwd\n"
             "  - ..config.yml\n"
             "  - HTTPS://example.com/ci.yml\n"
             "  - broken.yml\n"
             "  - local: ci\n");
  // The name begins with two dots but is not a parent step. The path check has to look at whole
  // segments, because a plain prefix test on ".." would refuse this file.
  repo.Write("..config.yml", "dotdot:\n  script: ok\n");
  repo.Write("broken.yml", "job: [unclosed\n");
  // The content does not matter. Writing this file makes ci a directory, which the last entry then
  // tries to read as a file.
  repo.Write("ci/x.yml", "");
  Resolved r = resolve(repo.path());
  // Six entries give five warnings, since ..config.yml loads. A failed include does not stop the
  // ones after it, and the warnings keep the order of the entries.
  ASSERT_EQ(r.warnings.size(), 5u);
  EXPECT_EQ(r.warnings[0], fetchFailed("local ../outside.yml", "path escapes repository root: ../outside.yml"));
  EXPECT_EQ(r.warnings[1],
            fetchFailed("local /../../etc/passwd", "path escapes repository root: /../../etc/passwd"));
  // Only a lower-case http:// or https:// makes a bare text an address.
  EXPECT_EQ(r.warnings[2], fetchFailed("local HTTPS://example.com/ci.yml",
                                       "open " + repo.path() + "/HTTPS:/example.com/ci.yml: no such file or directory"));
  // Only the start is compared, because what follows is the YAML parser's own description of the
  // unclosed list.
  EXPECT_TRUE(r.warnings[3].starts_with("local broken.yml: could not be fetched — parsing YAML: parsing YAML: "))
      << r.warnings[3];
  EXPECT_EQ(r.warnings[4], fetchFailed("local ci", "read " + repo.path() + "/ci: is a directory"));
  EXPECT_EQ(jobNames(r.p), std::vector<std::string>{"dotdot"});
}

TEST(ResolveIncludes, EntriesThatAreNotFetched) {
  TempDir repo;
  repo.Write(".gitlab-ci.yml",
             "include:\n"
             "  - project: group/proj\n"       // no file: nothing to fetch
             "  - local: 42\n"                 // not a text
             "  - remote: ''\n"                // empty
             "  - [nested, list]\n"
             "  - local: a.yml\n    rules:\n      - if: $NEVER\n");  // no simulated run: rules are not evaluated
  repo.Write("a.yml", "a:\n  script: a\n");
  Resolved r = resolve(repo.path());
  // The first four entries have no usable source, and they are passed over without a warning. That
  // is different from a file which is named but cannot be read, as LocalFailures shows.
  EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
  EXPECT_EQ(jobNames(r.p), std::vector<std::string>{"a"});
}

// The root's list is depth 0; f101's list would be depth 101.
TEST(ResolveIncludes, NestingDeeperThanOneHundredStops) {
  TempDir repo;
  repo.Write(".gitlab-ci.yml", "include: [f1.yml]\n");
  for (int i = 1; i <= 102; ++i) {
    std::string body = "job" + std::to_string(i) + ":\n  script: x\n";
    // f102.yml is the end of the chain and includes nothing. It does exist on disk, so job102 can
    // be absent only because the depth limit stopped the resolver, not because a file was missing.
    if (i < 102) body = "include: [f" + std::to_string(i + 1) + ".yml]\n" + body;
    repo.Write("f" + std::to_string(i) + ".yml", body);
  }
  Resolved r = resolve(repo.path());
  EXPECT_EQ(r.warnings, std::vector<std::string>{fetchFailed(
                            "includes", "include nesting depth exceeded (100 levels) — possible include cycle detected")});
  // The root's list at depth 0 loads f1, and the list of f100 at depth 100 still loads f101. The
  // list of f101 would be depth 101 and is refused, so job1 to job101 are present. The refusal
  // gives one warning for the whole list, under the label "includes".
  EXPECT_EQ(r.p.Jobs.size(), 101u);
  EXPECT_TRUE(r.p.Jobs.contains("job101"));
  EXPECT_FALSE(r.p.Jobs.contains("job102"));
}

TEST(ResolveIncludes, Wildcards) {
  TempDir outside;
  outside.Write("secret.gitlab-ci.yml", "secret:\n  script: s\n");
  TempDir repo;
  repo.Write(".gitlab-ci.yml",
             "include:\n"
             "  - local: .gitlab/ci/*.gitlab-ci.yml\n"
             "  - local: /.gitlab/**/*.gitlab-ci.yml\n"
             "  - local: nothing/*.yml\n"
             "  - local: ../*.gitlab-ci.yml\n");
  repo.Write(".gitlab/ci/b.gitlab-ci.yml", "dup:\n  script: b\nb:\n  script: b\n");
  repo.Write(".gitlab/ci/a.gitlab-ci.yml", "dup:\n  script: a\na:\n  script: a\n");
  repo.Write(".gitlab/ci/notes.yml", "notes:\n  script: n\n");
  repo.Write(".gitlab/ci/deep/c.gitlab-ci.yml", "c:\n  script: c\n");
  repo.Write(".gitlab/d.gitlab-ci.yml", "d:\n  script: d\n");
  // Matches the second pattern by name, but directories called .git are not searched, so job e
  // must not turn up.
  repo.Write(".gitlab/.git/e.gitlab-ci.yml", "e:\n  script: e\n");
  // A link inside the repository to a file outside it. Its name fits the patterns, yet it is left
  // out of the matches without a warning, so the job "secret" must not appear.
  ASSERT_EQ(symlink((outside.path() + "/secret.gitlab-ci.yml").c_str(),
                    (repo.path() + "/.gitlab/ci/link.gitlab-ci.yml").c_str()),
            0);

  Resolved r = resolve(repo.path());
  // A pattern without matches is a warning, not an empty success, and a pattern that climbs out of
  // the root is refused as a plain path would be. The first two patterns both match a and b, which
  // raises no warning about the repeat.
  EXPECT_EQ(r.warnings, (std::vector<std::string>{
                            fetchFailed("local nothing/*.yml", "no files match the pattern"),
                            fetchFailed("local ../*.gitlab-ci.yml", "path escapes repository root: ../*.gitlab-ci.yml"),
                        }));
  // "*" stays in its segment; "**" is any run of characters, "/" included,
  // so ".gitlab/**/" needs at least one directory below .gitlab and d is not
  // included. The matches come in sorted order, so b's dup wins over a's.
  EXPECT_EQ(jobNames(r.p), (std::vector<std::string>{"a", "b", "c", "dup"}));
  EXPECT_EQ(script(r.p, "dup"), "b");
  EXPECT_EQ(r.p.Jobs.at("a").File, repo.path() + "/.gitlab/ci/a.gitlab-ci.yml");
  EXPECT_EQ(r.p.Jobs.at("c").File, repo.path() + "/.gitlab/ci/deep/c.gitlab-ci.yml");

  const auto files = resolver::RealLocalFiles();
  EXPECT_EQ(resolver::expandLocalPattern(*files, repo.path(), ".gitlab/**.yml"),
            (std::vector<std::string>{".gitlab/ci/a.gitlab-ci.yml", ".gitlab/ci/b.gitlab-ci.yml",
                                      ".gitlab/ci/deep/c.gitlab-ci.yml", ".gitlab/ci/notes.yml",
                                      ".gitlab/d.gitlab-ci.yml"}));
  // A single "*" covers exactly the segment "ci" here.
  EXPECT_EQ(resolver::expandLocalPattern(*files, repo.path(), ".gitlab/*/a.gitlab-ci.yml"),
            std::vector<std::string>{".gitlab/ci/a.gitlab-ci.yml"});
  EXPECT_EQ(resolver::expandLocalPattern(*files, repo.path(), ".gitlab/ci/**/*.yml"),
            std::vector<std::string>{".gitlab/ci/deep/c.gitlab-ci.yml"});
  // Only "*" is special: "?" and brackets name themselves.
  repo.Write("x[ab]?.yml", "");
  // An ordinary shell glob would match this file with the pattern used next: [ab] takes "a", ?
  // takes "1" and * takes nothing. It is written to show that it is not matched, while the file
  // literally named x[ab]?.yml is, with "*" standing for no characters.
  repo.Write("xa1.yml", "");
  EXPECT_EQ(resolver::expandLocalPattern(*files, repo.path(), "x[ab]?*.yml"), std::vector<std::string>{"x[ab]?.yml"});
}

// A symlink may rename a file of the repository but never lead out of it:
// what lies elsewhere on the machine is not the pipeline's to read, nor to
// quote back in a parse error.
TEST(ResolveIncludes, SymlinksStayInsideTheRoot) {
  TempDir outside;
  std::string secret = outside.Write("secret.yml", "TOPSECRET\n");
  outside.Write("dir/x.yml", "x:\n  script: x\n");
  TempDir repo;
  repo.Write(".gitlab-ci.yml", "include: [out.yml, dir/x.yml, dir/*.yml, alias.yml, real.yml]\n");
  repo.Write("real.yml",
             "include:\n  - component: $CI_SERVER_FQDN/g/p/c@1\n"  // warns each time the file is resolved
             "real:\n  script: r\n");
  // Three links are made: a file leading outside, a directory leading outside and a relative link
  // to a neighbour. The first two must be refused and the third followed.
  ASSERT_EQ(symlink(secret.c_str(), (repo.path() + "/out.yml").c_str()), 0);
  ASSERT_EQ(symlink((outside.path() + "/dir").c_str(), (repo.path() + "/dir").c_str()), 0);
  ASSERT_EQ(symlink("real.yml", (repo.path() + "/alias.yml").c_str()), 0);

  Resolved r = resolve(repo.path());
  EXPECT_EQ(r.warnings, (std::vector<std::string>{
                            fetchFailed("local out.yml", "path escapes repository root: out.yml"),
                            fetchFailed("local dir/x.yml", "path escapes repository root: dir/x.yml"),
                            fetchFailed("local dir/*.yml", "no files match the pattern"),
                            fetchFailed("component $CI_SERVER_FQDN/g/p/c@1",
                                        "component reference contains a CI variable that cannot be resolved at "
                                        "lint time"),
                        }));
  // The file and its second name are one file, merged once.
  EXPECT_EQ(jobNames(r.p), std::vector<std::string>{"real"});
  // alias.yml stands before real.yml in the include list, so the file is read under that name
  // first. The job keeps the path it was reached by, not the target of the link.
  EXPECT_EQ(r.p.Jobs.at("real").File, repo.path() + "/alias.yml");
}

// The seam a fuzzer uses: a whole repository held in memory.
TEST(ResolveIncludes, FromATreeInMemory) {
  // The keys are paths relative to the root, which ResolveIncludes is given below as "/repo". The
  // keys also imply the directories: "ci" is one because files lie beneath it, and including it
  // gives the same error as on disk.
  const auto files = resolver::MemoryLocalFiles({
      {"ci/a.yml", "include: ['ci/*.yml', ../x.yml]\na:\n  script: a\n"},
      {"ci/b.yml", "b:\n  script: b\n"},
      {"ci/.git/c.yml", "c:\n  script: c\n"},
      {"bad.yml", "job: " + std::string(60, 'S') + "\n"},
  });
  auto p = model::ParseBytes("include: [ci/a.yml, missing.yml, ci, bad.yml]\nroot:\n  script: r\n");
  ASSERT_TRUE(p.has_value());
  std::vector<std::string> warnings;
  for (const auto& w : resolver::ResolveIncludes(*p, "/repo", noNetwork(), *files)) warnings.push_back(w.String());
  // The warning from inside ci/a.yml comes first, because an include is followed to its end before
  // the next entry of the list is taken. The pattern in ci/a.yml matches that file itself, which
  // is already visited, and b.yml. The value of 60 letters in bad.yml is quoted as its first 40
  // and an ellipsis.
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          fetchFailed("local ../x.yml", "path escapes repository root: ../x.yml"),
                          fetchFailed("local missing.yml", "open /repo/missing.yml: no such file or directory"),
                          fetchFailed("local ci", "read /repo/ci: is a directory"),
                          fetchFailed("local bad.yml", "parsing YAML: parsing raw job \"job\": line 1: cannot decode "
                                                       "!!str \"" + std::string(40, 'S') +
                                                       "\u2026\" into job (mapping)"),
                      }));
  EXPECT_EQ(jobNames(*p), (std::vector<std::string>{"a", "b", "root"}));
  EXPECT_EQ(p->Jobs.at("b").File, "/repo/ci/b.yml");
}

// Online without a token, nothing is requested; offline, a miss is a miss in
// the cache, not a want of a token.
TEST(ResolveIncludes, ProjectIncludesWithoutATokenAreSkipped) {
  TempDir repo;
  repo.Write(".gitlab-ci.yml",
             "include:\n"
             "  - project: group/proj\n    file: [a.yml, b.yml]\n"
             "  - project: group/proj\n    ref: main\n    file: a.yml\n"
             "  - project: group/proj\n    file: a.yml\n");  // already visited
  GitLabConfig online = noNetwork();
  // With Offline turned off, the missing token is the only thing that holds the requests back. An
  // attempted request would end in a fetch failure with another text than the skip expected below.
  online.Offline = false;
  Resolved r = resolve(repo.path(), online);
  std::string skipped =
      ": skipped — no GitLab token found (set GITLAB_TOKEN, CI_JOB_TOKEN, or GITLAB_PRIVATE_TOKEN); findings may be "
      "incomplete";
  // Four project files are named and three are reported. A list under file: gives one include per
  // name, a ref makes a.yml@main a different include from a.yml, and the last entry repeats the
  // first.
  EXPECT_EQ(r.warnings, (std::vector<std::string>{"project group/proj:a.yml" + skipped,
                                                  "project group/proj:b.yml" + skipped,
                                                  "project group/proj:a.yml@main" + skipped}));
  // The labels are kept in the pipeline as well as in the warnings, so code that has only the
  // pipeline can still tell that something was not read.
  EXPECT_EQ(r.p.IncompleteIncludes, (std::vector<std::string>{"project group/proj:a.yml", "project group/proj:b.yml",
                                                              "project group/proj:a.yml@main"}));

  const std::string tail = " is not in the local cache (run without --offline first to populate the cache)";
  // The default settings are offline. An include without a ref is looked up as HEAD in the cache,
  // and that is the name the error shows, while the label in front stays as written.
  EXPECT_EQ(resolve(repo.path()).warnings,
            (std::vector<std::string>{
                fetchFailed("project group/proj:a.yml", "offline mode: group/proj:a.yml@HEAD" + tail),
                fetchFailed("project group/proj:b.yml", "offline mode: group/proj:b.yml@HEAD" + tail),
                fetchFailed("project group/proj:a.yml@main", "offline mode: group/proj:a.yml@main" + tail),
            }));
}

// Tests against a plain HTTP server. A path that no test has set is answered with 404, which the
// tests use for files that do not exist. The suite functions start the server before the first
// test and end it after the last; TemplateIncludes inherits them and so does the same for its own
// suite.
class RemoteIncludes : public ::testing::Test {
 protected:
  static testsupport::SharedHttpServer& shared() {
    // A function-local static is built on first use, which keeps the server object out of the
    // start-up of the program and lets the suite functions and the fixture reach the same one.
    static testsupport::SharedHttpServer s;
    return s;
  }
  static void SetUpTestSuite() { shared().Start(); }
  static void TearDownTestSuite() { shared().End(); }

  // Settings for the instance the test server plays. CacheDir lies in the test's own temporary
  // directory, so two calls within a test share a cache and two tests do not. Without the token,
  // remote files can still be fetched and project files can come only from the cache.
  GitLabConfig settings(bool withToken = true) const {
    GitLabConfig c;
    c.BaseURL = server.URL();
    if (withToken) {
      c.Token = "tok";
      c.TokenKind = fetcher::TokenKind::Private;
    }
    c.CacheDir = cache.path() + "/quarn";
    return c;
  }
  static std::string filePath(const std::string& project, const std::string& file) {
    // The files API takes the project and the file path as one segment each, so the slashes inside
    // them have to be escaped. The server sees a ref as a query behind this path, which is why
    // expected request paths append "?ref=".
    return "/api/v4/projects/" + fetcher::pathEscape(project) + "/repository/files/" + fetcher::pathEscape(file) +
           "/raw";
  }

  EnvGuard env;
  TempDir repo;
  TempDir cache;
  // Fresh() is called anew for every test. Tests count requests from the start and one of them
  // stops the server, so each needs a running server with no routes or requests left from the test
  // before.
  HttpServer& server = shared().Fresh();
};

TEST_F(RemoteIncludes, ProjectAndRemoteFilesThenOfflineFromTheCache) {
  server.Set(filePath("group/proj", "ci/a.yml"),
             Reply("stages: [lint]\ninclude:\n  - local: local.yml\nfrom_project:\n  stage: lint\n  script: p\n"));
  server.Set("/remote.yml", Reply("from_remote:\n  script: r\n"));
  std::string remote = server.URL() + "/remote.yml";
  repo.Write(".gitlab-ci.yml",
             "include:\n"
             "  - project: group/proj\n    ref: v1\n    file: ci/a.yml\n"
             "  - project: group/proj\n    file: missing.yml\n"
             "  - remote: " + remote + "\n"
             "  - remote: " + server.URL() + "/gone.yml\n");
  repo.Write("local.yml", "from_local:\n  script: l\n");  // a project file's local include is read from disk

  Resolved r = resolve(repo.path(), settings());
  // The two missing files fail with different texts: a project file gives a hint about paths and
  // permissions, a remote address only the status.
  EXPECT_EQ(r.warnings,
            (std::vector<std::string>{
                fetchFailed("project group/proj:missing.yml",
                            "not found (404): missing.yml@HEAD in project group/proj — check the project path, file "
                            "path, and token permissions"),
                fetchFailed("remote " + server.URL() + "/gone.yml", "GET " + server.URL() + "/gone.yml: status 404"),
            }));
  EXPECT_EQ(jobNames(r.p), (std::vector<std::string>{"from_local", "from_project", "from_remote"}));
  EXPECT_EQ(r.p.Jobs.at("from_project").File, "project group/proj:ci/a.yml@v1");
  EXPECT_EQ(r.p.Jobs.at("from_remote").File, remote);
  EXPECT_EQ(r.p.Jobs.at("from_local").File, repo.path() + "/local.yml");
  // The root writes no stages, so the list of the included project file is taken.
  EXPECT_EQ(r.p.Stages, std::vector<std::string>{"lint"});
  auto reqs = server.Requests();
  // One request for each of the four entries, in their order; local.yml comes from disk. So
  // reqs[0] is the project file, which carries the token, and reqs[2] is remote.yml. The missing
  // project file is asked for once, unlike a missing template, which is tried again without the
  // token.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].Path, filePath("group/proj", "ci/a.yml") + "?ref=v1");
  EXPECT_EQ(reqs[0].Headers["private-token"], "tok");
  EXPECT_FALSE(reqs[2].Headers.count("private-token"));  // remote URLs never get the token

  // Offline, with the server gone: the cache serves the same result; misses
  // are warnings.
  server.Stop();
  // settings() is called again after the stop. It must give the same address and cache directory
  // as before, since the address is part of the remote includes being looked up.
  GitLabConfig offline = settings();
  offline.Offline = true;
  Resolved again = resolve(repo.path(), offline);
  EXPECT_EQ(jobNames(again.p), jobNames(r.p));
  const std::string tail = " is not in the local cache (run without --offline first to populate the cache)";
  // The 404 answers of the first run were not stored as results. Offline, the two missing files
  // are reported as cache misses and no longer as status 404.
  EXPECT_EQ(again.warnings,
            (std::vector<std::string>{
                fetchFailed("project group/proj:missing.yml", "offline mode: group/proj:missing.yml@HEAD" + tail),
                fetchFailed("remote " + server.URL() + "/gone.yml", "offline mode: " + server.URL() + "/gone.yml" + tail),
            }));
}

// GitLab reads a bare text that is an HTTP(S) address as a remote include,
// in a list or as the whole include: value.
TEST_F(RemoteIncludes, TextEntriesThatAreAddresses) {
  server.Set("/ci/remote.yml", Reply("from_remote:\n  script: r\n"));
  std::string root = testsupport::ReadFile(testsupport::TestdataPath("gitlab_reading/include_url/.gitlab-ci.yml"));
  // The fixture has the word SERVER, six characters long, wherever the address belongs, as the
  // port is known only at run time. Each round searches from the beginning, and the loop ends
  // because the address put in does not contain the word itself.
  for (size_t at; (at = root.find("SERVER")) != std::string::npos;) root.replace(at, 6, server.URL());
  repo.Write(".gitlab-ci.yml", root);
  repo.Write("ci/local.yml", testsupport::ReadFile(testsupport::TestdataPath("gitlab_reading/include_url/ci/local.yml")));

  Resolved r = resolve(repo.path(), settings(false));
  EXPECT_EQ(r.warnings, std::vector<std::string>{});
  EXPECT_EQ(jobNames(r.p), (std::vector<std::string>{"from_local", "from_remote", "root"}));
  EXPECT_EQ(r.p.Jobs.at("from_remote").File, server.URL() + "/ci/remote.yml");
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);  // the remote: entry for the same address is the same include
  EXPECT_EQ(reqs[0].Path, "/ci/remote.yml");

  TempDir single;
  single.Write(".gitlab-ci.yml", "include: " + server.URL() + "/ci/missing.yml\n");
  // The whole include: value is a single text here, and it is treated like a text in a list. The
  // label "remote" in the warning shows that it was not taken for a local path.
  EXPECT_EQ(resolve(single.path(), settings(false)).warnings,
            std::vector<std::string>{fetchFailed("remote " + server.URL() + "/ci/missing.yml",
                                                 "GET " + server.URL() + "/ci/missing.yml: status 404")});
  single.Write(".gitlab-ci.yml", "include: https://example.com/ci.yml\n");
  std::vector<std::string> offline = resolve(single.path(), noNetwork()).warnings;
  ASSERT_EQ(offline.size(), 1u);
  EXPECT_TRUE(offline[0].starts_with("remote https://example.com/ci.yml: could not be fetched")) << offline[0];
}

// A file fetched once with a token is in the cache; a run without a token,
// online or offline, reads it there and asks the server nothing.
TEST_F(RemoteIncludes, WithoutATokenTheCacheStillServes) {
  server.Set(filePath("group/proj", "a.yml"), Reply("from_project:\n  script: p\n"));
  repo.Write(".gitlab-ci.yml", "include:\n  - project: group/proj\n    file: a.yml\n");
  // This run fills the cache. It is an ASSERT because the loop below proves nothing if the file
  // was not fetched here.
  ASSERT_EQ(resolve(repo.path(), settings()).warnings, std::vector<std::string>{});
  for (bool offline : {false, true}) {
    SCOPED_TRACE(offline);
    GitLabConfig noToken = settings(false);
    noToken.Offline = offline;
    Resolved r = resolve(repo.path(), noToken);
    EXPECT_EQ(r.warnings, std::vector<std::string>{});
    EXPECT_EQ(jobNames(r.p), std::vector<std::string>{"from_project"});
  }
  // Still the one request of the first run, so neither the online nor the offline run without a
  // token reached the server.
  EXPECT_EQ(server.Requests().size(), 1u);
}

// What GitLab assembles from a template and a project file, each of which
// the check must do without when it cannot read them.
TEST_F(RemoteIncludes, TheUnreadFixtureAssembledOnceRead) {
  const std::string fixture = "gitlab_reading/include_unreadable";
  server.Set(filePath("platform/ci", "deploy.yml"),
             Reply(testsupport::ReadFile(testsupport::TestdataPath(fixture + "/platform-ci/deploy.yml"))));
  repo.Write(".gitlab-ci.yml", testsupport::ReadFile(testsupport::TestdataPath(fixture + "/.gitlab-ci.yml")));
  resolver::TemplateSource dir;
  // The template is read from the fixture's directory and the project file from the server, so
  // both kinds of source meet in one pipeline. Both are read here, hence IncompleteIncludes has to
  // be empty at the end.
  dir.Dir = testsupport::TestdataPath(fixture + "/templates");
  Resolved r = resolve(repo.path(), settings(), withTemplates(dir));
  EXPECT_EQ(r.warnings, std::vector<std::string>{});
  expectMergedJobs(r.p, fixture);
  EXPECT_EQ(r.p.Stages, (std::vector<std::string>{"prepare", "build", "test", "deploy"}));
  EXPECT_EQ(r.p.IncompleteIncludes, std::vector<std::string>{});
}

// GitLab's templates, fetched like a project file of the templates project
// at the chosen ref, with the same cache.
class TemplateIncludes : public RemoteIncludes {
 protected:
  static std::string templatePath(const std::string& project, const std::string& name) {
    return filePath(project, std::string(resolver::TemplatesPath) + name);
  }
  // The fixture's templates, as the templates project serves them.
  void serveFixture(const std::string& project) {
    for (const std::string name : {"Security/SAST.gitlab-ci.yml", "Jobs/SAST-Analyzers.gitlab-ci.yml"}) {
      server.Set(templatePath(project, name),
                 Reply(testsupport::ReadFile(testsupport::TestdataPath(kFixture + "/templates/" + name))));
    }
    repo.Write(".gitlab-ci.yml", testsupport::ReadFile(testsupport::TestdataPath(kFixture + "/.gitlab-ci.yml")));
  }
  resolver::IncludeOptions source(const std::string& project = "gitlab-org/gitlab", const std::string& ref = "master") {
    // Points the templates at the test server under the given project and ref. The defaults are
    // the project and ref that the expected texts of tests calling plain source() contain.
    return withTemplates(resolver::TemplateSource{server.URL(), project, ref, ""});
  }
  const std::string kFixture = "gitlab_reading/include_template";
};

TEST_F(TemplateIncludes, FetchedAtTheRefThenFromTheCache) {
  serveFixture("mirror/gitlab");
  Resolved r = resolve(repo.path(), settings(), source("mirror/gitlab", "v17.2.0-ee"));
  EXPECT_EQ(r.warnings, std::vector<std::string>{});
  expectMergedJobs(r.p, kFixture);
  EXPECT_EQ(r.p.Jobs.at("sast").File, repo.path() + "/.gitlab-ci.yml");  // the root's job, merged into
  EXPECT_EQ(r.p.Jobs.at("sast").Line, 8);
  // A template job is labelled with the template's name, without project or ref. This one comes
  // from the second template, which the root does not name itself: the first template includes it.
  EXPECT_EQ(r.p.Jobs.at("semgrep-sast").File, "template Jobs/SAST-Analyzers.gitlab-ci.yml");
  EXPECT_EQ(r.p.Variables.at("SAST_EXCLUDED_PATHS").Text(), "spec, test, tests, tmp");
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The name Security/SAST.gitlab-ci.yml is looked up beneath the templates path of the project.
  // Both requests carry the same ref, so a nested template is read at the version of the template
  // that includes it.
  EXPECT_EQ(reqs[0].Path, templatePath("mirror/gitlab", "Security/SAST.gitlab-ci.yml") + "?ref=v17.2.0-ee");
  EXPECT_EQ(reqs[1].Path, templatePath("mirror/gitlab", "Jobs/SAST-Analyzers.gitlab-ci.yml") + "?ref=v17.2.0-ee");
  EXPECT_EQ(reqs[0].Headers["private-token"], "tok");  // the templates' instance is the token's own

  // Second run: the cache answers, online and offline alike.
  for (bool offline : {false, true}) {
    GitLabConfig again = settings();
    again.Offline = offline;
    Resolved cached = resolve(repo.path(), again, source("mirror/gitlab", "v17.2.0-ee"));
    EXPECT_EQ(cached.warnings, std::vector<std::string>{});
    expectMergedJobs(cached.p, kFixture);
  }
  // The two online and offline repeats added no requests. Even with a token and a live server, the
  // cached copies are used.
  EXPECT_EQ(server.Requests().size(), 2u);

  // Another ref is another file: offline it is a miss in the cache, said so.
  GitLabConfig offline = settings();
  offline.Offline = true;
  Resolved miss = resolve(repo.path(), offline, source("mirror/gitlab", "master"));
  // One warning although the pipeline needs two templates. The second is named inside the first,
  // and with the first unread nothing leads to it.
  EXPECT_EQ(miss.warnings,
            std::vector<std::string>{fetchFailed(
                "template Security/SAST.gitlab-ci.yml",
                "offline mode: mirror/gitlab:lib/gitlab/ci/templates/Security/SAST.gitlab-ci.yml@master is not in the "
                "local cache (run without --offline first to populate the cache)")});
  EXPECT_EQ(miss.p.IncompleteIncludes, std::vector<std::string>{"template Security/SAST.gitlab-ci.yml"});
  EXPECT_EQ(server.Requests().size(), 2u);
}

// A project that refuses the token (a job token outside its allowlist) still
// serves its public templates: the refused request is made again without it.
TEST_F(TemplateIncludes, ARefusedTokenIsDroppedForASecondTry) {
  repo.Write(".gitlab-ci.yml", "include:\n  - template: Missing.gitlab-ci.yml\n");
  Resolved r = resolve(repo.path(), settings(), source());
  EXPECT_EQ(r.warnings, std::vector<std::string>{fetchFailed(
                            "template Missing.gitlab-ci.yml",
                            "not found (404): lib/gitlab/ci/templates/Missing.gitlab-ci.yml@master in project "
                            "gitlab-org/gitlab — check the project path, file path, and token permissions")});
  auto reqs = server.Requests();
  // No route is set for the template, so the server answers 404 both times. The first request
  // carries the token, the second has the same path without it, and the user sees one warning for
  // the pair.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Headers["private-token"], "tok");
  EXPECT_EQ(reqs[1].Path, reqs[0].Path);
  EXPECT_FALSE(reqs[1].Headers.count("private-token"));

  // Without a token there is nothing to drop.
  resolve(repo.path(), settings(false), source());
  // Two requests from before and one from this run. The run without a token is not answered from
  // the cache either, so a failed fetch leaves nothing there that would stop a later try.
  EXPECT_EQ(server.Requests().size(), 3u);
}

// The token belongs to the instance of the settings; the templates' instance
// gets it only when it is that one and the user trusts it with the token.
TEST_F(TemplateIncludes, TheTokenGoesOnlyWhereTheFetcherLetsIt) {
  serveFixture("gitlab-org/gitlab");
  std::vector<std::string> notices;
  struct Case {
    std::string name;
    GitLabConfig settings;
    bool sent;
  };
  // Three settings for the same template server. The first has the server as its own instance, the
  // second has another instance, and the third reaches the server only through the repository's
  // configuration.
  GitLabConfig own = settings();
  GitLabConfig selfManaged = settings();
  selfManaged.BaseURL = "https://gitlab.example.invalid";
  // The user's token is for gitlab.com; only .quarn.yml names the server.
  GitLabConfig namedByFile = settings();
  namedByFile.BaseURL = std::string(fetcher::DefaultBaseURL);
  namedByFile = namedByFile.WithRepositoryConfig(server.URL(), "");
  // The callback writes to the local list, which therefore has to outlive the settings that hold
  // it. It is set after WithRepositoryConfig, on the settings that are then copied into the case
  // table.
  namedByFile.Notices = std::make_shared<fetcher::Notices>([&](const std::string& t) { notices.push_back(t); });
  const Case cases[] = {
      {"the token's own instance", own, true},
      {"a token of another instance", selfManaged, false},
      {"an instance only .quarn.yml names", namedByFile, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a new cache for each case, the second and third would find the templates of the
    // first and send nothing, and there would be no headers to look at.
    TempDir freshCache;
    GitLabConfig cfg = c.settings;
    cfg.CacheDir = freshCache.path();
    size_t before = server.Requests().size();
    Resolved r = resolve(repo.path(), cfg, source());
    EXPECT_EQ(r.warnings, std::vector<std::string>{});
    auto reqs = server.Requests();
    // Two requests per case, for the template and the one it includes. The log of the server goes
    // on growing over the cases, so the indexes start from the count taken before the run.
    ASSERT_EQ(reqs.size(), before + 2);
    EXPECT_EQ(reqs[before].Headers.count("private-token") == 1, c.sent);
    EXPECT_EQ(reqs[before + 1].Headers.count("private-token") == 1, c.sent);
  }
  // Two requests went out without the token in the third case, but there is one notice. The other
  // two cases have no callback set here.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices[0].starts_with("GitLab token not sent to " + server.HostPort() + ": the instance is named only "
                                     "by .quarn.yml"))
      << notices[0];
}

// Components live on https://<host>; the test server speaks TLS with a
// certificate trusted through SSL_CERT_FILE.
class ComponentIncludes : public ::testing::Test {
 protected:
  // The body of a constructor runs after the members are initialised, so env and server are ready
  // here although they are declared further down. The variable has to be set before the first TLS
  // connection of the test.
  ComponentIncludes() { env.Set("SSL_CERT_FILE", server.CertFile()); }
  static testsupport::ServerOptions tlsOptions() {
    testsupport::ServerOptions o;
    o.TLS = true;
    return o;
  }
  static testsupport::SharedHttpServer& shared() {
    static testsupport::SharedHttpServer s(tlsOptions());
    return s;
  }
  static void SetUpTestSuite() { shared().Start(); }
  static void TearDownTestSuite() { shared().End(); }
  static std::string filePath(const std::string& project, const std::string& file) {
    return "/api/v4/projects/" + fetcher::pathEscape(project) + "/repository/files/" + fetcher::pathEscape(file) +
           "/raw";
  }
  GitLabConfig settings(const std::string& baseURL) const {
    GitLabConfig c;
    c.BaseURL = baseURL;
    c.Token = "tok";
    // A job token travels in the job-token header and a private one in private-token. Using the
    // other kind here than in RemoteIncludes covers both headers.
    c.TokenKind = fetcher::TokenKind::Job;
    c.CacheDir = cache.path();
    return c;
  }

  EnvGuard env;
  TempDir repo;
  TempDir cache;
  HttpServer& server = shared().Fresh();
};

// A component with a spec header, a separator line and a body with placeholders. The job's name is
// itself a placeholder: it becomes "lint" when no name is given and "check" for name: check. With
// stage build and count 3 the body reads "lint:", "stage: build", "script: echo <> 3".
const char* kComponent =
    "spec:\n"
    "  inputs:\n"
    "    stage:\n"
    "      default: test\n"
    "    name:\n"
    "      default: ''\n"
    "    missing:\n"
    "      default: ''\n"
    "    count:\n"
    "      type: number\n"
    "      default: 0\n"
    "---\n"
    "$[[ inputs.name | default('lint') ]]:\n"
    "  stage: $[[ inputs.stage ]]\n"
    "  script: echo <$[[inputs.missing]]> $[[ inputs.count ]]\n";

TEST_F(ComponentIncludes, FetchedWithInputsAndTheTokenOnlyForTheOwnHost) {
  // A component named x is looked for as templates/x.yml and then as templates/x/template.yml. The
  // two routes cover one of each form, and "absent" has neither.
  server.Set(filePath("group/proj", "templates/build.yml"), Reply(kComponent));
  server.Set(filePath("group/proj", "templates/deploy/template.yml"), Reply("deploy:\n  script: d\n"));
  std::string host = server.HostPort();
  repo.Write(".gitlab-ci.yml",
             "stages: [build]\n"
             "include:\n"
             "  - component: " + host + "/group/proj/build@1.2\n"
             "    inputs:\n      stage: build\n      count: 3\n"
             "    with:\n      stage: ignored\n"
             "  - component: " + host + "/group/proj/deploy@main\n"
             "  - component: " + host + "/group/proj/absent@1\n"
             "  - component: " + host + "/build@1\n"
             "  - component: " + host + "/group/proj/build\n");

  Resolved r = resolve(repo.path(), settings("https://" + host));
  std::string ref = host + "/group/proj/absent@1";
  // Five components give three warnings. The failure for "absent" reports both paths that were
  // tried. The last two references are malformed, one for want of a project and the other for want
  // of a version, so their texts come from parseComponentRef and not from the server.
  EXPECT_EQ(r.warnings,
            (std::vector<std::string>{
                fetchFailed("component " + ref,
                            "not found (404): templates/absent.yml@1 in project group/proj — check the project path, "
                            "file path, and token permissions (also tried templates/absent/template.yml: not found "
                            "(404): templates/absent/template.yml@1 in project group/proj — check the project path, "
                            "file path, and token permissions)"),
                fetchFailed("component " + host + "/build@1",
                            "component reference \"" + host + "/build@1\" must be <host>/<project>/<component>@<version>"),
                fetchFailed("component " + host + "/group/proj/build",
                            "component reference \"" + host +
                                "/group/proj/build\" must include a version (e.g. @v1.0 or @main)"),
            }));
  EXPECT_EQ(jobNames(r.p), (std::vector<std::string>{"deploy", "lint"}));
  const model::Job& lint = r.p.Jobs.at("lint");
  // The value comes from inputs:. The with: block beside it says "ignored" and must have no effect
  // once inputs: is there.
  EXPECT_EQ(lint.Stage, "build");
  EXPECT_EQ(script(r.p, "lint"), "echo <> 3");
  EXPECT_EQ(lint.File, "component " + host + "/group/proj/build@1.2");
  auto reqs = server.Requests();
  // A lower bound is enough, because only the first three requests are examined. reqs[0] is
  // build.yml, reqs[1] the first form of deploy, which is not found, and reqs[2] its second form.
  ASSERT_GE(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].Path, filePath("group/proj", "templates/build.yml") + "?ref=1.2");
  EXPECT_EQ(reqs[0].Headers["job-token"], "tok");
  EXPECT_EQ(reqs[2].Path, filePath("group/proj", "templates/deploy/template.yml") + "?ref=main");

  // Configured for another host (localhost is not 127.0.0.1): the component
  // is still fetched, without the token. `with` is read when there is no
  // `inputs`.
  TempDir repo2;
  repo2.Write(".gitlab-ci.yml", "include:\n  - component: " + host +
                                    "/group/proj/build@1.2\n    with:\n      name: check\n      count: 1.5\n");
  TempDir cache2;
  GitLabConfig other = settings("https://localhost:" + std::to_string(server.Port()));
  other.CacheDir = cache2.path();
  size_t before = server.Requests().size();
  Resolved r2 = resolve(repo2.path(), other);
  EXPECT_TRUE(r2.warnings.empty()) << r2.warnings.front();
  EXPECT_EQ(jobNames(r2.p), std::vector<std::string>{"check"});
  EXPECT_EQ(r2.p.Jobs.at("check").Stage, "test");  // the spec's default
  EXPECT_EQ(script(r2.p, "check"), "echo <> 1.5");
  reqs = server.Requests();
  // The component is found at its first path, so there is exactly one new request, and back() is
  // that request. Both token headers are checked, so the token has not slipped out under the other
  // name.
  ASSERT_EQ(reqs.size(), before + 1);
  EXPECT_FALSE(reqs.back().Headers.count("job-token"));
  EXPECT_FALSE(reqs.back().Headers.count("private-token"));
}

TEST_F(ComponentIncludes, OfflineFromAFilledCache) {
  server.Set(filePath("group/proj", "templates/build.yml"), Reply(kComponent));
  std::string host = server.HostPort();
  repo.Write(".gitlab-ci.yml", "include:\n  - component: " + host + "/group/proj/build@1.2\n");
  GitLabConfig cfg = settings("https://" + host);
  // The online run that fills the cache. It must succeed before the server is stopped, or the
  // offline result below would mean nothing.
  ASSERT_TRUE(resolve(repo.path(), cfg).warnings.empty());
  server.Stop();
  cfg.Offline = true;
  Resolved r = resolve(repo.path(), cfg);
  EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
  EXPECT_EQ(jobNames(r.p), std::vector<std::string>{"lint"});
  EXPECT_EQ(r.p.Jobs.at("lint").Stage, "test");
}

TEST(ParseComponentRef, Pieces) {
  // The text behind the last "@" is the version. In what is left, the part before the first slash
  // is the host, the part after the last slash is the component's name, and the project is what
  // lies between, however many slashes it has.
  auto c = resolver::parseComponentRef("host/group/proj/build@1.2");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->Host, "host");
  EXPECT_EQ(c->Project, "group/proj");
  EXPECT_EQ(c->Name, "build");
  EXPECT_EQ(c->Version, "1.2");

  // Taking off "@2" leaves "gitlab.com:8443/a@b/proj/x@v". The host keeps its port, and the other
  // "@" signs stay where they are, in the project and in the name.
  c = resolver::parseComponentRef("gitlab.com:8443/a@b/proj/x@v@2");  // the last "@" splits
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->Host, "gitlab.com:8443");
  EXPECT_EQ(c->Project, "a@b/proj");
  EXPECT_EQ(c->Name, "x@v");
  EXPECT_EQ(c->Version, "2");

  // Cutting at the slashes gives "host", an empty piece and "x". That makes three pieces, so the
  // form is accepted and the project is empty. "host/build@1" has two pieces and is refused.
  c = resolver::parseComponentRef("host//x@1");  // empty pieces count
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->Project, "");

  EXPECT_EQ(resolver::parseComponentRef("host/build@1").error().Message,
            "component reference \"host/build@1\" must be <host>/<project>/<component>@<version>");
  EXPECT_EQ(resolver::parseComponentRef("host/g/p/build").error().Message,
            "component reference \"host/g/p/build\" must include a version (e.g. @v1.0 or @main)");
  // An "@" with nothing behind it counts as no version and gives the same message as a reference
  // without one.
  EXPECT_EQ(resolver::parseComponentRef("host/g/p/build@").error().Message,
            "component reference \"host/g/p/build@\" must include a version (e.g. @v1.0 or @main)");
}

TEST(SubstituteInputs, ValuesDefaultsAndNonMatches) {
  auto inputs = model::ParseYAML(
      "stage: test\n"
      "count: 3\n"
      "neg: -7\n"
      "ratio: 0.5\n"
      "big: 1000000.0\n"
      "mid: 123456.0\n"
      "tiny: 0.00001\n"
      "small: 0.0001\n"
      "on: true\n"
      "nothing: null\n"
      "list: [a, 1]\n"
      "map: {k: v}\n");
  ASSERT_TRUE(inputs.has_value()) << inputs.error().Message;
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"stage: $[[ inputs.stage ]]", "stage: test"},
      {"$[[inputs.stage]]-$[[  inputs.stage\t]]", "test-test"},
      {"$[[ inputs.count ]] $[[ inputs.neg ]]", "3 -7"},
      {"$[[ inputs.ratio ]] $[[ inputs.big ]] $[[ inputs.mid ]]", "0.5 1e+06 123456"},
      {"$[[ inputs.tiny ]] $[[ inputs.small ]]", "1e-05 0.0001"},
      {"$[[ inputs.on ]]|$[[ inputs.nothing ]]|", "true||"},
      {"$[[ inputs.list ]] $[[ inputs.map ]]", "[\"a\",1] {\"k\":\"v\"}"},
      {"$[[ inputs.stage | default('x') ]]", "test"},  // a given input beats its default
      {"$[[ inputs.absent | default('lint') ]]", "lint"},
      {"$[[ inputs.absent|default(\"lint\") ]]", "lint"},
      {"$[[ inputs.absent | default(  plain  ) ]]", "plain"},
      {"$[[ inputs.absent | default() ]]", ""},
      {"$[[ inputs.absent ]]", ""},
      {"$[[ inputs.absent | default(') ]]", "'"},  // one quote is no pair
      {"$[[ inputs.absent | default('it''s') ]]", "it''s"},
      {"$[[ inputs.absent | default('a)') ]]", "$[[ inputs.absent | default('a)') ]]"},
      {"$[[ inputs.stage ] ]", "$[[ inputs.stage ] ]"},
      {"# $[[ inputs.stage ]] in a comment", "# test in a comment"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // A placeholder that does not fit the expected form is left in the text as written, as with
    // default('a)') and its inner bracket, or with "] ]". A well-formed one for an unknown input
    // without a default becomes an empty text. Quotes doubled in the YAML manner are not reduced.
    EXPECT_EQ(resolver::substituteInputs(c.in, &*inputs), c.want);
  }
  // With no inputs at all every name counts as absent, so the default is used even for "stage",
  // which the table above resolves to "test".
  EXPECT_EQ(resolver::substituteInputs("$[[ inputs.stage | default(x) ]]", nullptr), "x");
}

// For machines without network access: templates from a directory, NAME
// read as DIR/NAME and never leaving DIR.
TEST(TemplateDirectory, OneTemplateIncludesAnotherAndNoneLeavesTheDirectory) {
  const std::string fixture = "gitlab_reading/include_template";
  resolver::TemplateSource dir;
  dir.Dir = testsupport::TestdataPath(fixture + "/templates");
  TempDir repo;
  repo.Write(".gitlab-ci.yml", testsupport::ReadFile(testsupport::TestdataPath(fixture + "/.gitlab-ci.yml")));
  Resolved r = resolve(repo.path(), noNetwork(), withTemplates(dir));
  EXPECT_EQ(r.warnings, std::vector<std::string>{});
  expectMergedJobs(r.p, fixture);
  EXPECT_EQ(r.p.IncompleteIncludes, std::vector<std::string>{});

  TempDir outside;
  // The file sits directly above the templates directory, exactly where two of the names below
  // point. If one of them got through, a job named "secret" would appear and the final list of
  // jobs would fail.
  outside.Write("secret.gitlab-ci.yml", "secret:\n  script: s\n");
  outside.Write("templates/Broken.gitlab-ci.yml", "job: [unclosed\n");
  outside.Write("templates/Ok.gitlab-ci.yml", "include:\n  - template: ./Ok.gitlab-ci.yml\nok:\n  script: o\n");
  // The same options object is used again with another directory, so the second resolve below
  // reads from outside/templates instead of the fixture.
  dir.Dir = outside.path() + "/templates";
  repo.Write(".gitlab-ci.yml",
             "include:\n"
             "  - template: ../secret.gitlab-ci.yml\n"
             "  - template: /etc/passwd.gitlab-ci.yml\n"
             "  - template: Security/../../secret.gitlab-ci.yml\n"
             "  - template: Auto-DevOps.yml\n"
             "  - template: Missing.gitlab-ci.yml\n"
             "  - template: Broken.gitlab-ci.yml\n"
             "  - template: Ok.gitlab-ci.yml\n");  // includes itself under another spelling: read once
  r = resolve(repo.path(), noNetwork(), withTemplates(dir));
  // Seven entries, of which Ok.gitlab-ci.yml loads. A template name with a leading slash is
  // refused, unlike a local include, where it means the repository root. "Security/../../secret"
  // goes down one step and up two, and so ends outside the directory.
  ASSERT_EQ(r.warnings.size(), 6u);
  EXPECT_EQ(r.warnings[0], fetchFailed("template ../secret.gitlab-ci.yml",
                                       "path escapes the templates directory: ../secret.gitlab-ci.yml"));
  EXPECT_EQ(r.warnings[1], fetchFailed("template /etc/passwd.gitlab-ci.yml",
                                       "path escapes the templates directory: /etc/passwd.gitlab-ci.yml"));
  EXPECT_EQ(r.warnings[2], fetchFailed("template Security/../../secret.gitlab-ci.yml",
                                       "path escapes the templates directory: Security/../../secret.gitlab-ci.yml"));
  EXPECT_EQ(r.warnings[3],
            fetchFailed("template Auto-DevOps.yml", "not a template name (it must end in .gitlab-ci.yml)"));
  EXPECT_EQ(r.warnings[4], fetchFailed("template Missing.gitlab-ci.yml",
                                       "open " + dir.Dir + "/Missing.gitlab-ci.yml: no such file or directory"));
  EXPECT_TRUE(r.warnings[5].starts_with("template Broken.gitlab-ci.yml: could not be fetched — parsing YAML: "))
      << r.warnings[5];
  EXPECT_EQ(jobNames(r.p), std::vector<std::string>{"ok"});
  // One label for each warning: a template that was refused by name or could not be parsed counts
  // as unread, just like one that is missing.
  EXPECT_EQ(r.p.IncompleteIncludes.size(), 6u);
}

TEST(MergeIncluded, EitherSideCanWin) {
  const std::string root = "stages: [build, test]\nvariables:\n  A: root\nbuild:\n  script: root\n  tags: [r]\n";
  const std::string inc =
      "stages: [test, deploy]\nvariables:\n  A: inc\n  B: inc\nbuild:\n  script: inc\n  image: i\n"
      "deploy:\n  script: d\n";
  struct Case {
    resolver::Precedence wins;
    std::vector<std::string> stages;
    std::string a, script;
    int line;
  };
  for (const Case& c : {Case{resolver::Precedence::Including, {"build", "test"}, "root", "root", 4},
                        Case{resolver::Precedence::Included, {"test", "deploy"}, "inc", "inc", 5}}) {
    auto into = model::ParseBytes(root);
    auto other = model::ParseBytes(inc);
    ASSERT_TRUE(into && other);
    resolver::mergeIncluded(*into, *other, c.wins);
    EXPECT_EQ(into->Stages, c.stages);
    EXPECT_EQ(into->Variables.at("A").Text(), c.a);
    // B is written by the included side alone, so both rounds must give the same value.
    EXPECT_EQ(into->Variables.at("B").Text(), "inc");
    EXPECT_EQ(script(*into, "build"), c.script);
    EXPECT_EQ(into->Jobs.at("build").Line, c.line);
    // Keys only one side writes survive either way.
    EXPECT_EQ(into->Jobs.at("build").Tags, std::vector<std::string>{"r"});
    EXPECT_EQ(into->Jobs.at("build").Image.Text(), "i");
    EXPECT_EQ(script(*into, "deploy"), "d");
    // Each job is held twice, decoded in Jobs and as YAML in RawJobs. A merge has to add "deploy"
    // to both, or later steps would see a job in one and not in the other.
    EXPECT_EQ(into->Jobs.size(), into->RawJobs.size());
  }
}

// Stages the configuration adds to a root that writes none follow the
// included file's list.
TEST(MergeIncluded, ConfiguredStagesFollowAnIncludedList) {
  auto into = model::ParseBytes("job:\n  script: x\n");
  auto other = model::ParseBytes("stages: [a, b]\n");
  ASSERT_TRUE(into && other);
  into->Stages = {"extra", "b"};
  // No precedence is passed, so the default applies, in which the including side wins. The
  // included list [a, b] comes first, then "extra", and the configured "b" is already there and is
  // not repeated.
  resolver::mergeIncluded(*into, *other);
  EXPECT_EQ(into->Stages, (std::vector<std::string>{"a", "b", "extra"}));
}

// ---- include rules and inputs --------------------------------------------------

// A copy of a fixture directory under tests/testdata in a fresh temporary
// directory, so exists: looks at a real tree holding only the fixture.
void copyFixture(const std::string& rel, const TempDir& to) {
  std::filesystem::copy(testsupport::TestdataPath(rel), to.path(), std::filesystem::copy_options::recursive);
}

// Every job of want (expected.yml beside a fixture) is in p with the same
// body, and p has no other job.
void expectJobs(const model::Pipeline& p, const std::string& expectedFile) {
  auto want = model::ParseYAML(testsupport::ReadFile(testsupport::TestdataPath(expectedFile)));
  ASSERT_TRUE(want.has_value()) << want.error().Message;
  std::vector<std::string> names;
  for (const auto& e : want->Entries()) {
    names.push_back(e.Key);
    auto got = p.RawJobs.find(e.Key);
    // Unlike expectMergedJobs, this helper reports a missing job and goes on, so one run shows
    // every difference.
    if (got == p.RawJobs.end()) {
      ADD_FAILURE() << "job " << e.Key << " is missing";
      continue;
    }
    EXPECT_TRUE(model::Equal(got->second, e.Val)) << "job " << e.Key;
  }
  // Sorting here frees expected.yml from any order of its own. jobNames() gives the names already
  // ordered.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(jobNames(p), names);
}

cicontext::Context pushOfMain() {
  // The arguments are the branch, the tag, the pipeline source and the variables given for the
  // run, as the calls further down show. Setting the changed files makes changes: rules decidable:
  // a rule on docs/ fails for this run, and one on README.md holds.
  cicontext::Context run = cicontext::New("main", "", "", {});
  run.SetChangedFiles({"README.md", "src/app.c"});
  return run;
}

TEST(ResolveIncludes, OrderOfMergingFixture) {
  TempDir repo;
  copyFixture("gitlab_reading/include_order", repo);
  auto p = model::Parse(repo.path() + "/.gitlab-ci.yml");
  ASSERT_TRUE(p.has_value()) << p.error().Message;
  const auto files = resolver::RealLocalFiles();
  std::vector<std::string> warnings;
  for (const auto& w : resolver::ResolveIncludes(*p, repo.path(), noNetwork(), *files)) warnings.push_back(w.String());
  EXPECT_EQ(warnings, std::vector<std::string>{});
  expectJobs(*p, "gitlab_reading/include_order/expected.yml");
  // Origins show which file won: second.yml for a job that another include defines too, and the
  // root for one that it writes itself.
  EXPECT_EQ(p->Jobs.at("shared").File, repo.path() + "/ci/second.yml");
  EXPECT_EQ(p->Jobs.at("build").File, repo.path() + "/.gitlab-ci.yml");
  EXPECT_EQ(p->Stages, (std::vector<std::string>{"build", "test", "lint"}));
  EXPECT_EQ(p->Variables.at("LEVEL").Text(), "root");
  EXPECT_EQ(p->Variables.at("FROM_FIRST").Text(), "1");
  // The check has to be an ASSERT, as the optional is dereferenced right after it. The same goes
  // for the workflow and its single rule below.
  ASSERT_TRUE(p->Default.has_value());
  EXPECT_EQ(p->Default->Image.Text(), "debian:12");
  EXPECT_EQ(p->Default->Tags, std::vector<std::string>{"second"});
  EXPECT_EQ(p->Default->Retry.AsInt(), 1);
  ASSERT_TRUE(p->Workflow.has_value());
  ASSERT_EQ(p->Workflow->Rules.size(), 1u);
  EXPECT_EQ(p->Workflow->Rules[0].If, "$CI_COMMIT_BRANCH");
  // Their lines belong to the included files, not to this one.
  EXPECT_EQ(p->IncludedGlobals, (std::set<std::string>{"default", "variables", "workflow"}));
}

TEST(IncludeRules, GitLabReadingFixture) {
  TempDir repo;
  copyFixture("gitlab_reading/include_rules", repo);
  cicontext::Context run = pushOfMain();
  Resolved r = resolve(repo.path(), noNetwork(), withRun(&run));
  EXPECT_EQ(r.warnings, std::vector<std::string>{});
  expectJobs(r.p, "gitlab_reading/include_rules/expected.yml");
}

TEST(IncludeRules, RunsThatDecideOtherwise) {
  TempDir repo;
  copyFixture("gitlab_reading/include_rules", repo);
  struct Case {
    std::string name;
    cicontext::Context run;
    std::vector<std::string> in;   // some of the jobs that must be there
    std::vector<std::string> out;  // and some that must not
  };
  cicontext::Context unknownChanges = cicontext::New("main", "", "", {});
  cicontext::Context noChanges = cicontext::New("feature/x", "", "", {"DEPLOY=yes"});
  // An empty list is not the same as no list. Here it is known that nothing changed, so changes:
  // fails, while unknownChanges above was given no list and its changes: rules hold.
  noChanges.SetChangedFiles({});
  cicontext::Context tag = cicontext::New("", "v1", "", {});
  tag.SetChangedFiles({});
  cicontext::Context schedule = cicontext::New("main", "", "schedule", {});
  schedule.SetChangedFiles({});
  cicontext::Context mergeRequest = cicontext::New("main", "", "merge_request_event", {});
  mergeRequest.SetChangedFiles({"docs/guide/index.md"});
  // The tag and the schedule are also given an empty list, yet their changes: rules hold, because
  // those kinds of run have nothing to compare against. never_job comes in for the schedule and
  // the merge request and stays out for the pushes and the tag.
  std::vector<Case> cases = {
      {"changed files unknown: changes: holds", unknownChanges, {"docs_job", "readme_job"}, {"never_job"}},
      {"a feature branch, nothing changed, DEPLOY given for the run", noChanges,
       {"feature_job", "global_var_job"}, {"main_job", "docs_job", "readme_job", "never_job"}},
      {"a tag: no push to compare, changes: holds", tag, {"docs_job", "readme_job"}, {"main_job", "never_job"}},
      {"a schedule: changes: holds", schedule, {"docs_job", "readme_job", "main_job", "never_job"}, {}},
      {"a merge request compares its changes", mergeRequest, {"docs_job", "never_job"}, {"readme_job"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The address of the table's entry is passed on, which is valid because the vector is not
    // changed during the loop.
    Resolved r = resolve(repo.path(), noNetwork(), withRun(&c.run));
    EXPECT_EQ(r.warnings, std::vector<std::string>{});
    for (const auto& job : c.in) EXPECT_TRUE(r.p.Jobs.contains(job)) << job;
    for (const auto& job : c.out) EXPECT_FALSE(r.p.Jobs.contains(job)) << job;
  }
  // Without a simulated run nothing is left out.
  EXPECT_EQ(resolve(repo.path()).p.Jobs.size(), 10u);
}

TEST(IncludeRules, RulesGitLabDoesNotAcceptOnAnInclude) {
  TempDir repo;
  repo.Write(".gitlab-ci.yml",
             "include:\n"
             "  - local: a.yml\n"
             "    rules:\n"
             "      - when: manual\n"
             "  - local: b.yml\n"
             "    rules: {if: $X}\n"
             "  - local: c.yml\n");
  repo.Write("a.yml", "a:\n  script: a\n");
  repo.Write("b.yml", "b:\n  script: b\n");
  repo.Write("c.yml",
             "include:\n"
             "  - local: d.yml\n"
             "    rules: [{exists: [c.yml], when: on_success}]\n");
  repo.Write("d.yml", "d:\n  script: d\n");
  cicontext::Context run = pushOfMain();
  auto p = model::Parse(repo.path() + "/.gitlab-ci.yml");
  ASSERT_TRUE(p.has_value());
  const auto files = resolver::RealLocalFiles();
  auto ws = resolver::ResolveIncludes(*p, repo.path(), noNetwork(), *files, withRun(&run));
  // a.yml and b.yml are refused where the root names them, and d.yml where c.yml does. c.yml
  // itself is loaded. Refused marks an error in how the include is written, as opposed to a file
  // that could not be fetched.
  ASSERT_EQ(ws.size(), 3u);
  for (const auto& w : ws) EXPECT_TRUE(w.Refused) << w.String();
  EXPECT_EQ(ws[0].String(), "local a.yml: rules: when: `manual` is not allowed on an include (only never or always)");
  EXPECT_EQ(ws[0].File, "");
  // Line is the line of the entry, "- local: a.yml", not of the when: two lines further down.
  EXPECT_EQ(ws[0].Line, 2);
  EXPECT_EQ(ws[1].String(),
            "local b.yml: rules: line 6: cannot decode !!map into rules (list of rules)");
  EXPECT_EQ(ws[2].String(),
            "local d.yml: rules: when: `on_success` is not allowed on an include (only never or always)");
  // For a nested entry, File names the included file that it is written in, and Line counts in
  // that file.
  EXPECT_EQ(ws[2].File, repo.path() + "/c.yml");
  EXPECT_EQ(ws[2].Line, 2);
  // A refused include brings in no jobs, and c.yml defines none of its own, so nothing is left.
  EXPECT_EQ(jobNames(*p), std::vector<std::string>{});
}

TEST(IncludeInputs, GitLabReadingFixture) {
  TempDir repo;
  copyFixture("gitlab_reading/include_inputs", repo);
  cicontext::Context run = pushOfMain();
  // The root's own inputs are applied as it is parsed, as the check command
  // does.
  auto parsed = resolver::ParseWithInputs(testsupport::ReadFile(repo.path() + "/.gitlab-ci.yml"), nullptr, &run.Vars);
  ASSERT_EQ(parsed.Problems, std::vector<std::string>{});
  // A reference, not a copy: ResolveIncludes below changes the pipeline inside parsed, and the
  // checks after it read the same object.
  auto& p = parsed.Pipeline;
  ASSERT_TRUE(p.has_value()) << p.error().Message;
  const auto files = resolver::RealLocalFiles();
  std::vector<std::string> warnings;
  for (const auto& w : resolver::ResolveIncludes(*p, repo.path(), noNetwork(), *files, withRun(&run))) {
    warnings.push_back(w.String());
  }
  EXPECT_EQ(warnings, std::vector<std::string>{});
  expectJobs(*p, "gitlab_reading/include_inputs/expected.yml");
  EXPECT_EQ(p->Jobs.at("deploy-dev").Line, 18);  // lines as written
}

TEST(IncludeInputs, ProblemsRefuseThePipelineAtTheEntry) {
  TempDir repo;
  repo.Write("deploy.yml",
             "spec:\n  inputs:\n    env:\n      options: [dev, prod]\n---\ndeploy:\n  script: $[[ inputs.env ]]\n");
  repo.Write("plain.yml", "plain:\n  script: p\n");
  repo.Write("nested.yml", "include:\n  - local: deploy.yml\n    inputs: {env: prodd}\n");
  repo.Write(".gitlab-ci.yml",
             "include:\n"
             "  - local: deploy.yml\n"                       // env is required
             "  - local: plain.yml\n"
             "    inputs: {env: dev}\n"                      // no header to declare it
             "  - local: nested.yml\n");
  auto p = model::Parse(repo.path() + "/.gitlab-ci.yml");
  ASSERT_TRUE(p.has_value());
  const auto files = resolver::RealLocalFiles();
  auto ws = resolver::ResolveIncludes(*p, repo.path(), noNetwork(), *files);
  ASSERT_EQ(ws.size(), 3u);
  EXPECT_TRUE(ws[0].Refused);
  EXPECT_EQ(ws[0].String(), "local deploy.yml: input `env`: required, but no value was given and it has no default");
  EXPECT_EQ(ws[0].Line, 2);
  EXPECT_EQ(ws[1].String(), "local plain.yml: inputs were given, but the file has no spec:inputs header to declare them");
  EXPECT_EQ(ws[1].Line, 3);
  // Other inputs read deploy.yml again, and the nested entry is to blame.
  EXPECT_EQ(ws[2].String(), "local deploy.yml: input `env`: value `prodd` is not one of the options: dev, prod");
  EXPECT_EQ(ws[2].File, repo.path() + "/nested.yml");
  EXPECT_EQ(ws[2].Line, 2);
  EXPECT_EQ(jobNames(*p), std::vector<std::string>{});
}

// A project's file sees that project's tree, which is not here: its
// exists: rules count as met, while the root's look at the local tree.
TEST_F(RemoteIncludes, ExistsInAFileOfAnotherProject) {
  server.Set(filePath("group/proj", "ci.yml"),
             Reply("include:\n  - local: local.yml\n    rules:\n      - exists: [only-there.txt]\n"));
  repo.Write("local.yml", "from_local:\n  script: l\n");
  repo.Write(".gitlab-ci.yml",
             "include:\n"
             "  - project: group/proj\n    file: ci.yml\n"
             "  - local: other.yml\n    rules:\n      - exists: [only-there.txt]\n");
  repo.Write("other.yml", "other:\n  script: o\n");
  cicontext::Context run = pushOfMain();
  Resolved r = resolve(repo.path(), settings(), withRun(&run));
  EXPECT_EQ(r.warnings, std::vector<std::string>{});
  // only-there.txt exists nowhere in the local tree. The rule in ci.yml still holds, so local.yml
  // is read, while the same rule in the root fails and leaves out other.yml.
  EXPECT_EQ(jobNames(r.p), std::vector<std::string>{"from_local"});
}

TEST_F(RemoteIncludes, InputsOfARemoteFile) {
  server.Set("/deploy.yml", Reply("spec:\n"
                                  "  inputs:\n"
                                  "    env:\n"
                                  "      options: [dev, prod]\n"
                                  "    name:\n"
                                  "      default: deploy\n"
                                  "---\n"
                                  "$[[ inputs.name ]]-$[[ inputs.env ]]:\n"
                                  "  script: ./deploy $[[ inputs.env | expand_vars ]]\n"));
  std::string url = server.URL() + "/deploy.yml";
  repo.Write(".gitlab-ci.yml", "include:\n"
                               "  - remote: " + url + "\n"
                               "    inputs:\n"
                               "      env: prod\n");
  cicontext::Context run = pushOfMain();
  Resolved r = resolve(repo.path(), settings(false), withRun(&run));
  EXPECT_EQ(r.warnings, std::vector<std::string>{});
  // The placeholders become "deploy" from the default and "prod" from the entry, which gives
  // deploy-prod. The expand_vars step in the script changes nothing here, as "prod" contains no
  // variable.
  EXPECT_EQ(jobNames(r.p), std::vector<std::string>{"deploy-prod"});
  EXPECT_EQ(script(r.p, "deploy-prod"), "./deploy prod");
  EXPECT_EQ(r.p.Jobs.at("deploy-prod").File, url);

  TempDir other;
  other.Write(".gitlab-ci.yml", "include:\n  - remote: " + url + "\n    inputs:\n      env: stage\n      extra: 1\n");
  // All problems with the inputs of one entry are joined into one warning with semicolons. The
  // undeclared name comes before the bad value.
  EXPECT_EQ(resolve(other.path(), settings(false), withRun(&run)).warnings,
            std::vector<std::string>{"remote " + url +
                                     ": input `extra`: not declared in the file's spec:inputs; input `env`: value "
                                     "`stage` is not one of the options: dev, prod"});
}

// A job both files define is one job: the included keys beneath the
// including ones, mappings merged at any depth, lists replaced whole.
TEST(MergeIncluded, AJobBothDefineIsMergedKeyByKey) {
  auto root = model::ParseBytes("# root\nsast:\n  stage: test\n  variables:\n    A: root\n  tags: [r]\n");
  auto inc = model::ParseBytes(
      "sast:\n  stage: build\n  script: [scan]\n  variables:\n    A: inc\n    B: inc\n  tags: [i1, i2]\n");
  ASSERT_TRUE(root && inc);
  // Both sides get their file name before the merge, so that File afterwards shows whose origin
  // was kept.
  root->SetJobOrigin("root.yml");
  inc->SetJobOrigin("inc.yml");
  resolver::mergeIncluded(*root, *inc);
  const model::Job& sast = root->Jobs.at("sast");
  EXPECT_EQ(sast.Stage, "test");
  ASSERT_EQ(sast.Script.Size(), 1u);
  EXPECT_EQ(sast.Script.Items()[0].Text(), "scan");
  EXPECT_EQ(sast.Variables.at("A").Text(), "root");
  EXPECT_EQ(sast.Variables.at("B").Text(), "inc");
  // The root's one tag replaces the two included ones. If lists were joined, the result would be r
  // together with i1 and i2.
  EXPECT_EQ(sast.Tags, std::vector<std::string>{"r"});
  EXPECT_EQ(sast.File, "root.yml");
  EXPECT_EQ(sast.Line, 2);
  // The raw job must have been merged as well as the decoded one. The expected text has script
  // second, as in the included file; appending it to the root's keys would put it last.
  EXPECT_EQ(testsupport::EncodeYAML(root->RawJobs.at("sast")),
            testsupport::EncodeYAML(*model::ParseYAML(
                "stage: test\nscript: [scan]\nvariables:\n  A: root\n  B: inc\ntags: [r]\n")));
}

}  // namespace
