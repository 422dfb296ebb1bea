#pragma once
// The language server behind `quarn lsp`: it keeps the text of every open
// document, lints it on open, change and save, and publishes the findings as
// diagnostics. Definition, references, outline, hover, completion and code
// action requests are answered from that lint run's analysis
// (lsp/navigation.h), so no request parses the document again.
//
//   lsp::Server server = lsp::New(std::cin, std::cout, settings, util::Version);
//   util::Result<int> status = server.Run();   // the exit status, or why it stopped
//
// One message at a time, in arrival order; linting a document (remote
// includes fetched included) blocks the loop until its diagnostics are out.
// Nothing a client sends ends the process: "exit" ends Run with the status
// the process should end with, and the caller ends it.

#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fetcher/gitlab.h"
#include "lsp/protocol.h"
#include "model/yaml.h"
#include "resolver/local_files.h"
#include "util/error.h"

namespace lsp {

// LSP's error code for a request the server does not know.
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;

// Incremental sync: a change carries the range it replaces and its text.
inline constexpr int kTextDocumentSyncIncremental = 2;

inline constexpr int kSeverityError = 1;
inline constexpr int kSeverityWarning = 2;

struct Position {
  int Line = 0;       // from 0
  int Character = 0;  // from 0
  bool operator==(const Position&) const = default;
};

struct Range {
  Position Start;
  Position End;
  bool operator==(const Range&) const = default;
};

struct Diagnostic {
  lsp::Range Range;
  int Severity = kSeverityError;
  std::string Code;    // left out of the JSON when empty
  std::string Source;  // left out of the JSON when empty
  std::string Message;
  bool operator==(const Diagnostic&) const = default;
};

nlohmann::json toJSON(const Diagnostic& d);

// The diagnostics of one document's text: parsed, its includes merged from
// the document's directory (through settings for remote ones), extends: and
// !reference resolved, linted. Findings in included files are left out. A
// document that does not parse gives one diagnostic with the parse error on
// the line it names; a URI that uriToPath refuses gives none. Never throws.
std::vector<Diagnostic> lintDocument(const std::string& uri, const std::string& text,
                                     const fetcher::GitLabConfig& settings);

// The same with local includes served by files instead of the file system.
std::vector<Diagnostic> lintDocument(const std::string& uri, const std::string& text,
                                     const fetcher::GitLabConfig& settings, const resolver::LocalFiles& files);

struct Analysis;

class Server {
 public:
  Server(std::istream& in, std::ostream& out, fetcher::GitLabConfig settings, std::string version);

  // Reads and dispatches messages until the input ends (status 0), "exit"
  // arrives (0 after "shutdown", else 1) or a read or write fails (the
  // error: "reading LSP message: ..." or the write's).
  util::Result<int> Run();

  // Handles one message; fails only when a write does.
  util::Status dispatch(const Message& m);

  // Serves local includes from files instead of the file system (a fuzzer's
  // in-memory tree).
  void SetLocalFiles(std::shared_ptr<const resolver::LocalFiles> files) { files_ = std::move(files); }

  // Whether "exit" has arrived, and the status it asks for.
  bool exited() const { return exited_; }
  int exitStatus() const { return shutdown_ ? 0 : 1; }
  bool shutdownRequested() const { return shutdown_; }

 private:
  using Handler = util::Status (Server::*)(const Message&);
  static const std::map<std::string, Handler, std::less<>>& dispatchTable();

  util::Status handleInitialize(const Message& m);
  util::Status handleInitialized(const Message& m);
  util::Status handleShutdown(const Message& m);
  util::Status handleExit(const Message& m);
  util::Status handleDidOpen(const Message& m);
  util::Status handleDidChange(const Message& m);
  util::Status handleDidSave(const Message& m);
  util::Status handleDidClose(const Message& m);
  util::Status handleDefinition(const Message& m);
  util::Status handleReferences(const Message& m);
  util::Status handleDocumentSymbol(const Message& m);
  util::Status handleHover(const Message& m);
  util::Status handleCompletion(const Message& m);
  util::Status handleCodeAction(const Message& m);
  util::Status answer(const Message& m, bool needsPosition,
                      const std::function<nlohmann::json(Analysis&, Position)>& compute);

  util::Status respond(const Message& m, const nlohmann::json& result);
  util::Status respondError(const Message& m, int code, const std::string& message);
  util::Status publish(const std::string& uri, const std::vector<Diagnostic>& diagnostics);
  util::Status lintAndPublish(const std::string& uri);

  std::istream& in_;
  std::ostream& out_;
  fetcher::GitLabConfig settings_;
  std::shared_ptr<const resolver::LocalFiles> files_;
  std::string version_;
  std::map<std::string, std::string> documents_;  // URI → text
  // URI → what its current text gave; requests read it instead of parsing again.
  std::map<std::string, std::shared_ptr<Analysis>> analyses_;
  // URI → the analysis of its last text that parsed, for completing half-typed text.
  std::map<std::string, std::shared_ptr<Analysis>> lastParsed_;
  // What parsing each document's last text left, so that a keystroke
  // reads again only the part of the text it changed.
  std::map<std::string, model::ReadMemo> memos_;
  bool shutdown_ = false;
  bool exited_ = false;
};

// The server state for one run.
Server New(std::istream& in, std::ostream& out, fetcher::GitLabConfig settings, std::string version);

}  // namespace lsp
