// check reads included files on several threads; its output must be the
// bytes a single-threaded run writes.

#include <gtest/gtest.h>

#include <string>

#include "support/paths.h"

namespace {

TEST(CheckIncludeThreads, OutputIsTheSingleThreadedRunsByteForByte) {
  testsupport::TempDir dir;
  std::string root = "stages: [build, test]\ninclude:\n";
  for (int i = 0; i < 24; ++i) {
    const std::string n = std::to_string(i);
    root += "  - local: ci/part-" + n + ".yml\n";
    // Findings in every file: an unknown need, a job that a later file
    // defines again, and a job without a script.
    dir.Write("ci/part-" + n + ".yml", "job-" + n + ":\n  stage: test\n  needs: [missing-" + n +
                                           "]\n  script: [echo " + n + "]\nagain:\n  stage: build\n  script: [echo " +
                                           n + "]\nempty-" + n + ":\n  stage: test\n");
  }
  // Named again, directly and by a nested file: merged once, where first named.
  root += "  - local: ci/part-3.yml\n  - local: ci/nested.yml\n";
  dir.Write("ci/nested.yml", "include:\n  - ci/part-5.yml\n  - ci/part-nested.yml\nnested:\n  script: [x]\n");
  dir.Write("ci/part-nested.yml", "deep:\n  needs: [nowhere]\n  script: [x]\n");
  const std::string path = dir.Write(".gitlab-ci.yml", root);
  auto threads = [](const char* n) {
    testsupport::RunOptions o;
    o.Env = {{"QUARN_THREADS", n}};
    return o;
  };
  for (const char* format : {"json", "text"}) {
    SCOPED_TRACE(format);
    const std::vector<std::string> args = {"check", "--format", format, "--offline", path};
    const auto one = testsupport::RunQuarn(args, threads("1"));
    ASSERT_NE(one.Out.find("missing-23"), std::string::npos) << one.Out << one.Err;
    ASSERT_NE(one.Out.find("nowhere"), std::string::npos);
    for (const char* n : {"2", "8"}) {
      const auto many = testsupport::RunQuarn(args, threads(n));
      EXPECT_EQ(many.Status, one.Status);
      EXPECT_EQ(many.Out, one.Out);
      EXPECT_EQ(many.Err, one.Err);
    }
  }
}

}  // namespace
