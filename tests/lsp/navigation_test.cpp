// Definitions, references, the outline, hover, completion and quick fixes,
// each asked of the built `quarn lsp` over pipes about a small repository
// whose pipeline includes a local file.

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <set>

#include "frames.h"
#include "support/paths.h"
#include "util/text.h"

namespace {

using lsptest::DidChange;
using lsptest::DidOpen;
using lsptest::Frame;
using lsptest::Messages;
using lsptest::Notify;
using lsptest::Published;
using lsptest::Request;
using nlohmann::json;

// Runs the server as a child process and checks the JSON it writes back. The fixture lays out the
// repository on disk; session() joins the opening handshake, the test's requests and the shutdown
// into one input string, runs the process to its end and parses its output. results() sorts the
// replies by request id, so a test can ask many things in one run and look the answers up in any
// order. Positions count from 0, as in the protocol, and are tied to the exact text of the
// fixtures, so an edit to a fixture line shifts expected values in several tests.
const bool kIgnorePipeSignal = [] {
  // Writing to a pipe whose reader has exited raises SIGPIPE, which by default ends the whole
  // process. Ignored, the write fails with an error instead, so a server that exits early can show
  // up as a failed test and not as a dead test binary.
  std::signal(SIGPIPE, SIG_IGN);
  // The value is of no use in itself; it gives the constant an initializer, which is what makes
  // the call above run without any test asking for it.
  return true;
}();

// Line numbers from 0 are in the comments; the emoji job checks that
// characters are counted in UTF-16 units.
const std::string kRoot =
    "include:\n"                                   // 0
    "  - local: ci/base.yml\n"                     // 1
    "stages: [build, test, deploy]\n"              // 2
    "variables:\n"                                 // 3
    "  DEPLOY_ENV: prod\n"                         // 4
    "build:\n"                                     // 5
    "  extends: .base\n"                           // 6
    "  stage: build\n"                             // 7
    "  script: [make]\n"                           // 8
    "unit:\n"                                      // 9
    "  stage: test\n"                              // 10
    "  needs: [build, {job: lint}]\n"              // 11
    "  dependencies: [build]\n"                    // 12
    "  script:\n"                                  // 13
    "    - !reference [.base, script]\n"           // 14
    "    - make test\n"                            // 15
    "  rules:\n"                                   // 16
    "    - if: $CI_COMMIT_BRANCH == \"main\"\n"    // 17
    "      needs: [build]\n"                       // 18
    "  artifacts:\n"                               // 19
    "    paths: [out]\n"                           // 20
    "\xF0\x9F\x9A\x80 ship:\n"                     // 21
    "  stage: deploy\n"                            // 22
    "  needs: [\"\xF0\x9F\x9A\x80 ship\", build]\n"  // 23
    "  script: [ship]\n";                          // 24

// Line numbers count from 0 here too. The two files point at each other: unit in the root file
// needs lint, which stands here, and lint needs build, which stands there, so both directions of
// the include get tested.
const std::string kBase =
    ".base:\n"           // 0
    "  image: alpine\n"  // 1
    "  script: [echo base]\n"  // 2
    "lint:\n"            // 3
    "  stage: test\n"    // 4
    "  needs: [build]\n" // 5
    "  script: [lint]\n";  // 6

// googletest builds a new fixture object for each test, so the tests share no directory and no
// server state.
class Navigation : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.Write("repo/.gitlab-ci.yml", kRoot);
    base_ = dir_.Write("repo/ci/base.yml", kBase);
    // The URI is plain concatenation without percent-encoding, so the temporary path must be
    // absolute and hold no characters that need escaping.
    uri_ = "file://" + root_;
  }

  // Opens text as the root file, sends the requests (ids from 100 up) and
  // returns every message the server wrote.
  std::vector<json> session(const std::vector<json>& requests, const std::string& text = kRoot) {
    // Ids 1 and 2 belong to the session itself, which is why the tests number theirs from 100. The
    // opened text may differ from the file on disk, which stays kRoot.
    std::string input = Frame(Request(1, "initialize", json::object())) + Frame(DidOpen(uri_, text));
    for (const auto& r : requests) input += Frame(r);
    // The order matters: by the protocol, a server that gets exit without an earlier shutdown ends
    // with status 1, and the status check below would fail.
    input += Frame(Request(2, "shutdown")) + Frame(Notify("exit"));
    testsupport::RunOptions opts;
    opts.Cwd = dir_.path() + "/repo";
    opts.Stdin = input;
    // HOME and the cache directory lie inside the temporary directory, so settings or cached files
    // found through them cannot come from the account that runs the tests.
    opts.Env = {{"HOME", dir_.path()}, {"XDG_CACHE_HOME", dir_.path() + "/cache"}, {"GITLAB_TOKEN", ""}};
    auto r = testsupport::RunQuarn({"lsp", "--offline"}, opts);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a method
    // that has a result. The output is parsed even after a bad status.
    EXPECT_EQ(r.Status, 0) << r.Err;
    return Messages(r.Out);
  }

  // The result of each request by id.
  std::map<int, json> results(const std::vector<json>& requests, const std::string& text = kRoot) {
    std::map<int, json> out;
    for (const auto& m : session(requests, text)) {
      // Notifications carry no id and the session's own replies have ids below 100; both are
      // dropped here.
      if (m.contains("id") && m["id"].is_number_integer() && m["id"].get<int>() >= 100) {
        // An error reply is wrapped in an object, so a refused request can't pass for one that was
        // answered with null.
        out[m["id"].get<int>()] = m.contains("result") ? m["result"] : json{{"error", m["error"]}};
      }
    }
    return out;
  }

  // Builds a request about a position in the root file. extra holds params particular to one
  // method, such as the context of a references request; it is taken by value because the document
  // and position are added to it.
  json at(int id, const std::string& method, int line, int character, json extra = json::object()) {
    extra["textDocument"] = {{"uri", uri_}};
    extra["position"] = {{"line", line}, {"character", character}};
    return Request(id, method, extra);
  }

  // "file:line:character" of a location, the file relative to the repository.
  std::string where(const json& loc) {
    std::string uri = loc["uri"].get<std::string>();
    std::string prefix = "file://" + dir_.path() + "/repo/";
    // Cutting the prefix keeps the name of the temporary directory out of the expected values: a
    // start of 3, 0 in the included file gives "ci/base.yml:3:0". A URI outside the repository
    // stays whole and so stands out in a failure.
    if (uri.starts_with(prefix)) uri = uri.substr(prefix.size());
    return uri + ":" + std::to_string(loc["range"]["start"]["line"].get<int>()) + ":" +
           std::to_string(loc["range"]["start"]["character"].get<int>());
  }

  // Expects the bare array form of a completion result, not the list object with an items member
  // that the protocol also allows.
  std::vector<std::string> labels(const json& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i["label"]);
    return out;
  }

  testsupport::TempDir dir_;
  std::string root_, base_, uri_;
};

