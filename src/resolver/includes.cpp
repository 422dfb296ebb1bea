#include "resolver/includes.h"

#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <expected>
#include <map>
#include <optional>
#include <thread>
#include <utility>
#include <nlohmann/json.hpp>

#include "model/parser.h"
#include "resolver/include_rules.h"
#include "resolver/inputs.h"
#include "resolver/extends.h"
#include "util/file.h"
#include "util/heap.h"
#include "util/path.h"
#include "util/text.h"
#include "util/threads.h"

namespace resolver {

namespace {

using model::Pipeline;
using model::Value;

// A local file read, its inputs applied and parsed ahead of the walk, on a
// worker; the walk uses it where it would have read the file itself.
struct prepared {
  std::expected<LocalFile, LocalFileError> content;
  std::vector<std::string> problems;  // input problems; nothing parsed then
  std::optional<util::Result<Pipeline>> parsed;
};

// The files of the list being walked, by entry and path relative to the root.
using preparedFiles = std::map<std::pair<const Value*, std::string>, prepared>;

// One ResolveIncludes call: the visited set is shared by every level.
struct resolution {
  std::string root;
  const fetcher::GitLabConfig& settings;
  const LocalFiles& files;
  std::set<std::string> visited;
  const cicontext::Context* run = nullptr;
  // The entry being resolved, the file that holds it ("" for the root) and
  // whether that file belongs to another project.
  const Value* entry = nullptr;
  std::string including;
  bool otherProject = false;
  IncludeExpander expand;

