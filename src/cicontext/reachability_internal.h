#pragma once
// The building blocks of reachability.cpp, exposed only to it and to its
// tests; other modules use reachability.h.

#include <optional>
#include <string>
#include <vector>

#include "cicontext/context.h"
#include "cicontext/eval.h"
#include "cicontext/reachability.h"
#include "model/pipeline.h"
#include "model/yaml.h"

namespace cicontext {

// A rule without if always matches; otherwise EvalIf / EvalIfStrict.
bool ruleIfMatches(const model::Rule& r, const Lookup& lookup);
bool ruleIfMatchesStrict(const model::Rule& r, const Lookup& lookup);

// "never" → StateSkipped, "manual" → StateManual, anything else → StateActive.
JobState whenToState(const std::string& when);

bool onlyMatches(const model::Value& only, const Context& ctx);
bool exceptMatches(const model::Value& except, const Context& ctx);
// The refs of an only/except value (a text, a list, or a mapping's refs);
// nullopt when it names none.
std::optional<std::vector<std::string>> extractRefList(const model::Value& v);
bool refListMatches(const std::vector<std::string>& refs, const Context& ctx);
// /regex/ (no flags) or a glob against one ref name; an empty value never
// matches.
bool refPatternMatches(const std::string& pattern, const std::string& value);
// Exact comparison without "*", else matchGlob.
bool globMatches(const std::string& pattern, const std::string& text);
// "*" matches any run of characters, "/" included; nothing else is special.
bool matchGlob(const std::string& pattern, const std::string& text);

// True when the rule has no changes patterns, the changed files are unknown,
// or a changed file matches a pattern.
bool changesMatch(const model::Value& changes, const Context& ctx);
// The patterns of a changes value (a text, a list, or a mapping's paths);
// nullopt when it names none.
std::optional<std::vector<std::string>> extractChangesPaths(const model::Value& v);
// Path glob with "**" segments for any number of directories and shell
// patterns within a segment.
bool doublestarMatch(const std::string& pattern, const std::string& path);
bool matchParts(const std::vector<std::string>& pattern, const std::vector<std::string>& path);

}  // namespace cicontext
