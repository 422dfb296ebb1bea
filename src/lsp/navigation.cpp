#include "lsp/navigation.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <set>

#include "linter/keyword_table.h"
#include "model/parser.h"
#include "model/yaml.h"
#include "resolver/extends.h"
#include "resolver/includes.h"
#include "util/path.h"
#include "util/text.h"

namespace lsp {

namespace {

using nlohmann::json;

// The keys at the top of a file that are not jobs.
const std::set<std::string, std::less<>> kReserved{
    "stages", "variables", "default", "include", "workflow", "spec",
    "image",  "services",  "cache",   "before_script", "after_script",
};

// An include tree can be large, but not without bound.
constexpr size_t kMaxIndexedFiles = 1000;
constexpr int kMaxWalkDepth = 64;

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view l = text.substr(start, nl - start);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    out.push_back(l);
    if (nl == text.size()) break;
    start = nl + 1;
  }
  return out;
}

bool isNameChar(char c) {
  return !(c == ' ' || c == '\t' || c == '[' || c == ']' || c == ',' || c == ':' || c == '\'' || c == '"' ||
           c == '{' || c == '}' || c == '#');
}

// Where name stands as a whole token on line, from byte from; npos if not.
size_t findToken(std::string_view line, std::string_view name, size_t from = 0) {
  if (name.empty()) return std::string_view::npos;
  for (size_t pos = line.find(name, from); pos != std::string_view::npos; pos = line.find(name, pos + 1)) {
    const bool before = pos == 0 || !isNameChar(line[pos - 1]);
    const size_t end = pos + name.size();
    const bool after = end >= line.size() || !isNameChar(line[end]);
    if (before && after) return pos;
  }
  return std::string_view::npos;
}

// ---- The index ------------------------------------------------------------------

class Indexer {
 public:
  // previous: an index of the same document's earlier text, whose files
  // are taken over where their text has not changed.
  Indexer(Index& idx, const resolver::LocalFiles& files, std::string rootDir, const Index* previous)
      : idx_(idx), files_(files), rootDir_(std::move(rootDir)), previous_(previous) {}

  // rootPairs: the file's top-level pairs when they are parsed already.
  void addFile(std::string path, std::string text, const std::vector<model::MapEntry>* rootPairs = nullptr) {
    if (idx_.Files.size() >= kMaxIndexedFiles || !seen_.insert(path).second) return;
    SourceFile f;
    f.Path = std::move(path);
    f.Text = std::move(text);
    idx_.Files.push_back(std::move(f));
    SourceFile& file = idx_.Files.back();
    file.Lines = splitLines(file.Text);
    const int n = static_cast<int>(idx_.Files.size()) - 1;
    if (reuse(n)) return;
    std::vector<model::MapEntry> parsed;
    if (!rootPairs) {
      auto root = model::ParseYAML(model::sanitizeYAMLEscapes(file.Text),
                                   model::ParseOptions{.SkipSpecHeader = true, .RootPairs = &parsed});
      if (!root) return;
      file.Root = *root;
      rootPairs = &parsed;
    } else {
      file.Root = model::Value::Mapping(*rootPairs);
    }
    for (const auto& e : *rootPairs) {
      idx_.Files[n].TopKeys.emplace_back(e.Key, e.KeyLine);
      if (e.Key == "stages") {
        for (const auto& item : e.Val.Items()) {
          if (item.IsString()) add(NameKind::Stage, true, item.Text(), n, item.Line());
        }
      } else if (e.Key == "include") {
        includes(e.Val, n);
      }
      if (kReserved.contains(e.Key)) {
        references(e.Val, n, 0);
        continue;
      }
      add(NameKind::Job, true, e.Key, n, e.KeyLine);
      job(e.Val, n);
    }
  }

  // Reads the queued local includes, breadth first.
  void drain() {
    while (!queue_.empty() && idx_.Files.size() < kMaxIndexedFiles) {
      std::string rel = queue_.front();
      queue_.pop_front();
      auto content = files_.Read(rootDir_, rel);
      if (!content) continue;
      addFile(util::JoinPath(rootDir_, rel), content->Text);
    }
  }

 private:
  // Takes file n over from the previous index when its text is the same.
  bool reuse(int n) {
    if (!previous_) return false;
    SourceFile& file = idx_.Files[n];
    int old = -1;
    for (size_t i = 0; i < previous_->Files.size(); ++i) {
      if (previous_->Files[i].Path == file.Path && previous_->Files[i].Text == file.Text) old = static_cast<int>(i);
    }
    if (old < 0) return false;
    file.Root = previous_->Files[old].Root;
    file.TopKeys = previous_->Files[old].TopKeys;
    for (const auto& o : previous_->Names) {
      if (o.File != old) continue;
      idx_.Names.push_back(o);
      idx_.Names.back().File = n;
      for (const auto& t : o.Targets) queue_.push_back(t);
    }
    return true;
  }

  void add(NameKind kind, bool def, const std::string& name, int file, int line1,
           std::vector<std::string> targets = {}) {
    if (line1 < 1) return;
    const auto& lines = idx_.Files[file].Lines;
    if (static_cast<size_t>(line1) > lines.size()) return;
    std::string_view text = lines[line1 - 1];
    size_t col = findToken(text, name);
    if (col == std::string_view::npos) return;
    // Several uses of one name on a line ("needs: [a, b, a]") each get their own place.
    // The names of one line are added one after the other.
    for (size_t k = idx_.Names.size(); k-- > 0;) {
      const Occurrence& o = idx_.Names[k];
      if (o.File != file || o.Line != line1 - 1) break;
      if (o.Col == col && o.Name == name) {
        col = findToken(text, name, col + 1);
        if (col == std::string_view::npos) return;
        k = idx_.Names.size();  // look again for the new column
      }
    }
    Occurrence o;
    o.Kind = kind;
    o.Definition = def;
    o.Name = name;
    o.File = file;
    o.Line = line1 - 1;
    o.Col = col;
    o.Len = name.size();
    o.Targets = std::move(targets);
    idx_.Names.push_back(std::move(o));
  }

  void includeLocal(const std::string& written, int file, int line) {
    std::string_view rest = written;
    if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    const std::string rel = util::CleanPath(rest);
    if (rel.empty() || rel == "." || rel.starts_with("../") || rel == ".." || util::IsAbsPath(rel)) return;
    std::vector<std::string> targets;
    if (rel.find('*') != std::string::npos) {
      targets = resolver::expandLocalPattern(files_, rootDir_, rel);
    } else {
      targets.push_back(rel);
    }
    for (const auto& t : targets) queue_.push_back(t);
    add(NameKind::Include, false, written, file, line, targets);
  }

