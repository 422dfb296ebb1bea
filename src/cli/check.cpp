#include "cli/check.h"

#include <iostream>

#include "cicontext/context.h"
#include "cicontext/reachability.h"
#include "cli/common.h"
#include "cli/help.h"
#include "cli/report.h"
#include "cli/simulation.h"
#include "fetcher/gitlab.h"
#include "linter/lint.h"
#include "model/parser.h"
#include "resolver/extends.h"
#include "resolver/includes.h"
#include "util/path.h"
#include "util/text.h"

namespace cli {

namespace {

void warn(const std::string& path, const std::string& text) {
  std::cerr << path << ": [warning] " << text << '\n';
}

// ---- Stage 6: GitLab settings ------------------------------------------------
// Environment defaults, then the chosen texts: empty URL and token leave the
// environment's in place, the cache directory and offline switch always
// apply, and the proxy is set even when empty.
fetcher::GitLabConfig buildGitLabSettings(const gitlabChoice& c) {
  return fetcher::AutoConfig().WithOverrides(c.URL, c.Token, c.CacheDir, c.Offline).WithProxy(c.Proxy);
}

// ---- Stage 9: includes --------------------------------------------------------
void resolveIncludes(model::Pipeline& p, const std::string& baseDir, const fetcher::GitLabConfig& settings,
                     const std::string& path) {
  for (const auto& w : resolver::ResolveIncludes(p, baseDir, settings)) warn(path, "include " + w.String());
}

// ---- Stage 10: extends --------------------------------------------------------
util::Status resolveExtends(model::Pipeline& p, const std::string& path) {
  std::vector<resolver::ExtendWarning> warnings;
  if (auto st = resolver::Resolve(p, warnings); !st) return util::FailWrap("resolving extends", st.error());
  for (const auto& w : warnings) {
    warn(path, "job " + util::Quote(w.Job) + " extends unknown job " + util::Quote(w.Base) + "; extends chain skipped");
  }
  return {};
}

// ---- Stage 12: simulation contexts ------------------------------------------
// Comparison mode: one context per --context option, a table for the text
// format, and no skipped jobs, so the comparison never hides a finding.
void compareContexts(const model::Pipeline& p, const simulationInput& sim, const ReportFormat& format) {
  std::vector<cicontext::Context> contexts;
  std::vector<bool> verdicts;
  for (const auto& option : sim.ContextSpecs) {
    ContextSpec parsed = parseContextSpec(option);
    cicontext::Context ctx = cicontext::New(parsed.Branch, parsed.Tag, parsed.Source, parsed.Vars);
    if (sim.ChangesKnown) ctx.SetChangedFiles(sim.ChangedFiles);
    verdicts.push_back(enrichContext(ctx, p));
    contexts.push_back(std::move(ctx));
  }
  if (format.ForPeople) printContextTable(std::cout, p, contexts, sim.ContextSpecs, verdicts);
}

// Single mode: the one simulated run; its skipped jobs are left out of the
// needs:, rules:needs: and dependencies: checks.
linter::JobSet simulateSingle(const model::Pipeline& p, const simulationInput& sim, const ReportFormat& format,
                              const std::string& path) {
  cicontext::Context ctx = cicontext::New(sim.Branch, sim.Tag, sim.Source, sim.Vars);
  if (sim.ChangesKnown) ctx.SetChangedFiles(sim.ChangedFiles);
  linter::JobSet skipped;
  if (!ctx.IsEmpty()) {
    if (!enrichContext(ctx, p)) warn(path, "workflow:rules: pipeline would not start for this context");
    for (const auto& [name, job] : p.Jobs) {
      if (cicontext::EvalJob(ctx, job) == cicontext::StateSkipped) skipped.insert(name);
    }
  }
  if (sim.ListVars) printVars(std::cerr, p, &ctx);
  if (!ctx.IsEmpty() && format.ForPeople) printContext(std::cout, p, ctx);
  return skipped;
}

linter::JobSet simulateContexts(const model::Pipeline& p, const simulationInput& sim, const ReportFormat& format,
                                const std::string& path) {
  if (!sim.ContextSpecs.empty()) {
    compareContexts(p, sim, format);
    return {};
  }
  return simulateSingle(p, sim, format, path);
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

}  // namespace

void defineCheckOptions(FlagSet& flags, checkOptions* opts) {
  flags.String("format", &opts->Format);
  flags.String("token", &opts->Token);
  flags.String("gitlab-url", &opts->GitLabURL);
  flags.String("cache-dir", &opts->CacheDir);
  flags.Bool("offline", &opts->Offline);
  flags.String("proxy", &opts->Proxy);
  flags.String("branch", &opts->Branch);
  flags.String("tag", &opts->Tag);
  flags.String("source", &opts->Source);
  flags.Bool("list-vars", &opts->ListVars);
  flags.Multi("var", &opts->Vars);
  flags.Multi("changes", &opts->Changes);
  flags.String("changes-from", &opts->ChangesFrom);
  flags.Multi("context", &opts->Contexts);
}

simulationInput defaultContext(const checkOptions& opts) {
  simulationInput sim;
  sim.Branch = opts.Branch;
  sim.Tag = opts.Tag;
  sim.Source = opts.Source;
  sim.Vars = opts.Vars.Values;
  sim.ContextSpecs = opts.Contexts.Values;
  sim.ListVars = opts.ListVars;
  bool anyGiven = opts.Contexts.Given() || !opts.Branch.empty() || !opts.Tag.empty() || !opts.Source.empty() ||
                  opts.Vars.Given();
  if (!anyGiven) {
    sim.Branch = "main";
    sim.Source = "push";
  }
  return sim;
}

std::string configDir(const std::string& path) { return util::DirName(util::CleanPath(path)); }

config::Config loadProjectConfig(const std::string& path) {
  auto cfg = config::Load(configDir(path));
  if (!cfg) {
    warn(path, std::string(config::kFileName) + ": " + cfg.error().Message);
    return {};
  }
  return *cfg;
}

gitlabChoice chooseGitLabSettings(const checkOptions& opts, const config::Config& cfg) {
  auto first = [](const std::string& a, const std::string& b) { return a.empty() ? b : a; };
  gitlabChoice c;
  c.Token = first(opts.Token, cfg.Token);
  c.URL = first(opts.GitLabURL, cfg.URL);
  c.CacheDir = first(opts.CacheDir, cfg.CacheDir);
  if (c.CacheDir.empty() && opts.Offline) c.CacheDir = defaultCacheDir();
  c.Offline = opts.Offline;
  c.Proxy = first(opts.Proxy, cfg.Proxy);
  return c;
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
  if (!opts.ChangesFrom.empty()) {
    auto files = gitDiffFiles(opts.ChangesFrom);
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

int cmdCheck(const std::vector<std::string>& args) {
  // Stage 1: options.
  checkOptions opts;
  FlagSet flags;
  defineCheckOptions(flags, &opts);
  auto parsedArgs = ParseCommandLine(flags, args, printCheckHelp);
  if (!parsedArgs) return parsedArgs.error();
  const std::vector<std::string>& positional = *parsedArgs;

  // Stage 2: default context.
  simulationInput sim = defaultContext(opts);

  // Stage 3: format.
  const std::string formatName = opts.Format.empty() ? std::string(ReportFormats().front().Name) : opts.Format;
  const ReportFormat* format = FindReportFormat(formatName);
  if (format == nullptr) {
    std::cerr << "quarn: unknown format " << util::Quote(formatName) << "; valid: " << ReportFormatNames() << '\n';
    return 2;
  }

  // Stage 4: exactly one pipeline path.
  if (positional.size() != 1) {
    printCheckHelp();
    return 2;
  }
  const std::string& path = positional[0];

  // Stage 5: project configuration.
  config::Config cfg = loadProjectConfig(path);

  // Stage 6: GitLab settings.
  fetcher::GitLabConfig gitlab = buildGitLabSettings(chooseGitLabSettings(opts, cfg));

  // Stage 7: parse.
  auto parsed = model::Parse(path);
  if (!parsed) {
    std::cerr << "error: " << parsed.error().Message << '\n';
    return 2;
  }
  model::Pipeline pipeline = std::move(*parsed);

  // Stage 8: configured stages.
  appendConfiguredStages(pipeline, cfg.Stages);

  // Stages 9 and 10: includes, extends.
  resolveIncludes(pipeline, configDir(path), gitlab, path);
  if (auto st = resolveExtends(pipeline, path); !st) {
    std::cerr << "error: " << st.error().Message << '\n';
    return 2;
  }

  // Stage 11: changed files.
  collectChangedFiles(opts, path, sim);

  // Stage 12: simulation contexts.
  linter::JobSet skipped = simulateContexts(pipeline, sim, *format, path);

  // Stages 13 to 15: lint, filters, error count.
  std::vector<linter::Finding> findings = linter::Lint(pipeline, skipped);
  findings = config::applyConfig(findings, pipeline.Suppressions, cfg);
  int errors = countSeverities(findings).Errors;

  // Stages 16 and 17: report and summary line.
  format->Write(std::cout, findings, path);
  writeSummary(format->ForPeople ? std::cout : std::cerr, findings, errors, pipeline, path);

  // Stage 18: exit status.
  return errors > 0 ? 1 : 0;
}

}  // namespace cli
