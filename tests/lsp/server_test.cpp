// The server in process: Run over string streams, so that every message in
// and out can be checked exactly, and lintDocument on documents with parse
// errors and local includes on a real file system.

#include "lsp/server.h"

#include <gtest/gtest.h>

#include <sstream>

#include "frames.h"
#include "support/paths.h"

namespace lsp {
namespace {

using lsptest::DidChange;
using lsptest::DidClose;
using lsptest::DidOpen;
using lsptest::DidSave;
using lsptest::Frame;
using lsptest::Notify;
using lsptest::Published;
using lsptest::Request;
using lsptest::Summary;
using nlohmann::json;

// Remote includes fail at once: offline, no cache, a closed port.
fetcher::GitLabConfig offlineSettings() {
  fetcher::GitLabConfig s;
  s.BaseURL = "http://127.0.0.1:9";
  s.Offline = true;
  return s;
}

struct Session {
  util::Result<int> Status;
  std::string Raw;
  std::vector<json> Out;
};

Session run(const std::vector<std::string>& frames) {
  std::string input;
  for (const auto& f : frames) input += f;
  std::istringstream in(input);
  std::ostringstream out;
  Server server = New(in, out, offlineSettings(), "1.2.3");
  auto status = server.Run();
  return {status, out.str(), lsptest::Messages(out.str())};
}

Session run(const std::vector<json>& messages) {
  std::vector<std::string> frames;
  for (const auto& m : messages) frames.push_back(Frame(m));
  return run(frames);
}

const std::string kURI = "file:///nowhere/.gitlab-ci.yml";

// GL007 on line 5 (a warning), GL004 on line 9 (an error).
const std::string kFindings =
    "stages: [build]\n"
    "build:\n"
    "  stage: build\n"
    "  script: [make]\n"
    "lint:\n"
    "  stage: build\n"
    "  only: [main]\n"
    "  script: [make lint]\n"
    "deploy:\n"
    "  stage: deploy\n"
    "  script: [make deploy]\n";

const std::string kClean = "stages: [build]\nbuild:\n  stage: build\n  script: [make]\n";

// GL003 on line 2.
const std::string kNoScript = "stages: [build]\nbuild:\n  stage: build\n";

TEST(Server, Initialize) {
  auto s = run(std::vector<std::string>{
      Frame(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{}}})"),
      Frame(R"({"jsonrpc":"2.0","id":"abc","method":"initialize"})"),
      Frame(R"({"jsonrpc":"2.0","method":"initialize"})"),
      Frame(R"({"jsonrpc":"2.0","method":"initialized","params":{}})"),
  });
  ASSERT_EQ(s.Status, 0);
  const std::string result = R"("result":{"capabilities":{"codeActionProvider":{"codeActionKinds":["quickfix"]},"completionProvider":{"triggerCharacters":["$"," ","[",","]},"definitionProvider":true,"documentSymbolProvider":true,"hoverProvider":true,"referencesProvider":true,"textDocumentSync":2},"serverInfo":{"name":"quarn","version":"1.2.3"}}})";
  EXPECT_EQ(lsptest::RawBodies(s.Raw), (std::vector<std::string>{
                                           R"({"jsonrpc":"2.0","id":1,)" + result,
                                           R"({"jsonrpc":"2.0","id":"abc",)" + result,
                                           R"({"jsonrpc":"2.0","id":null,)" + result,
                                       }));
}

TEST(Server, ShutdownAndExit) {
  struct Case {
    std::string Name;
    std::vector<json> In;
    int Status;
    std::vector<std::string> Bodies;
  };
  const json exitMsg = Notify("exit");
  const std::vector<Case> cases = {
      {"end of input", {}, 0, {}},
      {"exit without shutdown", {exitMsg}, 1, {}},
      {"exit after shutdown", {Request(2, "shutdown"), exitMsg}, 0, {R"({"jsonrpc":"2.0","id":2,"result":null})"}},
      {"shutdown as a notification still counts", {Notify("shutdown"), exitMsg}, 0, {}},
      {"shutdown with a null id is a notification",
       {json{{"jsonrpc", "2.0"}, {"id", nullptr}, {"method", "shutdown"}}, exitMsg}, 0, {}},
      {"requests after shutdown are still served",
       {Request(2, "shutdown"), Request(3, "foo"), exitMsg},
       0,
       {R"({"jsonrpc":"2.0","id":2,"result":null})",
        R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"method not found: foo"}})"}},
      {"nothing is read after exit", {exitMsg, Request(4, "shutdown")}, 1, {}},
      {"end of input after shutdown", {Request(2, "shutdown")}, 0, {R"({"jsonrpc":"2.0","id":2,"result":null})"}},
  };
  for (const auto& c : cases) {
    auto s = run(c.In);
    EXPECT_EQ(s.Status, c.Status) << c.Name;
    EXPECT_EQ(lsptest::RawBodies(s.Raw), c.Bodies) << c.Name;
  }
}