  std::string text(const std::string& t) const { return expand ? expand(t) : t; }
  // Whether the file named key is read for the first time with the entry's
  // inputs: GitLab reads a file again for other inputs, and reading it twice
  // with the same ones would add nothing.
  bool firstVisit(const std::string& key);
  // The visit key of a file named by the entry of.
  std::string visitKey(const std::string& key, const Value* of) const;
  const TemplateSource& templates;
  // settings for the templates' instance
  fetcher::GitLabConfig templateSettings;
  unsigned threads = 1;
  // What was read ahead for the list being walked; nullptr when nothing.
  preparedFiles* ahead = nullptr;
};

using warnings = std::vector<IncludeWarning>;

nlohmann::ordered_json toJSON(const Value& v);
const Value* entryInputs(const Value* entry);

IncludeWarning failed(std::string label, std::string message) {
  return IncludeWarning{std::move(label), util::Error{std::move(message)}, false};
}

IncludeWarning failed(std::string label, util::Error err) {
  return IncludeWarning{std::move(label), std::move(err), false};
}

// A problem GitLab refuses the pipeline for, at the entry being resolved.
IncludeWarning refused(std::string label, std::string message, const resolution& st) {
  IncludeWarning w{std::move(label), util::Error{std::move(message)}, false};
  w.Refused = true;
  w.File = st.including;
  w.Line = st.entry ? st.entry->Line() : 0;
  return w;
}

// The entry's value under key when it is a non-empty text.
const std::string* textField(const Value& entry, std::string_view key) {
  const Value* v = entry.Find(key);
  if (v == nullptr || !v->IsString() || v->Text().empty()) return nullptr;
  return &v->Text();
}

// Whether the lexically cleaned path lies outside root.
bool escapesRoot(const std::string& root, const std::string& joined, std::string* rel) {
  auto r = util::RelPath(root, joined);
  if (!r) return true;
  if (*r == ".." || r->starts_with("../")) return true;
  if (rel) *rel = *r;
  return false;
}

warnings resolveList(Pipeline& p, const std::vector<Value>& list, resolution& st, int depth);

// Parsing done: origin, the file's own includes, then the merge upwards.
// otherProject marks a file of another project, whose exists: rules look at
// a tree that is not here.
warnings finish(Pipeline& including, Pipeline included, const std::string& origin, resolution& st, int depth,
                bool otherProject = false) {
  included.SetJobOrigin(origin);
  if (included.SourceFile.empty()) included.SourceFile = origin;
  warnings out;
  if (!included.Include.empty()) {
    std::vector<Value> nested = included.Include;
    const Value* entry = st.entry;
    std::string holder = std::exchange(st.including, origin);
    bool other = std::exchange(st.otherProject, st.otherProject || otherProject);
    out = resolveList(included, nested, st, depth + 1);
    st.entry = entry;
    st.including = std::move(holder);
    st.otherProject = other;
  }
  mergeIncluded(including, std::move(included), Precedence::Included);
  return out;
}

// The inputs an entry gives its file: inputs, or the older with.
const Value* entryInputs(const Value* entry) {
  if (entry == nullptr || !entry->IsMapping()) return nullptr;
  const Value* v = entry->Find("inputs");
  return v != nullptr ? v : entry->Find("with");
}

// Fetched text to pipeline: parsed with the entry's inputs applied. Input
// problems refuse the pipeline, as on GitLab.
std::expected<Pipeline, IncludeWarning> parseIncluded(std::string_view content, const std::string& label,
                                                      const resolution& st, const char* what = "parsing YAML") {
  InputsParse parsed = ParseWithInputs(content, entryInputs(st.entry), st.run ? &st.run->Vars : nullptr);
  if (!parsed.Problems.empty()) return std::unexpected(refused(label, util::Join(parsed.Problems, "; "), st));
  if (!parsed.Pipeline) return std::unexpected(failed(label, util::Wrap(what, parsed.Pipeline.error())));
  return std::move(*parsed.Pipeline);
}

void append(warnings& to, warnings from) {
  for (auto& w : from) to.push_back(std::move(w));
}

// One local file, rel to the root and lexically inside it. Where a symlink
// leads outside, the file is refused: a pipeline must not pull in (and echo
// back in messages) whatever the machine running the check keeps elsewhere.
warnings resolveLocalFile(Pipeline& p, const std::string& label, const std::string& path, const std::string& rel,
                          resolution& st, int depth) {
  const std::string joined = util::JoinPath(st.root, rel);
  if (!st.firstVisit(joined)) return {};
  std::optional<prepared> ready;
  if (st.ahead != nullptr) {
    if (auto it = st.ahead->find({st.entry, rel}); it != st.ahead->end()) {
      ready = std::move(it->second);
      st.ahead->erase(it);
    }
  }
  auto content = ready ? std::move(ready->content) : st.files.Read(st.root, rel);
  if (!content) {
    if (content.error().OutsideRoot) return {failed(label, "path escapes repository root: " + path)};
    return {failed(label, content.error().Err)};
  }
  // Another name of a file already read (a symlink inside the root).
  if (content->Key != joined && !st.firstVisit(content->Key)) return {};
  if (ready && !ready->problems.empty()) return {refused(label, util::Join(ready->problems, "; "), st)};
  if (ready && ready->parsed) {
    if (!*ready->parsed) return {failed(label, util::Wrap("parsing YAML", ready->parsed->error()))};
    return finish(p, std::move(**ready->parsed), joined, st, depth);
  }
  auto included = parseIncluded(content->Text, label, st);
  if (!included) return {std::move(included.error())};
  return finish(p, std::move(*included), joined, st, depth);
}

warnings resolveLocalInclude(Pipeline& p, const std::string& path, resolution& st, int depth) {
  std::string label = "local " + path;
  std::string_view rest = path;
  bool rooted = !rest.empty() && rest.front() == '/';
  if (rooted) rest.remove_prefix(1);
  std::string joined = util::JoinPath(st.root, rest);
  std::string rel;
  if (escapesRoot(st.root, joined, &rel)) return {failed(label, "path escapes repository root: " + path)};
  if (path.find('*') == std::string::npos) return resolveLocalFile(p, label, path, rel, st, depth);

  // A wildcard stands for every matching file, each one included on its own
  // in sorted order; matches that lead outside the root are not matches.
  std::vector<std::string> matches = expandLocalPattern(st.files, st.root, rel);
  if (matches.empty()) return {failed(label, "no files match the pattern")};
  warnings out;
  for (const auto& m : matches) {
    std::string written = rooted ? "/" + m : m;
    append(out, resolveLocalFile(p, "local " + written, written, m, st, depth));
  }
  return out;
}

warnings resolveRemoteInclude(Pipeline& p, const std::string& url, resolution& st, int depth) {
  std::string label = "remote " + url;
  if (!st.firstVisit(url)) return {};
  auto content = st.settings.FetchURL(url);
  if (!content) return {failed(label, content.error())};
  auto included = parseIncluded(*content, label, st);
  if (!included) return {std::move(included.error())};
  return finish(p, std::move(*included), url, st, depth);
}

// The paths of a project entry's file: a text or a list of texts.
std::vector<std::string> includeFiles(const Value* file) {
  std::vector<std::string> out;
  if (file == nullptr) return out;
  if (file->IsString()) {
    out.push_back(file->Text());
  } else if (file->IsSequence()) {
    for (const auto& item : file->Items()) {
      if (item.IsString()) out.push_back(item.Text());
    }
  }
  return out;
}

// A project file as the cache holds it; no request is made.
util::Result<std::string> fromCache(fetcher::GitLabConfig settings, const std::string& project,
                                    const std::string& file, const std::string& ref) {
  settings.Offline = true;
  return settings.FetchFile(project, file, ref);
}

warnings resolveProjectInclude(Pipeline& p, const Value& entry, const std::string& project, resolution& st,
                               int depth) {
  std::string ref;
  if (const Value* r = entry.Find("ref"); r != nullptr && r->IsString()) ref = st.text(r->Text());
  warnings out;
  for (const auto& written : includeFiles(entry.Find("file"))) {
    const std::string file = st.text(written);
    std::string label = "project " + project + ":" + file;
    if (!ref.empty()) label += "@" + ref;
    if (!st.firstVisit("project:" + project + ":" + file + "@" + ref)) continue;
    // Without a token only the cache may serve the file; offline, a miss is
    // said to be one, whatever the token.
    const bool cacheOnly = !st.settings.HasToken() && !st.settings.Offline;
    auto content = cacheOnly ? fromCache(st.settings, project, file, ref) : st.settings.FetchFile(project, file, ref);
    if (!content && cacheOnly) {
      out.push_back(IncludeWarning{label, std::nullopt, true});
      continue;
    }
    if (!content) {
      out.push_back(failed(label, content.error()));
      continue;
    }
    auto included = parseIncluded(*content, label, st);
    if (!included) {
      out.push_back(std::move(included.error()));
      continue;
    }
    append(out, finish(p, std::move(*included), label, st, depth, true));
  }
  return out;
}

util::Result<std::string> fetchComponentFile(const ComponentRef& c, const fetcher::GitLabConfig& settings) {
  auto first = settings.FetchFile(c.Project, "templates/" + c.Name + ".yml", c.Version);
  if (first) return first;
  std::string second = "templates/" + c.Name + "/template.yml";
  auto r = settings.FetchFile(c.Project, second, c.Version);
  if (r) return r;
  return util::Fail(first.error().Message + " (also tried " + second + ": " + r.error().Message + ")");
}

warnings resolveComponentInclude(Pipeline& p, const Value& /*entry: st.entry*/, const std::string& ref, resolution& st,
                                 int depth) {
  std::string label = "component " + ref;
  if (ref.find('$') != std::string::npos) {
    return {failed(label, "component reference contains a CI variable that cannot be resolved at lint time")};
  }
  if (!st.firstVisit("component:" + ref)) return {};
  auto c = parseComponentRef(ref);
  if (!c) return {failed(label, c.error())};
  // Attempted with or without a token; ForHost keeps the token only for the
  // configured instance itself.
  fetcher::GitLabConfig hostSettings = st.settings.ForHost(c->Host);
  auto content = fetchComponentFile(*c, hostSettings);
  if (!content) return {failed(label, content.error())};
  auto included = parseIncluded(*content, label, st, "parsing component YAML");
  if (!included) return {std::move(included.error())};
  return finish(p, std::move(*included), label, st, depth, true);
}

// What an entry names, for a message about the entry itself.
std::string entryLabel(const Value& entry) {
  for (const char* key : {"project", "component", "local", "remote", "template"}) {
    if (const std::string* v = textField(entry, key)) return std::string(key) + " " + *v;
  }
  return "include";
}

// Whether the entry's rules: let it in; without a simulated run every entry
// is merged.
bool rulesAdmit(const Value& entry, const resolution& st, warnings& out) {
  const Value* rules = entry.IsMapping() ? entry.Find("rules") : nullptr;
  if (rules == nullptr || st.run == nullptr) return true;
  IncludeRulesVerdict v = EvalIncludeRules(*rules, *st.run, st.files, st.root, st.otherProject);
  if (v.Problem) out.push_back(refused(entryLabel(entry), *v.Problem, st));
  return v.Include;
}

// One of GitLab's templates, by its name under the templates directory.
warnings resolveTemplateInclude(Pipeline& p, const std::string& name, resolution& st, int depth) {
  const std::string label = "template " + name;
  // GitLab finds only names with this ending; any other is not a template.
  if (!name.ends_with(".gitlab-ci.yml")) return {failed(label, "not a template name (it must end in .gitlab-ci.yml)")};
  const std::string rel = util::CleanPath(name);
  if (name.starts_with("/") || rel == ".." || rel.starts_with("../")) {
    return {failed(label, "path escapes the templates directory: " + name)};
  }
  if (!st.firstVisit("template:" + rel)) return {};
  std::string text;
  if (!st.templates.Dir.empty()) {
    auto content = st.files.Read(st.templates.Dir, rel);
    if (!content) {
      if (content.error().OutsideRoot) return {failed(label, "path escapes the templates directory: " + name)};
      return {failed(label, content.error().Err)};
    }
    text = std::move(content->Text);
  } else {
    const std::string file = std::string(TemplatesPath) + rel;
    auto content = st.templateSettings.FetchFile(st.templates.Project, file, st.templates.Ref);
    // GitLab's own templates are public, and a project may refuse a token
    // it does not list (a CI job token of another project): such a refusal
    // must not cost the template, so it is asked for once more without one.
    if (!content && st.templateSettings.HasToken() && !st.templateSettings.Offline) {
      fetcher::GitLabConfig anonymous = st.templateSettings;
      anonymous.Token.clear();
      anonymous.TokenKind = fetcher::TokenKind::None;
      if (auto again = anonymous.FetchFile(st.templates.Project, file, st.templates.Ref)) content = std::move(again);
    }
    if (!content) return {failed(label, content.error())};
    text = std::move(*content);
  }
  auto included = parseIncluded(text, label, st);
  if (!included) return {std::move(included.error())};
  return finish(p, std::move(*included), label, st, depth, true);
}

// The local file an entry names when the walk would read it as it stands:
// one path, no wildcard, no rules: to decide first, inside the root and not
// read yet. Empty otherwise.
std::string plainLocalFile(const Value& entry, const resolution& st) {
  std::string path;
  if (entry.IsString()) {
    path = st.text(entry.Text());
    if (path.starts_with("https://") || path.starts_with("http://")) return "";
  } else if (entry.IsMapping() && !entry.Has("rules") && textField(entry, "project") == nullptr &&
             textField(entry, "component") == nullptr) {
    if (const std::string* local = textField(entry, "local")) path = st.text(*local);
  }
  if (path.empty() || path.find('*') != std::string::npos) return "";
  std::string_view rest = path;
  if (rest.front() == '/') rest.remove_prefix(1);
  const std::string joined = util::JoinPath(st.root, rest);
  std::string rel;
  if (escapesRoot(st.root, joined, &rel) || st.visited.contains(st.visitKey(joined, &entry))) return "";
  return rel;
}

// Included files are independent until they are merged: the plain local
// files of a list are read and parsed on the threads at once, and the walk
// then merges them in the list's order as if it had read them itself. A
// file the walk skips after all (named twice, or found already read) only
// cost the work.
preparedFiles readAhead(const std::vector<Value>& list, size_t begin, size_t end, const resolution& st) {
  preparedFiles ahead;
  if (st.threads < 2) return ahead;
  std::vector<std::pair<const Value*, std::string>> todo;
  for (size_t i = begin; i < end; ++i) {
    std::string rel = plainLocalFile(list[i], st);
    if (!rel.empty()) todo.emplace_back(&list[i], std::move(rel));
  }
  if (todo.size() < 2) return ahead;
  std::vector<std::optional<prepared>> done(todo.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < todo.size();) {
      // A file that fails here for want of memory is simply read again by
      // the walk, which reports what happens then.
      try {
        prepared r{st.files.Read(st.root, todo[i].second)};
        if (r.content) {
          InputsParse parsed =
              ParseWithInputs(r.content->Text, entryInputs(todo[i].first), st.run ? &st.run->Vars : nullptr);
          if (parsed.Problems.empty()) {
            r.parsed = std::move(parsed.Pipeline);
          } else {
            r.problems = std::move(parsed.Problems);
          }
        }
        done[i] = std::move(r);
      } catch (...) {
      }
    }
  };
  std::vector<std::thread> pool;
  const size_t helpers = std::min<size_t>(st.threads, todo.size()) - 1;
  for (size_t t = 0; t < helpers; ++t) {
    try {
      pool.emplace_back([&work] {
        util::PrepareHeapForHelperThread();
        work();
      });
    } catch (...) {
      break;  // fewer threads; the caller's own still works through the list
    }
  }
  work();
  for (auto& t : pool) t.join();
  for (size_t i = 0; i < todo.size(); ++i) {
    if (done[i]) ahead.emplace(std::move(todo[i]), std::move(*done[i]));
  }
  return ahead;
}

warnings resolveList(Pipeline& including, const std::vector<Value>& list, resolution& st, int depth) {
  if (depth > MaxIncludeDepth) {
    return {failed("includes", "include nesting depth exceeded (" + std::to_string(MaxIncludeDepth) +
                                   " levels) — possible include cycle detected")};
  }
  // A few files per thread at a time: parsed files wait for their merge, so
  // reading far ahead would hold many at once.
  const size_t window = 4 * static_cast<size_t>(st.threads);
  preparedFiles ahead;
  preparedFiles* outer = st.ahead;
  warnings out;
  // The entries merge among themselves first, each over those before it,
  // and the including file over the result.
  Pipeline p;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i % window == 0) ahead = readAhead(list, i, std::min(list.size(), i + window), st);
    st.ahead = ahead.empty() ? nullptr : &ahead;
    const Value& entry = list[i];
    st.entry = &entry;
    // A bare text is a remote include when it is an HTTP(S) address, as
    // GitLab reads it, and a local path otherwise.
    if (entry.IsString()) {
      const std::string text = st.text(entry.Text());
      if (text.starts_with("https://") || text.starts_with("http://")) {
        append(out, resolveRemoteInclude(p, text, st, depth));
      } else if (!text.empty()) {
        append(out, resolveLocalInclude(p, text, st, depth));
      }
      continue;
    }
    if (!entry.IsMapping()) continue;
    if (!rulesAdmit(entry, st, out)) continue;
    if (const std::string* project = textField(entry, "project")) {
      append(out, resolveProjectInclude(p, entry, st.text(*project), st, depth));
    } else if (const std::string* component = textField(entry, "component")) {
      append(out, resolveComponentInclude(p, entry, st.text(*component), st, depth));
    } else if (const std::string* local = textField(entry, "local")) {
      append(out, resolveLocalInclude(p, st.text(*local), st, depth));
    } else if (const std::string* remote = textField(entry, "remote")) {
      append(out, resolveRemoteInclude(p, st.text(*remote), st, depth));
    } else if (const std::string* name = textField(entry, "template")) {
      append(out, resolveTemplateInclude(p, st.text(*name), st, depth));
    }
    // Anything else (values that are not text) is not ours to fetch.
  }
  st.ahead = outer;
  mergeIncluded(including, std::move(p), Precedence::Including);
  return out;
}

