#pragma once

namespace util {

// How many threads a step that can spread its work uses: QUARN_THREADS from
// the environment when it holds a positive number (at most 64), else one per
// core. 1 keeps every step on the caller's thread; the output is the same
// with any number.
unsigned WorkerThreads();

}  // namespace util
