#pragma once
// The machine-readable reports of a check run: the program's own JSON, a
// SARIF 2.1.0 log, a JUnit XML report and GitHub Actions workflow commands.
// Each takes the findings already filtered and sorted; output errors are not
// reported.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "linter/finding.h"

namespace cli {

// Where the SARIF log says its schema lives and the project's home page;
// both are set by the build.
extern const std::string_view kSarifSchema;
extern const std::string_view kHomePage;

struct SeverityCounts {
  int Errors = 0;  // severity ERROR
  int Others = 0;  // everything else
};
SeverityCounts countSeverities(const std::vector<linter::Finding>& findings);

// The message as reports show it: `job "x": message` for a job's finding.
std::string shownMessage(const linter::Finding& f);

void writeJSON(std::ostream& out, const std::vector<linter::Finding>& findings, const std::string& pipeline);
void writeSARIF(std::ostream& out, const std::vector<linter::Finding>& findings, const std::string& pipeline);
void writeJUnit(std::ostream& out, const std::vector<linter::Finding>& findings, const std::string& pipeline);
void writeGitHub(std::ostream& out, const std::vector<linter::Finding>& findings);

}  // namespace cli
