// !reference tags through the whole program: resolved across includes before
// the rules run, and a reference that names nothing ends the run.

#include <gtest/gtest.h>

#include "support/paths.h"

namespace {

TEST(References, ResolvedAcrossIncludesBeforeLinting) {
  testsupport::TempDir dir;
  dir.Write("ci/setup.yml", testsupport::ReadFile(testsupport::TestdataPath("references/included/ci/setup.yml")));
  const std::string path =
      dir.Write(".gitlab-ci.yml", testsupport::ReadFile(testsupport::TestdataPath("references/included/.gitlab-ci.yml")));
  auto r = testsupport::RunQuarn({"check", path});
  EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
  EXPECT_EQ(r.Err, "");
  // The variables: block came from the included file: its value decides
  // that the job's only rule can never match.
  EXPECT_NE(r.Out.find("GL042"), std::string::npos) << r.Out;
}

TEST(References, NamingNothingEndsTheRun) {
  testsupport::TempDir dir;
  const std::string path = dir.Write(".gitlab-ci.yml",
                                     "build:\n"
                                     "  script:\n"
                                     "    - !reference [.setup, script]\n"
                                     "    - make\n");
  auto r = testsupport::RunQuarn({"check", path});
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Err, "error: resolving references: " + path +
                       ":3: !reference [\".setup\", \"script\"] could not be found\n");
}

TEST(References, UnreadIncludeLeavesThemUnknown) {
  testsupport::TempDir dir;
  const std::string path = dir.Write(".gitlab-ci.yml",
                                     "include: [ci/missing.yml]\n"
                                     "build:\n"
                                     "  script:\n"
                                     "    - !reference [.setup, script]\n");
  auto r = testsupport::RunQuarn({"check", path});
  EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
  EXPECT_NE(r.Err.find("[warning] include local ci/missing.yml"), std::string::npos) << r.Err;
  EXPECT_EQ(r.Err.find("error:"), std::string::npos) << r.Err;
}

}  // namespace