  void includes(const model::Value& v, int file) {
    auto entry = [&](const model::Value& e) {
      if (e.IsString()) {
        if (!e.Text().starts_with("http://") && !e.Text().starts_with("https://")) includeLocal(e.Text(), file, e.Line());
      } else if (e.IsMapping() && !e.Has("project") && !e.Has("component")) {
        if (const auto* local = e.Find("local"); local && local->IsString()) includeLocal(local->Text(), file, local->Line());
      }
    };
    if (v.IsSequence()) {
      for (const auto& e : v.Items()) entry(e);
    } else {
      entry(v);
    }
  }

  void needs(const model::Value& v, int file) {
    for (const auto& item : v.Items()) {
      if (item.IsString()) {
        add(NameKind::Job, false, item.Text(), file, item.Line());
      } else if (const auto* j = item.Find("job"); j && j->IsString() && !item.Has("project") && !item.Has("pipeline")) {
        add(NameKind::Job, false, j->Text(), file, j->Line());
      }
    }
  }

  void job(const model::Value& body, int file) {
    for (const auto& e : body.Entries()) {
      const model::Value& v = e.Val;
      if (e.Key == "stage" && v.IsString()) {
        add(NameKind::Stage, false, v.Text(), file, v.Line());
      } else if (e.Key == "needs") {
        needs(v, file);
      } else if (e.Key == "dependencies" || e.Key == "extends") {
        if (v.IsString()) add(NameKind::Job, false, v.Text(), file, v.Line());
        for (const auto& item : v.Items()) {
          if (item.IsString()) add(NameKind::Job, false, item.Text(), file, item.Line());
        }
      } else if (e.Key == "rules") {
        for (const auto& rule : v.Items()) {
          if (const auto* n = rule.Find("needs")) needs(*n, file);
        }
      }
    }
    references(body, file, 0);
  }

  // !reference [job, key, ...] names a job (or another top-level key) first.
  void references(const model::Value& v, int file, int depth) {
    if (depth > kMaxWalkDepth) return;
    if (v.IsReference() && v.IsSequence() && !v.Items().empty() && v.Items()[0].IsString()) {
      add(NameKind::Job, false, v.Items()[0].Text(), file, v.Items()[0].Line());
      std::vector<std::string> steps = {v.Items()[0].Text()};
      for (size_t i = 1; i < v.Items().size() && v.Items()[i].IsString(); ++i) {
        steps.push_back(v.Items()[i].Text());
        add(NameKind::ReferenceKey, false, steps.back(), file, v.Items()[i].Line(), steps);
      }
      return;
    }
    for (const auto& item : v.Items()) references(item, file, depth + 1);
    for (const auto& e : v.Entries()) references(e.Val, file, depth + 1);
  }

  Index& idx_;
  const resolver::LocalFiles& files_;
  std::string rootDir_;
  std::set<std::string> seen_;
  std::deque<std::string> queue_;
  const Index* previous_;
};

// ---- Positions --------------------------------------------------------------------

json position(int line, int character) { return {{"line", line}, {"character", character}}; }

json rangeOf(const SourceFile& f, int line, size_t col, size_t len) {
  std::string_view text = line >= 0 && static_cast<size_t>(line) < f.Lines.size() ? f.Lines[line] : "";
  return {{"start", position(line, utf16Column(text, col))}, {"end", position(line, utf16Column(text, col + len))}};
}

std::string fileURI(const std::string& path) {
  std::string out = "file://";
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

json locationOf(const Analysis& a, const Index& idx, const Occurrence& o) {
  return {{"uri", o.File == 0 ? a.URI : fileURI(idx.Files[o.File].Path)},
          {"range", rangeOf(idx.Files[o.File], o.Line, o.Col, o.Len)}};
}

// A line of the document itself; empty past its end.
std::string_view lineOf(const Index& idx, int line) {
  if (!idx.Files.empty() && line >= 0 && static_cast<size_t>(line) < idx.Files[0].Lines.size()) {
    return idx.Files[0].Lines[line];
  }
  return {};
}

const Occurrence* nameAt(const Index& idx, int line, size_t col) {
  for (const auto& o : idx.Names) {
    if (o.File == 0 && o.Line == line && col >= o.Col && col <= o.Col + o.Len) return &o;
  }
  return nullptr;
}

bool sameName(const Occurrence& a, const Occurrence& b) {
  return a.Kind == b.Kind && a.Name == b.Name && a.Kind != NameKind::Include && a.Kind != NameKind::ReferenceKey;
}

std::string relativeName(const std::string& path, const std::string& rootDir) {
  auto rel = util::RelPath(rootDir, path);
  return rel && !rel->starts_with("..") ? *rel : path;
}

// ---- YAML text of a value ------------------------------------------------------------

bool plainSafe(std::string_view s) {
  if (s.empty() || s.size() > 200) return false;
  static const std::set<std::string, std::less<>> ambiguous = {"true", "false", "null", "yes", "no", "on", "off", "~"};
  if (ambiguous.contains(util::ToLower(s))) return false;
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(s[0]) != std::string_view::npos) return false;
  if (s.front() == ' ' || s.back() == ' ' || (s[0] >= '0' && s[0] <= '9') ||
      (s[0] == '.' && s.size() > 1 && s[1] >= '0' && s[1] <= '9')) {
    return false;
  }
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = s[i];
    if (c < 0x20 || c == 0x7f) return false;
    if (c == '#' && s[i - 1] == ' ') return false;
    if (c == ':' && (i + 1 == s.size() || s[i + 1] == ' ')) return false;
  }
  return true;
}

std::string scalarText(const model::Value& v) {
  switch (v.kind()) {
    case model::Kind::Null: return "null";
    case model::Kind::String:
      return plainSafe(v.Text()) ? v.Text() : json(v.Text()).dump(-1, ' ', false, json::error_handler_t::replace);
    default: return v.Text().empty() ? "null" : v.Text();
  }
}

void emit(const model::Value& v, int indent, std::string& out, int depth);

void emitChild(const model::Value& v, int indent, std::string& out, int depth) {
  if (v.IsScalar()) {
    out += ' ' + scalarText(v) + '\n';
  } else if (v.Size() == 0) {
    out += v.IsSequence() ? " []\n" : " {}\n";
  } else {
    out += '\n';
    emit(v, indent, out, depth + 1);
  }
}

