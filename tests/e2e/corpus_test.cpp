// GitLab's own CI templates, real files nobody here wrote: every one must be
// checked without a crash and without a fatal error.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/paths.h"

namespace {

std::vector<std::string> templates() {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(testsupport::TestdataPath("corpus"))) {
    if (e.is_regular_file() && e.path().extension() == ".yml") out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Corpus, GitLabTemplatesCheckWithoutErrors) {
  auto files = templates();
  ASSERT_GE(files.size(), 100u);
  testsupport::TempDir cache;
  for (const auto& f : files) {
    // Offline with an empty cache: remote includes become warnings, never
    // network traffic.
    auto r = testsupport::RunQuarn({"check", "--offline", "--cache-dir", cache.path(), f});
    EXPECT_TRUE(r.Status == 0 || r.Status == 1) << f << " exited " << r.Status << "\n" << r.Err;
    EXPECT_EQ(r.Err.find("error:"), std::string::npos) << f << "\n" << r.Err;
  }
}

}  // namespace