std::string resolution::visitKey(const std::string& key, const Value* of) const {
  const Value* given = entryInputs(of);
  return given != nullptr ? key + "\n" + toJSON(*given).dump() : key;
}

bool resolution::firstVisit(const std::string& key) { return visited.insert(visitKey(key, entry)).second; }

nlohmann::ordered_json toJSON(const Value& v) {
  switch (v.kind()) {
    case model::Kind::Null: return nullptr;
    case model::Kind::Bool: return v.AsBool();
    case model::Kind::Int: return v.AsInt();
    case model::Kind::Float: return v.AsFloat();
    case model::Kind::String: return v.Text();
    case model::Kind::Sequence: {
      auto a = nlohmann::ordered_json::array();
      for (const auto& item : v.Items()) a.push_back(toJSON(item));
      return a;
    }
    case model::Kind::Mapping: {
      auto o = nlohmann::ordered_json::object();
      for (const auto& e : v.Entries()) o[e.Key] = toJSON(e.Val);
      return o;
    }
  }
  return nullptr;
}

// A job both files define: the included body beneath the including one, key
// by key. The record is decoded again from the merged body; should that fail,
// the job stays as the including file wrote it.
void mergeSameJob(model::Job& job, Value& body, const Value& includedBody) {
  if (!includedBody.IsMapping()) return;
  Value merged = deepMerge(includedBody, body);
  auto decoded = model::DecodeJob(merged);
  if (!decoded) return;
  decoded->Name = job.Name;
  decoded->File = job.File;
  decoded->Line = job.Line;
  job = std::move(*decoded);
  body = std::move(merged);
}

