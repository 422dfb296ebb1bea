// Times the phases of a check run on one pipeline, outside the test suite:
// `quarn_bench FILE [REPEAT]`. Each repeat runs the whole chain on a fresh
// parse (parse, includes, extends, references, simulation, lint, report,
// free), so every phase sees the input the one before left; one line per
// phase gives the median over the repeats, then the peak resident memory.
// Local includes are read from disk as check reads them; nothing is fetched.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/check.h"
#include "cli/report.h"
#include "cli/simulation.h"
#include "fetcher/gitlab.h"
#include "linter/lint.h"
#include "model/parser.h"
#include "resolver/extends.h"
#include "resolver/includes.h"
#include "resolver/references.h"
#include "util/file.h"
#include "util/heap.h"
#include "util/path.h"

namespace {

using clock_type = std::chrono::steady_clock;

double msSince(clock_type::time_point t0) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

[[noreturn]] void fail(const char* phase, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", phase, why.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quarn_bench FILE [REPEAT]\n");
    return 2;
  }
  const std::string path = argv[1];
  const int repeat = std::max(1, argc > 2 ? std::atoi(argv[2]) : 3);
  // As the check command readies it, so the phases cost what they cost there.
  util::PrepareHeapForOneRun();
  auto text = util::ReadFile(path);
  if (!text) fail("read", text.error().Message);

  fetcher::GitLabConfig settings = fetcher::AutoConfig().WithOverrides("", "", "", true);
  settings.Memo = std::make_shared<fetcher::FetchMemo>();
  cli::simulationInput sim;
  sim.Branch = "main";
  sim.Source = "push";
  const auto format = cli::FindReportFormat("json");
  if (format == nullptr) fail("report", "no json format");

  const char* names[] = {"parse", "includes", "extends", "references", "simulation", "lint", "report", "free"};
  constexpr size_t phases = std::size(names);
  std::vector<std::vector<double>> times(phases);
  size_t jobs = 0, findings = 0, reportBytes = 0;
  for (int r = 0; r < repeat; ++r) {
    auto t = clock_type::now();
    auto parsed = model::ParseBytes(*text);
    if (!parsed) fail("parse", parsed.error().Message);
    auto p = std::make_unique<model::Pipeline>(std::move(*parsed));
    p->SourceFile = path;
    p->SetJobOrigin(path);
    times[0].push_back(msSince(t));

    t = clock_type::now();
    const auto files = resolver::RealLocalFiles();
    const bool complete =
        resolver::ResolveIncludes(*p, util::DirName(util::CleanPath(path)), settings, *files).empty();
    times[1].push_back(msSince(t));

    t = clock_type::now();
    std::map<std::string, model::Value> merged;
    std::vector<resolver::ExtendWarning> warnings;
    if (auto st = resolver::Resolve(*p, warnings, &merged); !st) fail("extends", st.error().Message);
    times[2].push_back(msSince(t));

    t = clock_type::now();
    if (auto st = resolver::ResolveReferences(*p, complete, &merged); !st) fail("references", st.error().Message);
    merged.clear();
    times[3].push_back(msSince(t));

    t = clock_type::now();
    linter::JobSet skipped;
    bool starts = true;
    cicontext::Context ctx = cli::simulationContext(*p, sim, &starts);
    if (!ctx.IsEmpty()) {
      for (const auto& [name, job] : p->Jobs) {
        if (cli::jobSkipped(ctx, job)) skipped.insert(name);
      }
    }
    times[4].push_back(msSince(t));

    t = clock_type::now();
    std::vector<linter::Finding> found = linter::Lint(*p, skipped, {});
    times[5].push_back(msSince(t));

    t = clock_type::now();
    std::ostringstream out;
    format->Write(out, found, path);
    reportBytes = out.str().size();
    times[6].push_back(msSince(t));

    jobs = p->Jobs.size();
    findings = found.size();
    t = clock_type::now();
    p.reset();
    times[7].push_back(msSince(t));
  }

  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("file        %s (%zu bytes, %zu jobs, %zu findings, %zu report bytes)\n", path.c_str(),
              text->size(), jobs, findings, reportBytes);
  double total = 0;
  for (size_t i = 0; i < phases; ++i) {
    const double m = median(times[i]);
    total += m;
    std::printf("%-11s %10.1f ms\n", names[i], m);
  }
  std::printf("%-11s %10.1f ms (sum of medians over %d runs)\n", "total", total, repeat);
  std::printf("peak rss    %10.1f MiB\n", static_cast<double>(ru.ru_maxrss) / 1024.0);
  return 0;
}
