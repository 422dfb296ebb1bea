#pragma once
// Merges what a pipeline includes into it, recursively, before extends:
// flattening runs:
//
//   auto cfg = fetcher::AutoConfig().WithOverrides(url, token, cacheDir, offline);
//   for (const auto& w : resolver::ResolveIncludes(pipeline, repoRoot, cfg))
//     std::cerr << path << ": [warning] include " << w.String() << "\n";
//
// Five kinds: local files under the repository root (with * and ** wildcards),
// remote URLs, files of other GitLab projects, CI/CD components and GitLab's
// own templates (TemplateSource). A file with a spec: header gets its entry's
// inputs (resolver/inputs.h), and given a simulated run an entry's rules:
// decide whether it is merged at all (resolver/include_rules.h). Merging is
// GitLab's: the including file wins over what it includes and a later
// include over an earlier one; a job both define is merged key by key. A
// file is read again when it is included again with other inputs. No problem stops the resolution; each one is an IncludeWarning, its
// label is added to the pipeline's IncompleteIncludes, and those GitLab would
// refuse the pipeline for are marked Refused.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cicontext/context.h"
#include "fetcher/gitlab.h"
#include "model/pipeline.h"
#include "model/yaml.h"
#include "resolver/local_files.h"
#include "util/error.h"

namespace resolver {

// One include that was skipped or failed.
struct IncludeWarning {
  std::string Label;              // "local ci/a.yml", "project g/p:f.yml@main", ... or "includes"
  std::optional<util::Error> Err; // why it failed; nothing when skipped
  bool Skipped = false;           // a project include neither cached nor tried for want of a token
  // GitLab would refuse the pipeline: inputs that do not fit the included
  // file's spec: header, or rules: it does not accept on an include. File
  // (empty for the root file) and Line point at the include entry.
  bool Refused = false;
  std::string File{};
  int Line = 0;

  // The line the check command prints after "include ".
  std::string String() const;
};

// Expands the CI variables an include entry may hold ($CI_SERVER_FQDN,
// ${CI_COMMIT_REF_NAME}, ...) as GitLab does before reading it.
using IncludeExpander = std::function<std::string(const std::string&)>;

// Where template: includes come from: the file lib/gitlab/ci/templates/NAME
// of Project at Ref on the instance at URL, fetched like a project file (the
// token goes only where ForInstance and the fetcher let it), or, when Dir is
// set, DIR/NAME on this machine and nothing is fetched.
struct TemplateSource {
  std::string URL = std::string(fetcher::DefaultBaseURL);
  std::string Project = "gitlab-org/gitlab";
  std::string Ref = "master";
  std::string Dir;
};

// Where template files sit in the templates project.
inline constexpr std::string_view TemplatesPath = "lib/gitlab/ci/templates/";

// How one resolution reads what it is given.
struct IncludeOptions {
  // The simulated run: decides include rules: and gives expand_vars its
  // variables; without one every entry is merged.
  const cicontext::Context* Run = nullptr;
  // Applied first to every path, address, project, file, ref, component and
  // template text.
  IncludeExpander Expand;
  TemplateSource Templates;
  // Threads that read and parse the local files of one include list ahead
  // of the walk that merges them in order; the result is the same with any
  // number. 0: util::WorkerThreads(); 1: none
  // beside the caller's.
  unsigned Threads = 0;
};

// Lists nested deeper than this are not resolved.
inline constexpr int MaxIncludeDepth = 100;

// Resolves pipeline.Include into pipeline, in place. rootDir is the
// repository root against which local paths are joined (the directory of the
// root pipeline file); files serves the local ones.
std::vector<IncludeWarning> ResolveIncludes(model::Pipeline& pipeline, const std::string& rootDir,
                                            const fetcher::GitLabConfig& settings, const LocalFiles& files,
                                            const IncludeOptions& options = {});

// The same with the real file system (RealLocalFiles).
std::vector<IncludeWarning> ResolveIncludes(model::Pipeline& pipeline, const std::string& rootDir,
                                            const fetcher::GitLabConfig& settings);

// The parts of "<host>/<project>/<component>@<version>".
struct ComponentRef {
  std::string Host;
  std::string Project;
  std::string Name;
  std::string Version;
};
util::Result<ComponentRef> parseComponentRef(std::string_view ref);

// Replaces every $[[ inputs.NAME ]] and $[[ inputs.NAME | default(...) ]] in
// the raw text by the input's value, else the default, else "". inputs is a
// mapping with text keys or nullptr. The lenient form, without the checks of
// a spec: header, for the include graph's walk; included files go through
// ParseWithInputs (resolver/inputs.h).
std::string substituteInputs(std::string_view text, const model::Value* inputs);

// The text an input value stands for: texts as they are, numbers in Go's
// shortest form (1e+06), booleans as true/false, null as "", lists and
// mappings as JSON flow text (valid YAML).
std::string inputText(const model::Value& v);

// Which side of a merge wins where both define the same thing. GitLab
// merges a file's includes in order, each over those before it, and the
// including file over all of them.
enum class Precedence { Including, Included };

// Merges what the included file defines into into, as GitLab merges included
// configuration: mappings (jobs, default:, workflow:, variables:) key by key
// at any depth, everything else (lists such as stages: and script:, texts)
// whole from the winning side. A job both define keeps the winner's file
// and line.
void mergeIncluded(model::Pipeline& into, model::Pipeline included, Precedence wins = Precedence::Including);

// The files under root whose path relative to root matches pattern (relative,
// "/"-separated, already cleaned): "*" within one segment, "**" across
// segments. Sorted, relative to root; .git directories are not searched and
// nothing that resolves outside root is returned.
std::vector<std::string> expandLocalPattern(const LocalFiles& files, const std::string& root,
                                            const std::string& pattern);

}  // namespace resolver