// A default's text: trimmed, and without one pair of matching quotes.
std::string defaultText(std::string_view raw) {
  std::string_view t = util::TrimSpace(raw);
  if (t.size() >= 2 && (t.front() == '\'' || t.front() == '"') && t.back() == t.front()) {
    t = t.substr(1, t.size() - 2);
  }
  return std::string(t);
}

}  // namespace

std::string IncludeWarning::String() const {
  if (Refused) return Label + ": " + (Err ? Err->Message : std::string());
  if (Skipped) {
    return Label +
           ": skipped — no GitLab token found (set GITLAB_TOKEN, CI_JOB_TOKEN, or GITLAB_PRIVATE_TOKEN); findings may "
           "be incomplete";
  }
  return Label + ": could not be fetched — " + (Err ? Err->Message : std::string()) +
         "; findings may be incomplete or contain false positives";
}

std::vector<IncludeWarning> ResolveIncludes(model::Pipeline& pipeline, const std::string& rootDir,
                                            const fetcher::GitLabConfig& settings, const LocalFiles& files,
                                            const IncludeOptions& options) {
  resolution st{rootDir, settings, files, {}, options.Run, nullptr, "", false, options.Expand,
                options.Templates, settings.ForInstance(options.Templates.URL)};
  st.threads = options.Threads != 0 ? options.Threads : util::WorkerThreads();
  std::vector<Value> list = pipeline.Include;
  warnings out = resolveList(pipeline, list, st, 0);
  for (const auto& w : out) {
    auto& labels = pipeline.IncompleteIncludes;
    if (std::find(labels.begin(), labels.end(), w.Label) == labels.end()) labels.push_back(w.Label);
  }
  return out;
}

