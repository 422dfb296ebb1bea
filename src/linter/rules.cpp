#include "linter/rules.h"

#include <utility>

namespace linter {

Finding GradedRule::InPipeline(const std::string& file, std::string message) const {
  return Finding{severity_, std::string(code_), "", file, 0, std::move(message)};
}

Finding GradedRule::AtJob(const std::string& name, const model::Job& job, std::string message) const {
  return Finding{severity_, std::string(code_), name, job.File, job.Line, std::move(message)};
}

Finding GradedRule::ForJob(const std::string& name, std::string message) const {
  return Finding{severity_, std::string(code_), name, "", 0, std::move(message)};
}

}  // namespace linter