// A hover is read by a person: what is past this size is cut.
constexpr size_t kMaxHoverBytes = 64 * 1024;

void emit(const model::Value& v, int indent, std::string& out, int depth) {
  const std::string pad(indent, ' ');
  if (out.size() > kMaxHoverBytes) return;
  if (depth > kMaxWalkDepth) {
    out += pad + "...\n";
    return;
  }
  if (v.IsAnyMapping()) {
    for (const auto& e : v.Entries()) {
      out += pad + (plainSafe(e.Key) ? e.Key : json(e.Key).dump(-1, ' ', false, json::error_handler_t::replace)) + ':';
      emitChild(e.Val, indent + 2, out, depth);
    }
  } else if (v.IsSequence()) {
    for (const auto& item : v.Items()) {
      if (item.IsScalar() || item.Size() == 0) {
        out += pad + '-';
        emitChild(item, indent + 2, out, depth);
        continue;
      }
      std::string inner;
      emit(item, indent + 2, inner, depth + 1);
      inner.replace(indent, 2, "- ");
      out += inner;
    }
  } else {
    out += pad + scalarText(v) + '\n';
  }
}

// The body of name with its bases merged in, and for each top-level key the
// job that supplied it.
// Bases shared along many paths are merged once per path; visits bounds
// that, as the resolver's budget bounds its own merging.
model::Value mergedBody(const model::Pipeline& p, const std::string& name, int depth, std::set<std::string>& seen,
                        std::map<std::string, std::string>& origin, int& visits) {
  auto raw = p.RawJobs.find(name);
  if (raw == p.RawJobs.end() || depth > 11 || ++visits > 1000 || !seen.insert(name).second) {
    return model::Value::Mapping({});
  }
  model::Value result = model::Value::Mapping({});
  if (const auto* ext = raw->second.Find("extends")) {
    if (auto bases = resolver::parseExtends(*ext)) {
      for (const auto& base : *bases) {
        std::map<std::string, std::string> baseOrigin;
        model::Value b = mergedBody(p, base, depth + 1, seen, baseOrigin, visits);
        result = resolver::deepMerge(result, b);
        for (auto& [k, o] : baseOrigin) origin[k] = o;
      }
    }
  }
  seen.erase(name);
  for (const auto& e : raw->second.Entries()) origin[e.Key] = name;
  return resolver::deepMerge(result, raw->second);
}

// ---- Keywords -------------------------------------------------------------------------

// One line on what each common keyword is for; the table gives the rest.
const std::map<std::string, std::string, std::less<>>& keywordSummaries() {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"after_script", "Commands run after each job's script, also when it failed."},
      {"allow_failure", "Whether the pipeline may go on when this job fails."},
      {"artifacts", "Files and directories kept after the job and passed to later jobs."},
      {"before_script", "Commands run before each job's script."},
      {"cache", "Files kept between pipelines and jobs to speed them up."},
      {"coverage", "A regular expression that reads the code coverage from the job's log."},
      {"default", "Keywords every job takes unless it sets them itself."},
      {"dependencies", "The jobs whose artifacts this job downloads."},
      {"environment", "The environment the job deploys to."},
      {"except", "Deprecated: when the job is not created. Use rules:."},
      {"extends", "Jobs or hidden jobs whose keys this job inherits, merged key by key."},
      {"image", "The container image the job runs in."},
      {"include", "Other files whose configuration is merged into this pipeline."},
      {"inherit", "Which default: keywords and global variables the job takes."},
      {"interruptible", "Whether a newer pipeline on the same ref may cancel the job."},
      {"needs", "Jobs this job waits for, ignoring stage order; their artifacts are downloaded."},
      {"only", "Deprecated: when the job is created. Use rules:."},
      {"pages", "Publishes the job's output as a GitLab Pages site."},
      {"parallel", "How many copies of the job run at once, or a matrix of variables."},
      {"release", "Creates a release when the job runs."},
      {"resource_group", "Lets only one job of the group run at a time."},
      {"retry", "How often and on which failures the job is retried."},
      {"rules", "Conditions, checked in order, that decide whether and how the job is added."},
      {"script", "The commands the runner executes."},
      {"secrets", "Secrets from an external provider the job needs."},
      {"services", "Extra containers started next to the job's image."},
      {"stage", "The stage the job runs in; it must be listed in stages:."},
      {"stages", "The stages of the pipeline, in the order they run."},
      {"start_in", "How long a delayed job waits before it starts."},
      {"tags", "Runner tags that pick the runner for the job."},
      {"timeout", "How long the job may run before it is stopped."},
      {"trigger", "Starts a downstream pipeline instead of running a script."},
      {"variables", "CI/CD variables and their values."},
      {"when", "When the job runs."},
      {"workflow", "Rules for whether the whole pipeline is created."},
      {"if", "An expression on CI/CD variables; the rule matches when it is true."},
      {"changes", "The rule matches when one of these files changed."},
      {"exists", "The rule matches when one of these files exists."},
      {"paths", "Files and directories, relative to the project directory."},
      {"expire_in", "How long the artifacts are kept."},
      {"key", "The cache key: jobs with the same key share the cache."},
      {"job", "The name of the job needed."},
      {"optional", "Whether the needed job may be missing from the pipeline."},
      {"local", "A file of this repository, from the repository root."},
      {"remote", "A file at an HTTP(S) address."},
      {"project", "A project whose file is included."},
      {"template", "One of GitLab's own templates."},
      {"component", "A CI/CD component: host/project/name@version."},
  };
  return table;
}

// Values of the keywords whose shape an older rule judges.
const std::map<std::string, std::vector<std::string>, std::less<>>& ownedValues() {
  static const std::map<std::string, std::vector<std::string>, std::less<>> table = {
      {"when", {"on_success", "on_failure", "always", "manual", "delayed", "never"}},
      {"interruptible", {"true", "false"}},
  };
  return table;
}

const linter::Field* findField(const linter::Shape* s, std::string_view key) {
  if (!s) return nullptr;
  for (const auto& f : s->Fields) {
    if (f.Key == key) return &f;
  }
  return nullptr;
}

