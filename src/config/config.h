#pragma once
// The project configuration file .quarn.yml and the finding filters it
// drives together with the pipeline's suppression comments.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "linter/finding.h"
#include "util/error.h"

namespace config {

inline constexpr const char* kFileName = ".quarn.yml";

// shell: how ShellCheck runs over the jobs' scripts, as written (checked
// when read). Codes are ShellCheck's ("SC2086").
struct ShellConfig {
  std::string Shell;                            // shell: sh or bash for every job
  std::string Level;                            // level: error, warning, info or style
  std::vector<std::string> Select;              // select: only these codes
  std::vector<std::string> Ignore;              // ignore: never these codes
  std::map<std::string, std::string> Severity;  // severity: code → error, warning or ignore

  bool operator==(const ShellConfig&) const = default;
};

struct Config {
  std::vector<std::string> Ignore;             // rule codes or group names, any letter case
  // When not empty, only these rules (codes or group names such as
  // "security") are reported.
  std::vector<std::string> Select;  // select
  std::map<std::string, std::string> Severity;  // code → error, warning or ignore
  std::vector<std::string> Stages;             // appended by the check command
  std::string Token;
  std::string URL;
  std::string CacheDir;
  std::string Proxy;
  // Fetch limits and the file size cap, as written; the command checks them.
  std::string ConnectTimeout;  // connect_timeout
  std::string Timeout;         // timeout
  std::string LowSpeedLimit;   // low_speed_limit
  std::string LowSpeedTime;    // low_speed_time
  std::string MaxFileSize;     // max_file_size
  // The project the pipeline runs in ("group/sub/project"); empty: read
  // from the origin remote.
  std::string Project;  // project
  // Refs GitLab treats as protected (names, "*" wildcards); absent: the
  // default branch and every tag.
  std::optional<std::vector<std::string>> ProtectedRefs;  // protected_refs
  // Variables set in the project's CI/CD settings (names; "NAME=VALUE"
  // also gives the simulated run a value).
  std::vector<std::string> Variables;  // variables
  // templates: where template: includes come from, as written; empty keys
  // leave the defaults (gitlab.com, gitlab-org/gitlab, master).
  std::string TemplatesURL;      // url
  std::string TemplatesProject;  // project
  std::string TemplatesRef;      // ref
  std::string TemplatesDir;      // dir
  config::ShellConfig Shell;  // shell
  // Report images that are not pinned by a digest (GL057).
  bool RequireImageDigest = false;  // require_image_digest
  // The directory the file was found in; empty when there was none.
  std::string Dir;

  bool operator==(const Config&) const = default;
};

// Looks for .quarn.yml in dir and the directories above it, stopping after
// the directory that holds .git (the repository root) or the home directory,
// or when the path text has no parent left: for a relative dir that is ".",
// so the search never leaves the current directory's subtree upwards. The
// file-system root is never searched: a file there (or in a shared directory
// above every repository) is nobody's project settings. A missing file is the
// empty Config; an unreadable or undecodable one is an error.
util::Result<Config> Load(const std::string& dir);

// The cache directory a repository's file may name: a relative path, joined
// to the file's directory and cleaned, that stays inside it. Anything else
// (an absolute path, a way out through "..") fails with the reason.
util::Result<std::string> RepositoryCacheDir(const Config& cfg);

// The templates directory a repository's file may name: a relative path,
// joined to the file's directory and cleaned, that stays inside it (the
// directory itself included). Anything else fails with the reason.
util::Result<std::string> RepositoryTemplatesDir(const Config& cfg);

// Decodes the text of a configuration file; keys it does not know are
// ignored, a key of the wrong shape is an error.
util::Result<Config> Decode(std::string_view text);

// Job name → suppressed codes in capitals, or "*" for every rule.
using Suppressions = std::map<std::string, std::vector<std::string>>;

// Whether a suppression comment on job covers rule (in capitals).
bool isSuppressed(const Suppressions& suppressions, const std::string& job, const std::string& rule);

// Whether an item of select: or ignore: names a rule or a rule group; a
// select: list naming nothing would hide every finding.
bool KnownRuleOrGroup(const std::string& item);

// Whether findings of rule code can survive applyConfig at all: selected
// (when select: is set) and neither ignored nor graded "ignore". Work done
// only for one rule can be skipped when it cannot.
bool RuleKept(const Config& cfg, std::string_view code);

// Drops the findings not selected (when select: is set), those ignored by the configuration or suppressed on their job
// and re-grades the ones with a severity override; the order is kept.
std::vector<linter::Finding> applyConfig(const std::vector<linter::Finding>& findings,
                                         const Suppressions& suppressions, const Config& cfg);

}  // namespace config
