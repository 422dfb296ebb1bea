#pragma once
// The check command: options, project configuration, GitLab settings,
// parsing, configured stages, includes, extends, changed files, simulation,
// lint, filters, report, summary line and exit status, in that order.

#include <expected>
#include <set>
#include <string>
#include <vector>

#include "cicontext/context.h"
#include "cli/options.h"
#include "config/config.h"
#include "fetcher/gitlab.h"
#include "linter/finding.h"
#include "model/pipeline.h"
#include "resolver/includes.h"

namespace cli {

struct checkOptions {
  std::string Format;  // empty counts as "text"
  std::string Color;   // always, never or auto; empty counts as auto
  std::string Token;
  std::string GitLabURL;
  std::string CacheDir;
  bool Offline = false;
  bool NoShell = false;  // --no-shell: no ShellCheck over the scripts
  std::string Proxy;
  std::string Branch;
  std::string Tag;
  std::string Source;
  bool MergeRequest = false;
  std::string TargetBranch;
  bool OpenMergeRequest = false;
  bool ListVars = false;
  multiFlag Vars;
  multiFlag Changes;
  std::string ChangesFrom;
  multiFlag Contexts;
  multiFlag Inputs;  // NAME=VALUE for the root file's spec:inputs
  // Rule codes or group names, comma-separated or repeated.
  multiFlag Select;
  multiFlag Ignore;
  // Fetch limits and the file size cap, checked after parsing.
  std::string ConnectTimeout;
  std::string Timeout;
  std::string LowSpeedLimit;
  std::string LowSpeedTime;
  std::string MaxFileSize;
  // Where template: includes come from.
  std::string TemplatesURL;
  std::string TemplatesProject;
  std::string TemplatesRef;
  std::string TemplatesDir;
};

// What the simulation stage reads: the run to simulate (after the default
// context is applied) and the changed files.
struct simulationInput {
  std::string Branch;
  std::string Tag;
  std::string Source;
  std::vector<std::string> Vars;
  bool MergeRequest = false;  // --merge-request or --source merge_request_event
  std::string TargetBranch;
  bool OpenMergeRequest = false;
  std::vector<std::string> ContextSpecs;  // comparison mode when not empty
  bool ListVars = false;
  std::vector<std::string> ChangedFiles;
  // False when neither --changes nor a working --changes-from gave a list:
  // rules:changes: then matches permissively.
  bool ChangesKnown = false;
  // What GitLab would predefine beyond the ref, and the values of the
  // project's CI/CD settings variables.
  cicontext::ProjectFacts Facts;
  std::vector<std::string> SettingsVars;
};

// The run of one mode: the options of single mode or one --context column.
cicontext::RunSpec runSpec(const simulationInput& sim);

// The GitLab access texts chosen by precedence: option, then .quarn.yml.
// Environment defaults are applied beneath them when the fetcher settings
// are built.
struct gitlabChoice {
  std::string Token;
  std::string URL;
  std::string CacheDir;
  bool Offline = false;
  std::string Proxy;
  // URL and Token came from .quarn.yml, not from an option: the repository's
  // word, which does not make an instance trusted.
  bool URLFromFile = false;
  bool TokenFromFile = false;
};

// Runs the command with the arguments after "check" and returns the exit
// status: 0, 1 when an ERROR finding remains, 2 for usage and fatal errors.
int cmdCheck(const std::vector<std::string>& args);

// Registers the check options on flags.
void defineCheckOptions(FlagSet& flags, checkOptions* opts);

// Branch "main" and source "push" when no --context, --branch, --tag,
// --source or --var was given.
simulationInput defaultContext(const checkOptions& opts);

// The directory .quarn.yml is searched from: the parent of the cleaned path.
std::string configDir(const std::string& path);

// Load from configDir(path); a problem is a warning line and an empty Config.
// A cache_dir is made relative to the file's directory, or dropped with a
// warning when it does not stay inside it.
config::Config loadProjectConfig(const std::string& path);

gitlabChoice chooseGitLabSettings(const checkOptions& opts, const config::Config& cfg);

// What the front half leaves the command: the configuration, the GitLab
// settings and the parsed pipeline with its includes merged and its
// extends: and !reference tags resolved.
struct loadedPipeline {
  config::Config Config;
  fetcher::GitLabConfig GitLab;
  model::Pipeline Pipeline;
  bool IncludesComplete = true;  // every include was read
};

// Which command runs the front half. check appends the configured stages,
// reports include, extends and fetch problems and stops at a bad extends: or
// !reference; graph does none of that and draws the pipeline as the
// resolution leaves it.
enum class frontHalf { Check, Graph };

// The stages check and graph share, from .quarn.yml to !reference tags:
// loadProjectConfig, the GitLab settings (options, .quarn.yml, environment,
// fetch limits), Parse, configured stages, includes, extends and !reference
// tags. On failure the error is written and the exit status returned.
// sim receives what the working tree and .quarn.yml tell about the run.
std::expected<loadedPipeline, int> loadPipeline(const checkOptions& opts, const std::string& path, frontHalf mode,
                                                simulationInput& sim);

// The context of the one simulated run: New, the changed files when known,
// then, unless it is empty, the pipeline's and the matching workflow rule's
// variables (enrichContext). starts (may be null) receives whether the
// workflow lets the pipeline start.
cicontext::Context simulationContext(const model::Pipeline& p, const simulationInput& sim, bool* starts);

// Where template: includes come from. Any --templates-* option sets the
// source on its own (the others at their defaults or .quarn.yml's url,
// project and ref, never its dir); else .quarn.yml's templates: keys, its
// dir kept only inside the file's directory (else a warning); else gitlab.com.
resolver::TemplateSource chooseTemplateSource(const checkOptions& opts, const config::Config& cfg,
                                              const std::string& path);

// The line that says how many findings were withheld for want of includes,
// and which: "2 findings withheld: they may be satisfied by includes that
// could not be read: template X, project g/p:f.yml".
std::string withheldLine(size_t count, const std::vector<std::string>& includes);

// Environment defaults, then the chosen texts: empty URL and token leave the
// environment's in place, the cache directory and offline switch always
// apply, and the proxy is set even when empty.
fetcher::GitLabConfig buildGitLabSettings(const gitlabChoice& c);

// Appends each configured stage the pipeline does not list yet, once.
void appendConfiguredStages(model::Pipeline& p, const std::vector<std::string>& stages);

// git's paths for --changes-from (a failure is a warning line) followed by
// the --changes values. A merge-request run without either diffs against
// the merge base with its target when the pipeline is in a git repository.
void collectChangedFiles(const checkOptions& opts, const std::string& path, simulationInput& sim);

// The variable names declared outside the pipeline file: --var and
// --context variables, and the CI/CD settings list of .quarn.yml.
std::set<std::string> externalVariableNames(const simulationInput& sim, const config::Config& cfg);

}  // namespace cli
