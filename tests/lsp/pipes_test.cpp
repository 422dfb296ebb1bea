// `quarn lsp` as an editor runs it: the built executable with its standard
// streams on pipes, fed whole sessions, checked for its output, its standard
// error and its exit status.

#include <gtest/gtest.h>

#include <csignal>

#include "frames.h"
#include "support/paths.h"

namespace {

using lsptest::DidChange;
using lsptest::DidClose;
using lsptest::DidOpen;
using lsptest::DidSave;
using lsptest::Frame;
using lsptest::Notify;
using lsptest::Published;
using lsptest::RawBodies;
using lsptest::Request;
using lsptest::Summary;
using nlohmann::json;
using testsupport::RunResult;

// A server that stops early closes its end while input is still being
// written; that must fail the write, not end the test program.
const bool kIgnorePipeSignal = [] {
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();

class LSPPipes : public ::testing::Test {
 protected:
  // Runs `quarn lsp --offline` in an empty directory (no .quarn.yml to
  // find), with a cache directory of its own.
  RunResult session(const std::string& input) {
    testsupport::RunOptions opts;
    opts.Cwd = cwd_.path();
    opts.Stdin = input;
    opts.Env = {{"HOME", cwd_.path()}, {"XDG_CACHE_HOME", cwd_.path() + "/cache"}, {"GITLAB_TOKEN", ""},
                {"CI_JOB_TOKEN", ""}, {"GITLAB_PRIVATE_TOKEN", ""}};
    return testsupport::RunQuarn({"lsp", "--offline"}, opts);
  }

  RunResult session(const std::vector<json>& messages) {
    std::string input;
    for (const auto& m : messages) input += Frame(m);
    return session(input);
  }

  testsupport::TempDir cwd_;
};

const std::string kURI = "file:///nowhere/.gitlab-ci.yml";
const std::string kShutdown = R"({"jsonrpc":"2.0","id":2,"result":null})";

TEST_F(LSPPipes, HeaderOrderAndContentType) {
  const std::string init = Request(1, "initialize", json::object()).dump();
  const std::string shutdown = Request(2, "shutdown").dump();
  const std::string type = "Content-Type: application/vscode-jsonrpc; charset=utf-8\r\n";
  auto r = session("Content-Length: " + std::to_string(init.size()) + "\r\n" + type + "\r\n" + init +
                   Frame(shutdown, type) + Frame(Notify("exit")));
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  auto bodies = RawBodies(r.Out);
  ASSERT_EQ(bodies.size(), 2u) << r.Out;
  EXPECT_TRUE(bodies[0].starts_with(R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"codeActionProvider":{"codeActionKinds":["quickfix"]},"completionProvider":{"triggerCharacters":["$"," ","[",","]},"definitionProvider":true,"documentSymbolProvider":true,"hoverProvider":true,"referencesProvider":true,"textDocumentSync":2})"))
      << bodies[0];
  EXPECT_EQ(bodies[1], kShutdown);
}

TEST_F(LSPPipes, ExitStatus) {
  struct Case {
    std::string Name;
    std::string Input;
    int Status;
    std::string Err;
  };
  const std::vector<Case> cases = {
      {"end of input", "", 0, ""},
      {"exit after shutdown", Frame(Request(2, "shutdown")) + Frame(Notify("exit")), 0, ""},
      {"exit without shutdown", Frame(Notify("exit")), 1, ""},
      {"negative length", "Content-Length: -5\r\n\r\n", 2,
       "quarn lsp: reading LSP message: invalid Content-Length: -5 is negative\n"},
      {"missing length", "Content-Type: x\r\n\r\n{}", 2,
       "quarn lsp: reading LSP message: missing or zero Content-Length header\n"},
      {"garbage header", "hello\r\n\r\n", 2, "quarn lsp: reading LSP message: missing or zero Content-Length header\n"},
      {"bad JSON", Frame("{\"jsonrpc\":"), 2, ""},
      {"cut off in the header", "Content-Length: 10\r\n", 2,
       "quarn lsp: reading LSP message: reading header: unexpected end of input\n"},
      {"cut off in the body", "Content-Length: 10\r\n\r\n{}", 2,
       "quarn lsp: reading LSP message: reading message body: unexpected end of input after 2 of 10 bytes\n"},
  };
  for (const auto& c : cases) {
    auto r = session(c.Input);
    EXPECT_EQ(r.Status, c.Status) << c.Name << ": " << r.Err;
    if (!c.Err.empty()) {
      EXPECT_EQ(r.Err, c.Err) << c.Name;
    }
    if (c.Status == 2) {
      EXPECT_TRUE(r.Err.starts_with("quarn lsp: reading LSP message: ")) << c.Name << r.Err;
    }
  }
}

// The largest body is read whole and the server goes on; one byte more is
// refused before any of the body is read.
TEST_F(LSPPipes, SixtyFourMiBBoundary) {
  const size_t max = 64u << 20;
  std::string body = R"({"jsonrpc":"2.0","method":"x/padding","params":")";
  const std::string tail = "\"}";
  body += std::string(max - body.size() - tail.size(), 'a') + tail;
  ASSERT_EQ(body.size(), max);

  auto accepted = session(Frame(body) + Frame(Request(2, "shutdown")) + Frame(Notify("exit")));
  EXPECT_EQ(accepted.Status, 0) << accepted.Err;
  EXPECT_EQ(RawBodies(accepted.Out), std::vector<std::string>{kShutdown});

  auto refused = session(Frame(Request(1, "shutdown")) + "Content-Length: 67108865\r\n\r\n" + body + "a");
  EXPECT_EQ(refused.Status, 2);
  EXPECT_EQ(refused.Err, "quarn lsp: reading LSP message: Content-Length 67108865 exceeds maximum 67108864\n");
  EXPECT_EQ(RawBodies(refused.Out), std::vector<std::string>{R"({"jsonrpc":"2.0","id":1,"result":null})"});
}

TEST_F(LSPPipes, UnknownRequestsAndNotifications) {
  auto r = session(std::vector<json>{Request(7, "workspace/symbol", {{"query", ""}}),
                                     Notify("workspace/didChangeConfiguration", {{"settings", {}}}),
                                     Request(2, "shutdown"), Notify("exit")});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(RawBodies(r.Out),
            (std::vector<std::string>{
                R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"method not found: workspace/symbol"}})",
                kShutdown}));
}

