// Rules on the relations between jobs: needs:, their cycles, rules:needs: and
// dependencies:. Jobs are visited in ascending name order (the job mapping is
// sorted), so which job of a cycle carries the finding is reproducible. A
// name may also be one of the jobs GitLab creates from a parallel: job;
// findings still go to the jobs as written.

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "linter/checks.h"
#include "linter/rules.h"
#include "linter/written.h"
#include "model/parallel.h"
#include "util/text.h"

namespace linter {

namespace {

struct needEntry {
  std::string job;
  bool optional = false;
  // needs:parallel:matrix: which of the jobs that job's matrix creates.
  const model::Value* matrix = nullptr;
};

// Job name → the existing jobs it needs, in entry order, repeats kept.
using NeedsGraph = std::map<std::string, std::vector<std::string>>;

std::vector<needEntry> readNeeds(const std::vector<model::Value>& needs) {
  std::vector<needEntry> out;
  for (const model::Value& n : needs) {
    if (n.IsString()) {
      out.push_back({n.Text(), false});
      continue;
    }
    if (!n.IsMapping()) continue;
    // Artifacts from another pipeline say nothing about this one's jobs.
    if (n.Has("pipeline")) continue;
    const model::Value* job = n.Find("job");
    if (job == nullptr || !job->IsString()) continue;
    const model::Value* opt = n.Find("optional");
    out.push_back({job->Text(), opt != nullptr && opt->IsBool() && opt->AsBool(), n.Find("parallel")});
  }
  return out;
}

// The names a need or dependency may use: the jobs as written and the jobs
// GitLab creates from those with parallel:, each created name pointing at the
// job it comes from. A need on a job with parallel: needs every job it
// creates, so it names the written job too.
class jobNames {
 public:
  explicit jobNames(const model::Pipeline& p) : jobs_(p.Jobs) {
    for (const auto& [name, job] : p.Jobs) {
      auto created = model::ParallelJobs(name, job.Parallel);
      if (!created) continue;
      for (const auto& c : *created) created_.emplace(c.Name, &name);
      parallel_.emplace(name, std::move(*created));
    }
  }

  // What a name stands for: the written job, or null when it names none.
  const std::string* find(const std::string& name) const {
    if (auto it = jobs_.find(name); it != jobs_.end()) return &it->first;
    if (auto it = created_.find(name); it != created_.end()) return it->second;
    return nullptr;
  }

  // The written job an entry needs, or the name it asks for that no job
  // has: the job itself, or one of the names its matrix filter selects.
  struct resolution {
    const std::string* job = nullptr;
    std::string missing;
    // The entry names one created job (or a filtered few), not all of them.
    bool some = false;
  };

  // e is an entry of the needs: of the job called needer.
  resolution resolve(const needEntry& e, const std::string& needer) const {
    auto base = jobs_.find(e.job);
    if (base == jobs_.end()) {
      if (auto it = created_.find(e.job); it != created_.end()) return {it->second, "", true};
      return {nullptr, e.job};
    }
    if (e.matrix == nullptr) return {&base->first, ""};
    if (!model::HasMatrixExpressions(*e.matrix)) {
      if (auto missing = unmatched(e.job, *e.matrix)) return {nullptr, std::move(*missing)};
      return {&base->first, "", true};
    }
    // Matrix expressions: each job of the needer's matrix asks for its own.
    // Expressions outside a matrix job, or naming what its matrix lacks,
    // are for GitLab's own checks; the need still names the job.
    if (auto own = parallel_.find(needer); own != parallel_.end()) {
      for (const model::ParallelJob& combination : own->second) {
        auto filter = model::InterpolateMatrix(*e.matrix, combination.Variables);
        if (!filter) break;
        if (auto missing = unmatched(e.job, *filter)) return {nullptr, std::move(*missing)};
      }
    }
    return {&base->first, "", true};
  }

 private:
  // The first name a filter on job selects that job's matrix does not
  // create. A filter GitLab cannot read is for the keyword rules: nothing.
  std::optional<std::string> unmatched(const std::string& job, const model::Value& filter) const {
    auto names = model::MatrixFilterNames(job, filter);
    if (!names) return std::nullopt;
    for (std::string& name : *names) {
      auto it = created_.find(name);
      if (it == created_.end() || *it->second != job) return std::move(name);
    }
    return std::nullopt;
  }

