#pragma once
// Value sets and patterns the checks share; built once, read-only.

#include <re2/re2.h>

#include <set>
#include <string>

namespace linter {

const std::set<std::string>& validJobWhen();
const std::set<std::string>& validRulesWhen();
const std::set<std::string>& validWorkflowWhen();
const std::set<std::string>& validArtifactsWhen();
const std::set<std::string>& validCacheWhen();
const std::set<std::string>& validCachePolicy();
const std::set<std::string>& validRetryWhen();
const std::set<std::string>& validEnvironmentAction();

const RE2& dnsLabelPattern();
const RE2& durationPattern();
const RE2& coveragePattern();

}  // namespace linter