TEST(Server, UnknownMethods) {
  auto s = run(std::vector<std::string>{
      Frame(R"({"jsonrpc":"2.0","id":7,"method":"textDocument/rename","params":{}})"),
      Frame(R"({"jsonrpc":"2.0","method":"textDocument/rename","params":{}})"),
      Frame(R"({"jsonrpc":"2.0","method":"$/cancelRequest","params":{"id":7}})"),
      Frame(R"({"jsonrpc":"2.0","id":"x","params":{}})"),
  });
  ASSERT_EQ(s.Status, 0);
  EXPECT_EQ(lsptest::RawBodies(s.Raw),
            (std::vector<std::string>{
                R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"method not found: textDocument/rename"}})",
                R"({"jsonrpc":"2.0","id":"x","error":{"code":-32601,"message":"method not found: "}})",
            }));
}

TEST(Server, DocumentLifecycle) {
  auto s = run(std::vector<json>{
      DidOpen(kURI, kFindings),
      // Three changes: only the last is the document.
      DidChange(kURI, {kFindings, kClean, kNoScript}),
      DidChange(kURI, {}),  // nothing
      DidSave(kURI),         // re-lints the stored text
      Notify("textDocument/didSave", {{"textDocument", {{"uri", kURI}}}, {"text", kClean}}),
      DidSave(kURI),
      DidClose(kURI),
      DidSave(kURI),  // closed: nothing stored, nothing linted
  });
  ASSERT_EQ(s.Status, 0);
  auto published = Published(s.Out);
  ASSERT_EQ(published.size(), 6u) << s.Raw;
  for (const auto& p : published) EXPECT_EQ(p["uri"], kURI);
  EXPECT_EQ(Summary(published[0]), (std::vector<std::string>{"4:2:GL007", "8:1:GL004"}));
  EXPECT_EQ(Summary(published[1]), (std::vector<std::string>{"1:1:GL003"}));
  EXPECT_EQ(Summary(published[2]), (std::vector<std::string>{"1:1:GL003"}));
  EXPECT_EQ(Summary(published[3]), (std::vector<std::string>{}));
  EXPECT_EQ(Summary(published[4]), (std::vector<std::string>{}));
  // The close clears the editor's list: an empty list, not null.
  EXPECT_EQ(lsptest::RawBodies(s.Raw).back(),
            R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"diagnostics":[],"uri":")" +
                kURI + R"("}})");
}

