// Running a program as a filter through real pipes: its input written while
// its output is read, whatever their sizes, and its status handed back.

#include "util/process.h"

#include <gtest/gtest.h>

#include <string>

namespace util {
namespace {

TEST(RunFilter, PipesBothWaysAndReportsTheStatus) {
  // More than a pipe holds each way: writing all before reading would stall.
  std::string big;
  for (int i = 0; big.size() < (1u << 20); ++i) big += std::to_string(i) + '\n';
  auto r = RunFilter("cat", {}, big);
  ASSERT_TRUE(r.has_value()) << r.error().Message;
  EXPECT_EQ(r->Status, 0);
  EXPECT_EQ(r->Output, big);

  // A status other than 0 is an answer, not a failure.
  r = RunFilter("grep", {"-c", "nothing-like-this"}, "a\nb\n");
  ASSERT_TRUE(r.has_value()) << r.error().Message;
  EXPECT_EQ(r->Status, 1);
  EXPECT_EQ(r->Output, "0\n");

  // A program that never reads its input: the write fails quietly and the
  // process goes on (no SIGPIPE).
  r = RunFilter("true", {}, big);
  ASSERT_TRUE(r.has_value()) << r.error().Message;
  EXPECT_EQ(r->Status, 0);

  // Arguments reach the program as they are, never through a shell.
  r = RunFilter("echo", {"$HOME; ls", "*"}, "");
  ASSERT_TRUE(r.has_value()) << r.error().Message;
  EXPECT_EQ(r->Output, "$HOME; ls *\n");

  EXPECT_FALSE(RunFilter("quarn-no-such-program", {}, "x").has_value());
}

}  // namespace
}  // namespace util
