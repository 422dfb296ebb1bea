// Times the stages of a check run on one pipeline file, outside the test
// suite: `quarn_bench FILE [REPEAT]`. Prints one line per stage with the best
// time over the repeats, then the peak resident memory.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "linter/lint.h"
#include "model/parser.h"
#include "resolver/extends.h"

namespace {

double bestOf(int repeat, const std::function<void()>& fn) {
  double best = 1e18;
  for (int i = 0; i < repeat; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quarn_bench FILE [REPEAT]\n");
    return 2;
  }
  std::string path = argv[1];
  int repeat = argc > 2 ? std::atoi(argv[2]) : 3;
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();

  model::Pipeline p;
  double parseMs = bestOf(repeat, [&] {
    auto r = model::ParseBytes(text);
    if (!r) {
      std::fprintf(stderr, "parse: %s\n", r.error().Message.c_str());
      std::exit(1);
    }
    p = std::move(*r);
  });
  p.SourceFile = path;
  p.SetJobOrigin(path);

  model::Pipeline resolved;
  double extendsMs = bestOf(repeat, [&] {
    resolved = p;
    std::vector<resolver::ExtendWarning> warnings;
    (void)resolver::Resolve(resolved, warnings);
  });

  size_t findings = 0;
  double lintMs = bestOf(repeat, [&] { findings = linter::Lint(resolved).size(); });

  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("file        %s (%zu bytes, %zu jobs)\n", path.c_str(), text.size(), p.Jobs.size());
  std::printf("parse       %10.1f ms\n", parseMs);
  std::printf("extends     %10.1f ms (includes copying the pipeline)\n", extendsMs);
  std::printf("lint        %10.1f ms (%zu findings)\n", lintMs, findings);
  std::printf("peak rss    %10.1f MiB\n", static_cast<double>(ru.ru_maxrss) / 1024.0);
  return 0;
}
