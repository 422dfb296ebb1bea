#include "linter/shell_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>
#include <tuple>

#include "linter/rules.h"
#include "util/process.h"
#include "util/text.h"
#include "util/threads.h"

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
  if (!job.Inherit->IsMapping()) return true;
  const Value* def = job.Inherit->Find("default");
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

// Windows runners run PowerShell (or cmd), whose scripts ShellCheck would
// misread: a job whose tags name Windows is left out. A tag names it when
// one of its words starts with "win" or is powershell or pwsh
// ("windows-x86_64", "win32-ps", "saas-windows-medium-amd64").
bool windowsTag(const std::string& tag) {
  std::string word;
  for (char c : util::ToLower(tag) + ' ') {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      word += c;
      continue;
    }
    if (word.starts_with("win") || word == "powershell" || word == "pwsh") return true;
    word.clear();
  }
  return false;
}

bool anyWindowsTag(const Value& v, int depth = 0) {
  if (v.IsString()) return windowsTag(v.Text());
  if (depth >= kMaxNesting) return false;
  return std::any_of(v.Items().begin(), v.Items().end(),
                     [depth](const Value& item) { return anyWindowsTag(item, depth + 1); });
}

// The job's tags: the decoded list, or as written by the job or the base
// it inherits them from, where a !reference leaves a list inside the list
// that the decoded record does not keep.
bool windowsJob(const model::Pipeline& p, const std::string& name, int depth = 0) {
  auto job = p.Jobs.find(name);
  if (job == p.Jobs.end() || depth > kMaxNesting) return false;
  if (std::any_of(job->second.Tags.begin(), job->second.Tags.end(), windowsTag)) return true;
  if (auto raw = p.RawJobs.find(name); raw != p.RawJobs.end()) {
    if (const Value* tags = raw->second.Find("tags")) return anyWindowsTag(*tags);
  }
  const Value& ext = job->second.Extends;
  std::vector<std::string> bases;
  if (ext.IsString()) bases.push_back(ext.Text());
  for (const auto& item : ext.Items()) {
    if (item.IsString()) bases.push_back(item.Text());
  }
  for (auto it = bases.rbegin(); it != bases.rend(); ++it) {
    auto base = p.RawJobs.find(*it);
    if (base == p.RawJobs.end()) continue;
    if (base->second.Has("tags")) return windowsJob(p, *it, depth + 1);
    if (windowsJob(p, *it, depth + 1)) return true;
  }
  return false;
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
  // A .shellcheckrc is looked for beside the scripts, in a temporary
  // directory any user may have planted one above: none is read.
  std::vector<std::string> args{"--norc", "--format=json1", "--shell=" + shell};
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
  args.push_back("--");
  return args;
}

// One script to hand to ShellCheck, and the job scripts it stands for.
struct run {
  std::string shell;
  std::string text;  // header line included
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

// Scripts handed to one shellcheck process at most.
constexpr size_t kMaxBatch = 64;

int intField(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_number_integer() ? it->get<int>() : 0;
}

std::string textField(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A directory only this process can read or write, removed with the scripts
// written into it.
class scriptDir {
 public:
  scriptDir() = default;
  scriptDir(const scriptDir&) = delete;
  scriptDir& operator=(const scriptDir&) = delete;
  ~scriptDir() {
    for (const auto& f : files_) ::unlink(f.c_str());
    if (!path_.empty()) ::rmdir(path_.c_str());
  }

  util::Status Create() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quarn-shell-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      return util::Fail("creating a directory for the scripts: " + std::string(std::strerror(errno)));
    }
    path_ = pattern;
    return {};
  }

  util::Status Write(const std::string& file, const std::string& text) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return util::Fail("writing " + file + ": " + std::strerror(errno));
    files_.push_back(file);
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int err = errno;
        ::close(fd);
        return util::Fail("writing " + file + ": " + std::strerror(err));
      }
      done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) return util::Fail("writing " + file + ": " + std::strerror(errno));
    return {};
  }

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

unsigned threadCount(unsigned wanted, size_t runs) {
  unsigned n = wanted != 0 ? wanted : util::WorkerThreads();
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

util::Result<std::string> RunShellCheck(const std::vector<std::string>& args) {
  auto r = util::RunFilter("shellcheck", args, "");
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
    if (name.starts_with('.') || !job.Trigger->IsNull() || windowsJob(p, name) || suppressed(p, name)) continue;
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
      if (added) runs.push_back(run{shell, std::move(text)});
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

  // Starting shellcheck costs far more than checking a job's script, so
  // each process is given a batch of scripts, as files of a private
  // directory; batches are as many as the threads that run them, and small
  // enough to keep the threads busy to the end.
  scriptDir dir;
  if (auto st = dir.Create(); !st) {
    report.Problems.push_back("shell checks: " + st.error().Message);
    return report;
  }
  const unsigned threads = threadCount(options.Threads, runs.size());
  const size_t batchSize = std::clamp<size_t>((runs.size() + threads - 1) / threads, 1, kMaxBatch);
  std::vector<std::vector<size_t>> batches;
  std::map<std::string, size_t> open;  // shell → its batch being filled
  std::map<std::string, size_t> fileRun;
  for (size_t i = 0; i < runs.size(); ++i) {
    const std::string file = dir.Path() + "/" + std::to_string(i) + ".sh";
    if (auto st = dir.Write(file, runs[i].text); !st) {
      report.Problems.push_back("shell checks: " + st.error().Message);
      return report;
    }
    fileRun[file] = i;
    auto it = open.find(runs[i].shell);
    if (it == open.end() || batches[it->second].size() >= batchSize) {
      open[runs[i].shell] = batches.size();
      batches.emplace_back();
      it = open.find(runs[i].shell);
    }
    batches[it->second].push_back(i);
  }

  const ShellRunner runner = options.Run ? options.Run : ShellRunner(RunShellCheck);
  std::vector<std::string> outputs(batches.size());
  std::vector<std::string> problems(batches.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t b = next++; b < batches.size(); b = next++) {
      std::vector<std::string> args = shellcheckArgs(runs[batches[b].front()].shell, options);
      for (size_t i : batches[b]) args.push_back(dir.Path() + "/" + std::to_string(i) + ".sh");
      auto out = runner(args);
      if (out) {
        outputs[b] = std::move(*out);
      } else {
        problems[b] = out.error().Message;
      }
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < std::min<size_t>(threads, batches.size()); ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();

  struct comment {
    int line, column, code;
    std::string message;
  };
  std::vector<std::vector<comment>> parsed(runs.size());
  for (size_t b = 0; b < batches.size(); ++b) {
    if (!problems[b].empty()) {
      report.Problems.push_back(problems[b]);
      continue;
    }
    auto doc = nlohmann::json::parse(outputs[b], nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("comments") || !doc["comments"].is_array()) {
      report.Problems.push_back("shellcheck: unreadable output");
      continue;
    }
    for (const auto& c : doc["comments"]) {
      if (!c.is_object()) continue;
      auto it = fileRun.find(textField(c, "file"));
      if (it == fileRun.end()) continue;
      parsed[it->second].push_back({intField(c, "line"), intField(c, "column"), intField(c, "code"),
                                    textField(c, "message")});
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