TEST_F(Navigation, Definition) {
  struct Case {
    std::string Name;
    int Line, Character;
    std::string Want;  // "" for no answer
  };
  const std::vector<Case> cases = {
      {"needs: entry", 11, 11, ".gitlab-ci.yml:5:0"},
      {"needs: job: key into the include", 11, 25, "ci/base.yml:3:0"},
      {"dependencies:", 12, 18, ".gitlab-ci.yml:5:0"},
      {"extends: hidden job in the include", 6, 12, "ci/base.yml:0:0"},
      {"rules:needs:", 18, 15, ".gitlab-ci.yml:5:0"},
      {"!reference job", 14, 20, "ci/base.yml:0:0"},
      {"!reference key", 14, 27, "ci/base.yml:2:2"},
      {"stage:", 10, 9, ".gitlab-ci.yml:2:16"},
      {"local: include path", 1, 15, "ci/base.yml:0:0"},
      {"end of the name counts", 11, 15, ".gitlab-ci.yml:5:0"},
      // "  needs: [\"🚀 ship\", build]": build starts at unit 21 (byte 23).
      {"after a surrogate pair", 23, 22, ".gitlab-ci.yml:5:0"},
      {"quoted name with an emoji", 23, 13, ".gitlab-ci.yml:21:0"},
      {"a keyword", 11, 3, ""},
      {"a script line", 15, 8, ""},
      {"past the end of the file", 90, 0, ""},
  };
  std::vector<json> requests;
  for (size_t i = 0; i < cases.size(); ++i) {
    // The id carries the index of the case, so case 3 asks as 103 and its answer is found without
    // relying on reply order.
    requests.push_back(at(100 + static_cast<int>(i), "textDocument/definition", cases[i].Line, cases[i].Character));
  }
  auto got = results(requests);
  for (size_t i = 0; i < cases.size(); ++i) {
    const json& r = got[100 + static_cast<int>(i)];
    if (cases[i].Want.empty()) {
      // No definition means a null result; an error reply arrives here as an object and fails the
      // check.
      EXPECT_TRUE(r.is_null()) << cases[i].Name << ": " << r.dump();
      continue;
    }
    ASSERT_FALSE(r.is_null()) << cases[i].Name;
    // The protocol lets a definition be one location or a list of them. Both are accepted, and of
    // a list the first entry is compared.
    EXPECT_EQ(where(r.is_array() ? r[0] : r), cases[i].Want) << cases[i].Name;
  }
}

