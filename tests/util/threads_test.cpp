// The number of threads a step may spread its work over: from the
// environment, capped by a limit that holds on the thread that set it only,
// and only while it lives.

#include "util/threads.h"

#include <gtest/gtest.h>

#include <future>

#include "support/env_guard.h"

namespace util {
namespace {

TEST(ThreadLimit, CapsTheCallingThreadWhileItLives) {
  EnvGuard env;
  env.Set("QUARN_THREADS", "8");
  EXPECT_EQ(WorkerThreads(), 8U);
  {
    ThreadLimit two(2);
    EXPECT_EQ(WorkerThreads(), 2U);
    {
      // An inner limit can only lower the outer one.
      ThreadLimit four(4);
      EXPECT_EQ(WorkerThreads(), 2U);
      ThreadLimit one(1);
      EXPECT_EQ(WorkerThreads(), 1U);
    }
    EXPECT_EQ(WorkerThreads(), 2U);
    // Another thread is not held by this one's limit.
    EXPECT_EQ(std::async(std::launch::async, [] { return WorkerThreads(); }).get(), 8U);
  }
  EXPECT_EQ(WorkerThreads(), 8U);
  {
    // A limit above what there is changes nothing; none is below one.
    ThreadLimit many(64);
    EXPECT_EQ(WorkerThreads(), 8U);
    ThreadLimit none(0);
    EXPECT_EQ(WorkerThreads(), 1U);
  }
}

}  // namespace
}  // namespace util
