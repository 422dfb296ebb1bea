// Loading libcurl on first use: a library that is missing, or is not
// libcurl, is an error that names why, never a table with empty slots.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fetcher/curl_library.h"

namespace {

TEST(LoadCurl, RefusesWhatItCannotUse) {
  struct loadCase {
    std::string File;
    std::string Error;  // a part of the message
  };
  const std::vector<loadCase> cases = {
      {"libquarn-absent.so.0", "cannot load libcurl: libquarn-absent.so.0"},
      // Loads, but holds none of the functions.
      {"libz.so.1", "cannot use libcurl libz.so.1: it has no curl_global_init"},
  };
  for (const auto& c : cases) {
    auto lib = fetcher::LoadCurl(c.File.c_str());
    ASSERT_FALSE(lib) << c.File;
    EXPECT_NE(lib.error().Message.find(c.Error), std::string::npos) << lib.error().Message;
  }
}

}  // namespace
