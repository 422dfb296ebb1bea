// Files built to hurt: links out of the repository, devices and FIFOs where
// a file belongs, documents that expand through aliases and merge keys, and
// extends: chains that are too deep or too wide. Each run is held under a
// memory limit and a timeout, so a regression shows as a failure, not as a
// machine brought down.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/paths.h"

namespace {

using testsupport::TempDir;

constexpr const char* kSecret = "TOPSECRET-4711-do-not-print";

std::string aliasBombOfLongTexts() {
  std::string text = ".t: &t \"" + std::string(200'000, 'x') + "\"\njob:\n  script: [";
  for (int i = 0; i < 60'000; ++i) text += i ? ",*t" : "*t";
  return text + "]\n";
}

std::string mergeKeyBomb() {
  std::string text = ".b: &b\n";
  for (int i = 0; i < 10'000; ++i) text += "  k" + std::to_string(i) + ": v\n";
  for (int i = 0; i < 12'000; ++i) text += "j" + std::to_string(i) + ": {<<: *b, script: x}\n";
  return text;
}

// job extends .l1, .l1 extends .l2, ... : links extends: edges in all.
std::string extendsChain(int links) {
  std::string text = "job:\n  extends: .l1\n  script: [x]\n";
  for (int i = 1; i <= links; ++i) {
    text += ".l" + std::to_string(i) + ":\n  variables: {V" + std::to_string(i) + ": x}\n";
    if (i < links) text += "  extends: .l" + std::to_string(i + 1) + "\n";
  }
  return text;
}

std::string longChain(int links) {
  std::string text = "l0:\n  script: [x]\n";
  for (int i = 1; i <= links; ++i) {
    text += "l" + std::to_string(i) + ":\n  extends: l" + std::to_string(i - 1) + "\n  variables: {V: '" +
            std::to_string(i) + "'}\n";
  }
  return text;
}

std::string wideFanOut() {
  std::string text = ".base:\n  script: [x]\n  variables: {A: a, B: b}\n";
  for (int i = 0; i < 2'000; ++i) text += "  key" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  for (int i = 0; i < 20'000; ++i) text += "job" + std::to_string(i) + ":\n  extends: .base\n  stage: test\n";
  return text;
}

struct Case {
  std::string name;
  // Builds the files in repo (outside is another directory) and returns the
  // pipeline path to check.
  std::function<std::string(const TempDir& repo, const TempDir& outside)> setup;
  std::vector<int> statuses;  // any of these
  std::string wantErr;        // a part of standard error
};

std::string withRoot(const TempDir& repo, const std::string& include) {
  return repo.Write(".gitlab-ci.yml", "include: [" + include + "]\nbuild:\n  stage: test\n  script: [make]\n");
}

void link(const std::string& target, const std::string& path) { ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0); }

TEST(HostileInput, EndsQuicklyWithinMemory) {
  const Case cases[] = {
      {"include symlinked to a file outside",
       [](const TempDir& repo, const TempDir& outside) {
         link(outside.Write("secret.yml", std::string(kSecret) + "\n"), repo.path() + "/evil.yml");
         return withRoot(repo, "evil.yml");
       },
       {0},
       "include local evil.yml: could not be fetched — path escapes repository root: evil.yml"},
      {"include through a directory symlinked outside",
       [](const TempDir& repo, const TempDir& outside) {
         outside.Write("ci/a.yml", "stolen:\n  script: [\"" + std::string(kSecret) + "\"]\n");
         link(outside.path() + "/ci", repo.path() + "/ci");
         return withRoot(repo, "ci/a.yml, ci/*.yml");
       },
       {0},
       "include local ci/a.yml: could not be fetched — path escapes repository root: ci/a.yml"},
      {"/dev/zero as the pipeline", [](const TempDir&, const TempDir&) { return std::string("/dev/zero"); }, {2},
       "error: reading file: open /dev/zero: not a regular file"},
      {"a FIFO as the pipeline",
       [](const TempDir& repo, const TempDir&) {
         std::string path = repo.path() + "/.gitlab-ci.yml";
         EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
         return path;
       },
       {2},
       "not a regular file"},
      {"/dev/zero as an include",
       [](const TempDir& repo, const TempDir&) {
         link("/dev/zero", repo.path() + "/zero.yml");
         return withRoot(repo, "zero.yml");
       },
       {0},
       "path escapes repository root: zero.yml"},
      {"a FIFO as an include",
       [](const TempDir& repo, const TempDir&) {
         EXPECT_EQ(mkfifo((repo.path() + "/pipe.yml").c_str(), 0600), 0);
         return withRoot(repo, "pipe.yml");
       },
       {0},
       "not a regular file"},
      {"alias bomb of long texts",
       [](const TempDir& repo, const TempDir&) { return repo.Write("ci.yml", aliasBombOfLongTexts()); },
       {2},
       "error: parsing YAML: document expands to too much text through aliases"},
      {"merge-key bomb",
       [](const TempDir& repo, const TempDir&) { return repo.Write("ci.yml", mergeKeyBomb()); },
       {2},
       "error: parsing YAML: document expands to too many keys through merge keys"},
      {"extends chain of 12 links",
       [](const TempDir& repo, const TempDir&) { return repo.Write("ci.yml", extendsChain(12)); },
       {2},
       "error: resolving extends: job \".l11\": nesting too deep in `extends`\n"},
      {"extends chain of 11 links",
       [](const TempDir& repo, const TempDir&) { return repo.Write("ci.yml", extendsChain(11)); },
       {0, 1},
       ""},
      {"extends chain of 10,000 links",
       [](const TempDir& repo, const TempDir&) { return repo.Write("ci.yml", longChain(10'000)); },
       {2},
       "nesting too deep in `extends`"},
      {"20,000 jobs extending one wide base",
       [](const TempDir& repo, const TempDir&) { return repo.Write("ci.yml", wideFanOut()); },
       {0, 1},
       ""},
  };
  for (const auto& c : cases) {
    TempDir repo, outside;
    std::string path = c.setup(repo, outside);
    // About 1.5 GB of address space and two minutes: far above what any of
    // these needs, far below what the faults they pin used to take.
    // AddressSanitizer reserves terabytes of shadow memory up front, so there
    // only the time bound holds.
    std::string command = "exec timeout 120 \"$0\" \"$@\"";
#ifndef __SANITIZE_ADDRESS__
    command = "ulimit -v 1500000; " + command;
#endif
    auto r = testsupport::RunProgram("/bin/sh", {"-c", command, testsupport::QuarnBinary(), "check", path});
    EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), r.Status), c.statuses.end())
        << c.name << ": status " << r.Status << "\n" << r.Err.substr(0, 2000);
    EXPECT_NE(r.Err.find(c.wantErr), std::string::npos) << c.name << "\n" << r.Err.substr(0, 2000);
    EXPECT_EQ(r.Err.find("bad_alloc"), std::string::npos) << c.name;
    EXPECT_EQ(r.Out.find(kSecret), std::string::npos) << c.name;
    EXPECT_EQ(r.Err.find(kSecret), std::string::npos) << c.name;
  }
}

}  // namespace
