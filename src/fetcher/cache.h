#pragma once
// The remote-include disk cache: one file per entry, directly in the cache
// directory, named by the SHA-256 of the entry's key. Entries never expire.
// No cache problem fails a fetch: a refused directory or entry is a miss and
// a write failure is ignored. Since the cache decides what a later run reads
// as a pipeline, only a directory of the user's own that nobody else may
// write is used, and only regular files of the user's own, within the size
// limit, that parse as YAML count as entries; each refusal is a notice.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fetcher/gitlab.h"
#include "util/error.h"

namespace fetcher {

// 64 lower-case hexadecimal digits of SHA-256(data). Fails only when
// libcrypto cannot be loaded.
util::Result<std::string> sha256Hex(std::string_view data);

// dir + "/" + sha256Hex(key) + ".yml".
util::Result<std::string> cachePath(std::string_view dir, std::string_view key);

// Why dir may not hold the cache ("owned by another user", ...), or "" when
// it may. A directory that does not exist yet is fine.
std::string cacheDirProblem(const std::string& dir);

// Whether text is well-formed YAML (every document of the stream).
bool wellFormedYAML(std::string_view text);

// The entry's content; nothing when dir is empty, refused, or the entry is
// missing or refused. An entry that does not parse as YAML is removed.
// An empty file is a hit with empty content. Refusals go to notices.
std::optional<std::string> cacheRead(std::string_view dir, std::string_view key,
                                     std::uint64_t maxBytes = MaxBodyBytes, Notices* notices = nullptr);

// Stores content under key. The directory is created (0700, parents too) on
// first use; the entry is written to a private temporary file (0600) in the
// same directory and renamed into place, so a reader never sees half an
// entry and two writers leave one complete entry. Does nothing for an empty
// or refused dir; failures are ignored.
void cacheWrite(std::string_view dir, std::string_view key, std::string_view content, Notices* notices = nullptr);

}  // namespace fetcher