std::vector<IncludeWarning> ResolveIncludes(model::Pipeline& pipeline, const std::string& rootDir,
                                            const fetcher::GitLabConfig& settings) {
  return ResolveIncludes(pipeline, rootDir, settings, *RealLocalFiles());
}

util::Result<ComponentRef> parseComponentRef(std::string_view ref) {
  size_t at = ref.rfind('@');
  if (at == std::string_view::npos || at + 1 == ref.size()) {
    return util::Fail("component reference " + util::Quote(ref) + " must include a version (e.g. @v1.0 or @main)");
  }
  std::vector<std::string> pieces = util::Split(ref.substr(0, at), "/");
  if (pieces.size() < 3) {
    return util::Fail("component reference " + util::Quote(ref) + " must be <host>/<project>/<component>@<version>");
  }
  ComponentRef c;
  c.Host = pieces.front();
  c.Name = pieces.back();
  c.Project = util::Join(std::vector<std::string>(pieces.begin() + 1, pieces.end() - 1), "/");
  c.Version = std::string(ref.substr(at + 1));
  return c;
}

std::string inputText(const model::Value& v) {
  switch (v.kind()) {
    case model::Kind::Null: return "";
    case model::Kind::Bool: return v.AsBool() ? "true" : "false";
    case model::Kind::Int: return std::to_string(v.AsInt());
    case model::Kind::Float: return util::FormatFloat(v.AsFloat());
    case model::Kind::String: return v.Text();
    case model::Kind::Sequence:
    case model::Kind::Mapping: return toJSON(v).dump();
  }
  return "";
}

