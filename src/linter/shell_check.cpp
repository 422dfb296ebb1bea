#include "linter/shell_check.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "linter/rules.h"
#include "util/process.h"
#include "util/text.h"

namespace linter {

namespace {

using model::ScalarStyle;
using model::Value;

// ShellCheck cannot read a file a script sources from its standard input;
// saying so about every `source` line reports the tool, not the script.
const std::vector<std::string> kDefaultIgnored{"SC1090", "SC1091"};

// GitLab flattens nested lists in scripts; deeper nesting it refuses.
constexpr int kMaxNesting = 10;

void addLines(const Value& v, ShellScript& out, int depth) {
  if (v.IsSequence()) {
    if (depth >= kMaxNesting) return;
    for (const auto& item : v.Items()) addLines(item, out, depth + 1);
    return;
  }
  if (!v.IsString()) return;
  const std::string& text = v.Text();
  // A block's last line feed ends its last line; it starts no new one.
  std::string_view rest = text;
  if (rest.ends_with('\n')) rest.remove_suffix(1);
  const bool block = v.Style() == ScalarStyle::Literal;
  int k = 0;
  while (true) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    ScriptPlace place;
    if (block) {
      // A literal block's lines stand one below the other from the line
      // after its indicator, each at the block's indentation.
      place = {v.Line() + 1 + k, v.Column()};
    } else {
      // A flow text is one written line unless the YAML folds it; a line
      // the text holds beyond its first has no written place of its own.
      place = {v.Line(), k == 0 ? v.Column() : 0};
      if (v.Style() == ScalarStyle::Folded) place = {v.Line() + 1, 0};
    }
    if (!out.Text.empty() || !out.Places.empty()) out.Text += '\n';
    out.Text += line;
    out.Places.push_back(place);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
    ++k;
  }
}

bool inheritsDefault(const model::Job& job, std::string_view key) {
  if (!job.Inherit.IsMapping()) return true;
  const Value* def = job.Inherit.Find("default");
  if (def == nullptr) return true;
  if (def->IsBool()) return def->AsBool();
  if (def->IsSequence()) {
    for (const auto& item : def->Items()) {
      if (item.IsString() && item.Text() == key) return true;
    }
    return false;
  }
  return true;
}

// The job's value for a script key: its own (as merged through extends:),
// else the default's unless inherit: keeps it out.
const Value* scriptPart(const model::Pipeline& p, const model::Job& job, const Value& own, std::string_view key) {
  if (!own.IsNull()) return &own;
  if (!p.Default || !inheritsDefault(job, key)) return nullptr;
  const Value& def = key == "before_script" ? p.Default->BeforeScript : p.Default->AfterScript;
  return def.IsNull() ? nullptr : &def;
}

// The file a job's key was written in: the job's own when its mapping
// holds the key, else that of the nearest base that does (the last of the
// extends: list wins, as in the merge), else the pipeline's (default:).
std::string originFile(const model::Pipeline& p, const std::string& name, std::string_view key, int depth = 0) {
  auto job = p.Jobs.find(name);
  if (job == p.Jobs.end() || depth > kMaxNesting) return p.SourceFile;
  const std::string& file = job->second.File.empty() ? p.SourceFile : job->second.File;
  if (auto raw = p.RawJobs.find(name); raw != p.RawJobs.end() && raw->second.Has(key)) return file;
  std::vector<std::string> bases;
  const Value& ext = job->second.Extends;
  if (ext.IsString()) bases.push_back(ext.Text());
  for (const auto& item : ext.Items()) {
    if (item.IsString()) bases.push_back(item.Text());
  }
  for (auto it = bases.rbegin(); it != bases.rend(); ++it) {
    auto base = p.Jobs.find(*it);
    if (base == p.Jobs.end()) continue;
    const model::Job& b = base->second;
    const Value& v = key == "script" ? b.Script : key == "before_script" ? b.BeforeScript : b.AfterScript;
    if (!v.IsNull()) return originFile(p, *it, key, depth + 1);
  }
  return p.SourceFile;
}

bool suppressed(const model::Pipeline& p, const std::string& job) {
  auto it = p.Suppressions.find(job);
  if (it == p.Suppressions.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [](const std::string& code) { return code == "*" || code == rules::ShellCheck.Code(); });
}

bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool nameChar(char c) { return letter(c) || (c >= '0' && c <= '9'); }

bool shellName(std::string_view name) {
  return !name.empty() && letter(name[0]) && std::all_of(name.begin(), name.end(), nameChar);
}

// Whether text refers to $name or ${name...}.
bool refers(std::string_view text, const std::string& name) {
  for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    const size_t end = at + name.size();
    if (end < text.size() && nameChar(text[end])) continue;
    if (at >= 1 && text[at - 1] == '$') return true;
    if (at >= 2 && text[at - 1] == '{' && text[at - 2] == '$') return true;
  }
  return false;
}