// The shape at path ("[]" steps into list items); nullptr where the table
// says nothing. *field is the last key's row.
const linter::Shape* shapeAt(const std::vector<std::string>& path, const linter::Field** field) {
  *field = nullptr;
  const linter::Shape* s = nullptr;
  for (size_t i = 0; i < path.size(); ++i) {
    const std::string& step = path[i];
    if (i == 0) {
      if (const auto* f = findField(&linter::TopLevelShape(), step)) {
        *field = f;
        s = f->Value;
      } else if (step == "[]") {
        return nullptr;
      } else {
        s = &linter::JobShape();
        *field = nullptr;
      }
      continue;
    }
    if (!s) return nullptr;
    if (step == "[]") {
      s = s->Item;
      *field = nullptr;
      continue;
    }
    const linter::Field* f = findField(s, step);
    if (!f && s->Item && s->Item->Fields.size() > 0) f = findField(s->Item, step);  // a one-mapping form
    if (!f) {
      if (!s->AnyKey) return nullptr;
      s = s->AnyKey;
      *field = nullptr;
      continue;
    }
    *field = f;
    s = f->Value;
  }
  return s;
}

std::string describeShape(const linter::Shape& s) {
  std::vector<std::string> kinds;
  if (s.Kinds & linter::kText) kinds.push_back("text");
  if (s.Kinds & linter::kBool) kinds.push_back("boolean");
  if (s.Kinds & linter::kInt) kinds.push_back("integer");
  if (s.Kinds & linter::kFloat) kinds.push_back("number");
  if (s.Kinds & linter::kList) kinds.push_back("list");
  if (s.Kinds & linter::kMap) kinds.push_back("mapping");
  std::string out = "Accepts: " + util::Join(kinds, ", ");
  switch (s.Pattern) {
    case linter::TextPattern::ProjectPath: out += " (a project path, group/project)"; break;
    case linter::TextPattern::CacheKey: out += " (no slash, not only dots)"; break;
    case linter::TextPattern::Duration: out += " (a duration such as \"30 minutes\" or \"1h 30m\")"; break;
    case linter::TextPattern::ExpireIn: out += " (a duration, or \"never\")"; break;
    default: break;
  }
  out += ".";
  if (!s.Enum.empty()) {
    std::vector<std::string> values(s.Enum.begin(), s.Enum.end());
    out += "\n\nValues: `" + util::Join(values, "`, `") + "`.";
  }
  if (!s.Fields.empty()) {
    std::vector<std::string> keys;
    for (const auto& f : s.Fields) keys.push_back(std::string(f.Key));
    out += "\n\nKeys: `" + util::Join(keys, "`, `") + "`.";
  }
  if (s.Item && !s.Item->Fields.empty() && s.Item->Fields.data() != s.Fields.data()) {
    std::vector<std::string> keys;
    for (const auto& f : s.Item->Fields) keys.push_back(std::string(f.Key));
    out += "\n\nEach item's keys: `" + util::Join(keys, "`, `") + "`.";
  }
  return out;
}

std::string keywordHover(const std::vector<std::string>& path) {
  const linter::Field* field = nullptr;
  const linter::Shape* s = shapeAt(path, &field);
  if (!field) return "";
  const std::string key(field->Key);
  std::string out = "**" + key + "**";
  if (auto it = keywordSummaries().find(key); it != keywordSummaries().end()) out += "\n\n" + it->second;
  if (s) {
    out += "\n\n" + describeShape(*s);
  } else if (auto it = ownedValues().find(key); it != ownedValues().end()) {
    out += "\n\nValues: `" + util::Join(it->second, "`, `") + "`.";
  }
  if (!field->Deprecated.empty()) {
    out += field->Deprecated == "ignored" ? "\n\nGitLab reads and then ignores this keyword."
                                         : "\n\nDeprecated: use " + std::string(field->Deprecated) + " instead.";
  }
  return out;
}

// The key path to the mapping key written at (line, col) of root, or empty.
std::vector<std::string> keyPathAt(const model::Value& root, const SourceFile& f, int line, size_t col) {
  std::vector<std::string> path;
  const model::Value* v = &root;
  for (int depth = 0; depth < kMaxWalkDepth && v; ++depth) {
    if (v->IsAnyMapping()) {
      const model::MapEntry* best = nullptr;
      for (const auto& e : v->Entries()) {
        if (e.KeyLine - 1 <= line && (!best || e.KeyLine >= best->KeyLine)) best = &e;
      }
      if (!best) return {};
      path.push_back(best->Key);
      if (best->KeyLine - 1 == line) {
        size_t at = findToken(f.Lines[line], best->Key);
        if (at != std::string_view::npos && col >= at && col <= at + best->Key.size()) return path;
      }
      v = &best->Val;
    } else if (v->IsSequence()) {
      const model::Value* best = nullptr;
      for (const auto& item : v->Items()) {
        if (item.Line() - 1 <= line) best = &item;
      }
      if (!best) return {};
      path.push_back("[]");
      v = best;
    } else {
      return {};
    }
  }
  return {};
}

// ---- Completion context from the text ---------------------------------------------------

size_t indentOf(std::string_view l) {
  size_t i = 0;
  while (i < l.size() && l[i] == ' ') ++i;
  return i;
}

// The key a line's content starts with ("key:" or "- key:"), empty if none.
std::string leadingKey(std::string_view content) {
  size_t colon = content.find(':');
  if (colon == std::string_view::npos || colon == 0) return "";
  if (colon + 1 < content.size() && content[colon + 1] != ' ') return "";
  std::string_view key = util::TrimSpace(content.substr(0, colon));
  if (key.size() >= 2 && (key.front() == '"' || key.front() == '\'') && key.back() == key.front()) {
    key = key.substr(1, key.size() - 2);
  }
  return std::string(key);
}

bool blankOrComment(std::string_view l) {
  std::string_view t = util::TrimSpace(l);
  return t.empty() || t.front() == '#';
}

