#pragma once

#include <string>
#include <vector>

namespace cli {

// The entry point: picks the command from args[0] and runs it. Returns the
// exit status for commands that return normally.
int Main(const std::vector<std::string>& args);

}  // namespace cli
