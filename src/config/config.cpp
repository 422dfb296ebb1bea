#include "config/config.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>

#include "linter/security.h"
#include "model/yaml.h"
#include "util/file.h"
#include "util/path.h"
#include "util/process.h"
#include "util/text.h"

namespace config {

namespace {

// Only a file that is not there moves the search upward; any other failure
// to read it is reported.
bool missing(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// YAML's short tag of a node, as decoding errors name what they found.
std::string shortTag(const model::Value& v) {
  switch (v.kind()) {
    case model::Kind::Null: return "!!null";
    case model::Kind::Bool: return "!!bool";
    case model::Kind::Int: return "!!int";
    case model::Kind::Float: return "!!float";
    case model::Kind::String: return "!!str";
    case model::Kind::Sequence: return "!!seq";
    case model::Kind::Mapping: return "!!map";
  }
  return "!!str";
}

// Decodes by shape the way a typed YAML decoder does: any scalar fits a text
// field as written, null leaves a field empty, and a collection where a
// scalar belongs (or the reverse) is reported with its line.
class decoder {
 public:
  void text(const model::Value& v, std::string* out) {
    if (v.IsNull()) return;
    if (!v.IsScalar()) return mismatch(v, "string");
    *out = v.Text();
  }

  void list(const model::Value& v, std::vector<std::string>* out) {
    if (v.IsNull()) return;
    if (!v.IsSequence()) return mismatch(v, "[]string");
    for (const auto& item : v.Items()) {
      std::string s;
      text(item, &s);
      out->push_back(std::move(s));
    }
  }

  void map(const model::Value& v, std::map<std::string, std::string>* out) {
    if (v.IsNull()) return;
    if (!v.IsAnyMapping()) return mismatch(v, "map[string]string");
    for (const auto& e : v.Entries()) {
      std::string s;
      text(e.Val, &s);
      (*out)[e.Key] = std::move(s);
    }
  }

  void flag(const model::Value& v, bool* out) {
    if (v.IsNull()) return;
    if (!v.IsBool()) return mismatch(v, "bool");
    *out = v.AsBool();
  }

  void problem(std::string text) { problems_.push_back(std::move(text)); }

  void mismatch(const model::Value& v, const std::string& target) {
    problems_.push_back("line " + std::to_string(v.Line()) + ": cannot unmarshal " + shortTag(v) + " into " +
                        target);
  }

  void problem(const model::Value& v, const std::string& text) {
    problems_.push_back("line " + std::to_string(v.Line()) + ": " + text);
  }

  bool ok() const { return problems_.empty(); }
  std::string message() const { return util::Join(problems_, "; "); }

 private:
  std::vector<std::string> problems_;
};

bool shellCode(const std::string& code) {
  std::string_view digits = code;
  if (digits.size() > 2 && (digits.starts_with("SC") || digits.starts_with("sc"))) digits.remove_prefix(2);
  return !digits.empty() && digits.size() <= 5 &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The shell: mapping: every value is checked here, so a typo stops the run
// instead of silently checking something else.
void decodeShell(decoder& d, const model::Value& v, ShellConfig& out) {
  if (v.IsNull()) return;
  if (!v.IsAnyMapping()) return d.mismatch(v, "config.ShellConfig");
  auto oneOf = [&d](const model::Value& at, const std::string& key, const std::string& value,
                    std::initializer_list<const char*> allowed) {
    if (value.empty()) return;
    for (const char* a : allowed) {
      if (value == a) return;
    }
    std::vector<std::string> names(allowed.begin(), allowed.end());
    d.problem(at, "shell: " + key + ": " + util::Quote(value) + " is not one of " + util::Join(names, ", "));
  };
  auto codes = [&d](const model::Value& at, const std::string& key, const std::vector<std::string>& list) {
    for (const auto& code : list) {
      if (!shellCode(code)) d.problem(at, "shell: " + key + ": " + util::Quote(code) + " is not a ShellCheck code");
    }
  };
  for (const auto& e : v.Entries()) {
    if (e.Key == "shell") {
      d.text(e.Val, &out.Shell);
      oneOf(e.Val, "shell", out.Shell, {"sh", "bash"});
    } else if (e.Key == "level") {
      d.text(e.Val, &out.Level);
      oneOf(e.Val, "level", out.Level, {"error", "warning", "info", "style"});
    } else if (e.Key == "select") {
      d.list(e.Val, &out.Select);
      codes(e.Val, "select", out.Select);
    } else if (e.Key == "ignore") {
      d.list(e.Val, &out.Ignore);
      codes(e.Val, "ignore", out.Ignore);
    } else if (e.Key == "severity") {
      d.map(e.Val, &out.Severity);
      for (const auto& [code, level] : out.Severity) {
        codes(e.Val, "severity", {code});
        oneOf(e.Val, "severity: " + code, util::ToLower(level), {"error", "warning", "ignore"});
      }
    }
  }
}

}  // namespace

util::Result<Config> Decode(std::string_view text) {
  auto doc = model::ParseYAML(text);
  if (!doc) return std::unexpected(doc.error());
  Config cfg;
  if (doc->IsNull()) return cfg;
  decoder d;
  if (!doc->IsAnyMapping()) {
    d.mismatch(*doc, "config.Config");
    return util::Fail(d.message());
  }
  for (const auto& e : doc->Entries()) {
    if (e.Key == "ignore") {
      d.list(e.Val, &cfg.Ignore);
    } else if (e.Key == "select") {
      d.list(e.Val, &cfg.Select);
      for (const auto& item : cfg.Select) {
        if (!KnownRuleOrGroup(item)) d.problem("select: unknown rule or group " + util::Quote(item));
      }
    } else if (e.Key == "require_image_digest") {
      d.flag(e.Val, &cfg.RequireImageDigest);
    } else if (e.Key == "severity") {
      d.map(e.Val, &cfg.Severity);
    } else if (e.Key == "stages") {
      d.list(e.Val, &cfg.Stages);
    } else if (e.Key == "token") {
      d.text(e.Val, &cfg.Token);
    } else if (e.Key == "url") {
      d.text(e.Val, &cfg.URL);
    } else if (e.Key == "cache_dir") {
      d.text(e.Val, &cfg.CacheDir);
    } else if (e.Key == "proxy") {
      d.text(e.Val, &cfg.Proxy);
    } else if (e.Key == "connect_timeout") {
      d.text(e.Val, &cfg.ConnectTimeout);
    } else if (e.Key == "timeout") {
      d.text(e.Val, &cfg.Timeout);
    } else if (e.Key == "low_speed_limit") {
      d.text(e.Val, &cfg.LowSpeedLimit);
    } else if (e.Key == "low_speed_time") {
      d.text(e.Val, &cfg.LowSpeedTime);
    } else if (e.Key == "max_file_size") {
      d.text(e.Val, &cfg.MaxFileSize);
    } else if (e.Key == "project") {
      d.text(e.Val, &cfg.Project);
    } else if (e.Key == "protected_refs") {
      if (!e.Val.IsNull()) {
        cfg.ProtectedRefs.emplace();
        d.list(e.Val, &*cfg.ProtectedRefs);
      }
    } else if (e.Key == "variables") {
      d.list(e.Val, &cfg.Variables);
    } else if (e.Key == "shell") {
      decodeShell(d, e.Val, cfg.Shell);
    } else if (e.Key == "templates") {
      std::map<std::string, std::string> t;
      d.map(e.Val, &t);
      cfg.TemplatesURL = t["url"];
      cfg.TemplatesProject = t["project"];
      cfg.TemplatesRef = t["ref"];
      cfg.TemplatesDir = t["dir"];
    }
  }
  // A file with one bad key is not trusted for any of its settings.
  if (!d.ok()) return util::Fail(d.message());
  return cfg;
}

util::Result<Config> Load(const std::string& start) {
  std::string dir = util::CleanPath(start);
  std::string home;
  if (auto h = util::HomeDir(); h && !h->empty()) home = util::CleanPath(*h);
  while (true) {
    if (dir == "/") return Config{};
    std::string path = util::JoinPath(dir, kFileName);
    if (!missing(path)) {
      auto content = util::ReadFile(path);
      if (!content) return util::FailWrap("reading " + path, content.error());
      auto cfg = Decode(*content);
      if (!cfg) return util::FailWrap("parsing " + path, cfg.error());
      cfg->Dir = dir;
      return cfg;
    }
    // The repository root, or else the home directory, is the last
    // directory searched.
    if (exists(util::JoinPath(dir, ".git"))) return Config{};
    if (dir == home) return Config{};
    std::string parent = util::DirName(dir);
    if (parent == dir) return Config{};
    dir = parent;
  }
}

util::Result<std::string> RepositoryCacheDir(const Config& cfg) {
  if (util::IsAbsPath(cfg.CacheDir)) return util::Fail("cache_dir " + util::Quote(cfg.CacheDir) + " is not relative");
  std::string base = cfg.Dir.empty() ? "." : cfg.Dir;
  std::string joined = util::JoinPath(base, cfg.CacheDir);
  auto rel = util::RelPath(base, joined);
  if (!rel || *rel == "." || *rel == ".." || rel->starts_with("../")) {
    return util::Fail("cache_dir " + util::Quote(cfg.CacheDir) + " is not inside the directory of " + kFileName);
  }
  return joined;
}

util::Result<std::string> RepositoryTemplatesDir(const Config& cfg) {
  // A repository may not point the check at files elsewhere on the machine.
  if (util::IsAbsPath(cfg.TemplatesDir)) {
    return util::Fail("templates: dir " + util::Quote(cfg.TemplatesDir) + " is not relative");
  }
  std::string base = cfg.Dir.empty() ? "." : cfg.Dir;
  std::string joined = util::JoinPath(base, cfg.TemplatesDir);
  auto rel = util::RelPath(base, joined);
  if (!rel || *rel == ".." || rel->starts_with("../")) {
    return util::Fail("templates: dir " + util::Quote(cfg.TemplatesDir) + " is not inside the directory of " +
                      kFileName);
  }
  return joined;
}

bool isSuppressed(const Suppressions& suppressions, const std::string& job, const std::string& rule) {
  if (job.empty()) return false;
  auto it = suppressions.find(job);
  if (it == suppressions.end()) return false;
  for (const auto& code : it->second) {
    if (code == "*" || code == rule) return true;
  }
  return false;
}

bool KnownRuleOrGroup(const std::string& item) {
  return linter::GroupCodes(item).has_value() || linter::Registry().contains(util::ToUpper(item));
}

bool RuleKept(const Config& cfg, std::string_view code) {
  const std::string upper = util::ToUpper(code);
  auto names = [&upper](const std::string& item) {
    const auto codes = linter::ExpandCodes(item);
    return std::find(codes.begin(), codes.end(), upper) != codes.end();
  };
  if (std::any_of(cfg.Ignore.begin(), cfg.Ignore.end(), names)) return false;
  if (!cfg.Select.empty() && std::none_of(cfg.Select.begin(), cfg.Select.end(), names)) return false;
  for (const auto& [rule, level] : cfg.Severity) {
    if (util::ToUpper(rule) == upper && util::ToLower(level) == "ignore") return false;
  }
  return true;
}

std::vector<linter::Finding> applyConfig(const std::vector<linter::Finding>& findings,
                                         const Suppressions& suppressions, const Config& cfg) {
  std::set<std::string> ignored;
  for (const auto& item : cfg.Ignore) {
    for (auto& code : linter::ExpandCodes(item)) ignored.insert(std::move(code));
  }
  std::set<std::string> selected;
  for (const auto& item : cfg.Select) {
    for (auto& code : linter::ExpandCodes(item)) selected.insert(std::move(code));
  }
  // The last of the keys that name one code in different letter cases wins,
  // even when its level is not a severity.
  std::map<std::string, std::optional<linter::Severity>> overrides;
  for (const auto& [code, level] : cfg.Severity) {
    std::string upper = util::ToUpper(code);
    if (util::ToLower(level) == "ignore") ignored.insert(upper);
    overrides[upper] = linter::SeverityFromName(level);
  }
  if (ignored.empty() && selected.empty() && overrides.empty() && suppressions.empty()) return findings;

  std::vector<linter::Finding> kept;
  kept.reserve(findings.size());
  for (const auto& f : findings) {
    std::string rule = util::ToUpper(f.Rule);
    if (ignored.contains(rule)) continue;
    if (!selected.empty() && !selected.contains(rule)) continue;
    if (isSuppressed(suppressions, f.Job, rule)) continue;
    linter::Finding out = f;
    if (auto it = overrides.find(rule); it != overrides.end() && it->second) out.Severity = *it->second;
    kept.push_back(std::move(out));
  }
  return kept;
}

}  // namespace config
