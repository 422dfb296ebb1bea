#include "fetcher/cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/paths.h"

namespace {

using testsupport::TempDir;

mode_t modeOf(const std::string& p) {
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

TEST(Cache, FileNameIsTheSHA256OfTheKey) {
  EXPECT_EQ(fetcher::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(fetcher::cachePath("/c", "abc"), "/c/ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.yml");
}

TEST(Cache, WriteCreatesPrivateDirectoriesAndFilesAndReadsBack) {
  TempDir tmp;
  std::string dir = tmp.path() + "/a/b/cache";
  fetcher::cacheWrite(dir, "key", "content: 1\n");
  EXPECT_EQ(modeOf(tmp.path() + "/a"), 0700u);
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(fetcher::cachePath(dir, "key")), 0600u);
  EXPECT_EQ(fetcher::cacheRead(dir, "key"), "content: 1\n");

  fetcher::cacheWrite(dir, "key", "content: 2\n");  // replaces
  EXPECT_EQ(fetcher::cacheRead(dir, "key"), "content: 2\n");
  // Only the entry is left behind, no temporary file.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST(Cache, MissesAndSilentFailures) {
  TempDir tmp;
  EXPECT_EQ(fetcher::cacheRead("", "key"), std::nullopt);
  EXPECT_EQ(fetcher::cacheRead(tmp.path(), "key"), std::nullopt);

  fetcher::cacheWrite(tmp.path(), "empty", "");
  EXPECT_EQ(fetcher::cacheRead(tmp.path(), "empty"), "");  // an empty entry is a hit

  // A cache directory below a regular file cannot be created: nothing happens.
  tmp.Write("file", "x");
  fetcher::cacheWrite(tmp.path() + "/file/cache", "key", "x");
  EXPECT_EQ(fetcher::cacheRead(tmp.path() + "/file/cache", "key"), std::nullopt);

  fetcher::cacheWrite("", "key", "x");  // no directory, no cache
}

}  // namespace