TEST(Server, DiagnosticFields) {
  auto s = run(std::vector<json>{DidOpen(kURI, kFindings), DidOpen(kURI, "build:\n  script: [make]\n")});
  auto published = Published(s.Out);
  ASSERT_EQ(published.size(), 2u);
  const json& error = published[0]["diagnostics"][1];
  EXPECT_EQ(error, json::parse(R"({"range":{"start":{"line":8,"character":0},"end":{"line":8,"character":0}},
      "severity":1,"code":"GL004","source":"quarn",
      "message":"job \"deploy\": stage \"deploy\" is not defined in 'stages'"})"));
  // A pipeline-level finding has no job and no line: line 0, no prefix.
  ASSERT_FALSE(published[1]["diagnostics"].empty());
  const json& pipeline = published[1]["diagnostics"][0];
  EXPECT_EQ(pipeline["code"], "GL001");
  EXPECT_EQ(pipeline["range"]["start"]["line"], 0);
  EXPECT_FALSE(pipeline["message"].get<std::string>().starts_with("job "));
}

// A change carries the range it replaces: the diagnostics after the edits
// are those of the text they should leave, opened afresh. An undeclared
// stage's finding quotes the name and where it stands, so a byte off shows.
TEST(Server, RangeChangesEditTheText) {
  using lsptest::Edit;
  const std::string doc = "stages: [build]\njob:\n  stage: abc\n  script: [x]\n";
  const struct {
    std::string name;
    std::string before;
    std::vector<Edit> edits;
    std::string after;
  } cases[] = {
      {"one character typed", doc, {{{{2, 12, 2, 12}}, "d"}}, "stages: [build]\njob:\n  stage: abcd\n  script: [x]\n"},
      {"a word replaced", doc, {{{{2, 9, 2, 12}}, "xyz"}}, "stages: [build]\njob:\n  stage: xyz\n  script: [x]\n"},
      {"lines joined and split",
       doc,
       {{{{1, 4, 2, 2}}, " "}, {{{1, 4, 1, 5}}, "\n  "}},
       "stages: [build]\njob:\n  stage: abc\n  script: [x]\n"},
      {"in turn, each on what the one before left",
       doc,
       {{{{2, 9, 2, 12}}, "q"}, {{{2, 10, 2, 10}}, "rs"}},
       "stages: [build]\njob:\n  stage: qrs\n  script: [x]\n"},
      {"UTF-16 columns after a character outside the basic plane",
       "stages: [build]\njob:\n  stage: \xF0\x9F\x98\x80" "ab\n  script: [x]\n",
       {{{{2, 11, 2, 12}}, "Z"}},
       "stages: [build]\njob:\n  stage: \xF0\x9F\x98\x80" "Zb\n  script: [x]\n"},
      {"CRLF and lone CR line ends",
       "stages: [build]\r\njob:\r  stage: abc\r\n  script: [x]\r\n",
       {{{{2, 9, 2, 10}}, "Q"}},
       "stages: [build]\r\njob:\r  stage: Qbc\r\n  script: [x]\r\n"},
      {"a column past the line's end stands at its end",
       doc,
       {{{{2, 99, 2, 99}}, "e"}},
       "stages: [build]\njob:\n  stage: abce\n  script: [x]\n"},
      {"a line past the last stands at the end", doc, {{{{40, 0, 41, 3}}, "other: 1\n"}}, doc + "other: 1\n"},
      {"the whole text, then a range in it",
       doc,
       {{std::nullopt, "stages: [a]\nj:\n  stage: b\n  script: [x]\n"}, {{{2, 9, 2, 9}}, "c"}},
       "stages: [a]\nj:\n  stage: cb\n  script: [x]\n"},
      {"a range that ends before it starts changes nothing", doc, {{{{2, 12, 2, 9}}, "x"}}, doc},
  };
  for (const auto& c : cases) {
    auto edited = run(std::vector<json>{DidOpen(kURI, c.before), lsptest::DidEdit(kURI, c.edits)});
    auto fresh = run(std::vector<json>{DidOpen(kURI, c.after)});
    auto got = Published(edited.Out), want = Published(fresh.Out);
    ASSERT_FALSE(got.empty()) << c.name;
    ASSERT_EQ(want.size(), 1u) << c.name;
    EXPECT_EQ(got.back().dump(), want[0].dump()) << c.name;
  }
}

