#pragma once
// The process-wide operations that tests replace: the home-directory lookup
// and running an external program. Always call them through these variables,
// never directly. (Ending the process is not one of them: commands return
// their exit status and only main ends the process.)

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace util {

// The user's home directory, or an error when it cannot be determined.
extern std::function<Result<std::string>()> HomeDir;

// How a program's standard output is handled by RunProgram.
enum class Output { Capture, Discard };

// Runs program (looked up on PATH) with args in the current directory and
// returns its standard output (empty when discarded); its standard error is
// discarded. Fails when the program cannot be started or ends with a non-zero
// status. Called from several threads at once (the project facts' git
// questions), so a replacement must allow that.
extern std::function<Result<std::string>(const std::string& program, const std::vector<std::string>& args,
                                         Output output)>
    RunProgram;

// What a program run as a filter gave back.
struct FilterRun {
  int Status = 0;  // its exit status
  std::string Output;
};

// Runs program (looked up on PATH) with args, writes input to its standard
// input and returns its exit status and standard output; its standard error
// is discarded. Fails only when it cannot be started or is ended by a
// signal. Safe to call from several threads at once.
Result<FilterRun> RunFilter(const std::string& program, const std::vector<std::string>& args, std::string_view input);

// The real implementations, for tests that put them back.
Result<std::string> RealHomeDir();
Result<std::string> RealRunProgram(const std::string& program, const std::vector<std::string>& args, Output output);

}  // namespace util
