#include "cli/lsp_command.h"

#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>

#include "cli/check.h"
#include "cli/common.h"
#include "cli/help.h"
#include "cli/options.h"
#include "lsp/server.h"
#include "util/version.h"

namespace cli {

namespace {

void warn(const std::string& text) { std::cerr << "quarn lsp: [warning] " << text << '\n'; }

void printLSPHelp() {
  writeHelpHeader(std::cerr);
  std::cerr << LSPHelp();
}

}  // namespace

std::string LSPHelp() {
  return
    "Start a Language Server Protocol server for .gitlab-ci.yml files.\n"
    "\n"
    "Reads JSON-RPC 2.0 messages from stdin and writes responses to stdout\n"
    "using the standard Content-Length framing. Works with any LSP client\n"
    "(Neovim, VS Code, Helix, Emacs, ...): every open document is linted when\n"
    "it is opened, changed or saved, and its findings are published as\n"
    "diagnostics. Across the document and its local includes it also goes to\n"
    "the definition of a job or stage name, lists its references, outlines\n"
    "stages and jobs, shows a job merged with what it extends, explains\n"
    "keywords and rule codes on hover, completes keywords, job, stage and\n"
    "variable names, and offers quick fixes (ignore a rule for a job, declare\n"
    "a stage, correct a when: value).\n"
    "\n"
    "Usage: quarn lsp [OPTIONS]\n"
    "\n"
    "Options:\n"
    "      --token <TOKEN>\n"
    "          GitLab personal access token, used for project: and component:\n"
    "          includes.\n"
    "          [env: GITLAB_TOKEN]\n"
    "\n"
    "      --gitlab-url <URL>\n"
    "          GitLab instance URL.\n"
    "          [env: CI_SERVER_URL | GITLAB_URL] [default: " + std::string(kPublicGitLabURL) + "]\n"
    "\n"
    "      --cache-dir <DIR>\n"
    "          Cache fetched remote templates in DIR, so that later opens are\n"
    "          served from the cache.\n"
    "          [default: ~/.cache/quarn]\n"
    "\n"
    "      --offline\n"
    "          Make no network calls; only local includes are resolved (remote\n"
    "          ones only from the cache).\n"
    "\n"
    "      --proxy <URL>\n"
    "          HTTP proxy for remote includes. Overrides the system proxy\n"
    "          environment variables (HTTP_PROXY / HTTPS_PROXY); can also be set\n"
    "          as proxy: in .quarn.yml.\n"
    "\n"
    "  -h, --help\n"
    "          Print help\n"
    "\n"
    "Examples:\n"
    "  quarn lsp\n"
    "  quarn lsp --token glpat-xxxx --cache-dir ~/.cache/quarn\n"
    "  quarn lsp --offline\n"
    "  quarn lsp --proxy http://proxy.example.com:3128\n";
}

config::Config loadLSPConfig(const std::string& dir) {
  auto cfg = config::Load(dir);
  if (!cfg) {
    warn(std::string(config::kFileName) + ": " + cfg.error().Message);
    return {};
  }
  // The cache decides what later runs read as included pipelines; a
  // repository may keep it within itself but not point it elsewhere.
  if (!cfg->CacheDir.empty()) {
    auto cache = config::RepositoryCacheDir(*cfg);
    if (!cache) warn(std::string(config::kFileName) + ": " + cache.error().Message + "; ignored");
    cfg->CacheDir = cache ? *cache : "";
  }
  return *cfg;
}

int cmdLSP(const std::vector<std::string>& args) {
  // Options; positional arguments are ignored.
  checkOptions opts;
  FlagSet flags;
  flags.String("token", &opts.Token);
  flags.String("gitlab-url", &opts.GitLabURL);
  flags.String("cache-dir", &opts.CacheDir);
  flags.Bool("offline", &opts.Offline);
  flags.String("proxy", &opts.Proxy);
  auto parsedArgs = ParseCommandLine(flags, args, printLSPHelp);
  if (!parsedArgs) return parsedArgs.error();

  // Configuration from the working directory: editors start the server in
  // the project they opened.
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  config::Config cfg = loadLSPConfig(ec ? "." : cwd.string());

  // GitLab settings: option, else .quarn.yml, else environment; the cache
  // is always on, so that a document reopened is served from it.
  gitlabChoice choice = chooseGitLabSettings(opts, cfg);
  if (choice.CacheDir.empty()) choice.CacheDir = defaultCacheDir();
  fetcher::GitLabConfig settings = buildGitLabSettings(choice);
  settings.Notices = std::make_shared<fetcher::Notices>([](const std::string& text) { warn(text); });

  // A client that goes away mid-write is a write error, not a signal that
  // ends the process.
  std::signal(SIGPIPE, SIG_IGN);

  lsp::Server server = lsp::New(std::cin, std::cout, settings, util::Version);
  auto status = server.Run();
  if (!status) {
    std::cerr << "quarn lsp: " << status.error().Message << '\n';
    return 2;
  }
  return *status;
}

}  // namespace cli
