#pragma once
// ShellCheck over the scripts GitLab would run: each job's before_script and
// script as one shell script, its after_script as another, each line tied to
// the place in the YAML it was written. Not a pure rule: it runs an external
// program, so the check command calls it beside the lint driver, and the
// language server leaves it out (a process per script on every keystroke).

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "linter/finding.h"
#include "model/pipeline.h"
#include "model/yaml.h"
#include "util/error.h"

namespace linter {

// Where one line of an assembled script was written: its YAML line, and the
// column of the line's first character (0 when the YAML text does not show
// the script text character for character, as in a quoted or folded one).
struct ScriptPlace {
  int Line = 0;
  int Column = 0;

  bool operator==(const ScriptPlace&) const = default;
};

// Script text (lines joined by line feeds, no final one) and the place of
// each of its lines.
struct ShellScript {
  std::string Text;
  std::vector<ScriptPlace> Places;
};

// The lines a run of script values holds in the order GitLab runs them: a
// text, or a list of texts and lists (GitLab flattens nested lists, as
// !reference leaves them). Values of other kinds run nothing.
ShellScript AssembleScript(const std::vector<const model::Value*>& parts);

// "sh" for images that plainly carry no bash (alpine and busybox, by name or
// tag), "bash" for any other image and for none.
std::string ShellForImage(const model::Value& image);

// Runs shellcheck with args (options, then the script files) and returns its
// standard output. A finding is not a failure.
using ShellRunner = std::function<util::Result<std::string>(const std::vector<std::string>& args)>;

// The real runner: the shellcheck on PATH, never through a shell.
util::Result<std::string> RunShellCheck(const std::vector<std::string>& args);

// Whether an executable program of that name is on PATH.
bool OnPath(const std::string& program);

struct ShellOptions {
  // "sh" or "bash" for every job; empty: chosen from each job's image.
  std::string Shell;
  // The lowest ShellCheck level reported: error, warning, info or style.
  std::string Level = "info";
  // ShellCheck codes ("SC2086"): when not empty, only these are reported,
  // whatever their level.
  std::vector<std::string> Select;
  // ShellCheck codes never reported, beside the defaults (SC1090, SC1091:
  // ShellCheck cannot follow a sourced file from a script on its input).
  std::vector<std::string> Ignore;
  // ShellCheck code → the severity of its findings (default: warning).
  std::map<std::string, linter::Severity> Severity;
  // Variables set outside the file (--var, the project's CI/CD settings).
  std::set<std::string> DeclaredVariables;
  // Null: RunShellCheck.
  ShellRunner Run;
  // shellcheck processes at once; 0: util::WorkerThreads().
  unsigned Threads = 0;
};

struct ShellReport {
  std::vector<Finding> Findings;
  // Runs that failed or printed what could not be read, one line each.
  std::vector<std::string> Problems;
  // Distinct scripts handed to ShellCheck.
  size_t Runs = 0;
};

// Checks every visible job's scripts, each distinct script once, in batches
// across the cores (as files of a private temporary directory). A finding a script shared by many jobs gives is reported once,
// for the first of them by name. Hidden and trigger jobs, jobs whose tags
// name Windows (their runners run PowerShell) and jobs whose suppression
// comments cover the rule are left out.
ShellReport CheckShell(const model::Pipeline& p, const ShellOptions& options);

}  // namespace linter
