#pragma once
// What the language server answers beyond diagnostics: definitions,
// references, the outline, hover texts, completions and quick fixes. All of
// it reads one Analysis per document version: the pipeline the diagnostics
// were linted from (includes merged, extends: flattened, !reference
// resolved) and, built on the first request that needs it, an index of every
// job and stage name written in the document and its local includes.
//
//   auto a = lsp::analyze(uri, text, settings, files);   // once per version
//   json where = lsp::definition(*a, files, {line, character});
//
// Positions are LSP's: lines from 0 and characters in UTF-16 code units.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fetcher/gitlab.h"
#include "linter/finding.h"
#include "lsp/server.h"
#include "model/pipeline.h"
#include "resolver/local_files.h"

namespace lsp {

// The UTF-16 offset of byte offset col in line, and back; a column past the
// end clamps to the end, one inside a character to its start.
int utf16Column(std::string_view line, size_t col);
size_t byteColumn(std::string_view line, int units);

// One name written in a file: a job or a stage, where it is defined or used,
// the path of a local include, or a key after the job of a !reference.
enum class NameKind { Job, Stage, Include, ReferenceKey };

struct Occurrence {
  NameKind Kind = NameKind::Job;
  bool Definition = false;
  std::string Name;
  int File = 0;  // index into Index::Files
  int Line = 0;  // from 0
  size_t Col = 0;  // bytes
  size_t Len = 0;  // bytes
  // For an include: the files it names, relative to the root directory; for
  // a !reference key: the reference's steps up to and including it.
  std::vector<std::string> Targets;
};

struct SourceFile {
  std::string Path;  // absolute
  std::string Text;
  std::vector<std::string_view> Lines;  // into Text, without line ends
  // The root's top-level keys in document order: name and line from 1.
  std::vector<std::pair<std::string, int>> TopKeys;
  model::Value Root;
};

struct Index {
  std::vector<SourceFile> Files;  // the document first, then its local includes
  std::vector<Occurrence> Names;
};

struct Analysis {
  std::string URI;
  std::string Path;  // empty when the URI names no local file
  std::string RootDir;
  std::string Text;
  std::vector<Diagnostic> Diagnostics;
  std::vector<linter::Finding> Findings;  // this document's own
  bool Parsed = false;
  model::Pipeline Pipeline;
  std::shared_ptr<const Index> Names;  // built on first use
  // The top-level pairs of the text as the lint run parsed them, so that the
  // index need not parse it again; empty once the index is built.
  std::vector<model::MapEntry> RootPairs;
  // The index of the document's previous text, whose unchanged included
  // files the new index takes over.
  std::shared_ptr<const Index> Previous;
};

// Parses, resolves and lints one document's text. Never throws. memo: what
// parsing the document's previous text left.
std::shared_ptr<Analysis> analyze(const std::string& uri, const std::string& text,
                                  const fetcher::GitLabConfig& settings, const resolver::LocalFiles& files,
                                  model::ReadMemo* memo = nullptr);

// The index of a, built once.
const Index& indexOf(Analysis& a, const resolver::LocalFiles& files);

// The requests' results, as JSON ready to send (null for nothing).
nlohmann::json definition(Analysis& a, const resolver::LocalFiles& files, Position at);
nlohmann::json references(Analysis& a, const resolver::LocalFiles& files, Position at, bool withDeclaration);
nlohmann::json documentSymbols(Analysis& a, const resolver::LocalFiles& files);
nlohmann::json hover(Analysis& a, const resolver::LocalFiles& files, Position at);
// lastParsed: the document's last analysis whose text parsed, if any.
nlohmann::json completion(Analysis& a, const resolver::LocalFiles& files, Position at, Analysis* lastParsed);
nlohmann::json codeActions(Analysis& a, const resolver::LocalFiles& files, Range range);

// The text of `quarn explain CODE` in Markdown; empty for an unknown code.
std::string ruleExplanation(std::string_view code);

// The merged body of a job as GitLab sees it, in YAML, each top-level key
// followed by a comment naming the job and file it came from.
std::string mergedJobYAML(const model::Pipeline& p, const std::string& name, const std::string& rootDir);

}  // namespace lsp
