#pragma once
// The entry point. Every command is one row of Commands(): the dispatch and
// the usage text both read that table, so a command cannot be reachable and
// missing from the help, or the other way round.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// A command gets the arguments after its name and returns the exit status.
// Commands print their own errors; none of them ends the process.
using CommandFunc = int (*)(const std::vector<std::string>& args);

struct Command {
  std::string_view Name;  // the first argument that selects it
  std::string_view Help;  // its line in the usage text
  CommandFunc Run;
};

// The commands in the order the usage text lists them.
const std::vector<Command>& Commands();

// The top-level usage, shown without a version header when no command is
// given and after one for "help".
std::string UsageText();

// Picks the command from args[0] and runs it; returns the exit status.
int Main(const std::vector<std::string>& args);

// Runs body and returns its status. An exception that escapes it (an output
// that cannot be escaped, memory running out) becomes one "error: ..." line
// on standard error and status 2, the status of every fatal error, instead of
// an abort.
int RunGuarded(const std::function<int()>& body);

}  // namespace cli
