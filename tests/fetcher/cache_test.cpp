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
  EXPECT_EQ(modeOf(fetcher::cachePath(dir, "key").value()), 0600u);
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

// The cache decides what later runs read as pipelines: a directory anyone
// else could write to, or that is not ours, is refused.
TEST(Cache, RefusedDirectoriesAreNeitherReadNorWritten) {
  TempDir tmp;
  std::string open = tmp.path() + "/open";
  std::filesystem::create_directories(open);
  chmod(open.c_str(), 0770);
  std::string link = tmp.path() + "/link";
  std::filesystem::create_directories(tmp.path() + "/real");
  std::filesystem::create_symlink(tmp.path() + "/real", link);
  std::string file = tmp.Write("file", "x");
  EXPECT_EQ(fetcher::cacheDirProblem(tmp.path() + "/absent"), "");
  EXPECT_EQ(fetcher::cacheDirProblem(tmp.path()), "");
  EXPECT_EQ(fetcher::cacheDirProblem(open), "writable by group or others");
  EXPECT_EQ(fetcher::cacheDirProblem(link), "not a directory");
  EXPECT_EQ(fetcher::cacheDirProblem(file), "not a directory");

  std::vector<std::string> said;
  fetcher::Notices notices([&](const std::string& t) { said.push_back(t); });
  fetcher::cacheWrite(open, "key", "a: 1\n", &notices);
  EXPECT_FALSE(std::filesystem::exists(fetcher::cachePath(open, "key").value()));
  testsupport::WriteFile(fetcher::cachePath(open, "key").value(), "planted: 1\n");
  EXPECT_EQ(fetcher::cacheRead(open, "key", fetcher::MaxBodyBytes, &notices), std::nullopt);
  // The same refusal twice is said once.
  EXPECT_EQ(said, std::vector<std::string>{"cache directory " + open +
                                           " not used: writable by group or others; fetching without a cache"});
}

TEST(Cache, EntriesAreOwnRegularYAMLFilesWithinTheCap) {
  TempDir tmp;
  std::string dir = tmp.path() + "/cache";
  fetcher::cacheWrite(dir, "big", std::string(2000, '#'));
  fetcher::cacheWrite(dir, "broken", "a: [1\n");
  std::vector<std::string> said;
  fetcher::Notices notices([&](const std::string& t) { said.push_back(t); });
  EXPECT_EQ(fetcher::cacheRead(dir, "big", 1024, &notices), std::nullopt);
  EXPECT_EQ(fetcher::cacheRead(dir, "big", 4096, &notices), std::string(2000, '#'));
  EXPECT_EQ(fetcher::cacheRead(dir, "broken", fetcher::MaxBodyBytes, &notices), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(fetcher::cachePath(dir, "broken").value()));
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[0], "cache entry ignored: read " + fetcher::cachePath(dir, "big").value() + ": larger than the 1 KiB limit");
  EXPECT_EQ(said[1], "cache entry " + fetcher::cachePath(dir, "broken").value() + " does not parse as YAML; removed");
}

}  // namespace