// The keys above the cursor's line by indentation, outermost first, "[]"
// for a list item: the text may not parse while it is typed.
std::vector<std::string> enclosingKeys(const std::vector<std::string_view>& lines, int line) {
  std::vector<std::string> reversed;
  std::string_view cur = lines[line];
  size_t limit = indentOf(cur);
  std::string_view content = cur.substr(limit);
  if (content.starts_with("-")) reversed.push_back("[]");
  for (int k = line - 1; k >= 0 && limit > 0; --k) {
    std::string_view l = lines[k];
    if (blankOrComment(l)) continue;
    size_t ind = indentOf(l);
    if (ind >= limit) continue;
    std::string_view c = l.substr(ind);
    if (c.starts_with("- ") || c == "-") {
      std::string key = leadingKey(c.substr(std::min<size_t>(2, c.size())));
      std::string_view after = key.empty() ? "" : util::TrimSpace(c.substr(c.find(':') + 1));
      if (limit > ind + 2 && !key.empty() && (after.empty() || after.front() == '#')) reversed.push_back(key);
      reversed.push_back("[]");
      limit = ind;
      continue;
    }
    std::string key = leadingKey(c);
    if (key.empty()) continue;
    reversed.push_back(key);
    limit = ind;
  }
  return {reversed.rbegin(), reversed.rend()};
}

json completionItem(const std::string& label, int kind, const std::string& detail = "") {
  json item = {{"label", label}, {"kind", kind}};
  if (!detail.empty()) item["detail"] = detail;
  return item;
}

constexpr int kCompletionVariable = 6;
constexpr int kCompletionProperty = 10;
constexpr int kCompletionValue = 12;
constexpr int kCompletionEnumMember = 20;
constexpr int kCompletionFunction = 3;

const std::vector<std::string>& predefinedVariables() {
  static const std::vector<std::string> names = {
      "CI", "CI_COMMIT_BRANCH", "CI_COMMIT_DESCRIPTION", "CI_COMMIT_MESSAGE", "CI_COMMIT_REF_NAME",
      "CI_COMMIT_REF_PROTECTED", "CI_COMMIT_REF_SLUG", "CI_COMMIT_SHA", "CI_COMMIT_SHORT_SHA", "CI_COMMIT_TAG",
      "CI_COMMIT_TITLE", "CI_DEFAULT_BRANCH", "CI_ENVIRONMENT_NAME", "CI_JOB_NAME", "CI_JOB_STAGE",
      "CI_MERGE_REQUEST_ID", "CI_MERGE_REQUEST_IID", "CI_MERGE_REQUEST_LABELS",
      "CI_MERGE_REQUEST_SOURCE_BRANCH_NAME", "CI_MERGE_REQUEST_TARGET_BRANCH_NAME", "CI_MERGE_REQUEST_TITLE",
      "CI_OPEN_MERGE_REQUESTS", "CI_PIPELINE_ID", "CI_PIPELINE_IID", "CI_PIPELINE_SOURCE",
      "CI_PIPELINE_TRIGGERED", "CI_PROJECT_ID", "CI_PROJECT_NAME", "CI_PROJECT_NAMESPACE", "CI_PROJECT_PATH",
      "CI_PROJECT_URL", "CI_REGISTRY", "CI_REGISTRY_IMAGE", "CI_SERVER_HOST", "CI_SERVER_URL",
      "GITLAB_CI", "GITLAB_USER_LOGIN",
  };
  return names;
}

std::vector<std::string> declaredStages(const model::Pipeline& p) {
  if (!p.Stages.empty()) return p.Stages;
  return {".pre", "build", "test", "deploy", ".post"};
}

// ---- Quick fixes ---------------------------------------------------------------------------

size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

json textEdit(const SourceFile& f, int line, size_t col, size_t len, const std::string& text) {
  return {{"range", rangeOf(f, line, col, len)}, {"newText", text}};
}

json action(const Analysis& a, const std::string& title, std::vector<json> edits, bool preferred = false) {
  json out = {{"title", title}, {"kind", "quickfix"}, {"edit", {{"changes", {{a.URI, edits}}}}}};
  if (preferred) out["isPreferred"] = true;
  return out;
}

std::string yamlText(const std::string& s) {
  return plainSafe(s) ? s : json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

// The edit that adds code to the job's suppression comment, or starts one.
std::optional<json> ignoreEdit(const SourceFile& f, int keyLine, const std::string& code) {
  if (keyLine < 0 || static_cast<size_t>(keyLine) >= f.Lines.size()) return std::nullopt;
  auto extend = [&](int line) -> std::optional<json> {
    std::string_view l = f.Lines[line];
    size_t hash = l.find('#');
    if (hash == std::string_view::npos) return std::nullopt;
    size_t at = l.find("quarn:", hash);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = util::TrimSpace(l.substr(at + 6));
    if (!rest.starts_with("ignore")) return std::nullopt;
    std::string_view codes = util::TrimSpace(rest.substr(6));
    size_t end = l.size();
    while (end > 0 && (l[end - 1] == ' ' || l[end - 1] == '\t')) --end;
    return textEdit(f, line, end, l.size() - end, codes.empty() ? "" : ", " + code);
  };
  if (auto e = extend(keyLine)) return e;
  const size_t keyIndent = indentOf(f.Lines[keyLine]);
  for (int n = keyLine - 1; n >= 0; --n) {
    std::string_view l = f.Lines[n];
    size_t ind = indentOf(l);
    if (ind >= l.size() || l[ind] != '#' || ind > keyIndent) break;
    if (auto e = extend(n)) return e;
  }
  return textEdit(f, keyLine, 0, 0, std::string(keyIndent, ' ') + "# quarn: ignore " + code + "\n");
}

std::optional<json> addStageEdit(const SourceFile& f, const std::string& stage) {
  for (const auto& [key, line1] : f.TopKeys) {
    if (key != "stages") continue;
    const model::Value* stages = f.Root.Find("stages");
    if (line1 < 1 || static_cast<size_t>(line1) > f.Lines.size()) return std::nullopt;
    if (!stages || !stages->IsSequence()) return std::nullopt;
    std::string_view l = f.Lines[line1 - 1];
    size_t close = l.rfind(']');
    if (l.find('[') != std::string_view::npos && close != std::string_view::npos) {
      const bool empty = stages->Items().empty();
      return textEdit(f, line1 - 1, close, 0, (empty ? "" : ", ") + yamlText(stage));
    }
    int last = line1 - 1;
    size_t indent = 2;
    for (const auto& item : stages->Items()) {
      if (item.Line() - 1 > last && static_cast<size_t>(item.Line()) <= f.Lines.size()) {
        last = item.Line() - 1;
        indent = indentOf(f.Lines[last]);
      }
    }
    if (last == line1 - 1) return std::nullopt;
    return textEdit(f, last + 1, 0, 0, std::string(indent, ' ') + "- " + yamlText(stage) + "\n");
  }
  // No stages: yet; declaring them replaces the defaults the other jobs use.
  return textEdit(f, 0, 0, 0, "stages:\n  - build\n  - test\n  - deploy\n  - " + yamlText(stage) + "\n");
}

// The "when" values written in body with text value: line from 0 and column.
void findValue(const model::Value& v, const std::string& key, const std::string& value,
               std::vector<int>& lines, int depth) {
  if (depth > kMaxWalkDepth) return;
  for (const auto& e : v.Entries()) {
    if (e.Key == key && e.Val.IsString() && e.Val.Text() == value) lines.push_back(e.Val.Line() - 1);
    findValue(e.Val, key, value, lines, depth + 1);
  }
  for (const auto& item : v.Items()) findValue(item, key, value, lines, depth + 1);
}

}  // namespace

