#pragma once
// The rule catalogue: `quarn explain` lists every rule, `quarn explain CODE`
// prints one rule's description, example and fix.

#include <ostream>
#include <string>
#include <vector>

#include "linter/finding.h"

namespace cli {

// Runs the command with the arguments after "explain"; returns the exit
// status, 2 for an unknown rule.
int cmdExplain(const std::vector<std::string>& args);

void printRuleList(std::ostream& out);
void printRuleEntry(std::ostream& out, const std::string& code, const linter::RuleEntry& entry);

}  // namespace cli
