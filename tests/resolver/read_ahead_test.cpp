// Included files are read and parsed on several threads ahead of the walk
// that merges them; whatever the number of threads, the merged pipeline and
// the warnings must be those of the walk on its own.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fetcher/gitlab.h"
#include "model/parser.h"
#include "model/yaml.h"
#include "resolver/includes.h"

namespace {

// Many files, so the read-ahead windows fill up, and every way the walk can
// treat a file differently from how it was read ahead: named twice, named
// again by a nested file, missing, broken, refused for its inputs, behind
// rules:, behind a wildcard, and a job that a later file replaces.
std::map<std::string, std::string> tree() {
  std::map<std::string, std::string> files;
  std::string root = "stages: [build, test]\ninclude:\n";
  for (int i = 0; i < 20; ++i) {
    const std::string name = "ci/f" + std::to_string(i) + ".yml";
    root += i % 2 == 0 ? "  - " + name + "\n" : "  - local: " + name + "\n";
    files[name] = "job-" + std::to_string(i) + ":\n  stage: test\n  script: [echo " + std::to_string(i) +
                  "]\nshared:\n  script: [echo from " + std::to_string(i) + "]\n";
  }
  root +=
      "  - ci/f3.yml\n"
      "  - local: ci/nested.yml\n"
      "  - ci/missing.yml\n"
      "  - ci/broken.yml\n"
      "  - local: ci/needs-input.yml\n"
      "  - local: ci/ruled.yml\n"
      "    rules:\n      - if: $NEVER\n"
      "  - local: ci/glob/*.yml\n"
      "  - /ci/f5.yml\n";
  files[".gitlab-ci.yml"] = root;
  files["ci/nested.yml"] = "include:\n  - ci/f7.yml\n  - ci/n1.yml\n  - ci/n2.yml\nnested:\n  script: [x]\n";
  files["ci/n1.yml"] = "n1:\n  needs: [nowhere]\n  script: [x]\n";
  files["ci/n2.yml"] = "n2:\n  extends: .base\n";
  files["ci/broken.yml"] = "job: [unclosed\n";
  files["ci/needs-input.yml"] = "spec:\n  inputs:\n    stage:\n---\nin-job:\n  stage: $[[ inputs.stage ]]\n";
  files["ci/ruled.yml"] = "ruled:\n  script: [x]\n";
  files["ci/glob/a.yml"] = "glob-a:\n  script: [x]\n";
  files["ci/glob/b.yml"] = "glob-b:\n  script: [x]\n";
  return files;
}

struct outcome {
  model::Pipeline p;
  std::vector<resolver::IncludeWarning> warnings;
};

outcome resolveWith(unsigned threads) {
  const auto files = resolver::MemoryLocalFiles(tree());
  auto parsed = model::ParseBytes(files->Read("/repo", ".gitlab-ci.yml")->Text);
  EXPECT_TRUE(parsed.has_value());
  outcome out{std::move(*parsed), {}};
  out.p.SetJobOrigin("/repo/.gitlab-ci.yml");
  fetcher::GitLabConfig settings;
  settings.BaseURL = "https://gitlab.invalid";
  settings.Offline = true;
  resolver::IncludeOptions options;
  options.Threads = threads;
  out.warnings = resolver::ResolveIncludes(out.p, "/repo", settings, *files, options);
  return out;
}

TEST(IncludeReadAhead, AnyNumberOfThreadsMergesWhatOneDoes) {
  const outcome one = resolveWith(1);
  ASSERT_GT(one.p.Jobs.size(), 20u);
  ASSERT_GE(one.warnings.size(), 3u);  // missing, broken, refused inputs
  for (unsigned threads : {2u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    const outcome many = resolveWith(threads);
    ASSERT_EQ(many.warnings.size(), one.warnings.size());
    for (size_t i = 0; i < one.warnings.size(); ++i) {
      EXPECT_EQ(many.warnings[i].String(), one.warnings[i].String());
      EXPECT_EQ(many.warnings[i].Refused, one.warnings[i].Refused);
      EXPECT_EQ(many.warnings[i].File, one.warnings[i].File);
      EXPECT_EQ(many.warnings[i].Line, one.warnings[i].Line);
    }
    EXPECT_EQ(many.p.IncompleteIncludes, one.p.IncompleteIncludes);
    EXPECT_EQ(many.p.Stages, one.p.Stages);
    ASSERT_EQ(many.p.Jobs.size(), one.p.Jobs.size());
    for (auto a = one.p.Jobs.begin(), b = many.p.Jobs.begin(); a != one.p.Jobs.end(); ++a, ++b) {
      EXPECT_EQ(b->first, a->first);
      EXPECT_EQ(b->second.File, a->second.File) << a->first;
      EXPECT_EQ(b->second.Line, a->second.Line) << a->first;
      EXPECT_TRUE(model::Equal(b->second.Script, a->second.Script)) << a->first;
    }
    ASSERT_EQ(many.p.RawJobs.size(), one.p.RawJobs.size());
    for (auto a = one.p.RawJobs.begin(), b = many.p.RawJobs.begin(); a != one.p.RawJobs.end(); ++a, ++b) {
      EXPECT_EQ(b->first, a->first);
      EXPECT_TRUE(model::Equal(b->second, a->second)) << a->first;
    }
  }
  EXPECT_TRUE(one.p.Jobs.contains("n1"));
  EXPECT_TRUE(one.p.Jobs.contains("glob-b"));
}

}  // namespace
