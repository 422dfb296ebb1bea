#include "lsp/server.h"

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "config/config.h"
#include "linter/lint.h"
#include "lsp/navigation.h"
#include "model/parser.h"
#include "resolver/extends.h"
#include "resolver/includes.h"
#include "resolver/local_files.h"
#include "resolver/references.h"
#include "util/path.h"
#include "util/text.h"
#include "util/threads.h"

namespace lsp {

namespace {

// Below this size a changed document is analysed on one thread (see
// Server::lintAndPublish).
constexpr size_t kSpreadChangedFrom = size_t{512} << 10;

using nlohmann::json;

constexpr const char* kSource = "quarn";

// ---- Parameters ---------------------------------------------------------------
// Decoded the way a typed JSON decoder fills a record: a missing or null
// member leaves the field empty, a member of the wrong type fails the whole
// decoding, and the handler then does nothing.

bool textField(const json& obj, const char* key, std::string* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}

bool intField(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() || it->is_null() || it->is_number_integer();
}

// The member as an object; a missing or null one stands for an empty object.
bool objectField(const json& obj, const char* key, const json** out) {
  static const json empty = json::object();
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) {
    *out = &empty;
    return true;
  }
  if (!it->is_object()) return false;
  *out = &*it;
  return true;
}

// textDocument.uri of the parameters, checking version when versioned.
bool documentURI(const json& params, bool versioned, std::string* uri) {
  if (!params.is_object()) return false;
  const json* doc = nullptr;
  if (!objectField(params, "textDocument", &doc)) return false;
  if (versioned && !intField(*doc, "version")) return false;
  return textField(*doc, "uri", uri);
}

bool positionField(const json& obj, const char* key, Position* out) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_object()) return false;
  auto line = it->find("line");
  auto character = it->find("character");
  if (line == it->end() || character == it->end() || !line->is_number_integer() || !character->is_number_integer()) {
    return false;
  }
  const auto l = line->get<std::int64_t>();
  const auto c = character->get<std::int64_t>();
  if (l < 0 || c < 0 || l > 1'000'000'000 || c > 1'000'000'000) return false;
  *out = {static_cast<int>(l), static_cast<int>(c)};
  return true;
}