std::string substituteInputs(std::string_view text, const model::Value* inputs) {
  if (text.empty()) return std::string(text);
  static const RE2 expr(R"(\$\[\[\s*inputs\.(\w+)(?:\s*\|\s*default\(([^)]*)\))?\s*\]\])");
  std::string out;
  out.reserve(text.size());
  re2::StringPiece input(text.data(), text.size());
  size_t pos = 0;
  re2::StringPiece m[3];
  while (pos <= text.size() && expr.Match(input, pos, text.size(), RE2::UNANCHORED, m, 3)) {
    size_t start = static_cast<size_t>(m[0].data() - text.data());
    out.append(text.substr(pos, start - pos));
    std::string name(m[1].data(), m[1].size());
    const Value* v = inputs ? inputs->Find(name) : nullptr;
    if (v != nullptr) {
      out += inputText(*v);
    } else if (m[2].data() != nullptr && !m[2].empty()) {
      out += defaultText(std::string_view(m[2].data(), m[2].size()));
    }
    pos = start + m[0].size();
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

void mergeIncluded(model::Pipeline& into, model::Pipeline included, Precedence wins) {
  const bool theirs = wins == Precedence::Included;
  // stages: is a list, so one file's list is taken whole: the winner's when
  // it writes one. Stages the configuration added to a root that writes none
  // still follow.
  const bool ownStages = into.RawGlobals.contains("stages");
  if (included.RawGlobals.contains("stages") && (theirs || !ownStages)) {
    for (const auto& s : into.Stages) {
      if (!ownStages && std::find(included.Stages.begin(), included.Stages.end(), s) == included.Stages.end()) {
        included.Stages.push_back(s);
      }
    }
    into.Stages = std::move(included.Stages);
  }
  for (auto& [name, job] : included.Jobs) {
    auto raw = included.RawJobs.find(name);
    Value body = raw != included.RawJobs.end() ? std::move(raw->second) : Value();
    auto at = into.Jobs.find(name);
    if (at == into.Jobs.end()) {
      into.RawJobs.insert_or_assign(name, std::move(body));
      into.Jobs.emplace(name, std::move(job));
      continue;
    }
    Value& own = into.RawJobs[name];
    if (theirs) {
      model::Job taken = std::move(job);
      mergeSameJob(taken, body, own);
      at->second = std::move(taken);
      own = std::move(body);
    } else {
      mergeSameJob(at->second, own, body);
    }
  }
  // Where each variable is written: the root's own are not listed.
  for (auto& [name, value] : included.Variables) {
    auto from = included.VariableFiles.find(name);
    std::string file = from != included.VariableFiles.end() ? from->second : included.SourceFile;
    if (theirs) {
      into.Variables.insert_or_assign(name, std::move(value));
    } else if (!into.Variables.try_emplace(name, std::move(value)).second) {
      continue;
    }
    into.VariableFiles[name] = std::move(file);
  }
  // Hashes merge key by key at any depth and everything else is taken whole
  // from the winner, so default: and workflow: (whose rules: list is one
  // value) come from every file. Their records are decoded again from the
  // merged text; a block written as a !reference waits for those to be
  // resolved.
  bool redecode = false;
  for (auto& [name, value] : included.RawGlobals) {
    if (name == "include" || name == "spec") continue;
    auto [at, added] = into.RawGlobals.try_emplace(name, value);
    if (added) {
      if (name == "default" || name == "workflow" || name == "variables") into.IncludedGlobals.insert(name);
      redecode = redecode || name == "default" || name == "workflow";
      continue;
    }
    if (name == "default" || name == "workflow" || name == "variables") {
      into.IncludedGlobals.insert(name);
      if (at->second.IsReference() || value.IsReference()) {
        if (theirs) at->second = std::move(value);
        redecode = redecode || name != "variables";
        continue;
      }
      at->second = theirs ? deepMerge(at->second, value) : deepMerge(value, at->second);
      redecode = redecode || name != "variables";
    } else if (theirs) {
      at->second = std::move(value);
    }
  }
  if (redecode) {
    std::vector<model::MapEntry> globals;
    for (const char* key : {"default", "workflow"}) {
      if (auto it = into.RawGlobals.find(key); it != into.RawGlobals.end()) globals.push_back({key, it->second});
    }
    model::Pipeline decoded;
    if (model::DecodePipelineKeys(Value::Mapping(std::move(globals)), &decoded)) {
      if (into.RawGlobals.contains("default")) into.Default = std::move(decoded.Default);
      if (into.RawGlobals.contains("workflow")) into.Workflow = std::move(decoded.Workflow);
    }
  }
}

std::vector<std::string> expandLocalPattern(const LocalFiles& files, const std::string& root,
                                            const std::string& pattern) {
  // GitLab's grammar: the pattern is literal except that "**" is any run of
  // characters, "/" included, and "*" any run within one segment. So
  // "ci/**/*.yml" needs a directory below ci, as it does on GitLab.
  std::string regex;
  for (size_t k = 0; k < pattern.size(); ++k) {
    if (pattern[k] == '*' && k + 1 < pattern.size() && pattern[k + 1] == '*') {
      regex += ".*";
      ++k;
    } else if (pattern[k] == '*') {
      regex += "[^/]*";
    } else {
      regex += RE2::QuoteMeta(re2::StringPiece(&pattern[k], 1));
    }
  }
  // The walk starts at the directories before the first wildcard.
  std::vector<std::string> segments = util::Split(pattern, "/");
  std::string prefix;
  for (size_t i = 0; i + 1 < segments.size() && segments[i].find('*') == std::string::npos; ++i) {
    prefix = prefix.empty() ? segments[i] : prefix + "/" + segments[i];
  }
  RE2 re(regex, RE2::Quiet);
  std::vector<std::string> out;
  if (!re.ok()) return out;
  for (auto& rel : files.List(root, prefix)) {
    if (RE2::FullMatch(rel, re)) out.push_back(std::move(rel));
  }
  return out;
}

}  // namespace resolver