TEST(Server, BadParametersAreIgnored) {
  const std::vector<std::string> bad = {
      R"({"method":"textDocument/didOpen"})",
      R"({"method":"textDocument/didOpen","params":null})",
      R"({"method":"textDocument/didOpen","params":[1]})",
      R"({"method":"textDocument/didOpen","params":{"textDocument":"x"}})",
      R"({"method":"textDocument/didOpen","params":{"textDocument":{"uri":5,"text":"a: b"}}})",
      R"({"method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///a","text":{}}}})",
      R"({"method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///a","text":"","version":"1"}}})",
      R"({"method":"textDocument/didChange","params":{"textDocument":{"uri":"file:///a","version":1.5},"contentChanges":[{"text":"a"}]}})",
      R"({"method":"textDocument/didChange","params":{"textDocument":{"uri":"file:///a"},"contentChanges":{"text":"a"}}})",
      R"({"method":"textDocument/didChange","params":{"textDocument":{"uri":"file:///a"},"contentChanges":[5]}})",
      R"({"method":"textDocument/didChange","params":{"textDocument":{"uri":"file:///a"},"contentChanges":[{"text":"a"},{"text":1}]}})",
      R"({"method":"textDocument/didChange","params":{"textDocument":{"uri":"file:///a"},"contentChanges":[{"text":"a","range":5}]}})",
      R"({"method":"textDocument/didChange","params":{"textDocument":{"uri":"file:///a"},"contentChanges":[{"text":"a","range":{"start":{"line":0,"character":0}}}]}})",
      R"({"method":"textDocument/didChange","params":{"textDocument":{"uri":"file:///a"},"contentChanges":[{"text":"a","range":{"start":{"line":0,"character":0},"end":{"line":-1,"character":0}}}]}})",
      R"({"method":"textDocument/didSave","params":{"textDocument":{"uri":"file:///a"},"text":5}})",
      R"({"method":"textDocument/didSave","params":{"textDocument":{"uri":["file:///a"]}}})",
      R"({"method":"textDocument/didClose","params":{"textDocument":{"uri":true}}})",
      R"({"method":"textDocument/didClose","params":"file:///a"})",
      R"({"method":"initialized","params":7})",
      R"({"method":"exit","params":"now"})",
  };
  for (const auto& body : bad) {
    auto s = run(std::vector<std::string>{Frame(body), Frame(DidOpen(kURI, kNoScript).dump())});
    // "exit" ends the run whatever its parameters.
    if (body.find("\"exit\"") != std::string::npos) {
      EXPECT_EQ(s.Status, 1);
      continue;
    }
    ASSERT_EQ(s.Status, 0) << body;
    auto published = Published(s.Out);
    ASSERT_EQ(published.size(), 1u) << body << "\n" << s.Raw;
    EXPECT_EQ(published[0]["uri"], kURI) << body;
  }
}

TEST(Server, ReadErrorStopsAfterEarlierMessages) {
  auto s = run(std::vector<std::string>{Frame(Request(1, "shutdown").dump()), "Content-Length: x\r\n\r\n",
                                        Frame(Request(2, "shutdown").dump())});
  ASSERT_FALSE(s.Status.has_value());
  EXPECT_EQ(s.Status.error().Message, "reading LSP message: invalid Content-Length: parsing \"x\": invalid syntax");
  EXPECT_EQ(lsptest::RawBodies(s.Raw), (std::vector<std::string>{R"({"jsonrpc":"2.0","id":1,"result":null})"}));
}

TEST(Server, WriteErrorStops) {
  std::istringstream in(Frame(Request(1, "initialize").dump()) + Frame(Request(2, "shutdown").dump()));
  std::ostream out(nullptr);
  Server server = New(in, out, offlineSettings(), "1.2.3");
  auto status = server.Run();
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().Message, "writing LSP message: output failed");
}