TEST_F(Navigation, ReferencesAcrossTheInclude) {
  auto got = results({
      at(100, "textDocument/references", 5, 2, {{"context", {{"includeDeclaration", true}}}}),
      at(101, "textDocument/references", 11, 11, {{"context", {{"includeDeclaration", false}}}}),
      at(102, "textDocument/references", 22, 10, {{"context", {{"includeDeclaration", true}}}}),
  });
  // Compares as a set, because the order in which the server lists locations is not part of what
  // is tested.
  auto set = [&](const json& list) {
    std::set<std::string> out;
    for (const auto& l : list) out.insert(where(l));
    return out;
  };
  const std::set<std::string> uses = {".gitlab-ci.yml:11:10", ".gitlab-ci.yml:12:17", ".gitlab-ci.yml:18:14",
                                      ".gitlab-ci.yml:23:21", "ci/base.yml:5:10"};
  std::set<std::string> withDefinition = uses;
  withDefinition.insert(".gitlab-ci.yml:5:0");
  EXPECT_EQ(set(got[100]), withDefinition);
  EXPECT_EQ(set(got[101]), uses);
  EXPECT_EQ(set(got[102]), (std::set<std::string>{".gitlab-ci.yml:2:22", ".gitlab-ci.yml:22:9"}));
}

TEST_F(Navigation, DocumentSymbols) {
  // The opened text has two lines more than the file on disk, so the expected ranges are those of
  // kRoot plus 2: build, at 5 to 8 there, must come out as 7 to 10. That also shows the outline
  // follows the open document.
  auto got = results({Request(100, "textDocument/documentSymbol", {{"textDocument", {{"uri", uri_}}}})},
                     ".hidden:\n  script: [x]\n" + kRoot);
  std::vector<std::string> outline;
  for (const auto& s : got[100]) {
    // Flattens a symbol to "name|kind|detail|first-last" and then its children's names. The kinds
    // are the protocol's symbol kinds: 5 is a class, 12 a function, 18 an array.
    std::string line = s["name"].get<std::string>() + "|" + std::to_string(s["kind"].get<int>()) + "|" +
                       s.value("detail", "") + "|" + std::to_string(s["range"]["start"]["line"].get<int>()) + "-" +
                       std::to_string(s["range"]["end"]["line"].get<int>());
    for (const auto& c : s.value("children", json::array())) line += " " + c["name"].get<std::string>();
    outline.push_back(line);
  }
  // The list is compared whole and in order, so include: and variables:, which are in the text,
  // must give no entry.
  EXPECT_EQ(outline, (std::vector<std::string>{
                         ".hidden|5|hidden|0-1",
                         "stages|18||4-4 build test deploy",
                         "build|12|stage build|7-10",
                         "unit|12|stage test|11-22",
                         "\xF0\x9F\x9A\x80 ship|12|stage deploy|23-26",
                     }));
}