// The line put before a script: GitLab's runner stops at the first failing
// command (bash also at a failing pipe), and the variables the pipeline or
// the run declares are set. ShellCheck only asks about names with a small
// letter (capitals it takes for the environment's), and only those the
// script uses go in, so jobs that share a script share one run.
std::string headerLine(const std::string& shell, const std::string& text, const std::set<std::string>& declared) {
  std::string line = shell == "sh" ? "set -e" : "set -eo pipefail";
  std::string names;
  for (const auto& name : declared) {
    if (!std::any_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; })) continue;
    if (!shellName(name) || !refers(text, name)) continue;
    names += ' ' + name;
  }
  if (!names.empty()) line += "; export" + names;
  return line;
}

std::string codeText(int code) { return "SC" + std::to_string(code); }

std::string normalCode(std::string code) {
  code = util::ToUpper(util::TrimSpace(code));
  if (!code.starts_with("SC")) code = "SC" + code;
  return code;
}

std::vector<std::string> shellcheckArgs(const std::string& shell, const ShellOptions& o) {
  std::vector<std::string> args{"--format=json1", "--shell=" + shell};
  std::vector<std::string> ignored = kDefaultIgnored;
  for (const auto& code : o.Ignore) ignored.push_back(normalCode(code));
  if (!o.Select.empty()) {
    std::vector<std::string> selected;
    for (const auto& code : o.Select) selected.push_back(normalCode(code));
    // A code chosen by name is wanted at any level.
    args.push_back("--severity=style");
    args.push_back("--include=" + util::Join(selected, ","));
    ignored.erase(std::remove_if(ignored.begin(), ignored.end(),
                                 [&](const std::string& c) {
                                   return std::find(selected.begin(), selected.end(), c) != selected.end();
                                 }),
                  ignored.end());
  } else {
    args.push_back("--severity=" + (o.Level.empty() ? std::string("info") : o.Level));
  }
  if (!ignored.empty()) args.push_back("--exclude=" + util::Join(ignored, ","));
  args.push_back("-");
  return args;
}

// One script to hand to ShellCheck, and the job scripts it stands for.
struct run {
  std::string shell;
  std::string text;  // header line included
  std::string output;
  std::string problem;
};

struct use {
  size_t run;
  std::string job;
  std::vector<ScriptPlace> places;
  // The first lines (before_script's) may come from another file than the
  // rest.
  size_t firstCount;
  std::string firstFile, restFile;
};

unsigned threadCount(unsigned wanted, size_t runs) {
  unsigned n = wanted != 0 ? wanted : std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min<size_t>(n, runs));
}

}  // namespace

ShellScript AssembleScript(const std::vector<const model::Value*>& parts) {
  ShellScript out;
  for (const Value* part : parts) {
    if (part != nullptr) addLines(*part, out, 0);
  }
  return out;
}

std::string ShellForImage(const model::Value& image) {
  const Value* name = image.IsMapping() ? image.Find("name") : &image;
  if (name == nullptr || !name->IsString()) return "bash";
  std::string ref = util::ToLower(name->Text());
  if (auto at = ref.find('@'); at != std::string::npos) ref.resize(at);
  std::string tag;
  const size_t slash = ref.rfind('/');
  if (auto colon = ref.rfind(':'); colon != std::string::npos && (slash == std::string::npos || colon > slash)) {
    tag = ref.substr(colon + 1);
    ref.resize(colon);
  }
  const std::string repo = slash == std::string::npos ? ref : ref.substr(slash + 1);
  for (const char* shOnly : {"alpine", "busybox"}) {
    if (repo == shOnly || tag.find(shOnly) != std::string::npos) return "sh";
  }
  return "bash";
}

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  for (const auto& dir : util::Split(path, ":")) {
    const std::string full = (dir.empty() ? std::string(".") : dir) + "/" + program;
    if (::access(full.c_str(), X_OK) == 0) return true;
  }
  return false;
}

util::Result<std::string> RunShellCheck(const std::vector<std::string>& args, const std::string& script) {
  auto r = util::RunFilter("shellcheck", args, script);
  if (!r) return util::FailWrap("shellcheck", r.error());
  // 0: nothing found, 1: findings; anything else is a failed run.
  if (r->Status != 0 && r->Status != 1) {
    return util::Fail("shellcheck: exit status " + std::to_string(r->Status));
  }
  return std::move(r->Output);
}

