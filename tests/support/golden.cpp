#include "support/golden.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/paths.h"

namespace testsupport {

void ExpectGolden(const std::string& path, const std::string& actual) {
  if (const char* update = std::getenv("QUARN_UPDATE_GOLDEN"); update != nullptr && *update != '\0') {
    WriteFile(path, actual);
  }
  if (!std::filesystem::exists(path)) {
    ADD_FAILURE() << "golden file " << path << " is missing; run with QUARN_UPDATE_GOLDEN=1 to create it";
    return;
  }
  EXPECT_EQ(actual, ReadFile(path)) << "golden file " << path;
}

}  // namespace testsupport