// ---- Public ----------------------------------------------------------------------------------

int utf16Column(std::string_view line, size_t col) {
  col = std::min(col, line.size());
  int units = 0;
  size_t i = 0;
  while (i < col) {
    auto r = util::DecodeRune(line.substr(i));
    if (r.Size == 0) break;
    units += r.Valid && r.Code >= 0x10000 ? 2 : 1;
    i += r.Size;
  }
  return units;
}

size_t byteColumn(std::string_view line, int units) {
  size_t i = 0;
  int seen = 0;
  while (i < line.size() && seen < units) {
    auto r = util::DecodeRune(line.substr(i));
    if (r.Size == 0) break;
    const int w = r.Valid && r.Code >= 0x10000 ? 2 : 1;
    if (seen + w > units) break;
    seen += w;
    i += r.Size;
  }
  return i;
}

const Index& indexOf(Analysis& a, const resolver::LocalFiles& files) {
  if (a.Names) return *a.Names;
  auto idx = std::make_shared<Index>();
  Indexer indexer(*idx, files, a.RootDir, a.Previous.get());
  indexer.addFile(a.Path, a.Text, a.RootPairs.empty() && !a.Parsed ? nullptr : &a.RootPairs);
  indexer.drain();
  a.Names = idx;
  // Only one earlier index is kept alive.
  a.Previous.reset();
  a.RootPairs.clear();
  return *a.Names;
}

json definition(Analysis& a, const resolver::LocalFiles& files, Position at) {
  if (a.Path.empty()) return nullptr;
  const Index& idx = indexOf(a, files);
  const Occurrence* o = nameAt(idx, at.Line, byteColumn(lineOf(idx, at.Line), at.Character));
  if (!o) return nullptr;
  json out = json::array();
  if (o->Kind == NameKind::Include) {
    for (const auto& t : o->Targets) {
      out.push_back({{"uri", fileURI(util::JoinPath(a.RootDir, t))}, {"range", {{"start", position(0, 0)}, {"end", position(0, 0)}}}});
    }
    return out.empty() ? json(nullptr) : out;
  }
  if (o->Kind == NameKind::ReferenceKey) {
    // The key as written in the job the reference names; where it is not
    // written there (inherited, or merged in from elsewhere), the job itself.
    for (const auto& d : idx.Names) {
      if (!d.Definition || d.Kind != NameKind::Job || d.Name != o->Targets.front()) continue;
      const SourceFile& f = idx.Files[d.File];
      const model::Value* v = f.Root.Find(d.Name);
      int line = 0;
      std::string key;
      for (size_t i = 1; v && i < o->Targets.size(); ++i) {
        const model::MapEntry* found = nullptr;
        for (const auto& e : v->Entries()) {
          if (e.Key == o->Targets[i]) found = &e;
        }
        v = found ? &found->Val : nullptr;
        if (found) line = found->KeyLine, key = found->Key;
      }
      if (!v || line < 1 || static_cast<size_t>(line) > f.Lines.size()) return locationOf(a, idx, d);
      size_t col = findToken(f.Lines[line - 1], key);
      Occurrence at = d;
      at.Line = line - 1;
      at.Col = col == std::string_view::npos ? 0 : col;
      at.Len = col == std::string_view::npos ? 0 : key.size();
      return locationOf(a, idx, at);
    }
    return nullptr;
  }
  // The first definition wins, as the including file wins over its includes.
  for (const auto& d : idx.Names) {
    if (d.Definition && sameName(d, *o)) return locationOf(a, idx, d);
  }
  return nullptr;
}

json references(Analysis& a, const resolver::LocalFiles& files, Position at, bool withDeclaration) {
  if (a.Path.empty()) return nullptr;
  const Index& idx = indexOf(a, files);
  const Occurrence* o = nameAt(idx, at.Line, byteColumn(lineOf(idx, at.Line), at.Character));
  if (!o || o->Kind == NameKind::Include) return nullptr;
  json out = json::array();
  for (const auto& r : idx.Names) {
    if (sameName(r, *o) && (withDeclaration || !r.Definition)) out.push_back(locationOf(a, idx, r));
  }
  return out;
}

json documentSymbols(Analysis& a, const resolver::LocalFiles& files) {
  json out = json::array();
  if (a.Path.empty()) return out;
  const Index& idx = indexOf(a, files);
  if (idx.Files.empty()) return out;
  const SourceFile& f = idx.Files[0];
  const int lastLine = static_cast<int>(f.Lines.size()) - 1;
  // A top-level key's range runs to the last written line before the next one.
  // Keys out of line order (merged in with "<<:") end where they start.
  auto endOf = [&](size_t k) {
    const int start = f.TopKeys[k].second - 1;
    int end = k + 1 < f.TopKeys.size() ? f.TopKeys[k + 1].second - 2 : lastLine;
    end = std::clamp(end, start, lastLine);
    while (end > start && blankOrComment(f.Lines[end])) --end;
    return end;
  };
  for (size_t k = 0; k < f.TopKeys.size(); ++k) {
    const auto& [name, line1] = f.TopKeys[k];
    const int line = line1 - 1;
    if (line < 0 || line > lastLine) continue;
    size_t col = findToken(f.Lines[line], name);
    if (col == std::string_view::npos) col = 0;
    const int end = endOf(k);
    json range = {{"start", position(line, 0)},
                  {"end", position(end, utf16Column(f.Lines[end], f.Lines[end].size()))}};
    json selection = rangeOf(f, line, col, name.size());
    if (name == "stages") {
      json children = json::array();
      for (const auto& o : idx.Names) {
        if (o.File != 0 || o.Kind != NameKind::Stage || !o.Definition) continue;
        json r = rangeOf(f, o.Line, o.Col, o.Len);
        children.push_back({{"name", o.Name}, {"kind", 22}, {"range", r}, {"selectionRange", r}});
      }
      out.push_back({{"name", "stages"}, {"kind", 18}, {"range", range}, {"selectionRange", selection},
                     {"children", children}});
      continue;
    }
    if (kReserved.contains(name)) continue;
    const bool hidden = name.starts_with(".");
    json symbol = {{"name", name}, {"range", range}, {"selectionRange", selection}};
    if (hidden) {
      symbol["kind"] = 5;  // Class: a template other jobs extend
      symbol["detail"] = "hidden";
    } else {
      symbol["kind"] = 12;  // Function
      auto job = a.Pipeline.Jobs.find(name);
      std::string stage = job != a.Pipeline.Jobs.end() && !job->second.Stage.empty() ? job->second.Stage : "test";
      symbol["detail"] = "stage " + stage;
    }
    out.push_back(std::move(symbol));
  }
  return out;
}

