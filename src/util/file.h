#pragma once
// Whole-file reading with the error texts users see ("open x.yml: no such
// file or directory").

#include <string>

#include "util/error.h"

namespace util {

// strerror in the lower-case form of Go's os errors.
std::string OSError(int err);

// The whole file; errors read "open PATH: CAUSE" or "read PATH: CAUSE".
Result<std::string> ReadFile(const std::string& path);

}  // namespace util