TEST_F(LSPPipes, DocumentSession) {
  const std::string findings =
      "stages: [build]\nbuild:\n  stage: build\n  only: [main]\n  script: [make]\n";  // GL007 on line 1
  const std::string noScript = "stages: [build]\nbuild:\n  stage: build\n";            // GL003 on line 2
  const std::string clean = "stages: [build]\nbuild:\n  stage: build\n  script: [make]\n";
  auto r = session(std::vector<json>{
      Request(1, "initialize", json::object()),
      Notify("initialized", json::object()),
      DidOpen(kURI, findings),
      DidChange(kURI, {clean, findings, noScript}),
      DidSave(kURI),
      DidClose(kURI),
      DidSave(kURI),
      Request(2, "shutdown"),
      Notify("exit"),
  });
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  auto published = Published(lsptest::Messages(r.Out));
  ASSERT_EQ(published.size(), 4u) << r.Out;
  EXPECT_EQ(Summary(published[0]), std::vector<std::string>{"1:2:GL007"});
  EXPECT_EQ(Summary(published[1]), std::vector<std::string>{"1:1:GL003"});
  EXPECT_EQ(Summary(published[2]), std::vector<std::string>{"1:1:GL003"});
  EXPECT_EQ(published[3], json::parse(R"({"uri":")" + kURI + R"(","diagnostics":[]})"));
}

TEST_F(LSPPipes, ConfigurationWarning) {
  cwd_.Write(".quarn.yml", "ignore: {a: b}\n");
  auto r = session(Frame(Request(2, "shutdown")) + Frame(Notify("exit")));
  EXPECT_EQ(r.Status, 0);
  EXPECT_TRUE(r.Err.starts_with("quarn lsp: [warning] .quarn.yml: parsing " + cwd_.path() + "/.quarn.yml: "))
      << r.Err;
  EXPECT_EQ(RawBodies(r.Out), std::vector<std::string>{kShutdown});
}

TEST_F(LSPPipes, HelpAndOptionErrors) {
  auto help = testsupport::RunQuarn({"lsp", "--help"});
  EXPECT_EQ(help.Status, 0);
  EXPECT_EQ(help.Out, "");
  EXPECT_NE(help.Err.find("Usage: quarn lsp [OPTIONS]\n"), std::string::npos) << help.Err;
  for (const char* option : {"--token <TOKEN>", "--gitlab-url <URL>", "--cache-dir <DIR>", "--offline",
                             "--proxy <URL>", "-h, --help", "[env: CI_SERVER_URL | GITLAB_URL]", "Examples:"}) {
    EXPECT_NE(help.Err.find(option), std::string::npos) << option;
  }

  auto bad = testsupport::RunQuarn({"lsp", "--format", "json"});
  EXPECT_EQ(bad.Status, 2);
  EXPECT_TRUE(bad.Err.starts_with("flag provided but not defined: -format\n")) << bad.Err;
}

}  // namespace
