#include "linter/lint.h"

#include <future>
#include <system_error>

#include "linter/checks.h"
#include "linter/rules.h"
#include "linter/security.h"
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
  Findings out;
  // The security rules read only the pipeline and take about a quarter of the
  // lint, so they run beside the rest; their findings still go in last.
  std::future<Findings> security;
  if (util::WorkerThreads() > 1) {
    try {
      security = std::async(std::launch::async, [&p, &options] { return checkSecurity(p, options.RequireImageDigest); });
    } catch (const std::system_error&) {
      // No thread to be had: they run in turn below.
    }
  }
  append(out, checkStages(p));
  append(out, checkDuplicateStages(p));
  if (p.Default) append(out, checkDefaultTimeout(p.Default->Timeout, p.SourceFile));
  append(out, checkWorkflow(p));
  append(out, checkJobs(p));
  append(out, checkJobGraph(p, skipped));
  append(out, checkUnknownExtends(p));
  append(out, checkVariableRefs(p, options.DeclaredVariables));
  append(out, checkRulesIfReachability(p));
  append(out, checkInheritCompleteness(p));
  append(out, checkInsecureRemoteInclude(p));
  append(out, checkKeywordTable(p, out));
  append(out, security.valid() ? security.get() : checkSecurity(p, options.RequireImageDigest));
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
