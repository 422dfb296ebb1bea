#pragma once

namespace util {

// How many threads a step that can spread its work uses: QUARN_THREADS from
// the environment when it holds a positive number (at most 64), else one per
// core, and never more than a ThreadLimit on the calling thread allows. 1
// keeps every step on the caller's thread; the output is the same with any
// number.
unsigned WorkerThreads();

// Caps WorkerThreads() on the thread that makes it, for as long as it lives.
// For work too small to pay for handing parts to other threads: starting
// them, and the cache lines of shared values going back and forth between
// cores, cost more than the parts save.
class ThreadLimit {
 public:
  explicit ThreadLimit(unsigned most);
  ~ThreadLimit();
  ThreadLimit(const ThreadLimit&) = delete;
  ThreadLimit& operator=(const ThreadLimit&) = delete;

 private:
  unsigned previous_;
};

}  // namespace util
