#include "model/parser.h"

namespace model {

// Not written yet.
util::Result<Pipeline> Parse(const std::string&) { return util::Fail("not implemented"); }
util::Result<Pipeline> ParseBytes(std::string_view) { return util::Fail("not implemented"); }
util::Result<Job> DecodeJob(const Value&) { return util::Fail("not implemented"); }
util::Result<std::vector<Rule>> DecodeRules(const Value&) { return util::Fail("not implemented"); }
std::string sanitizeYAMLEscapes(std::string_view text) { return std::string(text); }
std::vector<std::string> parseSuppressComment(std::string_view, std::string_view) { return {}; }

}  // namespace model