TEST_F(Navigation, Hover) {
  auto got = results({
      at(100, "textDocument/hover", 19, 4),   // artifacts:
      at(101, "textDocument/hover", 5, 2),    // build: merged with .base
      at(102, "textDocument/hover", 9, 1),    // unit: its !reference resolved
      at(104, "textDocument/hover", 7, 3),    // stage: inside a job
      at(105, "textDocument/hover", 15, 9),   // a script line
  });
  // Turns a null hover into an empty text, so the last check below can ask for no hover in the
  // same way as the others.
  auto text = [&](int id) { return got[id].is_null() ? std::string() : got[id]["contents"]["value"].get<std::string>(); };
  EXPECT_NE(text(100).find("**artifacts**"), std::string::npos) << text(100);
  EXPECT_NE(text(100).find("`paths`"), std::string::npos) << text(100);
  EXPECT_EQ(text(101),
            "```yaml\nbuild:\n"
            "  image: alpine  # from .base, ci/base.yml:2\n"
            "  script:  # from this job, .gitlab-ci.yml:9\n    - make\n"
            "  extends: .base  # from this job, .gitlab-ci.yml:7\n"
            "  stage: build  # from this job, .gitlab-ci.yml:8\n```");
  // The !reference entry is replaced in place by the commands it points to, so "echo base" comes
  // before the job's own "make test".
  EXPECT_NE(text(102).find("  script:  # from this job, .gitlab-ci.yml:14\n    - echo base\n    - make test\n"),
            std::string::npos)
      << text(102);
  EXPECT_NE(text(104).find("must be listed in stages:"), std::string::npos) << text(104);
  EXPECT_EQ(text(105), "");
}

TEST_F(Navigation, HoverOnRuleCodes) {
  const std::string text = "stages: [build]\n"
                           "# quarn: ignore GL007\n"
                           "lint:\n"
                           "  stage: build\n"
                           "  only: [main]\n"
                           "  script: [x]\n"
                           "deploy:\n"
                           "  stage: deploy\n"
                           "  script: [x]\n";
  // Column 18 falls inside GL007, which covers 16 to 20 of the comment. Column 7 of "deploy:" is
  // just after the colon, past the end of the name, so the hover there comes from the finding on
  // that line.
  auto got = results({at(100, "textDocument/hover", 1, 18), at(101, "textDocument/hover", 6, 7)}, text);
  ASSERT_FALSE(got[100].is_null());
  EXPECT_TRUE(got[100]["contents"]["value"].get<std::string>().starts_with("**GL007** [warning]"));
  // A finding's line, off any name: what its rule means.
  ASSERT_FALSE(got[101].is_null());
  EXPECT_TRUE(got[101]["contents"]["value"].get<std::string>().starts_with("**GL004** [error]"));
}

TEST_F(Navigation, Completion) {
  // Each case edits one line of the root file and asks at its end.
  struct Case {
    std::string Name;
    int Line;
    // Replaces the whole line, and may hold a line break to put two lines in its place.
    std::string Written;
    std::vector<std::string> Present;
    std::vector<std::string> Absent;
  };
  // The Present lists hold names that don't match what is typed: stages after "wor", CI_COMMIT_TAG
  // after "$DE". The server is thus expected to leave narrowing by prefix to the editor. The job
  // being edited is not offered to itself, so unit is absent from its own needs: and build from
  // its own extends:.
  const std::vector<Case> cases = {
      {"top level", 9, "wor", {"workflow", "stages", "include"}, {"script"}},
      {"job keys", 13, "  scr", {"script", "artifacts", "needs", "rules"}, {"workflow", "paths"}},
      {"rules entry keys", 18, "      ch", {"changes", "if", "when"}, {"script"}},
      {"artifacts keys", 20, "    ex", {"paths", "expire_in", "reports"}, {"script"}},
      {"needs list", 11, "  needs: [", {"build", "lint", "\xF0\x9F\x9A\x80 ship"}, {".base", "variables", "unit"}},
      {"needs item", 18, "      needs:\n        - ", {"build", "lint"}, {".base"}},
      {"extends offers hidden jobs", 6, "  extends: ", {".base", "unit"}, {"build"}},
      {"stage", 10, "  stage: ", {"build", "test", "deploy"}, {"lint"}},
      {"variables in if", 17, "    - if: $CI_COMMIT_BRANCH == $DE", {"DEPLOY_ENV", "CI_COMMIT_TAG"}, {"build"}},
      {"when values", 19, "  when: ", {"manual", "on_success"}, {}},
  };
  for (const auto& c : cases) {
    auto lines = util::Split(kRoot, "\n");
    lines[c.Line] = c.Written;
    const std::string text = util::Join(lines, "\n");
    auto written = util::Split(c.Written, "\n");
    const int line = c.Line + static_cast<int>(written.size()) - 1;
    // Opened as it was, then changed into the half-typed text.
    auto got = results({DidChange(uri_, {text}),
                        at(100, "textDocument/completion", line, static_cast<int>(written.back().size()))});
    auto offered = labels(got[100]);
    for (const auto& want : c.Present) {
      EXPECT_NE(std::find(offered.begin(), offered.end(), want), offered.end()) << c.Name << ": " << want;
    }
    for (const auto& not_ : c.Absent) {
      EXPECT_EQ(std::find(offered.begin(), offered.end(), not_), offered.end()) << c.Name << ": " << not_;
    }
  }
}

