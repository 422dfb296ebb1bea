#pragma once
// The remote-include disk cache: one file per entry, directly in the cache
// directory, named by the SHA-256 of the entry's key. Entries never expire.
// Every cache failure is silent: a read failure is a miss, a write failure is
// ignored, so the cache can never fail a fetch.

#include <optional>
#include <string>
#include <string_view>

namespace fetcher {

// 64 lower-case hexadecimal digits of SHA-256(data).
std::string sha256Hex(std::string_view data);

// dir + "/" + sha256Hex(key) + ".yml".
std::string cachePath(std::string_view dir, std::string_view key);

// The entry's content; nothing when dir is empty or the file cannot be read.
// An empty file is a hit with empty content.
std::optional<std::string> cacheRead(std::string_view dir, std::string_view key);

// Stores content under key. The directory is created (0700, parents too) on
// first use; the entry is written to a private temporary file (0600) in the
// same directory and renamed into place, so a reader never sees half an
// entry and two writers leave one complete entry. Does nothing for an empty
// dir; failures are ignored.
void cacheWrite(std::string_view dir, std::string_view key, std::string_view content);

}  // namespace fetcher
