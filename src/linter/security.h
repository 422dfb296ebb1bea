#pragma once
// The security rules (GL054 to GL062): script injection through variables
// whoever opens a merge request or pushes a commit controls, sources that are
// not pinned, secrets in the file or in artifacts, and risky commands. Also
// the named rule groups that --select, --ignore and .quarn.yml accept, and
// the scores code-scanning tools rank these rules by.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "linter/finding.h"
#include "model/pipeline.h"

namespace linter {

// The predefined variables whose values a contributor chooses (a branch
// name, a merge request title, a commit message), sorted.
const std::vector<std::string_view>& AttackerControlledVariables();

// Every security finding of the pipeline. requireDigest turns on GL057.
std::vector<Finding> checkSecurity(const model::Pipeline& p, bool requireDigest);

// The codes a group name stands for ("security"), in any letter case;
// nullopt for a name that is no group.
std::optional<std::vector<std::string>> GroupCodes(std::string_view name);

// The group names, sorted.
std::vector<std::string> GroupNames();

// The codes a --select/--ignore item means: a group's codes, else the item
// itself in capitals.
std::vector<std::string> ExpandCodes(std::string_view item);

// The score code-scanning tools rank a rule by, "0.1" to "10.0" (SARIF
// properties.security-severity); empty for rules that are not about
// security.
std::string_view SecuritySeverity(std::string_view code);

}  // namespace linter