// Applies a WorkspaceEdit's edits on one line each, the way an editor does.
std::string applyEdits(const std::string& text, const json& edits) {
  auto lines = util::Split(text, "\n");
  std::vector<json> sorted(edits.begin(), edits.end());
  // Sorts from the last position to the first, since the positions all refer to the text before
  // the change. With edits at columns 3 and 10 of one line, doing 10 first leaves column 3 where
  // it was.
  std::sort(sorted.begin(), sorted.end(), [](const json& a, const json& b) {
    return std::make_pair(a["range"]["start"]["line"].get<int>(), a["range"]["start"]["character"].get<int>()) >
           std::make_pair(b["range"]["start"]["line"].get<int>(), b["range"]["start"]["character"].get<int>());
  });
  for (const auto& e : sorted) {
    const int line = e["range"]["start"]["line"];
    EXPECT_EQ(line, e["range"]["end"]["line"].get<int>());  // ASCII fixtures: units are bytes
    std::string& l = lines[line];
    const size_t from = e["range"]["start"]["character"], to = e["range"]["end"]["character"];
    // The end is exclusive, so equal columns make a pure insertion. The new text may hold a line
    // break, as for a comment put above a job; it stays inside this element and becomes a line of
    // its own when the lines are joined.
    l = l.substr(0, from) + e["newText"].get<std::string>() + l.substr(to);
  }
  return util::Join(lines, "\n");
}

TEST_F(Navigation, QuickFixes) {
  struct Case {
    std::string Name;
    std::string Text;
    int Line;
    std::string Title;
    std::string Want;
    std::string Code;  // the finding the fix removes
  };
  const std::string job = "x:\n  stage: build\n  script: [a]\n  only: [main]\n";
  // The texts are compared in full, so they also fix what a change must leave alone, such as the
  // "# keep" comment and the blank line after a block list.
  const std::vector<Case> cases = {
      {"ignore: a new comment", "stages: [build]\n" + job, 1, "Ignore GL007 for job \"x\"",
       "stages: [build]\n# quarn: ignore GL007\n" + job, "GL007"},
      {"ignore: extends the comment above", "stages: [build]\n# keep\n# quarn: ignore GL003\n" + job, 3,
       "Ignore GL007 for job \"x\"", "stages: [build]\n# keep\n# quarn: ignore GL003, GL007\n" + job, "GL007"},
      {"ignore: extends the line comment",
       "stages: [build]\nx:  # quarn: ignore GL003\n  stage: build\n  script: [a]\n  only: [main]\n", 1,
       "Ignore GL007 for job \"x\"",
       "stages: [build]\nx:  # quarn: ignore GL003, GL007\n  stage: build\n  script: [a]\n  only: [main]\n", "GL007"},
      {"stage into a flow list", "stages: [build]\ny:\n  stage: deploy\n  script: [a]\n", 1,
       "Add stage \"deploy\" to stages:", "stages: [build, deploy]\ny:\n  stage: deploy\n  script: [a]\n", "GL004"},
      {"stage into a block list", "stages:\n  - build\n\ny:\n  stage: deploy\n  script: [a]\n", 3,
       "Add stage \"deploy\" to stages:", "stages:\n  - build\n  - deploy\n\ny:\n  stage: deploy\n  script: [a]\n", "GL004"},
      {"misspelt rules when", "y:\n  script: [a]\n  rules:\n    - when: manul\n", 0,
       "Replace \"manul\" with \"manual\"", "y:\n  script: [a]\n  rules:\n    - when: manual\n", "GL024"},
      {"misspelt job when", "y:\n  script: [a]\n  when: alway\n", 0, "Replace \"alway\" with \"always\"",
       "y:\n  script: [a]\n  when: always\n", "GL008"},
  };
  for (const auto& c : cases) {
    // The context holds no diagnostics, so the server has to offer the fixes from its own findings
    // for the range and can't rely on the client sending them back.
    auto got = results({Request(100, "textDocument/codeAction",
                                {{"textDocument", {{"uri", uri_}}},
                                 {"range", {{"start", {{"line", c.Line}, {"character", 0}}},
                                            {"end", {{"line", c.Line}, {"character", 0}}}}},
                                 {"context", {{"diagnostics", json::array()}}}})},
                       c.Text);
    // Points into got, which lives to the end of this pass of the loop.
    const json* found = nullptr;
    for (const auto& a : got[100]) {
      if (a["title"] == c.Title) found = &a;
    }
    ASSERT_NE(found, nullptr) << c.Name << ": " << got[100].dump();
    EXPECT_EQ((*found)["kind"], "quickfix");
    // The edit must use the changes map, keyed by the very URI the document was opened under.
    const json& edits = (*found)["edit"]["changes"][uri_];
    const std::string fixed = applyEdits(c.Text, edits);
    EXPECT_EQ(fixed, c.Want) << c.Name;

    // The fixed text no longer has the finding, before or after the fix.
    auto before = Published(session({}, c.Text));
    // The fixed text goes to a new server process as a freshly opened document, so its findings
    // can't depend on anything kept from the earlier text.
    auto after = Published(session({}, fixed));
    ASSERT_FALSE(before.empty() || after.empty());
    auto codes = [](const json& params) {
      std::set<std::string> out;
      for (const auto& d : params["diagnostics"]) out.insert(d.value("code", ""));
      return out;
    };
    // The last publication counts as the final state. The finding must be there before the fix, or
    // its absence afterwards would prove nothing.
    EXPECT_TRUE(codes(before.back()).contains(c.Code)) << c.Name;
    EXPECT_FALSE(codes(after.back()).contains(c.Code)) << c.Name << ": " << after.back().dump();
  }
}

