#include "model/pipeline.h"

namespace model {

const Value& RareValue::unset() {
  static const Value null;
  return null;
}

void Pipeline::SetJobOrigin(const std::string& path) {
  for (auto& [name, job] : Jobs) {
    if (job.File.empty()) job.File = path;
  }
}

}  // namespace model
