#include "linter/lint.h"

#include <future>
#include <system_error>

#include "linter/checks.h"
#include "linter/rules.h"
#include "linter/security.h"
#include "util/heap.h"
#include "util/threads.h"

namespace linter {

namespace {

void append(Findings& out, Findings more) {
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

Findings checkStages(const model::Pipeline& p) {
  if (!p.Stages.empty()) return {};
  return {rules::NoStages.InPipeline(p.SourceFile,
                                     "no stages defined; GitLab will use default stages (build, test, deploy)")};
}

}  // namespace

// The order of the groups decides among findings that sort equal, so it is
// fixed: pipeline shape first, then jobs, the job graph, variables, and the
// pipeline-wide rules that read across jobs last.
std::vector<Finding> Lint(const model::Pipeline& p, const JobSet& skipped, const LintOptions& options) {
  // The job graph and the security rules read only the pipeline and take
  // about half of the lint between them, so they run beside the rest; their
  // findings still go in at their place.
  struct Beside {
    Findings Graph;
    Findings Security;
  };
  auto beside = [&p, &skipped, &options] {
    return Beside{checkJobGraph(p, skipped), checkSecurity(p, options.RequireImageDigest)};
  };
  std::future<Beside> running;
  if (util::WorkerThreads() > 1) {
    try {
      running = std::async(std::launch::async, [&beside] {
        util::PrepareHeapForHelperThread();
        return beside();
      });
    } catch (const std::system_error&) {
      // No thread to be had: they run in turn below.
    }
  }
  Findings out;
  append(out, checkStages(p));
  append(out, checkDuplicateStages(p));
  if (p.Default) append(out, checkDefaultTimeout(p.Default->Timeout, p.SourceFile));
  append(out, checkWorkflow(p));
  append(out, checkJobs(p));
  Findings rest;
  append(rest, checkUnknownExtends(p));
  append(rest, checkVariableRefs(p, options.DeclaredVariables));
  append(rest, checkRulesIfReachability(p));
  append(rest, checkInheritCompleteness(p));
  append(rest, checkInsecureRemoteInclude(p));
  // The values the keyword table leaves to other rules are all judged by the
  // job checks above, so it need not wait for the graph.
  Findings keywords = checkKeywordTable(p, out);
  Beside done = running.valid() ? running.get() : beside();
  append(out, std::move(done.Graph));
  append(out, std::move(rest));
  append(out, std::move(keywords));
  append(out, std::move(done.Security));
  SortFindings(out);
  if (p.IncompleteIncludes.empty()) return out;
  Findings shown;
  for (auto& f : out) {
    if (!OnlyAbsence(f.Rule)) {
      shown.push_back(std::move(f));
    } else if (options.Withheld != nullptr) {
      options.Withheld->push_back(std::move(f));
    }
  }
  return shown;
}

}  // namespace linter
