#pragma once
// The help texts of the entry point and the check command.

#include <string_view>

#include "fetcher/gitlab.h"

namespace cli {

// The top-level usage, shown without a version header when no command is
// given and after one for "help".
extern const std::string_view kUsage;

// The check command's help text, shown after the version header.
extern const std::string_view kCheckHelp;

// The public GitLab service, the last default of the instance URL.
inline constexpr std::string_view kPublicGitLabURL = fetcher::DefaultBaseURL;

// Version header and check help to standard error.
void printCheckHelp();

}  // namespace cli