// The byte offset of a position in text. Lines end at \n, \r\n or \r, and
// a position counts UTF-16 units; one past the end of its line stands at
// that end, one below the last line at the end of the text.
size_t offsetOf(std::string_view text, Position at) {
  const bool anyCR = text.find('\r') != std::string_view::npos;
  auto lineEnd = [&](size_t from) {
    const size_t end = anyCR ? text.find_first_of("\r\n", from) : text.find('\n', from);
    return end == std::string_view::npos ? text.size() : end;
  };
  size_t start = 0;
  for (int line = 0; line < at.Line; ++line) {
    const size_t end = lineEnd(start);
    if (end == text.size()) return text.size();
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  return start + byteColumn(text.substr(start, lineEnd(start) - start), at.Character);
}

// ---- Diagnostics --------------------------------------------------------------

Diagnostic atLine(int line, int severity, std::string code, std::string message) {
  Diagnostic d;
  d.Range.Start = {line, 0};
  d.Range.End = {line, 0};
  d.Severity = severity;
  d.Code = std::move(code);
  d.Source = kSource;
  d.Message = std::move(message);
  return d;
}

// The line a parse error names ("line 7: ..." or "line 7, column 3: ..."),
// from 1; 0 when it names none. Quoted excerpts of the document inside the
// message are skipped, so a job named "line 3" does not count.
int errorLine(std::string_view msg) {
  for (size_t i = 0; i < msg.size(); ++i) {
    if (msg[i] == '"') {
      for (++i; i < msg.size() && msg[i] != '"'; ++i) {
        if (msg[i] == '\\') ++i;
      }
      continue;
    }
    if (msg.compare(i, 5, "line ") != 0 || (i > 0 && msg[i - 1] != ' ' && msg[i - 1] != '(')) continue;
    size_t j = i + 5;
    long line = 0;
    while (j < msg.size() && msg[j] >= '0' && msg[j] <= '9' && line < 1'000'000'000) line = line * 10 + (msg[j++] - '0');
    if (j > i + 5) return static_cast<int>(line);
  }
  return 0;
}

Diagnostic parseErrorDiagnostic(const util::Error& err, std::string_view text) {
  // An error at the end of input may name the line after the last one.
  const int lastLine = static_cast<int>(std::min<size_t>(std::count(text.begin(), text.end(), '\n'), 1'000'000'000));
  const int line = std::clamp(errorLine(err.Message) - 1, 0, lastLine);
  return atLine(line, kSeverityError, "", "YAML parse error: " + err.Message);
}

Diagnostic fromFinding(const linter::Finding& f) {
  std::string message = f.Job.empty() ? f.Message : "job " + util::Quote(f.Job) + ": " + f.Message;
  return atLine(f.Line < 1 ? 0 : f.Line - 1,
                f.Severity == linter::Severity::Warning ? kSeverityWarning : kSeverityError, f.Rule,
                std::move(message));
}

// Parses, resolves and lints text into a.
void lintText(Analysis& a, const fetcher::GitLabConfig& settings, const resolver::LocalFiles& files,
              model::ReadMemo* memo) {
  auto parsed = model::ParseBytes(a.Text, {}, memo);
  if (!parsed) {
    a.Diagnostics = {parseErrorDiagnostic(parsed.error(), a.Text)};
    return;
  }
  model::Pipeline& p = a.Pipeline;
  p = std::move(*parsed);
  // The bodies as written, before includes and references change them: the
  // name index reads them instead of parsing the text a second time.
  // In document order: what is sorted is where each pair stands, not the
  // pairs themselves, which are built once in place.
  struct placed {
    int Line;
    const std::string* Key;
    const model::Value* Val;
  };
  std::vector<placed> order;
  order.reserve(p.RawJobs.size() + p.RawGlobals.size());
  for (const auto& [name, body] : p.RawJobs) {
    auto job = p.Jobs.find(name);
    order.push_back({job == p.Jobs.end() ? 0 : job->second.Line, &name, &body});
  }
  for (const auto& [key, value] : p.RawGlobals) {
    auto line = p.GlobalLines.find(key);
    order.push_back({line == p.GlobalLines.end() ? 0 : line->second, &key, &value});
  }
  std::stable_sort(order.begin(), order.end(), [](const placed& x, const placed& y) { return x.Line < y.Line; });
  a.RootPairs.reserve(order.size());
  for (const placed& o : order) a.RootPairs.push_back({*o.Key, *o.Val, o.Line});
  p.SourceFile = a.Path;
  p.SetJobOrigin(a.Path);

  // Include and extends problems have no line in this document to show
  // them on; linting goes on with what could be resolved.
  const bool complete = resolver::ResolveIncludes(p, a.RootDir, settings, files).empty();
  std::vector<resolver::ExtendWarning> warnings;
  std::map<std::string, model::Value> merged;
  if (resolver::Resolve(p, warnings, &merged)) (void)resolver::ResolveReferences(p, complete, &merged);
  a.Parsed = true;

  // A job's "# quarn: ignore" comment holds in the editor as it does in check.
  for (auto& f : config::applyConfig(linter::Lint(p), p.Suppressions, config::Config{})) {
    // The included files' own findings belong to those files.
    if (!f.File.empty() && f.File != a.Path) continue;
    a.Diagnostics.push_back(fromFinding(f));
    a.Findings.push_back(std::move(f));
  }
}

}  // namespace

json toJSON(const Diagnostic& d) {
  auto position = [](const Position& p) { return json{{"line", p.Line}, {"character", p.Character}}; };
  json j = {{"range", {{"start", position(d.Range.Start)}, {"end", position(d.Range.End)}}},
            {"severity", d.Severity},
            {"message", d.Message}};
  if (!d.Code.empty()) j["code"] = d.Code;
  if (!d.Source.empty()) j["source"] = d.Source;
  return j;
}

std::vector<Diagnostic> lintDocument(const std::string& uri, const std::string& text,
                                     const fetcher::GitLabConfig& settings) {
  return lintDocument(uri, text, settings, *resolver::RealLocalFiles());
}

std::vector<Diagnostic> lintDocument(const std::string& uri, const std::string& text,
                                     const fetcher::GitLabConfig& settings, const resolver::LocalFiles& files) {
  return analyze(uri, text, settings, files)->Diagnostics;
}

std::shared_ptr<Analysis> analyze(const std::string& uri, const std::string& text,
                                  const fetcher::GitLabConfig& settings, const resolver::LocalFiles& files,
                                  model::ReadMemo* memo) {
  auto a = std::make_shared<Analysis>();
  a->URI = uri;
  auto path = uriToPath(uri);
  if (!path) return a;
  a->Path = *path;
  a->RootDir = util::DirName(util::CleanPath(*path));
  a->Text = text;
  // A fault in one lint run must not take the editor's server down with it.
  try {
    lintText(*a, settings, files, memo);
  } catch (const std::bad_alloc&) {
    a->Parsed = false;
    a->Findings.clear();
    a->Diagnostics = {atLine(0, kSeverityError, "", "internal error: out of memory")};
  } catch (const std::exception& e) {
    a->Parsed = false;
    a->Findings.clear();
    a->Diagnostics = {atLine(0, kSeverityError, "", std::string("internal error: ") + e.what())};
  } catch (...) {
    a->Parsed = false;
    a->Findings.clear();
    a->Diagnostics = {atLine(0, kSeverityError, "", "internal error: unexpected failure")};
  }
  return a;
}

Server::Server(std::istream& in, std::ostream& out, fetcher::GitLabConfig settings, std::string version)
    : in_(in),
      out_(out),
      settings_(std::move(settings)),
      files_(resolver::RealLocalFiles()),
      version_(std::move(version)) {}

Server New(std::istream& in, std::ostream& out, fetcher::GitLabConfig settings, std::string version) {
  return Server(in, out, std::move(settings), std::move(version));
}

util::Result<int> Server::Run() {
  while (true) {
    auto m = readMessage(in_);
    if (!m) return util::FailWrap("reading LSP message", m.error());
    if (!*m) return 0;
    if (auto st = dispatch(**m); !st) return std::unexpected(st.error());
    if (exited_) return exitStatus();
  }
}

const std::map<std::string, Server::Handler, std::less<>>& Server::dispatchTable() {
  static const std::map<std::string, Handler, std::less<>> table = {
      {"initialize", &Server::handleInitialize},
      {"initialized", &Server::handleInitialized},
      {"shutdown", &Server::handleShutdown},
      {"exit", &Server::handleExit},
      {"textDocument/didOpen", &Server::handleDidOpen},
      {"textDocument/didChange", &Server::handleDidChange},
      {"textDocument/didSave", &Server::handleDidSave},
      {"textDocument/didClose", &Server::handleDidClose},
      {"textDocument/definition", &Server::handleDefinition},
      {"textDocument/references", &Server::handleReferences},
      {"textDocument/documentSymbol", &Server::handleDocumentSymbol},
      {"textDocument/hover", &Server::handleHover},
      {"textDocument/completion", &Server::handleCompletion},
      {"textDocument/codeAction", &Server::handleCodeAction},
  };
  return table;
}

util::Status Server::dispatch(const Message& m) {
  const auto& table = dispatchTable();
  auto it = table.find(m.Method);
  if (it == table.end()) {
    if (isRequest(m)) return respondError(m, kMethodNotFound, "method not found: " + m.Method);
    return {};
  }
  return (this->*(it->second))(m);
}

util::Status Server::respond(const Message& m, const json& result) {
  return writeBody(out_, responseBody(m.ID, result));
}

util::Status Server::respondError(const Message& m, int code, const std::string& message) {
  return writeBody(out_, errorBody(m.ID, code, message));
}

util::Status Server::publish(const std::string& uri, const std::vector<Diagnostic>& diagnostics) {
  json list = json::array();
  for (const auto& d : diagnostics) list.push_back(toJSON(d));
  return writeMessage(out_, Notification("textDocument/publishDiagnostics", {{"uri", uri}, {"diagnostics", list}}));
}

util::Status Server::lintAndPublish(const std::string& uri) {
  const std::string& text = documents_[uri];
  // Each keystroke analyses the document again, most of it as before: a
  // small one is done sooner on this thread alone than by starting helpers
  // for its parts. Measured on generated pipelines, one thread answered a
  // change to 1,000 jobs (340 KB) in 11 ms where two took 13-20 ms, and
  // used a fifth less CPU; at 3,000 jobs (1 MB) two were faster. Reading
  // the document the first time, helpers still pay.
  std::optional<util::ThreadLimit> oneThread;
  if (analyses_.contains(uri) && text.size() < kSpreadChangedFrom) oneThread.emplace(1);
  auto a = analyze(uri, text, settings_, *files_, &memos_[uri]);
  // The analysis replaced here is freed after the diagnostics are out: the
  // editor waits for them, not for a large tree to be taken apart.
  std::shared_ptr<Analysis> replaced;
  if (auto old = analyses_.find(uri); old != analyses_.end()) {
    a->Previous = old->second->Names ? old->second->Names : old->second->Previous;
    replaced = old->second;
  }
  analyses_[uri] = a;
  if (a->Parsed) lastParsed_[uri] = a;
  return publish(uri, a->Diagnostics);
}

// Every request below reads the analysis of the document's current text;
// a document that is not open has nothing to answer with.
util::Status Server::answer(const Message& m, bool needsPosition,
                            const std::function<json(Analysis&, Position)>& compute) {
  if (!isRequest(m)) return {};
  std::string uri;
  Position at;
  if (!documentURI(m.Params, false, &uri) || (needsPosition && !positionField(m.Params, "position", &at))) {
    return respondError(m, kInvalidParams, "invalid params");
  }
  auto it = analyses_.find(uri);
  if (it == analyses_.end()) return respond(m, nullptr);
  json result;
  try {
    result = compute(*it->second, at);
  } catch (const std::exception&) {
    result = nullptr;
  }
  return respond(m, result);
}

util::Status Server::handleDefinition(const Message& m) {
  return answer(m, true, [&](Analysis& a, Position at) { return definition(a, *files_, at); });
}

util::Status Server::handleReferences(const Message& m) {
  bool withDeclaration = true;
  if (m.Params.is_object()) {
    auto ctx = m.Params.find("context");
    if (ctx != m.Params.end() && ctx->is_object()) {
      auto inc = ctx->find("includeDeclaration");
      if (inc != ctx->end() && inc->is_boolean()) withDeclaration = inc->get<bool>();
    }
  }
  return answer(m, true, [&](Analysis& a, Position at) { return references(a, *files_, at, withDeclaration); });
}

util::Status Server::handleDocumentSymbol(const Message& m) {
  return answer(m, false, [&](Analysis& a, Position) { return documentSymbols(a, *files_); });
}

util::Status Server::handleHover(const Message& m) {
  return answer(m, true, [&](Analysis& a, Position at) { return hover(a, *files_, at); });
}

util::Status Server::handleCompletion(const Message& m) {
  return answer(m, true, [&](Analysis& a, Position at) {
    auto last = lastParsed_.find(a.URI);
    return completion(a, *files_, at, last == lastParsed_.end() ? nullptr : last->second.get());
  });
}

util::Status Server::handleCodeAction(const Message& m) {
  Range range;
  bool ok = m.Params.is_object();
  if (ok) {
    auto r = m.Params.find("range");
    ok = r != m.Params.end() && r->is_object() && positionField(*r, "start", &range.Start) &&
         positionField(*r, "end", &range.End);
  }
  if (!ok && isRequest(m)) return respondError(m, kInvalidParams, "invalid params");
  return answer(m, false, [&](Analysis& a, Position) { return codeActions(a, *files_, range); });
}

// Answered even without an id: a client that leaves it out still waits for
// the capabilities.
util::Status Server::handleInitialize(const Message& m) {
  json capabilities = {
      {"textDocumentSync", kTextDocumentSyncIncremental},
      {"definitionProvider", true},
      {"referencesProvider", true},
      {"documentSymbolProvider", true},
      {"hoverProvider", true},
      {"completionProvider", {{"triggerCharacters", {"$", " ", "[", ","}}}},
      {"codeActionProvider", {{"codeActionKinds", {"quickfix"}}}},
  };
  json result = {{"capabilities", capabilities},
                 {"serverInfo", {{"name", "quarn"}, {"version", version_}}}};
  return respond(m, result);
}

util::Status Server::handleInitialized(const Message&) { return {}; }

util::Status Server::handleShutdown(const Message& m) {
  shutdown_ = true;
  if (isRequest(m)) return respond(m, nullptr);
  return {};
}

util::Status Server::handleExit(const Message&) {
  exited_ = true;
  return {};
}

util::Status Server::handleDidOpen(const Message& m) {
  if (!m.Params.is_object()) return {};
  const json* item = nullptr;
  std::string uri, text, language;
  if (!objectField(m.Params, "textDocument", &item) || !textField(*item, "uri", &uri) ||
      !textField(*item, "text", &text) || !textField(*item, "languageId", &language) ||
      !intField(*item, "version")) {
    return {};
  }
  documents_[uri] = std::move(text);
  return lintAndPublish(uri);
}

util::Status Server::handleDidChange(const Message& m) {
  std::string uri;
  if (!documentURI(m.Params, true, &uri)) return {};
  auto changes = m.Params.find("contentChanges");
  if (changes == m.Params.end() || changes->is_null()) return {};
  if (!changes->is_array()) return {};
  // Each change replaces a range of the text the one before it left, or
  // without a range the whole text. All are checked before any applies, as
  // a decoder would, and a range that ends before it starts, or one in a
  // document that was never opened, leaves the document as it was.
  struct edit {
    std::optional<std::pair<Position, Position>> Range;
    std::string Text;
  };
  std::vector<edit> edits;
  for (const auto& change : *changes) {
    edit e;
    if (change.is_null()) {
      edits.push_back(std::move(e));
      continue;
    }
    if (!change.is_object()) return {};
    if (!textField(change, "text", &e.Text)) return {};
    if (auto range = change.find("range"); range != change.end() && !range->is_null()) {
      Position start, end;
      if (!range->is_object() || !positionField(*range, "start", &start) || !positionField(*range, "end", &end)) {
        return {};
      }
      e.Range.emplace(start, end);
    }
    edits.push_back(std::move(e));
  }
  if (edits.empty()) return {};
  auto open = documents_.find(uri);
  std::string text = open != documents_.end() ? open->second : std::string();
  for (auto& e : edits) {
    if (!e.Range) {
      text = std::move(e.Text);
      continue;
    }
    const size_t from = offsetOf(text, e.Range->first), to = offsetOf(text, e.Range->second);
    if (open == documents_.end() || to < from) return {};
    text.replace(from, to - from, e.Text);
  }
  documents_[uri] = std::move(text);
  return lintAndPublish(uri);
}

util::Status Server::handleDidSave(const Message& m) {
  std::string uri;
  if (!documentURI(m.Params, false, &uri)) return {};
  auto given = m.Params.find("text");
  if (given != m.Params.end() && !given->is_null() && !given->is_string()) return {};
  std::string text;
  if (given != m.Params.end() && given->is_string()) {
    text = given->get<std::string>();
    documents_[uri] = text;
  } else if (auto it = documents_.find(uri); it != documents_.end()) {
    text = it->second;
  }
  if (text.empty()) return {};
  return lintAndPublish(uri);
}

util::Status Server::handleDidClose(const Message& m) {
  std::string uri;
  if (!documentURI(m.Params, false, &uri)) return {};
  documents_.erase(uri);
  analyses_.erase(uri);
  lastParsed_.erase(uri);
  memos_.erase(uri);
  return publish(uri, {});
}

}  // namespace lsp
