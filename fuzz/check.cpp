// The front half of `quarn check`, in process: parse, includes, extends,
// !reference, simulation of one run, lint and the suppression filter. Local
// includes are served from a small in-memory tree; remote, project and
// component includes go to an offline fetcher without a cache, so they fail
// without touching the network.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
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
#include "resolver/local_files.h"
#include "resolver/references.h"

namespace {

// Files an input can include by name, wildcards and nested includes among
// them, one that includes itself.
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
  std::unique_ptr<resolver::LocalFiles> files = resolver::MemoryLocalFiles(kTree);
  fetcher::GitLabConfig settings;

  Fixture() {
    settings.BaseURL = "http://127.0.0.1:9";
    settings.Offline = true;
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

  const bool complete = resolver::ResolveIncludes(p, "/repo", f.settings, *f.files).empty();
  std::vector<resolver::ExtendWarning> warnings;
  std::map<std::string, model::Value> merged;
  if (!resolver::Resolve(p, warnings, &merged)) return 0;
  if (!resolver::ResolveReferences(p, complete, &merged)) return 0;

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
