#include "util/file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/paths.h"

namespace {

using testsupport::TempDir;

TEST(ReadFile, ReadsRegularFiles) {
  TempDir dir;
  auto p = dir.Write("a.yml", "job:\n  script: x\n");
  auto r = util::ReadFile(p);
  ASSERT_TRUE(r.has_value()) << r.error().Message;
  EXPECT_EQ(*r, "job:\n  script: x\n");
}

// What a hostile repository can name instead of a pipeline file: each must
// fail at once with one clear line, never block or grow without bound.
TEST(ReadFile, RefusesWhatIsNotARegularFileWithinTheCap) {
  TempDir dir;
  auto big = dir.Write("big.yml", std::string(2048, 'x'));
  auto fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto zeroLink = dir.path() + "/zero.yml";
  ASSERT_EQ(::symlink("/dev/zero", zeroLink.c_str()), 0);
  auto fileLink = dir.path() + "/link.yml";
  ASSERT_EQ(::symlink(big.c_str(), fileLink.c_str()), 0);

  struct Case {
    std::string name, path;
    util::ReadOptions opts;
    std::string want;
  } cases[] = {
      {"fifo", fifo, {}, "open " + fifo + ": not a regular file"},
      {"device", "/dev/zero", {}, "open /dev/zero: not a regular file"},
      {"link to a device", zeroLink, {}, "open " + zeroLink + ": not a regular file"},
      {"directory", dir.path(), {}, "read " + dir.path() + ": is a directory"},
      {"missing", dir.path() + "/nope", {}, "open " + dir.path() + "/nope: no such file or directory"},
      {"over the cap", big, {.MaxBytes = 1024}, "read " + big + ": larger than the 1 KiB limit"},
      {"link not followed", fileLink, {.FollowSymlinks = false}, "open " + fileLink + ": is a symbolic link"},
  };
  for (const auto& c : cases) {
    auto r = util::ReadFile(c.path, c.opts);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().Message, c.want) << c.name;
  }
  // At the cap exactly is still accepted, and a followed link reads its target.
  EXPECT_TRUE(util::ReadFile(big, {.MaxBytes = 2048}).has_value());
  EXPECT_TRUE(util::ReadFile(fileLink).has_value());
}

TEST(ReadFile, ProcessWideCapApplies) {
  TempDir dir;
  auto p = dir.Write("a.yml", std::string(100, 'x'));
  auto saved = util::MaxFileBytes;
  util::MaxFileBytes = 99;
  auto r = util::ReadFile(p);
  util::MaxFileBytes = saved;
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message, "read " + p + ": larger than the 99 bytes limit");
}

TEST(ParseFileSize, UnitsAndBounds) {
  const std::pair<std::string, std::uint64_t> good[] = {
      {"1024", 1024}, {"64MiB", 64ull << 20}, {"64 MB", 64ull << 20}, {"512k", 512ull << 10}, {"1GiB", 1ull << 30},
      {" 2048 b ", 2048},
  };
  for (const auto& [text, want] : good) {
    auto n = util::ParseFileSize(text);
    ASSERT_TRUE(n.has_value()) << text << ": " << n.error().Message;
    EXPECT_EQ(*n, want) << text;
  }
  for (const std::string text : {"", "1023", "0", "2GiB", "1.5MiB", "-1", "64 MiBs", "MiB", "99999999999999999999"}) {
    auto n = util::ParseFileSize(text);
    ASSERT_FALSE(n.has_value()) << text;
    EXPECT_EQ(n.error().Message, "want a size from 1 KiB to 1 GiB");
  }
}

}  // namespace
