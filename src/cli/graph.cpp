#include "cli/graph.h"

#include <array>
#include <iostream>
#include <string_view>

#include "cli/check.h"
#include "cli/common.h"
#include "cli/help.h"
#include "cli/simulation.h"
#include "graph/includes.h"
#include "graph/mermaid.h"
#include "graph/render.h"
#include "graph/tree.h"
#include "util/heap.h"

namespace cli {

namespace {

// The mode words; anything else in the first place is the default mode,
// the job tree followed by the include graph.
constexpr std::array<std::string_view, 4> graphModes = {"tree", "includes", "pipeline", "all"};

struct graphOptions {
  checkOptions Front;  // the options the front half reads
  std::string Out = "quarn-out";
  std::string Format = "svg";
};

void printGraphHelp() {
  writeHelpHeader(std::cerr);
  std::cerr << GraphHelp();
}

// The mode word, taken off args when it stands first; "" for the default.
std::string takeMode(std::vector<std::string>& args) {
  if (args.empty() || args.front().starts_with('-')) return "";
  for (std::string_view m : graphModes) {
    if (args.front() == m) {
      args.erase(args.begin());
      return std::string(m);
    }
  }
  return "";
}

// The drawing written to a file; its path is printed on out as a line.
int renderToFile(const model::Pipeline& p, const cicontext::Context& ctx, const graphOptions& opts, bool html,
                 std::ostream& out) {
  auto path = html ? graph::RenderHTML(p, opts.Out, ctx) : graph::RenderPipeline(p, opts.Out, ctx);
  if (!path) {
    std::cerr << "error: rendering pipeline graph: " << path.error().Message << '\n';
    return 2;
  }
  out << *path << '\n';
  return 0;
}

}  // namespace

int cmdGraph(const std::vector<std::string>& argv) {
  util::PrepareHeapForOneRun();
  std::vector<std::string> args = argv;
  const std::string mode = takeMode(args);

  graphOptions opts;
  FlagSet flags;
  checkOptions& front = opts.Front;
  flags.String("token", &front.Token);
  flags.String("gitlab-url", &front.GitLabURL);
  flags.String("cache-dir", &front.CacheDir);
  flags.Bool("offline", &front.Offline);
  flags.String("proxy", &front.Proxy);
  flags.String("out", &opts.Out);
  flags.String("format", &opts.Format);
  flags.String("branch", &front.Branch);
  flags.String("tag", &front.Tag);
  flags.String("source", &front.Source);
  flags.Bool("list-vars", &front.ListVars);
  flags.Multi("var", &front.Vars);
  flags.Multi("changes", &front.Changes);
  flags.String("changes-from", &front.ChangesFrom);
  auto positional = ParseCommandLine(flags, args, printGraphHelp);
  if (!positional) return positional.error();
  if (positional->size() != 1) {
    printGraphHelp();
    return 2;
  }
  const std::string& path = positional->front();

  simulationInput sim = defaultContext(front);
  auto loaded = loadPipeline(front, path, frontHalf::Graph, sim);
  if (!loaded) return loaded.error();
  const model::Pipeline& pipeline = loaded->Pipeline;
  const cicontext::Context ctx = simulationContext(pipeline, sim, nullptr);
  if (front.ListVars) printVars(std::cerr, pipeline, &ctx);

  auto includes = [&] { return graph::Includes(path, pipeline.Include, loaded->GitLab); };
  if (mode.empty()) {
    std::cout << graph::Tree(pipeline, ctx) << "---\n" << includes();
  } else if (mode == "tree") {
    std::cout << graph::Tree(pipeline, ctx);
  } else if (mode == "includes") {
    std::cout << includes();
  } else if (mode == "pipeline") {
    if (opts.Format == "mermaid") {
      std::cout << graph::Pipeline(pipeline);
    } else {
      return renderToFile(pipeline, ctx, opts, opts.Format == "html", std::cout);
    }
  } else {
    // all: standard output holds only the include graph, so the file's
    // path goes to standard error.
    std::cout << includes() << std::flush;
    return renderToFile(pipeline, ctx, opts, false, std::cerr);
  }
  return 0;
}

std::string GraphHelp() {
  return
    "Visualise the pipeline as a job tree and/or Mermaid graph.\n"
    "\n"
    "Usage: quarn graph [MODE] [OPTIONS] <PIPELINE>\n"
    "\n"
    "Arguments:\n"
    "  [MODE]\n"
    "          Graph mode; must appear before options [default: tree+includes]\n"
    "          [possible values: tree, includes, pipeline, all]\n"
    "\n"
    "  <PIPELINE>\n"
    "          Path to the .gitlab-ci.yml file\n"
    "\n"
    "Options:\n"
    "      --out <DIR>\n"
    "          Output directory for the pipeline and all modes.\n"
    "          [default: quarn-out]\n"
    "\n"
    "      --format <FORMAT>\n"
    "          Output of the pipeline mode:\n"
    "            svg      GitLab-style SVG written to --out, converted to PNG when\n"
    "                     rsvg-convert, inkscape or magick is available\n"
    "            mermaid  Mermaid flowchart on stdout, for pasting into a Mermaid\n"
    "                     live editor\n"
    "            html     self-contained HTML file in --out with pan/zoom and a\n"
    "                     job-detail sidebar\n"
    "          [default: svg] [possible values: svg, mermaid, html]\n"
    "\n"
    "      --token <TOKEN>\n"
    "          GitLab personal access token, used to fetch project: includes for\n"
    "          the include graph.\n"
    "          [env: GITLAB_TOKEN | CI_JOB_TOKEN | GITLAB_PRIVATE_TOKEN]\n"
    "\n"
    "      --gitlab-url <URL>\n"
    "          GitLab instance URL.\n"
    "          [env: CI_SERVER_URL | GITLAB_URL] [default: " + std::string(kPublicGitLabURL) + "]\n"
    "\n"
    "      --branch <NAME>\n"
    "          Simulate a push of branch NAME; tree output is annotated with\n"
    "          [skipped] or [manual] (no tag: active). Populates CI_COMMIT_BRANCH,\n"
    "          CI_COMMIT_REF_NAME, CI_COMMIT_REF_SLUG and CI_PIPELINE_SOURCE=push.\n"
    "          [default: main]\n"
    "\n"
    "      --tag <NAME>\n"
    "          Simulate a push of tag NAME. Populates CI_COMMIT_TAG,\n"
    "          CI_COMMIT_REF_NAME, CI_COMMIT_REF_SLUG and CI_PIPELINE_SOURCE=push,\n"
    "          and clears CI_COMMIT_BRANCH.\n"
    "\n"
    "      --source <EVENT>\n"
    "          Override CI_PIPELINE_SOURCE.\n"
    "          [default: push] [possible values: push, merge_request_event, schedule, web, api]\n"
    "\n"
    "      --var <KEY=VALUE>\n"
    "          Set or override a CI variable. Repeatable.\n"
    "\n"
    "      --changes <PATH>\n"
    "          Mark a file as changed for rules:changes: evaluation. Repeatable.\n"
    "\n"
    "      --changes-from <REF>\n"
    "          Run \"git diff --name-only <REF>\" to find the changed files.\n"
    "\n"
    "      --list-vars\n"
    "          Print all pipeline-level variables of the root file and every\n"
    "          included file (sorted KEY=VALUE) to stderr, then continue.\n"
    "\n"
    "  -h, --help\n"
    "          Print help\n"
    "\n"
    "Note: when none of --branch, --tag, --source, or --var are given, quarn\n"
    "behaves as if --branch main --source push were given, so that rules:if:\n"
    "expressions are always evaluated.\n"
    "\n"
    "Examples:\n"
    "  quarn graph .gitlab-ci.yml\n"
    "  quarn graph tree --branch feature/login .gitlab-ci.yml\n"
    "  quarn graph tree --tag v1.4.0 .gitlab-ci.yml\n"
    "  quarn graph tree --list-vars .gitlab-ci.yml\n"
    "  quarn graph tree --changes src/main.go .gitlab-ci.yml\n"
    "  quarn graph includes .gitlab-ci.yml > includes.mmd\n"
    "  quarn graph pipeline --out ./graphs .gitlab-ci.yml\n"
    "  quarn graph pipeline --format mermaid .gitlab-ci.yml\n"
    "  quarn graph pipeline --format html .gitlab-ci.yml\n"
    "  quarn graph all .gitlab-ci.yml > includes.mmd\n";
}

}  // namespace cli