// Every capability the server advertises has a handler, and what it does not
// advertise is still refused.
TEST_F(Navigation, CapabilitiesMatchWhatIsServed) {
  const std::map<std::string, std::string> providers = {
      {"definitionProvider", "textDocument/definition"},   {"referencesProvider", "textDocument/references"},
      {"documentSymbolProvider", "textDocument/documentSymbol"}, {"hoverProvider", "textDocument/hover"},
      {"completionProvider", "textDocument/completion"},   {"codeActionProvider", "textDocument/codeAction"},
      {"renameProvider", "textDocument/rename"},           {"documentFormattingProvider", "textDocument/formatting"},
  };
  std::vector<json> requests;
  int id = 100;
  std::map<int, std::string> asked;
  for (const auto& [cap, method] : providers) {
    // One params object serves all the methods, with a position, a range and a context side by
    // side.
    json params = {{"textDocument", {{"uri", uri_}}},
                   {"position", {{"line", 5}, {"character", 1}}},
                   {"range", {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 9}, {"character", 0}}}}},
                   {"context", {{"diagnostics", json::array()}, {"includeDeclaration", true}}}};
    // Must come before the next statement, which moves id on.
    asked[id] = cap;
    requests.push_back(Request(id++, method, params));
  }
  json capabilities;
  std::map<int, json> answers;
  // Reads the session directly, because the capabilities are in the reply to id 1, which results()
  // leaves out.
  for (const auto& m : session(requests)) {
    if (m.value("id", json()) == 1) capabilities = m["result"]["capabilities"];
    if (m.contains("id") && m["id"].is_number_integer() && m["id"].get<int>() >= 100) answers[m["id"]] = m;
  }
  for (const auto& [n, cap] : asked) {
    const bool advertised = capabilities.contains(cap);
    const bool refused = answers[n].contains("error") && answers[n]["error"]["code"] == -32601;
    // Exactly one of the two must hold. -32601 is JSON-RPC's "method not found"; any other error,
    // such as one about missing params, still shows that a handler exists.
    EXPECT_NE(advertised, refused) << cap << ": " << answers[n].dump();
  }
  // A position that is not one is refused as such, not answered with nothing.
  auto bad = results({Request(100, "textDocument/definition",
                              {{"textDocument", {{"uri", uri_}}}, {"position", {{"line", "x"}}}})});
  // -32602 is JSON-RPC's "invalid params".
  EXPECT_EQ(bad[100]["error"]["code"], -32602);
  // A document that was never opened has nothing to show.
  auto closed = results({Request(100, "textDocument/hover",
                                 {{"textDocument", {{"uri", "file:///elsewhere/x.yml"}}},
                                  {"position", {{"line", 0}, {"character", 0}}}})});
  // The result must be null and not an error, which results() would have wrapped in an object.
  EXPECT_TRUE(closed[100].is_null());
}

}  // namespace
