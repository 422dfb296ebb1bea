#include "util/threads.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace util {

namespace {

// 0: no limit on this thread.
thread_local unsigned limitHere = 0;

}  // namespace

unsigned WorkerThreads() {
  unsigned n = std::max(1U, std::thread::hardware_concurrency());
  if (const char* env = std::getenv("QUARN_THREADS"); env != nullptr) {
    const long wanted = std::strtol(env, nullptr, 10);
    if (wanted > 0) n = static_cast<unsigned>(std::min(wanted, 64L));
  }
  return limitHere != 0 ? std::min(n, limitHere) : n;
}

ThreadLimit::ThreadLimit(unsigned most) : previous_(limitHere) {
  const unsigned cap = std::max(1U, most);
  limitHere = previous_ != 0 ? std::min(previous_, cap) : cap;
}

ThreadLimit::~ThreadLimit() { limitHere = previous_; }

}  // namespace util
