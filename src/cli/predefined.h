#pragma once
// What the check command learns about the project it runs in, for the
// variables GitLab predefines: the instance from the GitLab URL, the project
// path from .quarn.yml or the origin remote, the commit from HEAD, and the
// merge base a merge-request pipeline diffs against. Every git question runs
// in the pipeline file's directory, through util::RunProgram; outside a
// repository none is asked.

#include <optional>
#include <string>
#include <string_view>

#include "cicontext/context.h"
#include "config/config.h"
#include "util/error.h"

namespace cli {

// The instance's address: an explicitly chosen GitLab URL (explicitURL
// false means the built-in default is all there is), else the origin
// remote's host, else the default.
struct projectSources {
  std::string Dir;         // where git runs
  std::string GitLabURL;   // the settings' base URL
  bool ExplicitURL = false;
};

// Gathers the facts; what git cannot tell (no repository, no remote, no
// commit) is left unknown.
cicontext::ProjectFacts gatherProjectFacts(const projectSources& src, const config::Config& cfg);

// The project path and host a remote URL names: https://host/group/project.git,
// ssh://git@host:22/group/project, git@host:group/project.git. nullopt for a
// local path or anything without a group.
struct remoteProject {
  std::string Host;
  std::string Path;
};
std::optional<remoteProject> parseRemoteURL(std::string_view url);

// The branch HEAD is on, or nullopt (detached, no repository).
std::optional<std::string> currentBranch(const std::string& dir);

// The merge base of HEAD with target (origin/target first, then target).
util::Result<std::string> mergeBase(const std::string& dir, const std::string& target);

}  // namespace cli
