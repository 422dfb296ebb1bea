#pragma once
// Lexical path handling with the semantics of Go's path/filepath on Unix:
// nothing here touches the file system.

#include <string>
#include <string_view>

#include "util/error.h"

namespace util {

// Shortest equivalent path by pure lexical processing ("" becomes ".").
std::string CleanPath(std::string_view p);

// Joins the non-empty elements with "/" and cleans the result.
std::string JoinPath(std::string_view a, std::string_view b);
std::string JoinPath(std::string_view a, std::string_view b, std::string_view c);

// All but the last element, cleaned ("." for a bare name, "/" for "/x").
std::string DirName(std::string_view p);

// The last element ("." for "", "/" for "/").
std::string BaseName(std::string_view p);

bool IsAbsPath(std::string_view p);

// A relative path that joined to base gives target, lexically.
// Fails when it cannot be made relative (one absolute, one relative).
Result<std::string> RelPath(std::string_view base, std::string_view target);

}  // namespace util
