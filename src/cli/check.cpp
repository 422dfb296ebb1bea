#include "cli/check.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <optional>

#include "cicontext/context.h"
#include "cicontext/reachability.h"
#include "cli/common.h"
#include "config/config.h"
#include "cli/help.h"
#include "cli/predefined.h"
#include "cli/report.h"
#include "cli/simulation.h"
#include "fetcher/gitlab.h"
#include "linter/lint.h"
#include "linter/rules.h"
#include "linter/shell_check.h"
#include "linter/security.h"
#include "model/parser.h"
#include "resolver/extends.h"
#include "resolver/includes.h"
#include "resolver/inputs.h"
#include "resolver/references.h"
#include "util/file.h"
#include "util/heap.h"
#include "util/path.h"
#include "util/text.h"

namespace cli {

namespace {

void warn(const std::string& path, const std::string& text) {
  std::cerr << path << ": [warning] " << text << '\n';
}

// The items of a --select or --ignore option; an unknown one is reported as
// a bad flag value, since a --select that names nothing would pass any file.
std::optional<std::vector<std::string>> ruleItems(const char* flag, const multiFlag& values) {
  std::vector<std::string> out;
  for (const auto& value : values.Values) {
    for (const auto& item : util::Split(value, ",")) {
      std::string name(util::TrimSpace(item));
      if (name.empty()) continue;
      if (!config::KnownRuleOrGroup(name)) {
        std::cerr << "invalid value " << util::Quote(value) << " for flag -" << flag << ": unknown rule or group "
                  << util::Quote(name) << "; groups: " << util::Join(linter::GroupNames(), ", ") << '\n';
        return std::nullopt;
      }
      out.push_back(std::move(name));
    }
  }
  return out;
}

}  // namespace

// ---- Stage 6: GitLab settings ------------------------------------------------
// Environment defaults, then the chosen texts: empty URL and token leave the
// environment's in place, the cache directory and offline switch always
// apply, and the proxy is set even when empty. A URL or token from
// .quarn.yml goes in as the repository's, which does not make an instance
// trusted with the user's own token.
fetcher::GitLabConfig buildGitLabSettings(const gitlabChoice& c) {
  return fetcher::AutoConfig()
      .WithRepositoryConfig(c.URLFromFile ? c.URL : "", c.TokenFromFile ? c.Token : "")
      .WithOverrides(c.URLFromFile ? "" : c.URL, c.TokenFromFile ? "" : c.Token, c.CacheDir, c.Offline)
      .WithProxy(c.Proxy);
}

namespace {

// The fetch limits and the file size cap: option, else .quarn.yml, else the
// default. An option was checked at start; a bad value in the file is a
// warning and leaves the default.
struct limitTexts {
  const char* key;
  const std::string checkOptions::*option;
  const std::string config::Config::*file;
};
constexpr limitTexts kLimitTexts[] = {
    {"connect_timeout", &checkOptions::ConnectTimeout, &config::Config::ConnectTimeout},
    {"timeout", &checkOptions::Timeout, &config::Config::Timeout},
    {"low_speed_limit", &checkOptions::LowSpeedLimit, &config::Config::LowSpeedLimit},
    {"low_speed_time", &checkOptions::LowSpeedTime, &config::Config::LowSpeedTime},
};

// Whether every limit option holds a valid value; the first bad one is
// reported as the flag parser reports a bad value, with the usage after it.
bool checkLimitOptions(const checkOptions& opts) {
  auto bad = [](std::string key, const std::string& value, const std::string& why) {
    std::replace(key.begin(), key.end(), '_', '-');
    std::cerr << "invalid value " << util::Quote(value) << " for flag -" << key << ": " << why << '\n';
    printCheckHelp();
    return false;
  };
  fetcher::FetchLimits scratch;
  for (const auto& t : kLimitTexts) {
    const std::string& v = opts.*t.option;
    if (v.empty()) continue;
    if (auto st = fetcher::SetFetchLimit(scratch, t.key, v); !st) return bad(t.key, v, st.error().Message);
  }
  if (!opts.MaxFileSize.empty()) {
    if (auto n = util::ParseFileSize(opts.MaxFileSize); !n) {
      return bad("max_file_size", opts.MaxFileSize, n.error().Message);
    }
  }
  return true;
}

void applyLimits(const checkOptions& opts, const config::Config& cfg, const std::string& path,
                 fetcher::GitLabConfig& settings) {
  auto fileProblem = [&path](const std::string& key, const std::string& value, const std::string& why) {
    warn(path, std::string(config::kFileName) + ": " + key + ": invalid value " + util::Quote(value) + ": " + why +
                   "; the default is used");
  };
  for (const auto& t : kLimitTexts) {
    if (!(opts.*t.option).empty()) {
      (void)fetcher::SetFetchLimit(settings.Limits, t.key, opts.*t.option);
    } else if (!(cfg.*t.file).empty()) {
      if (auto st = fetcher::SetFetchLimit(settings.Limits, t.key, cfg.*t.file); !st) {
        fileProblem(t.key, cfg.*t.file, st.error().Message);
      }
    }
  }
  std::string size = opts.MaxFileSize.empty() ? cfg.MaxFileSize : opts.MaxFileSize;
  if (size.empty()) return;
  auto n = util::ParseFileSize(size);
  if (!n) {
    fileProblem("max_file_size", size, n.error().Message);
    return;
  }
  util::MaxFileBytes = *n;
  settings.Limits.MaxBodyBytes = std::min<std::uint64_t>(*n, fetcher::MaxBodyBytes);
}

// ---- Stage 7: parse -------------------------------------------------------------
// The root file with its inputs applied: its spec: defaults, overridden by
// --input. GitLab refuses to start a pipeline whose inputs do not fit the
// header, so each problem is an error line and the run ends.
util::Result<model::Pipeline> parseRoot(const std::string& path, const std::vector<std::string>& inputItems,
                                        const cicontext::Context* run, bool& refused) {
  refused = false;
  auto text = util::ReadFile(path);
  if (!text) return util::FailWrap("reading file", text.error());
  std::vector<std::string> problems;
  model::Value given = resolver::InputItems(inputItems, problems);
  resolver::InputsParse parsed =
      resolver::ParseWithInputs(*text, inputItems.empty() ? nullptr : &given, run ? &run->Vars : nullptr, true);
  problems.insert(problems.end(), parsed.Problems.begin(), parsed.Problems.end());
  if (!problems.empty()) {
    refused = true;
    for (const auto& problem : problems) std::cerr << "error: " << path << ": " << problem << '\n';
    return util::Fail("inputs");
  }
  auto& p = parsed.Pipeline;
  if (!p) return std::move(p);
  p->SourceFile = path;
  p->SetJobOrigin(path);
  return std::move(p);
}

// ---- Stage 9: includes --------------------------------------------------------
// Whether every include was read. Include entries are expanded with the
// variables GitLab allows in them; run, when given, decides their rules:.
// Problems GitLab refuses the pipeline for are error lines pointing at the
// include entry, and set refused.
bool resolveIncludes(model::Pipeline& p, const std::string& baseDir, const fetcher::GitLabConfig& settings,
                     const std::string& path, const resolver::IncludeOptions& options, bool& refused) {
  const auto files = resolver::RealLocalFiles();
  const auto warnings = resolver::ResolveIncludes(p, baseDir, settings, *files, options);
  refused = false;
  for (const auto& w : warnings) {
    if (!w.Refused) warn(path, "include " + w.String());
  }
  for (const auto& w : warnings) {
    if (!w.Refused) continue;
    refused = true;
    std::cerr << "error: " << (w.File.empty() ? path : w.File) << ":" << w.Line << ": include " << w.String() << '\n';
  }
  return warnings.empty();
}

// ---- Stage 10: extends --------------------------------------------------------
// An unknown base may be a job of an include that could not be read: the
// warning is then left out, and GL046 counts it among the withheld findings.
util::Status resolveExtends(model::Pipeline& p, const std::string& path, std::map<std::string, model::Value>* merged) {
  std::vector<resolver::ExtendWarning> warnings;
  if (auto st = resolver::Resolve(p, warnings, merged); !st) return util::FailWrap("resolving extends", st.error());
  if (!p.IncompleteIncludes.empty()) return {};
  for (const auto& w : warnings) {
    warn(path, "job " + util::Quote(w.Job) + " extends unknown job " + util::Quote(w.Base) + "; extends chain skipped");
  }
  return {};
}

// The variables an include entry may use: what the run predefines and --var.
// Includes are read before any job exists, so GitLab gives them neither job
// variables nor the pipeline's global variables:.
cicontext::StringVars includeVariables(const simulationInput& sim) {
  cicontext::RunSpec run = runSpec(sim);
  if (run.Branch.empty() && run.Tag.empty()) run.Branch = "main";
  cicontext::Context ctx = cicontext::NewRun(run, sim.Facts);
  ctx.ExpandVars();
  return ctx.Vars;
}

// ---- Stage 12: simulation contexts ------------------------------------------
// Comparison mode: one context per --context option, a table for the text
// format, and no skipped jobs, so the comparison never hides a finding.
void compareContexts(const model::Pipeline& p, const simulationInput& sim, const ReportFormat& format,
                     const std::string& path) {
  std::vector<cicontext::Context> contexts;
  std::vector<bool> verdicts;
  for (const auto& option : sim.ContextSpecs) {
    ContextSpec parsed = parseContextSpec(option);
    simulationInput column = sim;
    column.Branch = parsed.Branch;
    column.Tag = parsed.Tag;
    column.Source = parsed.Source;
    column.Vars = parsed.Vars;
    column.MergeRequest = parsed.MergeRequest;
    column.TargetBranch = parsed.TargetBranch;
    column.OpenMergeRequest = parsed.OpenMergeRequest;
    cicontext::Context ctx = cicontext::NewRun(runSpec(column), sim.Facts);
    if (sim.ChangesKnown) ctx.SetChangedFiles(sim.ChangedFiles);
    verdicts.push_back(enrichContext(ctx, p));
    contexts.push_back(std::move(ctx));
  }
  if (format.ForPeople) printContextTable(std::cout, p, contexts, sim.ContextSpecs, verdicts);
  for (const auto& ctx : contexts) {
    for (const auto& w : ctx.Warnings()) warn(path, w);
  }
}

// Single mode: the one simulated run; its skipped jobs are left out of the
// needs:, rules:needs: and dependencies: checks.
linter::JobSet simulateSingle(const model::Pipeline& p, const simulationInput& sim, const ReportFormat& format,
                              const std::string& path) {
  bool starts = true;
  cicontext::Context ctx = simulationContext(p, sim, &starts);
  linter::JobSet skipped;
  if (!ctx.IsEmpty()) {
    if (!starts) warn(path, "workflow:rules: pipeline would not start for this context");
    for (const auto& [name, job] : p.Jobs) {
      if (jobSkipped(ctx, job)) skipped.insert(name);
    }
    for (const auto& w : ctx.Warnings()) warn(path, w);
  }
  if (sim.ListVars) printVars(std::cerr, p, &ctx);
  if (!ctx.IsEmpty() && format.ForPeople) printContext(std::cout, p, ctx);
  return skipped;
}

linter::JobSet simulateContexts(const model::Pipeline& p, const simulationInput& sim, const ReportFormat& format,
                                const std::string& path) {
  if (!sim.ContextSpecs.empty()) {
    compareContexts(p, sim, format, path);
    return {};
  }
  return simulateSingle(p, sim, format, path);
}

// ShellCheck over the scripts, configured by the shell: key; its findings
// join the lint's before the configuration filters them. A run that could
// not happen is said on standard error, never passed over in silence.
std::vector<linter::Finding> checkScripts(const model::Pipeline& p, const config::Config& cfg,
                                          const std::set<std::string>& declared, const std::string& path) {
  const std::string code(linter::rules::ShellCheck.Code());
  if (!config::RuleKept(cfg, code)) return {};
  if (!linter::OnPath("shellcheck")) {
    warn(path, "shellcheck not found on PATH; shell checks (" + code + ") skipped");
    return {};
  }
  linter::ShellOptions o;
  o.Shell = cfg.Shell.Shell;
  if (!cfg.Shell.Level.empty()) o.Level = cfg.Shell.Level;
  o.Select = cfg.Shell.Select;
  o.Ignore = cfg.Shell.Ignore;
  for (const auto& [name, level] : cfg.Shell.Severity) {
    std::string upper = util::ToUpper(name);
    if (!upper.starts_with("SC")) upper = "SC" + upper;
    if (util::ToLower(level) == "ignore") {
      o.Ignore.push_back(upper);
    } else if (auto s = linter::SeverityFromName(level)) {
      o.Severity[upper] = *s;
    }
  }
  o.DeclaredVariables = declared;
  linter::ShellReport report = linter::CheckShell(p, o);
  std::set<std::string> shown;
  for (const auto& problem : report.Problems) {
    if (shown.insert(problem).second) warn(path, "shell checks: " + problem);
  }
  return std::move(report.Findings);
}

void writeSummary(std::ostream& out, const std::vector<linter::Finding>& findings, int errors,
                  const model::Pipeline& p, const std::string& path) {
  if (!findings.empty()) {
    out << findings.size() << " finding(s): " << errors << " error(s)\n";
    return;
  }
  out << "OK: " << util::QuoteIfNeeded(path) << " \u2014 no issues found (" << p.Jobs.size() << " job(s), "
      << p.Stages.size() << " stage(s))\n";
}

// Freeing a large pipeline node by node takes a tenth of a run, and the
// process is about to end, which returns its memory at once. The pipeline
// is parked in a holder that stays reachable (so leak checkers stay quiet)
// and is replaced, freeing the previous one, when a process checks again.
void keepUntilExit(loadedPipeline&& loaded) {
  static auto* held = new std::unique_ptr<loadedPipeline>();
  *held = std::make_unique<loadedPipeline>(std::move(loaded));
}

}  // namespace

void defineCheckOptions(FlagSet& flags, checkOptions* opts) {
  flags.String("format", &opts->Format);
  flags.String("color", &opts->Color);
  flags.String("token", &opts->Token);
  flags.String("gitlab-url", &opts->GitLabURL);
  flags.String("cache-dir", &opts->CacheDir);
  flags.Bool("offline", &opts->Offline);
  flags.Bool("no-shell", &opts->NoShell);
  flags.String("proxy", &opts->Proxy);
  flags.String("branch", &opts->Branch);
  flags.String("tag", &opts->Tag);
  flags.String("source", &opts->Source);
  flags.Bool("merge-request", &opts->MergeRequest);
  flags.String("target-branch", &opts->TargetBranch);
  flags.Bool("open-merge-request", &opts->OpenMergeRequest);
  flags.Bool("list-vars", &opts->ListVars);
  flags.Multi("var", &opts->Vars);
  flags.Multi("changes", &opts->Changes);
  flags.String("changes-from", &opts->ChangesFrom);
  flags.Multi("context", &opts->Contexts);
  flags.Multi("input", &opts->Inputs);
  flags.Multi("select", &opts->Select);
  flags.Multi("ignore", &opts->Ignore);
  flags.String("connect-timeout", &opts->ConnectTimeout);
  flags.String("timeout", &opts->Timeout);
  flags.String("low-speed-limit", &opts->LowSpeedLimit);
  flags.String("low-speed-time", &opts->LowSpeedTime);
  flags.String("max-file-size", &opts->MaxFileSize);
  flags.String("templates-url", &opts->TemplatesURL);
  flags.String("templates-project", &opts->TemplatesProject);
  flags.String("templates-ref", &opts->TemplatesRef);
  flags.String("templates-dir", &opts->TemplatesDir);
}

simulationInput defaultContext(const checkOptions& opts) {
  simulationInput sim;
  sim.Branch = opts.Branch;
  sim.Tag = opts.Tag;
  sim.Source = opts.Source;
  sim.Vars = opts.Vars.Values;
  sim.ContextSpecs = opts.Contexts.Values;
  sim.ListVars = opts.ListVars;
  sim.MergeRequest = opts.MergeRequest || opts.Source == cicontext::MergeRequestSource;
  sim.TargetBranch = opts.TargetBranch;
  sim.OpenMergeRequest = opts.OpenMergeRequest;
  bool anyGiven = opts.Contexts.Given() || !opts.Branch.empty() || !opts.Tag.empty() || !opts.Source.empty() ||
                  opts.Vars.Given() || opts.MergeRequest;
  if (!anyGiven) {
    sim.Branch = "main";
    sim.Source = "push";
  }
  return sim;
}

cicontext::RunSpec runSpec(const simulationInput& sim) {
  cicontext::RunSpec run;
  run.Branch = sim.Branch;
  run.Tag = sim.Tag;
  run.Source = sim.Source;
  run.Vars = sim.Vars;
  run.SettingsVars = sim.SettingsVars;
  run.MergeRequest = sim.MergeRequest;
  run.TargetBranch = sim.TargetBranch;
  run.OpenMergeRequest = sim.OpenMergeRequest;
  return run;
}

std::set<std::string> externalVariableNames(const simulationInput& sim, const config::Config& cfg) {
  std::set<std::string> out;
  auto add = [&out](const std::string& item) {
    const std::string name = item.substr(0, item.find('='));
    if (!name.empty()) out.insert(name);
  };
  for (const auto& v : sim.Vars) {
    if (v.find('=') != std::string::npos) add(v);
  }
  for (const auto& option : sim.ContextSpecs) {
    for (const auto& v : parseContextSpec(option).Vars) {
      if (v.find('=') != std::string::npos) add(v);
    }
  }
  for (const auto& v : cfg.Variables) add(v);
  return out;
}

std::string configDir(const std::string& path) { return util::DirName(util::CleanPath(path)); }

config::Config loadProjectConfig(const std::string& path) {
  auto cfg = config::Load(configDir(path));
  if (!cfg) {
    warn(path, std::string(config::kFileName) + ": " + cfg.error().Message);
    return {};
  }
  // The cache decides what later runs read as included pipelines; a
  // repository may keep it within itself but not point it elsewhere.
  if (!cfg->CacheDir.empty()) {
    auto dir = config::RepositoryCacheDir(*cfg);
    if (!dir) warn(path, std::string(config::kFileName) + ": " + dir.error().Message + "; ignored");
    cfg->CacheDir = dir ? *dir : "";
  }
  return *cfg;
}

gitlabChoice chooseGitLabSettings(const checkOptions& opts, const config::Config& cfg) {
  auto first = [](const std::string& a, const std::string& b) { return a.empty() ? b : a; };
  gitlabChoice c;
  c.Token = first(opts.Token, cfg.Token);
  c.URL = first(opts.GitLabURL, cfg.URL);
  c.TokenFromFile = opts.Token.empty() && !cfg.Token.empty();
  c.URLFromFile = opts.GitLabURL.empty() && !cfg.URL.empty();
  c.CacheDir = first(opts.CacheDir, cfg.CacheDir);
  if (c.CacheDir.empty() && opts.Offline) c.CacheDir = defaultCacheDir();
  c.Offline = opts.Offline;
  c.Proxy = first(opts.Proxy, cfg.Proxy);
  return c;
}

resolver::TemplateSource chooseTemplateSource(const checkOptions& opts, const config::Config& cfg,
                                              const std::string& path) {
  resolver::TemplateSource t;
  auto choose = [](std::string& into, const std::string& option, const std::string& file) {
    if (!option.empty()) {
      into = option;
    } else if (!file.empty()) {
      into = file;
    }
  };
  choose(t.URL, opts.TemplatesURL, cfg.TemplatesURL);
  choose(t.Project, opts.TemplatesProject, cfg.TemplatesProject);
  choose(t.Ref, opts.TemplatesRef, cfg.TemplatesRef);
  const bool anyOption = !opts.TemplatesURL.empty() || !opts.TemplatesProject.empty() ||
                         !opts.TemplatesRef.empty() || !opts.TemplatesDir.empty();
  if (!opts.TemplatesDir.empty()) {
    t.Dir = opts.TemplatesDir;
  } else if (!anyOption && !cfg.TemplatesDir.empty()) {
    auto dir = config::RepositoryTemplatesDir(cfg);
    if (dir) {
      t.Dir = *dir;
    } else {
      warn(path, std::string(config::kFileName) + ": " + dir.error().Message + "; ignored");
    }
  }
  return t;
}

std::string withheldLine(size_t count, const std::vector<std::string>& includes) {
  const bool one = count == 1;
  return std::to_string(count) + (one ? " finding" : " findings") + " withheld: " + (one ? "it" : "they") +
         " may be satisfied by includes that could not be read: " + util::Join(includes, ", ");
}

void appendConfiguredStages(model::Pipeline& p, const std::vector<std::string>& stages) {
  for (const auto& s : stages) {
    bool listed = false;
    for (const auto& have : p.Stages) {
      if (have == s) {
        listed = true;
        break;
      }
    }
    if (!listed) p.Stages.push_back(s);
  }
}

void collectChangedFiles(const checkOptions& opts, const std::string& path, simulationInput& sim) {
  sim.ChangedFiles.clear();
  sim.ChangesKnown = false;
  std::string from = opts.ChangesFrom;
  if (from.empty() && !opts.Changes.Given() && sim.MergeRequest && sim.ContextSpecs.empty()) {
    // GitLab compares a merge request with the merge base of its target.
    const std::string target = sim.TargetBranch.empty() ? sim.Facts.DefaultBranch.Value : sim.TargetBranch;
    if (auto base = mergeBase(configDir(path), target.empty() ? "main" : target)) from = *base;
  }
  if (!from.empty()) {
    auto files = gitDiffFiles(from, from == opts.ChangesFrom ? "" : configDir(path));
    if (files) {
      sim.ChangedFiles = std::move(*files);
      sim.ChangesKnown = true;
    } else {
      warn(path, "--changes-from: " + files.error().Message);
    }
  }
  if (opts.Changes.Given()) {
    sim.ChangedFiles.insert(sim.ChangedFiles.end(), opts.Changes.Values.begin(), opts.Changes.Values.end());
    sim.ChangesKnown = true;
  }
}

cicontext::Context simulationContext(const model::Pipeline& p, const simulationInput& sim, bool* starts) {
  cicontext::Context ctx = cicontext::NewRun(runSpec(sim), sim.Facts);
  if (sim.ChangesKnown) ctx.SetChangedFiles(sim.ChangedFiles);
  const bool runs = ctx.IsEmpty() || enrichContext(ctx, p);
  if (starts != nullptr) *starts = runs;
  return ctx;
}

std::expected<loadedPipeline, int> loadPipeline(const checkOptions& opts, const std::string& path, frontHalf mode,
                                                simulationInput& sim) {
  const bool check = mode == frontHalf::Check;
  // Stage 5: project configuration.
  loadedPipeline out;
  config::Config& cfg = out.Config;
  cfg = loadProjectConfig(path);

  // Stage 6: GitLab settings.
  fetcher::GitLabConfig& gitlab = out.GitLab;
  gitlab = buildGitLabSettings(chooseGitLabSettings(opts, cfg));
  applyLimits(opts, cfg, path, gitlab);
  if (check) gitlab.Notices = std::make_shared<fetcher::Notices>([path](const std::string& text) { warn(path, text); });
  gitlab.Memo = std::make_shared<fetcher::FetchMemo>();

  // What GitLab would predefine for the run, from the working tree and
  // .quarn.yml; a merge request without --branch comes from the branch HEAD
  // is on.
  sim.Facts = gatherProjectFacts({configDir(path), gitlab.BaseURL, gitlab.BaseURL != fetcher::DefaultBaseURL}, cfg);
  for (const auto& v : cfg.Variables) {
    if (v.find('=') != std::string::npos) sim.SettingsVars.push_back(v);
  }
  if (sim.MergeRequest && sim.Branch.empty() && sim.Tag.empty()) {
    if (auto branch = currentBranch(configDir(path))) sim.Branch = *branch;
  }
  auto knownSource = [](const std::string& source) {
    return source.empty() || std::find(cicontext::PipelineSources.begin(), cicontext::PipelineSources.end(),
                                       source) != cicontext::PipelineSources.end();
  };
  if (!knownSource(sim.Source)) {
    warn(path, "--source " + util::Quote(sim.Source) + " is not a pipeline source GitLab sets; valid: " +
                   util::Join(std::vector<std::string>(cicontext::PipelineSources.begin(),
                                                       cicontext::PipelineSources.end()),
                              ", "));
  }

  // The run that include rules: and expand_vars see, which GitLab decides
  // before any job exists: the single simulated one with its changed files;
  // comparing contexts, none, and every include is merged.
  collectChangedFiles(opts, path, sim);
  std::optional<cicontext::Context> run;
  if (sim.ContextSpecs.empty()) {
    run = cicontext::NewRun(runSpec(sim), sim.Facts);
    if (sim.ChangesKnown) run->SetChangedFiles(sim.ChangedFiles);
  }
  const cicontext::Context* runp = run ? &*run : nullptr;
  const cicontext::StringVars includeVars = includeVariables(sim);
  resolver::IncludeOptions includeOptions;
  includeOptions.Run = runp;
  includeOptions.Expand = [&includeVars](const std::string& text) { return cicontext::expandVarRefs(text, includeVars); };
  includeOptions.Templates = chooseTemplateSource(opts, cfg, path);

  // Stage 7: parse, with the root file's inputs.
  bool refused = false;
  auto parsed = parseRoot(path, opts.Inputs.Values, runp, refused);
  if (!parsed) {
    if (!refused) std::cerr << "error: " << parsed.error().Message << '\n';
    return std::unexpected(2);
  }
  model::Pipeline& pipeline = out.Pipeline;
  pipeline = std::move(*parsed);

  // Stage 8: configured stages.
  if (check) appendConfiguredStages(pipeline, cfg.Stages);

  // Stages 9 and 10: includes, extends, then !reference tags, which see what
  // jobs inherit. GitLab refuses a pipeline whose references name nothing, so
  // that ends the run like a bad extends: does. The graph command draws the
  // pipeline as the three leave it and reports none of their problems.
  if (!check) {
    const auto files = resolver::RealLocalFiles();
    out.IncludesComplete =
        resolver::ResolveIncludes(pipeline, configDir(path), gitlab, *files, includeOptions).empty();
    std::map<std::string, model::Value> merged;
    std::vector<resolver::ExtendWarning> ignored;
    (void)resolver::Resolve(pipeline, ignored, &merged);
    (void)resolver::ResolveReferences(pipeline, out.IncludesComplete, &merged);
    return out;
  }
  out.IncludesComplete = resolveIncludes(pipeline, configDir(path), gitlab, path, includeOptions, refused);
  if (refused) return std::unexpected(2);
  {
    std::map<std::string, model::Value> merged;
    if (auto st = resolveExtends(pipeline, path, &merged); !st) {
      std::cerr << "error: " << st.error().Message << '\n';
      return std::unexpected(2);
    }
    if (auto st = resolver::ResolveReferences(pipeline, out.IncludesComplete, &merged); !st) {
      std::cerr << "error: resolving references: " << st.error().Message << '\n';
      return std::unexpected(2);
    }
  }
  return out;
}

int cmdCheck(const std::vector<std::string>& args) {
  util::PrepareHeapForOneRun();
  // Stage 1: options.
  checkOptions opts;
  FlagSet flags;
  defineCheckOptions(flags, &opts);
  auto parsedArgs = ParseCommandLine(flags, args, printCheckHelp);
  if (!parsedArgs) return parsedArgs.error();
  const std::vector<std::string>& positional = *parsedArgs;
  if (!checkLimitOptions(opts)) return 2;
  auto selectItems = ruleItems("select", opts.Select);
  auto ignoreItems = ruleItems("ignore", opts.Ignore);
  if (!selectItems || !ignoreItems) {
    printCheckHelp();
    return 2;
  }

  // Stage 2: default context.
  simulationInput sim = defaultContext(opts);

  // Stage 3: format.
  const std::string formatName = opts.Format.empty() ? std::string(ReportFormats().front().Name) : opts.Format;
  const ReportFormat* format = FindReportFormat(formatName);
  if (format == nullptr) {
    std::cerr << "quarn: unknown format " << util::Quote(formatName) << "; valid: " << ReportFormatNames() << '\n';
    return 2;
  }
  // Colour only for a format that has it; the decision is made once, before
  // anything is written.
  const std::optional<bool> colour =
      chooseColour(opts.Color, isatty(STDOUT_FILENO) == 1, std::getenv("NO_COLOR"), std::getenv("TERM"));
  if (!colour) {
    std::cerr << "invalid value " << util::Quote(opts.Color) << " for flag -color: want always, never or auto\n";
    printCheckHelp();
    return 2;
  }

  // Stage 4: exactly one pipeline path.
  if (positional.size() != 1) {
    printCheckHelp();
    return 2;
  }
  const std::string& path = positional[0];

  // Stages 5 to 10: project configuration, GitLab settings, parse,
  // configured stages, includes, extends and !reference tags.
  auto loaded = loadPipeline(opts, path, frontHalf::Check, sim);
  if (!loaded) return loaded.error();
  // The options narrow the file's filters: --select replaces its select:,
  // --ignore adds to its ignore:.
  config::Config& cfg = loaded->Config;
  if (!selectItems->empty()) cfg.Select = *selectItems;
  cfg.Ignore.insert(cfg.Ignore.end(), ignoreItems->begin(), ignoreItems->end());
  model::Pipeline& pipeline = loaded->Pipeline;

  // Stage 11: changed files, collected above for the includes.

  // Stage 12: simulation contexts.
  linter::JobSet skipped = simulateContexts(pipeline, sim, *format, path);

  // Stages 13 to 15: lint, filters, error count.
  // Findings that only an unread include could answer are withheld and
  // counted, those the configuration drops aside.
  std::vector<linter::Finding> absent;
  linter::LintOptions lintOptions;
  lintOptions.DeclaredVariables = externalVariableNames(sim, cfg);
  lintOptions.Withheld = &absent;
  lintOptions.RequireImageDigest = cfg.RequireImageDigest;
  std::vector<linter::Finding> findings = linter::Lint(pipeline, skipped, lintOptions);
  if (!opts.NoShell) {
    std::vector<linter::Finding> shell = checkScripts(pipeline, cfg, lintOptions.DeclaredVariables, path);
    if (!shell.empty()) {
      findings.insert(findings.end(), shell.begin(), shell.end());
      linter::SortFindings(findings);
    }
  }
  findings = config::applyConfig(findings, pipeline.Suppressions, cfg);
  const size_t withheld = config::applyConfig(absent, pipeline.Suppressions, cfg).size();
  if (withheld > 0) warn(path, withheldLine(withheld, pipeline.IncompleteIncludes));
  int errors = countSeverities(findings).Errors;

  // Stages 16 and 17: report and summary line.
  (*colour && format->WriteColoured != nullptr ? format->WriteColoured : format->Write)(std::cout, findings, path);
  writeSummary(format->ForPeople ? std::cout : std::cerr, findings, errors, pipeline, path);

  // Stage 18: exit status.
  keepUntilExit(std::move(*loaded));
  return errors > 0 ? 1 : 0;
}

}  // namespace cli
