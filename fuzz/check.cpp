// The front half of `quarn check`, in process: parse, includes, extends,
// simulation of one run, lint and the suppression filter. Local includes are
// served from a small tree written once to a temporary directory; remote,
// project and component includes go to an offline fetcher with an empty
// cache, so they fail without touching the network.
#include <stdlib.h>  // mkdtemp

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cicontext/context.h"
#include "cicontext/reachability.h"
#include "cli/simulation.h"
#include "config/config.h"
#include "fetcher/gitlab.h"
#include "linter/lint.h"
#include "model/parser.h"
#include "resolver/extends.h"
#include "resolver/includes.h"

namespace {

namespace fs = std::filesystem;

// Files an input can include by name, wildcards and nested includes among
// them, one that includes itself. A map, in the shape an in-memory file
// source would take, so the tree could be served without touching disk.
const std::map<std::string, std::string> kTree = {
    {"ci/build.yml", "stages: [build]\n.base:\n  image: alpine\nbuild:\n  stage: build\n  extends: .base\n"
                     "  script: [make]\n"},
    {"ci/test.yml", "include: ci/build.yml\ntest:\n  stage: test\n  needs: [build]\n  script: [make test]\n"},
    {"ci/loop.yml", "include:\n  - local: ci/loop.yml\nloop:\n  script: [true]\n"},
    {"templates/deploy.yml", "deploy:\n  stage: deploy\n  rules:\n    - if: $CI_COMMIT_BRANCH == \"main\"\n"
                             "  script: !reference [.base, script]\n"},
    {"templates/bad.yml", "job: [not, a, mapping]\n"},
};

struct Fixture {
  std::string root;
  fetcher::GitLabConfig settings;

  Fixture() {
    std::string dir = (fs::temp_directory_path() / "quarn-fuzz-check-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    root = dir;
    for (const auto& [rel, text] : kTree) {
      fs::create_directories(fs::path(root) / fs::path(rel).parent_path());
      std::ofstream(fs::path(root) / rel) << text;
    }
    fs::create_directories(fs::path(root) / ".cache");
    settings.BaseURL = "http://127.0.0.1:9";
    settings.CacheDir = (fs::path(root) / ".cache").string();
    settings.Offline = true;
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

const Fixture& fixture() {
  static Fixture f;
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)fixture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Fixture& f = fixture();
  auto parsed = model::ParseBytes(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  model::Pipeline p = std::move(*parsed);

  (void)resolver::ResolveIncludes(p, f.root, f.settings);
  std::vector<resolver::ExtendWarning> warnings;
  if (!resolver::Resolve(p, warnings)) return 0;

  cicontext::Context ctx = cicontext::New("main", "", "push", {});
  ctx.SetChangedFiles({"src/main.c", "docs/README.md"});
  linter::JobSet skipped;
  (void)cli::enrichContext(ctx, p);
  for (const auto& [name, job] : p.Jobs) {
    if (cicontext::EvalJob(ctx, job) == cicontext::StateSkipped) skipped.insert(name);
  }

  auto findings = linter::Lint(p, skipped);
  config::Config cfg;
  cfg.Ignore = {"gl001"};
  (void)config::applyConfig(findings, p.Suppressions, cfg);
  return 0;
}
