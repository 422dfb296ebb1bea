#include "util/heap.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace util {

namespace {

#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
// The main arena's reservation, set once it is made: [start, end).
std::atomic<uintptr_t> reservedStart{0};
std::atomic<uintptr_t> reservedEnd{0};
#endif

}  // namespace

void PrepareHeapForOneRun() {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
  static std::once_flag once;
  std::call_once(once, [] {
    // Address space only, until touched: room for a pipeline of fifty
    // thousand jobs; a larger one grows the heap past it in ordinary pages.
    if constexpr (sizeof(void*) < 8) return;
    constexpr size_t kReserve = size_t{1} << 30;
    // A limit on the address space is a limit we must not spend on a
    // reservation the run may never use.
    if (rlimit as{}; getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) return;
    // Vectors of a few MiB would otherwise each get fresh pages of their own
    // and give them back when they grow.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    // Never handed back below the reservation, or the next growth would
    // fault it in again in small pages.
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
    mallopt(M_TOP_PAD, static_cast<int>(kReserve));
    auto* before = static_cast<char*>(sbrk(0));
    // One allocation larger than what the heap has left makes it grow by the
    // pad; volatile keeps the pair from being optimised away.
    void* volatile probe = std::malloc(size_t{1} << 20);
    const bool grown = probe != nullptr;
    std::free(probe);
    auto* after = static_cast<char*>(sbrk(0));
    // Later growth in ordinary steps, so that it fails no sooner than it
    // would have.
    mallopt(M_TOP_PAD, 128 << 10);
    if (!grown || before == reinterpret_cast<char*>(-1) || after <= before) return;
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = (reinterpret_cast<uintptr_t>(before) + page - 1) & ~(page - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(after);
    // Only a hint: a kernel without huge pages refuses it and nothing changes.
    if (end > start && madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE) == 0) {
      reservedStart = start;
      reservedEnd = end;
    }
  });
#endif
}

void PrepareHeapForHelperThread(size_t expected) {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
  if (reservedEnd.load() == 0) return;
  // A thread arena lives in heaps of this size, each aligned to it (glibc's
  // HEAP_MAX_SIZE on 64-bit systems).
  constexpr uintptr_t kArenaHeap = uintptr_t{64} << 20;
  // Taken in blocks this size, below the threshold for a mapping of their
  // own, so that they come from the arena: each new one at the top, the
  // arena's heaps growing (and new heaps added) by that much at once.
  // Untouched, the pages can come as huge ones when first used; pages never
  // used cost nothing.
  constexpr size_t kBlock = size_t{16} << 20;
  const size_t blocks = std::clamp<size_t>((expected + kBlock - 1) / kBlock, 1, 32);
  std::vector<void*> taken;
  taken.reserve(blocks);
  uintptr_t lastHeap = 0;
  for (size_t i = 0; i < blocks; ++i) {
    void* block = std::malloc(kBlock);
    if (block == nullptr) break;
    taken.push_back(block);
    const auto at = reinterpret_cast<uintptr_t>(block);
    // A thread sharing the main arena has its reservation already.
    if (at >= reservedStart.load() && at < reservedEnd.load()) break;
    // Only a hint, like the reservation's: were the range not the arena's
    // heap, at worst other memory of this run could come in huge pages.
    for (uintptr_t heap : {at & ~(kArenaHeap - 1), (at + kBlock - 1) & ~(kArenaHeap - 1)}) {
      if (heap != lastHeap) madvise(reinterpret_cast<void*>(heap), kArenaHeap, MADV_HUGEPAGE);
      lastHeap = heap;
    }
  }
  // Back to the arena, which never hands memory back (see above).
  for (void* block : taken) std::free(block);
#else
  (void)expected;
#endif
}

}  // namespace util