ShellReport CheckShell(const model::Pipeline& p, const ShellOptions& options) {
  ShellReport report;
  std::set<std::string> globalDeclared = options.DeclaredVariables;
  for (const auto& [name, value] : p.Variables) globalDeclared.insert(name);

  std::vector<run> runs;
  std::map<std::pair<std::string, std::string>, size_t> runIndex;
  std::vector<use> uses;
  for (const auto& [name, job] : p.Jobs) {
    if (name.starts_with('.') || !job.Trigger.IsNull() || suppressed(p, name)) continue;
    const std::string shell = !options.Shell.empty() ? options.Shell
                              : !job.Image.IsNull() ? ShellForImage(job.Image)
                              : p.Default && inheritsDefault(job, "image") ? ShellForImage(p.Default->Image)
                                                                            : "bash";
    std::set<std::string> declared = globalDeclared;
    for (const auto& [var, value] : job.Variables) declared.insert(var);
    struct piece {
      std::vector<const Value*> parts;
      std::string key;  // whose file the lines are reported in
    };
    const Value* before = scriptPart(p, job, job.BeforeScript, "before_script");
    const Value* main = job.Script.IsNull() ? nullptr : &job.Script;
    const Value* after = scriptPart(p, job, job.AfterScript, "after_script");
    for (const piece& pc : {piece{{before, main}, "script"}, piece{{after}, "after_script"}}) {
      ShellScript script = AssembleScript(pc.parts);
      if (script.Places.empty()) continue;
      std::string text = headerLine(shell, script.Text, declared) + '\n' + script.Text + '\n';
      auto [it, added] = runIndex.try_emplace({shell, text}, runs.size());
      if (added) runs.push_back(run{shell, std::move(text), "", ""});
      const size_t firstCount = pc.key == "script" ? AssembleScript({before}).Places.size() : 0;
      const std::string restFile = originFile(p, name, pc.key);
      const std::string firstFile =
          firstCount == 0 ? restFile
          : job.BeforeScript.IsNull() ? (p.SourceFile.empty() ? restFile : p.SourceFile)
                                      : originFile(p, name, "before_script");
      uses.push_back(use{it->second, name, std::move(script.Places), firstCount, firstFile, restFile});
    }
  }
  report.Runs = runs.size();
  if (runs.empty()) return report;

  const ShellRunner runner = options.Run ? options.Run : ShellRunner(RunShellCheck);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < runs.size(); i = next++) {
      auto out = runner(shellcheckArgs(runs[i].shell, options), runs[i].text);
      if (out) {
        runs[i].output = std::move(*out);
      } else {
        runs[i].problem = out.error().Message;
      }
    }
  };
  const unsigned threads = threadCount(options.Threads, runs.size());
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();

  struct comment {
    int line, column, code;
    std::string message;
  };
  std::vector<std::vector<comment>> parsed(runs.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    if (!runs[i].problem.empty()) {
      report.Problems.push_back(runs[i].problem);
      continue;
    }
    auto doc = nlohmann::json::parse(runs[i].output, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("comments") || !doc["comments"].is_array()) {
      report.Problems.push_back("shellcheck: unreadable output");
      continue;
    }
    for (const auto& c : doc["comments"]) {
      if (!c.is_object()) continue;
      comment out{c.value("line", 0), c.value("column", 0), c.value("code", 0), c.value("message", std::string())};
      parsed[i].push_back(std::move(out));
    }
  }

  std::set<std::tuple<std::string, int, int, std::string>> seen;
  for (const use& u : uses) {
    for (const comment& c : parsed[u.run]) {
      // Line 1 is the header; the script's own lines follow.
      const int index = c.line - 2;
      if (index < 0 || static_cast<size_t>(index) >= u.places.size()) continue;
      const ScriptPlace& place = u.places[static_cast<size_t>(index)];
      const std::string code = codeText(c.code);
      Severity severity = rules::ShellCheck.DefaultSeverity();
      if (auto s = options.Severity.find(code); s != options.Severity.end()) severity = s->second;
      Finding f = rules::ShellCheck.WithSeverity(severity).ForJob(u.job, code + ": " + c.message);
      f.File = static_cast<size_t>(index) < u.firstCount ? u.firstFile : u.restFile;
      f.Line = place.Line;
      f.Column = place.Column > 0 && c.column > 0 ? place.Column + c.column - 1 : 0;
      if (!seen.emplace(f.File, f.Line, f.Column, f.Message).second) continue;
      report.Findings.push_back(std::move(f));
    }
  }
  SortFindings(report.Findings);
  return report;
}

}  // namespace linter
