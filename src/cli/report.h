#pragma once
// The reports of a check run: the text form of each finding (plain, or
// coloured for a terminal), the program's own JSON, a SARIF 2.1.0 log, a
// JUnit XML report, GitHub Actions workflow commands and a GitLab Code
// Quality report. Each takes the findings already filtered and sorted; output
// errors are not reported.
//
// Every field that comes from a pipeline (paths, job names, messages) is
// escaped by the rules of the format it goes into, so a hostile name can
// neither break the document nor forge a line, an annotation or a terminal
// escape.

#include <optional>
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

// The findings' text form, one per line; a file name that holds a character
// that is not printable is shown quoted, with escapes.
void writeText(std::ostream& out, const std::vector<linter::Finding>& findings, const std::string& pipeline);
void writeJSON(std::ostream& out, const std::vector<linter::Finding>& findings, const std::string& pipeline);
void writeSARIF(std::ostream& out, const std::vector<linter::Finding>& findings, const std::string& pipeline);
void writeJUnit(std::ostream& out, const std::vector<linter::Finding>& findings, const std::string& pipeline);
void writeGitHub(std::ostream& out, const std::vector<linter::Finding>& findings);

// The text form with ANSI colours: the location bold, the rule code cyan, the
// severity red (error) or yellow (warning). Without the escapes it is
// writeText's output byte for byte.
void writeColouredText(std::ostream& out, const std::vector<linter::Finding>& findings, const std::string& pipeline);

// GitLab's Code Quality report: a JSON array with one issue per finding
// (description, check_name, fingerprint, severity, location.path,
// location.lines.begin). Errors are "major" and warnings "minor"; a finding
// without a file is placed in the pipeline file, one without a line at line
// 1. The fingerprint is the SHA-256 of rule, job, path and message (and the
// finding's place among identical ones), so it survives lines moving.
void writeCodeQuality(std::ostream& out, const std::vector<linter::Finding>& findings, const std::string& pipeline);

// The Code Quality severity of a finding's severity.
std::string_view codeQualitySeverity(linter::Severity s);

// A finding's file as Code Quality wants it: relative to the project (an
// absolute path inside the current directory is made relative), cleaned, and
// without a leading "./". A remote include's URL is kept as it is.
std::string codeQualityPath(const std::string& file);

// When --color asks for colour: "always" and "never" decide alone; "auto"
// (or empty) colours only a terminal, and never when NO_COLOR is set to a
// non-empty value or TERM is "dumb". An explicit choice on the command line
// wins over NO_COLOR. nullopt for any other word.
std::optional<bool> chooseColour(std::string_view when, bool terminal, const char* noColor, const char* term);

// A value for --format: its name and its writer. Help texts, the --format
// check and the report stage all read ReportFormats(), text first.
struct ReportFormat {
  std::string_view Name;
  void (*Write)(std::ostream& out, const std::vector<linter::Finding>& findings, const std::string& pipeline);
  // A report for people: the summary line and the simulation summaries go
  // to standard output with it; machine reports keep standard output to
  // themselves.
  bool ForPeople = false;
  // The writer for a terminal that takes colour; null when the format has
  // no coloured form.
  void (*WriteColoured)(std::ostream& out, const std::vector<linter::Finding>& findings,
                        const std::string& pipeline) = nullptr;
};

const std::vector<ReportFormat>& ReportFormats();

// The format of that exact (case-sensitive) name, or null.
const ReportFormat* FindReportFormat(std::string_view name);

// The names joined with ", ", as help and error messages list them.
std::string ReportFormatNames();

// The escapes of the formats, for tests and other writers.
// GitHub workflow command data: %, CR and LF as %25, %0D, %0A.
std::string githubData(std::string_view s);
// GitHub workflow command property value: the data escapes plus : and , as
// %3A and %2C.
std::string githubProperty(std::string_view s);
// A file path as a URI reference: every byte that may not stand in a URI
// path as it is (space, "%", "#", "?", ":", control characters, non-ASCII)
// percent-encoded.
std::string uriPath(std::string_view path);

}  // namespace cli