TEST(LintDocument, NonFileURIsGetNoDiagnostics) {
  for (const std::string uri : {"untitled:Untitled-1", "https://example.com/.gitlab-ci.yml", "file://host/a.yml", ""}) {
    EXPECT_TRUE(lintDocument(uri, kFindings, offlineSettings()).empty()) << uri;
  }
}

TEST(LintDocument, ParseErrorsPointAtTheirLine) {
  struct Case {
    std::string Text;
    int Line;  // from 0
    std::string Contains;
  };
  const std::vector<Case> cases = {
      // Half-typed: a flow list left open runs to the end of the text.
      {"stages: [build]\nbuild:\n  script: [make\n", 3, "YAML parse error: parsing YAML: line 4"},
      {"stages: [build]\nbuild:\n  script: make\n   stage: x: y\n", 3, "YAML parse error: parsing YAML: line 4"},
      {"a: b\nc\nd: e\n", 2, "YAML parse error: parsing YAML: line 3"},
      // An open quote runs to the end of the text: the line after the last.
      {"stages: [a]\nbuild: \"open\n", 2, "YAML parse error: parsing YAML: line 3"},
      {"stages: [a]\nbuild: \"open", 1, "YAML parse error: parsing YAML: line 2"},
      // A job name that reads like a location does not mislead.
      {"stages: [a]\n\"line 9\": 5\n", 1, "YAML parse error: parsing raw job \"line 9\": line 2"},
      {"- a\n- b\n", 0, "YAML parse error: parsing pipeline structure: line 1"},
  };
  for (const auto& c : cases) {
    auto d = lintDocument(kURI, c.Text, offlineSettings());
    ASSERT_EQ(d.size(), 1u) << c.Text;
    EXPECT_EQ(d[0].Range.Start, (Position{c.Line, 0})) << c.Text << d[0].Message;
    EXPECT_EQ(d[0].Range.End, (Position{c.Line, 0})) << c.Text;
    EXPECT_EQ(d[0].Severity, kSeverityError);
    EXPECT_EQ(d[0].Code, "");
    EXPECT_EQ(d[0].Source, "quarn");
    EXPECT_TRUE(d[0].Message.starts_with(c.Contains)) << d[0].Message;
  }
}

TEST(LintDocument, HalfTypedDocumentKeepsTheServerAlive) {
  auto s = run(std::vector<json>{DidOpen(kURI, kClean), DidChange(kURI, {"stages: [build]\nbuild:\n  script: [ma"}),
                                 DidChange(kURI, {kNoScript}, 3), Request(9, "shutdown"), Notify("exit")});
  ASSERT_EQ(s.Status, 0);
  auto published = Published(s.Out);
  ASSERT_EQ(published.size(), 3u);
  EXPECT_EQ(Summary(published[1]), (std::vector<std::string>{"2:1:"}));
  EXPECT_EQ(Summary(published[2]), (std::vector<std::string>{"1:1:GL003"}));
}

// The document's own text is linted, its local includes are read from its
// directory, and the included jobs' findings stay with their file.
TEST(LintDocument, LocalIncludes) {
  testsupport::TempDir dir;
  dir.Write("sub/ci/jobs.yml",
            "included_job:\n"
            "  stage: test\n"
            "  only: [main]\n"  // GL007 in the included file
            "  script: [make]\n");
  // On disk the document is clean; the editor's text is not.
  const std::string path = dir.Write("sub/.gitlab-ci.yml", "stages: [test]\n");
  const std::string text =
      "include:\n"
      "  - local: ci/jobs.yml\n"
      "stages: [test]\n"
      "test:\n"
      "  stage: test\n"
      "  needs: [included_job]\n"
      "  only: [main]\n"
      "  script: [make test]\n";
  auto d = lintDocument("file://" + path, text, offlineSettings());
  ASSERT_EQ(d.size(), 1u) << (d.empty() ? "" : d[0].Message);
  EXPECT_EQ(d[0].Code, "GL007");
  EXPECT_EQ(d[0].Range.Start.Line, 3);
  EXPECT_TRUE(d[0].Message.starts_with("job \"test\": ")) << d[0].Message;

  // Without the include the needs: entry names nothing.
  auto alone = lintDocument("file://" + path, text.substr(text.find("stages:")), offlineSettings());
  bool unknownNeed = false;
  for (const auto& x : alone) unknownNeed = unknownNeed || x.Message.find("included_job") != std::string::npos;
  EXPECT_TRUE(unknownNeed) << "the include made no difference";
}

