#include "graph/stages.h"

#include <algorithm>
#include <set>

namespace graph {

std::vector<std::string> VisibleJobs(const model::Pipeline& p) {
  std::vector<std::string> names;
  // std::map keeps its keys in byte order already.
  for (const auto& [name, job] : p.Jobs) {
    if (!name.starts_with('.')) names.push_back(name);
  }
  return names;
}

std::string JobStage(const model::Job& job) { return job.Stage.empty() ? "test" : job.Stage; }

StageGroups GroupStages(const model::Pipeline& p) {
  StageGroups g;
  std::vector<std::string> firstUse;
  for (const auto& name : VisibleJobs(p)) {
    std::string stage = JobStage(p.Jobs.at(name));
    auto [at, added] = g.Jobs.try_emplace(stage);
    if (added) firstUse.push_back(stage);
    at->second.push_back(name);
  }
  std::set<std::string> taken;
  for (const auto& s : p.Stages) {
    if (g.Jobs.count(s) != 0 && taken.insert(s).second) g.Order.push_back(s);
  }
  for (const auto& s : firstUse) {
    if (taken.insert(s).second) g.Order.push_back(s);
  }
  return g;
}

std::string needsJobName(const model::Value& entry) {
  if (entry.IsString()) return entry.Text();
  // needs:pipeline and needs:project name a job of another pipeline, which
  // may share its name with one of ours.
  if (!entry.IsMapping() || entry.Has("pipeline") || entry.Has("project")) return "";
  const model::Value* job = entry.Find("job");
  return job != nullptr && job->IsString() ? job->Text() : "";
}

std::string_view jobClass(const model::Job& job) {
  if (!job.Trigger->IsNull()) return "trigger";
  if (job.When == "manual") return "manual";
  if (job.When == "delayed") return "delayed";
  if (job.When == "on_failure") return "on_failure";
  return "regular";
}

}  // namespace graph
