#include "model/yaml.h"

namespace model {

// Not written yet.
util::Result<Value> ParseYAML(std::string_view, ParseOptions) { return util::Fail("not implemented"); }
std::string EncodeYAML(const Value&) { return ""; }

}  // namespace model
