#pragma once
// The help text of the check command.

#include <string>
#include <string_view>

#include "fetcher/gitlab.h"

namespace cli {

// The check command's help text, shown after the version header; its list
// of formats comes from ReportFormats().
std::string CheckHelp();

// The public GitLab service, the last default of the instance URL.
inline constexpr std::string_view kPublicGitLabURL = fetcher::DefaultBaseURL;

// Version header and check help to standard error.
void printCheckHelp();

}  // namespace cli
