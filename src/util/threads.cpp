#include "util/threads.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace util {

unsigned WorkerThreads() {
  if (const char* env = std::getenv("QUARN_THREADS"); env != nullptr) {
    const long n = std::strtol(env, nullptr, 10);
    if (n > 0) return static_cast<unsigned>(std::min(n, 64L));
  }
  return std::max(1U, std::thread::hardware_concurrency());
}

}  // namespace util
