#pragma once
// Reads pipeline files into Pipeline records.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/pipeline.h"
#include "util/error.h"

namespace model {

// Reads the file, parses it, sets SourceFile and every job's File.
util::Result<Pipeline> Parse(const std::string& path);

// Changes a document's values after they are read and before they are
// decoded, keys included (CI/CD inputs are replaced so).
using ValueRewrite = std::function<Value(const Value&)>;

// Parses one document's text; SourceFile and the jobs' File stay empty.
// memo: what parsing the text's previous version left (see ReadMemo).
util::Result<Pipeline> ParseBytes(std::string_view text, const ValueRewrite& rewrite = {}, ReadMemo* memo = nullptr);

// Decodes one job body (a mapping, or null for an empty job) the way the
// parser does; Name, File and Line are left for the caller.
util::Result<Job> DecodeJob(const Value& body);

// Decodes the pipeline-level keys of root (stages, variables, default,
// include, workflow) into p, as the parser does; other keys are ignored.
util::Status DecodePipelineKeys(const Value& root, Pipeline* p);

// Whether DecodeJob reads key into a Job field; other keys of a job body
// never change its record.
bool IsJobKey(std::string_view key);

// Decodes a rules: list (workflow or job). Aliased lists used as items are
// flattened; a !reference (an item or the whole list) becomes a rule without
// conditions, standing for the rule it names until references are resolved.
util::Result<std::vector<Rule>> DecodeRules(const Value& rules);

// Backslash-slash inside a double-quoted scalar becomes
// backslash-backslash-slash, so an escaped slash in a quoted regular
// expression survives the YAML reader. Comments, block, plain and
// single-quoted scalars are left as written, whatever quotes they hold.
std::string sanitizeYAMLEscapes(std::string_view text);

// The suppression directive ("quarn: ignore GL001, GL002") in a key's head
// comment and line comment: the codes in capitals, {"*"} for all rules, or
// nothing.
std::vector<std::string> parseSuppressComment(std::string_view head, std::string_view line);

}  // namespace model