std::string ruleExplanation(std::string_view code) {
  const auto& registry = linter::Registry();
  auto it = registry.find(util::ToUpper(code));
  if (it == registry.end()) return "";
  const linter::RuleEntry& e = it->second;
  std::string out = "**" + it->first + "** [" + std::string(linter::SeverityName(e.Severity)) + "] " + e.Title +
                    "\n\n" + e.Description;
  if (!e.Example.empty()) out += "\n\nExample:\n\n```yaml\n" + e.Example + "\n```";
  if (!e.Fix.empty()) out += "\n\nFix:\n\n" + e.Fix;
  return out;
}

std::string mergedJobYAML(const model::Pipeline& p, const std::string& name, const std::string& rootDir) {
  std::set<std::string> seen;
  std::map<std::string, std::string> origin;
  int visits = 0;
  model::Value body = mergedBody(p, name, 0, seen, origin, visits);
  std::string out = (plainSafe(name) ? name : json(name).dump(-1, ' ', false, json::error_handler_t::replace)) + ":\n";
  int lines = 0;
  for (const auto& e : body.Entries()) {
    std::string part;
    emit(model::Value::Mapping({e}), 2, part, 0);
    std::string from;
    if (auto src = origin.find(e.Key); src != origin.end()) {
      auto job = p.Jobs.find(src->second);
      std::string file = job != p.Jobs.end() ? relativeName(job->second.File, rootDir) : "";
      int line = 0;
      if (auto raw = p.RawJobs.find(src->second); raw != p.RawJobs.end()) {
        for (const auto& re : raw->second.Entries()) {
          if (re.Key == e.Key) line = re.KeyLine;
        }
      }
      from = "  # from " + (src->second == name ? std::string("this job") : src->second);
      if (!file.empty()) from += ", " + file + (line > 0 ? ":" + std::to_string(line) : "");
    }
    size_t nl = part.find('\n');
    part.insert(nl == std::string::npos ? part.size() : nl, from);
    out += part;
    lines += std::count(part.begin(), part.end(), '\n');
    if (lines > 300 || out.size() > kMaxHoverBytes) {
      out += "  # ...\n";
      break;
    }
  }
  return out;
}

json hover(Analysis& a, const resolver::LocalFiles& files, Position at) {
  if (a.Path.empty()) return nullptr;
  const Index& idx = indexOf(a, files);
  if (idx.Files.empty()) return nullptr;
  const SourceFile& f = idx.Files[0];
  std::string_view text = lineOf(idx, at.Line);
  const size_t col = byteColumn(text, at.Character);
  auto markdown = [](const std::string& value) {
    return json{{"contents", {{"kind", "markdown"}, {"value", value}}}};
  };

  // A rule code in a comment.
  for (size_t pos = text.find("GL"); pos != std::string_view::npos; pos = text.find("GL", pos + 1)) {
    if (pos + 5 > text.size() || col < pos || col > pos + 5) continue;
    if (text.find('#') > pos) continue;
    std::string code(text.substr(pos, 5));
    if (std::string s = ruleExplanation(code); !s.empty()) return markdown(s);
  }

  if (const Occurrence* o = nameAt(idx, at.Line, col); o && o->Kind == NameKind::Job) {
    if (a.Pipeline.RawJobs.contains(o->Name)) {
      return markdown("```yaml\n" + mergedJobYAML(a.Pipeline, o->Name, a.RootDir) + "```");
    }
  }

  auto path = keyPathAt(f.Root, f, at.Line, col);
  if (!path.empty()) {
    if (std::string s = keywordHover(path); !s.empty()) return markdown(s);
  }

  // The findings reported on this line.
  std::vector<std::string> parts;
  std::set<std::string> shown;
  for (const auto& finding : a.Findings) {
    if (finding.Line - 1 == at.Line && !finding.Rule.empty() && shown.insert(finding.Rule).second) {
      if (std::string s = ruleExplanation(finding.Rule); !s.empty()) parts.push_back(s);
    }
  }
  if (!parts.empty()) return markdown(util::Join(parts, "\n\n---\n\n"));
  return nullptr;
}

