#pragma once

#include <string>

namespace util {

// The program's version text: "dev" unless the build sets another.
extern std::string Version;

}  // namespace util