TEST(LintDocument, PercentEncodedDirectory) {
  testsupport::TempDir dir;
  dir.Write("my repo/ci/jobs.yml", "included_job:\n  stage: test\n  script: [make]\n");
  dir.Write("my repo/.gitlab-ci.yml", "");
  const std::string text = "include: ci/jobs.yml\nstages: [test]\ntest:\n  needs: [included_job]\n  script: [x]\n";
  auto d = lintDocument("file://" + dir.path() + "/my%20repo/.gitlab-ci.yml", text, offlineSettings());
  EXPECT_TRUE(d.empty()) << d[0].Message;
}

}  // namespace
}  // namespace lsp

namespace lsp {
namespace {

// The name index of one text is taken over by the next only where a file's
// text is the same: an edit to the document or to an included file shows up
// in the next answer.
TEST(Server, NavigationFollowsEditsToTheDocumentAndItsIncludes) {
  std::istringstream in;
  std::ostringstream out;
  Server server = New(in, out, offlineSettings(), "1.2.3");
  auto send = [&](const json& m) {
    auto decoded = decodeMessage(m.dump());
    ASSERT_TRUE(decoded.has_value());
    ASSERT_TRUE(server.dispatch(*decoded).has_value());
  };
  int id = 100;
  // Where the definition of the name at (line, character) is: "file:line", or "null".
  auto definitionAt = [&](int line, int character) {
    out.str("");
    send(Request(++id, "textDocument/definition",
                 {{"textDocument", {{"uri", kURI}}}, {"position", {{"line", line}, {"character", character}}}}));
    auto messages = lsptest::Messages(out.str());
    if (messages.size() != 1 || messages[0]["result"].is_null()) return std::string("null");
    const json& r = messages[0]["result"];
    std::string uri = r["uri"];
    return uri.substr(uri.rfind('/') + 1) + ":" + std::to_string(r["range"]["start"]["line"].get<int>());
  };

  const std::string root = "include:\n  - local: ci/a.yml\nunit:\n  needs: [lint, build]\n  script: [x]\n";
  server.SetLocalFiles(resolver::MemoryLocalFiles({{"ci/a.yml", "lint:\n  script: [x]\n"}}));
  send(DidOpen(kURI, root));
  EXPECT_EQ(definitionAt(3, 11), "a.yml:0");
  EXPECT_EQ(definitionAt(3, 17), "null");

  // The document gains the job; the include is unchanged.
  send(DidChange(kURI, {root + "build:\n  script: [x]\n"}, 2));
  EXPECT_EQ(definitionAt(3, 17), ".gitlab-ci.yml:5");
  EXPECT_EQ(definitionAt(3, 11), "a.yml:0");

  // The included file moves its job down; the next text sees it there.
  server.SetLocalFiles(resolver::MemoryLocalFiles({{"ci/a.yml", "# moved\n\nlint:\n  script: [x]\n"}}));
  send(DidChange(kURI, {root}, 3));
  EXPECT_EQ(definitionAt(3, 11), "a.yml:2");
  EXPECT_EQ(definitionAt(3, 17), "null");

  // A text that does not parse has no names of its own.
  send(DidChange(kURI, {"unit: [\n  needs: [lint\n"}, 4));
  EXPECT_EQ(definitionAt(1, 11), "null");
}

}  // namespace
}  // namespace lsp
