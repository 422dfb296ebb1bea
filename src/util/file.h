#pragma once
// Whole-file reading with the error texts users see ("open x.yml: no such
// file or directory"). Every file quarn reads is named by outside input (a
// repository, a pipeline, a cache another process could touch), so reading
// takes only regular files and stops at a size cap instead of growing until
// memory runs out on /dev/zero or blocking forever on a FIFO.

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace util {

// strerror in the lower-case form of Go's os errors.
std::string OSError(int err);

inline constexpr std::uint64_t kDefaultMaxFileBytes = std::uint64_t{64} << 20;

// The cap ReadFile applies when the caller gives none; the configuration may
// change it once at start.
extern std::uint64_t MaxFileBytes;

// "64 MiB", "512 KiB" or "1000 bytes": the largest unit that divides n.
std::string SizeText(std::uint64_t n);

// A file size as a user writes it: a whole number of bytes, or of KiB, MiB
// or GiB (K, M, G and KB, MB, GB count as the same), from 1 KiB to 1 GiB.
Result<std::uint64_t> ParseFileSize(std::string_view text);

struct ReadOptions {
  // 0: MaxFileBytes.
  std::uint64_t MaxBytes = 0;
  // False refuses a symlink as the last path element: for files that must be
  // our own (cache entries), never something a link points at.
  bool FollowSymlinks = true;
  // Refuses a file that another user owns.
  bool MustBeOwned = false;
  // The path errors name when it differs from the one opened (a resolved
  // symlink shown under the name the user wrote); empty: the path itself.
  std::string Name;
};

// The whole file; errors read "open PATH: CAUSE" or "read PATH: CAUSE".
// Anything but a regular file fails with "open PATH: not a regular file".
Result<std::string> ReadFile(const std::string& path, const ReadOptions& opts = {});

}  // namespace util
