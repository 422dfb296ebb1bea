#pragma once

#include <cstddef>

namespace util {

// Readies the allocator for a run that builds one large pipeline in memory
// and then ends. A large check touches tens of thousands of fresh 4 KiB pages
// one fault at a time, which on some machines costs a third of the run; this
// reserves a stretch of the heap up front, backed by huge pages where the
// kernel offers them on request, and keeps freed memory for reuse instead of
// handing it back. Only for commands that end after one run: a long-lived
// server would keep its peak forever. Calling it again does nothing, and
// where the reservation cannot be made the allocator is left as it was.
void PrepareHeapForOneRun();

// The same for a helper thread of such a run, called first thing on it: the
// allocator gives each thread an arena of its own, which otherwise grows in
// small steps of fresh small pages, and a helper parsing include files spent
// more time taking page faults than parsing. Does nothing unless
// PrepareHeapForOneRun has prepared the heap. expected: about how much the
// thread will allocate.
void PrepareHeapForHelperThread(size_t expected = size_t{16} << 20);

}  // namespace util