  const model::JobMap& jobs_;
  // Only looked up, never walked.
  std::unordered_map<std::string, const std::string*> created_;
  std::unordered_map<std::string, std::vector<model::ParallelJob>> parallel_;
};

// Stage name → its position in stages:; a name listed twice keeps its last
// position. Stages GitLab adds implicitly (.pre, .post) get none unless listed.
std::map<std::string, int> stageIndex(const std::vector<std::string>& stages) {
  std::map<std::string, int> idx;
  for (size_t i = 0; i < stages.size(); ++i) idx[stages[i]] = static_cast<int>(i);
  return idx;
}

std::optional<int> lookupStage(const std::map<std::string, int>& idx, const std::string& stage) {
  if (stage.empty()) return std::nullopt;
  auto it = idx.find(stage);
  if (it == idx.end()) return std::nullopt;
  return it->second;
}

enum class Colour { Unvisited, InProgress, Finished };

// Depth-first search with three colours. The stack is explicit because the
// number of jobs has no bound, so a long needs: chain must not cost native
// stack. The jobs on the stack are the path from the search's starting job.
Findings detectNeedsCycles(const NeedsGraph& graph, const model::JobMap& jobs) {
  static const std::vector<std::string> kNoNeeds;
  struct frame {
    const std::string* node;
    const std::vector<std::string>* needs;
    size_t next = 0;
  };

  Findings out;
  // Views of the graph's own names, which stay put; every job with needs is
  // looked up several times over.
  std::unordered_map<std::string_view, Colour> colour;
  colour.reserve(graph.size() * 2);
  std::set<std::string> reported;
  std::vector<frame> stack;

  auto enter = [&](const std::string& node) {
    colour[node] = Colour::InProgress;
    auto it = graph.find(node);
    stack.push_back({&node, it == graph.end() ? &kNoNeeds : &it->second});
  };

  for (const auto& [start, needs] : graph) {
    if (colour[start] != Colour::Unvisited) continue;
    enter(start);
    while (!stack.empty()) {
      frame& top = stack.back();
      if (top.next == top.needs->size()) {
        colour[*top.node] = Colour::Finished;
        stack.pop_back();
        continue;
      }
      const std::string& node = (*top.needs)[top.next++];
      const Colour c = colour[node];
      if (c == Colour::Unvisited) {
        enter(node);
        continue;
      }
      if (c == Colour::Finished || !reported.insert(node).second) continue;
      std::vector<std::string> path;
      for (const frame& f : stack) path.push_back(*f.node);
      out.push_back(rules::NeedsCycle.AtJob(node, jobs.at(node),
                               "circular dependency in needs: " + util::FormatList(path) + " \u2192 " + node));
    }
  }
  return out;
}

// A finding about job's key, at the line where the key is written: a
// template's line when the job inherits the key.
Finding writtenAt(Finding f, const model::Pipeline& p, const std::string& job, std::string_view key) {
  locate(p, job, key, f.File, f.Line);
  return f;
}

// Hidden jobs never run; what they hold is judged through the visible jobs
// that inherit it.
Findings needsFindings(const model::Pipeline& p, const JobSet& skipped, const jobNames& names) {
  Findings out;
  const auto idx = stageIndex(p.Stages);
  NeedsGraph graph;
  for (const auto& [name, job] : p.Jobs) {
    if (skipped.contains(name) || job.Needs.empty()) continue;
    const bool hidden = isHiddenJob(name);
    const auto own = lookupStage(idx, job.Stage);
    for (const needEntry& e : readNeeds(job.Needs)) {
      const auto found = names.resolve(e, name);
      if (found.job == nullptr) {
        if (hidden) continue;
        // A missing optional need is dropped by GitLab, not rejected.
        const Severity severity = e.optional ? Severity::Warning : rules::UnknownNeed.DefaultSeverity();
        out.push_back(writtenAt(rules::UnknownNeed.WithSeverity(severity).AtJob(
                                    name, job, "needs unknown job " + util::Quote(found.missing)),
                                p, name, "needs"));
        continue;
      }
      const model::Job& target = p.Jobs.at(*found.job);
      // One job of a matrix needing a sibling is no cycle; the graph only
      // knows the written jobs, so such an edge stays out of it.
      if (!(found.some && *found.job == name)) graph[name].push_back(*found.job);
      if (hidden || p.Stages.empty() || !own) continue;
      const auto other = lookupStage(idx, target.Stage);
      if (other && *other > *own) {
        out.push_back(writtenAt(rules::NeedsLaterStage.AtJob(name, job,
                                 "needs " + util::Quote(e.job) + " which is in a later stage (" +
                                     util::Quote(target.Stage) + " after " + util::Quote(job.Stage) + ")"),
                                p, name, "needs"));
      }
    }
  }
  Findings cycles = detectNeedsCycles(graph, p.Jobs);
  out.insert(out.end(), cycles.begin(), cycles.end());
  return out;
}

Findings rulesNeedsFindings(const model::Pipeline& p, const JobSet& skipped, const jobNames& names) {
  Findings out;
  for (const auto& [name, job] : p.Jobs) {
    if (skipped.contains(name) || isHiddenJob(name)) continue;
    for (size_t n = 0; n < job.Rules.size(); ++n) {
      const model::Rule& rule = job.Rules[n];
      if (rule.Needs.empty()) continue;
      for (const needEntry& e : readNeeds(rule.Needs)) {
        const auto found = names.resolve(e, name);
        if (found.job != nullptr) continue;
        const Severity severity = e.optional ? Severity::Warning : rules::UnknownRulesNeed.DefaultSeverity();
        out.push_back(writtenAt(rules::UnknownRulesNeed.WithSeverity(severity).AtJob(
                                    name, job,
                                    "rules[" + std::to_string(n) + "].needs: references unknown job " +
                                        util::Quote(found.missing)),
                                p, name, "rules"));
      }
    }
  }
  return out;
}

Findings dependenciesFindings(const model::Pipeline& p, const JobSet& skipped, const jobNames& names) {
  Findings out;
  const auto idx = stageIndex(p.Stages);
  for (const auto& [name, job] : p.Jobs) {
    if (skipped.contains(name) || job.Dependencies.empty() || isHiddenJob(name)) continue;
    const auto own = lookupStage(idx, job.Stage);
    for (const std::string& dep : job.Dependencies) {
      const std::string* found = names.find(dep);
      if (found == nullptr) {
        out.push_back(writtenAt(
            rules::UnknownDependency.AtJob(name, job, "'dependencies' references unknown job " + util::Quote(dep)), p,
            name, "dependencies"));
        continue;
      }
      const model::Job& target = p.Jobs.at(*found);
      if (p.Stages.empty() || !own) continue;
      const auto other = lookupStage(idx, target.Stage);
      if (other && *other >= *own) {
        out.push_back(writtenAt(rules::DependencyStage.AtJob(name, job,
                                 "'dependencies' job " + util::Quote(dep) + " must be in an earlier stage (in " +
                                     util::Quote(target.Stage) + ", current job is in " +
                                     util::Quote(job.Stage) + ")"),
                                p, name, "dependencies"));
      }
    }
  }
  return out;
}

}  // namespace

Findings checkNeeds(const model::Pipeline& p, const JobSet& skipped) {
  return needsFindings(p, skipped, jobNames(p));
}

Findings checkRulesNeeds(const model::Pipeline& p, const JobSet& skipped) {
  return rulesNeedsFindings(p, skipped, jobNames(p));
}

Findings checkDependencies(const model::Pipeline& p, const JobSet& skipped) {
  return dependenciesFindings(p, skipped, jobNames(p));
}

Findings checkJobGraph(const model::Pipeline& p, const JobSet& skipped) {
  // The names a matrix creates are worked out once for all three.
  const jobNames names(p);
  Findings out = needsFindings(p, skipped, names);
  const Findings rulesNeeds = rulesNeedsFindings(p, skipped, names);
  out.insert(out.end(), rulesNeeds.begin(), rulesNeeds.end());
  const Findings dependencies = dependenciesFindings(p, skipped, names);
  out.insert(out.end(), dependencies.begin(), dependencies.end());
  return out;
}

}  // namespace linter

namespace linter {

Findings checkUnknownExtends(const model::Pipeline& p) {
  Findings out;
  for (const auto& [name, job] : p.Jobs) {
    // The names as the job itself writes them; what a base extends is the
    // base's own finding.
    const model::Value* extends = &job.Extends;
    int line = job.Line;
    if (auto raw = p.RawJobs.find(name); raw != p.RawJobs.end()) {
      extends = nullptr;
      for (const model::MapEntry& e : raw->second.Entries()) {
        if (e.Key != "extends") continue;
        extends = &e.Val;
        line = e.KeyLine;
      }
      if (extends == nullptr) continue;
    }
    std::span<const model::Value> bases = extends->Items();
    if (extends->IsString()) bases = {extends, 1};
    for (const model::Value& named : bases) {
      if (!named.IsString()) continue;
      const std::string& base = named.Text();
      if (p.Jobs.contains(base)) continue;
      Finding f = rules::UnknownExtends.AtJob(
          name, job, "extends " + util::Quote(base) + ", which no job of the pipeline or its includes defines");
      f.Line = line;
      out.push_back(std::move(f));
    }
  }
  return out;
}

}  // namespace linter
