#include "model/pipeline.h"

namespace model {

void Pipeline::SetJobOrigin(const std::string& path) {
  for (auto& [name, job] : Jobs) {
    if (job.File.empty()) job.File = path;
  }
}

}  // namespace model