json completion(Analysis& a, const resolver::LocalFiles& files, Position at, Analysis* lastParsed) {
  json items = json::array();
  if (a.Path.empty()) return items;
  const Index& idx = indexOf(a, files);
  // Half-typed text seldom parses: names come from the last text that did.
  Analysis& known = !a.Parsed && lastParsed ? *lastParsed : a;
  const Index& knownIdx = indexOf(known, files);
  if (idx.Files.empty() || at.Line < 0 || static_cast<size_t>(at.Line) >= idx.Files[0].Lines.size()) return items;
  const auto& lines = idx.Files[0].Lines;
  std::string_view line = lines[at.Line];
  const std::string_view prefix = line.substr(0, byteColumn(line, at.Character));

  auto jobNames = [&](bool hidden) {
    // A job neither needs nor extends itself.
    const auto enclosing = enclosingKeys(lines, at.Line);
    const std::string self = enclosing.empty() ? "" : enclosing.front();
    std::set<std::string> names;
    for (const auto& [name, job] : known.Pipeline.Jobs) {
      if (hidden || !name.starts_with(".")) names.insert(name);
    }
    for (const auto& o : knownIdx.Names) {
      if (o.Kind == NameKind::Job && o.Definition && (hidden || !o.Name.starts_with("."))) names.insert(o.Name);
    }
    for (const auto& n : names) {
      if (!kReserved.contains(n) && n != self) items.push_back(completionItem(n, kCompletionFunction, n.starts_with(".") ? "hidden job" : "job"));
    }
  };

  // A variable after "$" in an if: expression.
  const size_t ifAt = prefix.find("if:");
  const size_t dollar = prefix.rfind('$');
  if (ifAt != std::string_view::npos && dollar != std::string_view::npos && dollar > ifAt) {
    std::string_view word = prefix.substr(dollar + 1);
    if (word.starts_with("{")) word.remove_prefix(1);
    if (std::all_of(word.begin(), word.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; })) {
      std::set<std::string> names(predefinedVariables().begin(), predefinedVariables().end());
      std::set<std::string> declared;
      for (const auto& [k, v] : known.Pipeline.Variables) declared.insert(k);
      for (const auto& [name, job] : known.Pipeline.Jobs) {
        for (const auto& [k, v] : job.Variables) declared.insert(k);
      }
      for (const auto& n : declared) items.push_back(completionItem(n, kCompletionVariable, "declared"));
      for (const auto& n : names) {
        if (!declared.contains(n)) items.push_back(completionItem(n, kCompletionVariable, "predefined"));
      }
      return items;
    }
  }

  std::vector<std::string> path = enclosingKeys(lines, at.Line);
  std::string_view content = util::TrimSpace(prefix);
  const bool item = content.starts_with("-");
  if (item) content = util::TrimSpace(content.substr(1));
  std::string key = leadingKey(content);
  std::string parent;
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    if (*it != "[]") {
      parent = *it;
      break;
    }
  }

  if (!key.empty()) {
    if (key == "stage") {
      for (const auto& s : declaredStages(known.Pipeline)) items.push_back(completionItem(s, kCompletionEnumMember, "stage"));
      return items;
    }
    if (key == "needs" || key == "dependencies" || key == "extends" || (key == "job" && parent == "needs")) {
      jobNames(key == "extends");
      return items;
    }
    if (auto it = ownedValues().find(key); it != ownedValues().end()) {
      for (const auto& v : it->second) items.push_back(completionItem(v, kCompletionValue));
      return items;
    }
    path.push_back(key);
    const linter::Field* field = nullptr;
    if (const linter::Shape* s = shapeAt(path, &field)) {
      for (const auto& v : s->Enum) items.push_back(completionItem(std::string(v), kCompletionValue));
    }
    return items;
  }

  if (item && (parent == "needs" || parent == "dependencies" || parent == "extends")) {
    jobNames(parent == "extends");
    return items;
  }

  // A key is being typed: the keys the table allows at this level.
  const linter::Shape* shape = nullptr;
  bool topLevel = path.empty() || (path.size() == 1 && path[0] == "[]");
  if (topLevel) {
    shape = &linter::TopLevelShape();
  } else {
    const linter::Field* field = nullptr;
    shape = shapeAt(path, &field);
  }
  if (!shape) return items;
  const linter::Shape* fields = shape;
  if (fields->Fields.empty() && fields->Item) fields = fields->Item;
  for (const auto& f : fields->Fields) {
    if (!f.Deprecated.empty()) continue;
    json it = completionItem(std::string(f.Key), kCompletionProperty);
    if (auto s = keywordSummaries().find(f.Key); s != keywordSummaries().end()) it["detail"] = s->second;
    items.push_back(std::move(it));
  }
  return items;
}

json codeActions(Analysis& a, const resolver::LocalFiles& files, Range range) {
  json out = json::array();
  if (a.Path.empty()) return out;
  const Index& idx = indexOf(a, files);
  if (idx.Files.empty()) return out;
  const SourceFile& f = idx.Files[0];
  for (const auto& finding : a.Findings) {
    const int line = finding.Line - 1;
    if (line < range.Start.Line || line > range.End.Line || finding.Rule.empty()) continue;

    if (finding.Rule == "GL004") {
      auto job = a.Pipeline.Jobs.find(finding.Job);
      if (job != a.Pipeline.Jobs.end() && !job->second.Stage.empty()) {
        if (auto e = addStageEdit(f, job->second.Stage)) {
          out.push_back(action(a, "Add stage " + util::Quote(job->second.Stage) + " to stages:", {*e}, true));
        }
      }
    }

    // "... has invalid value "X"; valid: a, b, c": the nearest valid value.
    const std::string& msg = finding.Message;
    const size_t inv = msg.find("has invalid value ");
    const size_t valid = msg.find("; valid: ");
    if (inv != std::string::npos && valid != std::string::npos && msg.find("when") < inv) {
      auto written = util::Split(msg.substr(valid + 9), ", ");
      std::string bad;
      std::string_view q = std::string_view(msg).substr(inv + 18, valid - inv - 18);
      if (q.size() >= 2 && q.front() == '"' && q.back() == '"') bad = std::string(q.substr(1, q.size() - 2));
      auto raw = a.Pipeline.RawJobs.find(finding.Job);
      if (!bad.empty() && bad.find('\\') == std::string::npos && !written.empty() && raw != a.Pipeline.RawJobs.end()) {
        std::string best;
        size_t bestDist = SIZE_MAX;
        for (const auto& v : written) {
          size_t d = editDistance(util::ToLower(bad), v);
          if (d < bestDist) bestDist = d, best = v;
        }
        std::vector<int> at;
        // Only this file's own lines can be edited.
        auto job = a.Pipeline.Jobs.find(finding.Job);
        if (job != a.Pipeline.Jobs.end() && job->second.File == a.Path) findValue(raw->second, "when", bad, at, 0);
        std::vector<json> edits;
        for (int l : at) {
          if (l < 0 || static_cast<size_t>(l) >= f.Lines.size()) continue;
          size_t col = findToken(f.Lines[l], bad, f.Lines[l].find("when"));
          if (col != std::string_view::npos) edits.push_back(textEdit(f, l, col, bad.size(), best));
        }
        if (!edits.empty()) out.push_back(action(a, "Replace " + util::Quote(bad) + " with " + util::Quote(best), edits, true));
      }
    }

    if (!finding.Job.empty()) {
      auto job = a.Pipeline.Jobs.find(finding.Job);
      if (job != a.Pipeline.Jobs.end() && job->second.File == a.Path) {
        if (auto e = ignoreEdit(f, job->second.Line - 1, finding.Rule)) {
          out.push_back(action(a, "Ignore " + finding.Rule + " for job " + util::Quote(finding.Job), {*e}));
        }
      }
    }
  }
  return out;
}

}  // namespace lsp
