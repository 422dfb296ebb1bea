#pragma once

#include <string>

#include "model/yaml.h"

namespace testsupport {

// Writes the value as block YAML that model::ParseYAML reads back to an equal
// value.
std::string EncodeYAML(const model::Value& v);

}  // namespace testsupport
