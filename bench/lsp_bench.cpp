// Re-lint latency of the language server, outside the test suite:
// `quarn_lsp_bench QUARN FILE [CHANGES]` starts `QUARN lsp --offline` on
// pipes, opens FILE, then sends CHANGES (default 50) one-character edits
// (as ranges, the way editors send them) and times each from the didChange written to its publishDiagnostics read,
// as an editor sees it. Prints the best, median and worst times. Then times
// each navigation request on positions found in the text: the first one after
// an edit (which builds the name index) and the median of later ones.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

int toServer = -1;
int fromServer = -1;
std::string pending;

void sendMessage(const json& m) {
  std::string body = m.dump();
  std::string frame = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  size_t done = 0;
  while (done < frame.size()) {
    ssize_t n = write(toServer, frame.data() + done, frame.size() - done);
    if (n <= 0) {
      std::perror("write");
      std::exit(1);
    }
    done += static_cast<size_t>(n);
  }
}

json readMessage() {
  while (true) {
    size_t end = pending.find("\r\n\r\n");
    if (end != std::string::npos) {
      size_t length = std::stoul(pending.substr(std::string("Content-Length: ").size()));
      if (pending.size() >= end + 4 + length) {
        json m = json::parse(pending.substr(end + 4, length));
        pending.erase(0, end + 4 + length);
        return m;
      }
    }
    char buf[1 << 16];
    ssize_t n = read(fromServer, buf, sizeof buf);
    if (n <= 0) {
      std::fprintf(stderr, "server closed its output\n");
      std::exit(1);
    }
    pending.append(buf, static_cast<size_t>(n));
  }
}

json waitForResponse(int id) {
  while (true) {
    json m = readMessage();
    if (m.contains("id") && m["id"] == id) return m;
  }
}

double ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// The line and byte column of the first value after "key: " on a line whose
// content starts with it, or {-1, -1}.
std::pair<int, int> findKey(const std::string& text, const std::string& key) {
  int line = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string l = text.substr(start, nl - start);
    size_t ind = l.find_first_not_of(' ');
    if (ind != std::string::npos && l.compare(ind, key.size() + 2, key + ": ") == 0) {
      return {line, static_cast<int>(ind + key.size() + 2)};
    }
    ++line;
    start = nl + 1;
  }
  return {-1, -1};
}

json waitForDiagnostics() {
  while (true) {
    json m = readMessage();
    if (m.value("method", "") == "textDocument/publishDiagnostics") return m["params"];
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: quarn_lsp_bench QUARN FILE [CHANGES]\n");
    return 2;
  }
  const std::string quarn = argv[1];
  // A relative path makes a URI the server cannot map to a file; it would
  // then lint nothing and the figures would time only the framing.
  const std::string path = std::filesystem::absolute(argv[2]).string();
  const int changes = argc > 3 ? std::atoi(argv[3]) : 50;
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();

  int in_[2], out_[2];
  if (pipe(in_) != 0 || pipe(out_) != 0) return 1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_[0], 0);
    dup2(out_[1], 1);
    close(in_[0]);
    close(in_[1]);
    close(out_[0]);
    close(out_[1]);
    execl(quarn.c_str(), quarn.c_str(), "lsp", "--offline", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in_[0]);
  close(out_[1]);
  toServer = in_[1];
  fromServer = out_[0];

  const std::string uri = "file://" + path;
  sendMessage({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", json::object()}});
  (void)readMessage();
  auto t0 = std::chrono::steady_clock::now();
  sendMessage({{"jsonrpc", "2.0"},
               {"method", "textDocument/didOpen"},
               {"params", {{"textDocument", {{"uri", uri}, {"languageId", "yaml"}, {"version", 1}, {"text", text}}}}}});
  size_t diagnostics = waitForDiagnostics()["diagnostics"].size();
  double openMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();

  // One character typed and taken back in turn, at the end of a comment
  // line so that the findings stay the same, sent as an editor sends it:
  // the range it replaces and its text. The comment line is added first.
  const int lastLine = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  const int lastColumn = static_cast<int>(text.size() - (text.rfind('\n') + 1));
  auto range = [](int line, int from, int to) {
    return json{{"start", {{"line", line}, {"character", from}}}, {"end", {{"line", line}, {"character", to}}}};
  };
  std::vector<double> times;
  for (int i = 0; i < changes; ++i) {
    const int x = lastColumn + 1;  // where the x stands on the comment line
    const json change = i == 0       ? json{{"range", range(lastLine, lastColumn, lastColumn)}, {"text", "#x\n"}}
                        : i % 2 == 1 ? json{{"range", range(lastLine, x, x + 1)}, {"text", ""}}
                                     : json{{"range", range(lastLine, x, x)}, {"text", "x"}};
    auto start = std::chrono::steady_clock::now();
    sendMessage({{"jsonrpc", "2.0"},
                 {"method", "textDocument/didChange"},
                 {"params", {{"textDocument", {{"uri", uri}, {"version", i + 2}}}, {"contentChanges", {change}}}}});
    if (waitForDiagnostics()["diagnostics"].size() != diagnostics) {
      std::fprintf(stderr, "quarn_lsp_bench: edit %d changed the findings; the edits are not what they should be\n", i);
      return 1;
    }
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  // The requests, each at a place the text has: a job's extends: value
  // (definition, references, hover), a stage: value, a line's end.
  auto ext = findKey(text, "extends");
  auto stage = findKey(text, "stage");
  json doc = {{"uri", uri}};
  auto pos = [](std::pair<int, int> p) { return json{{"line", p.first}, {"character", p.second + 1}}; };
  struct Request {
    const char* Name;
    const char* Method;
    json Params;
  };
  std::vector<Request> requests = {
      {"definition", "textDocument/definition", {{"textDocument", doc}, {"position", pos(ext)}}},
      {"references", "textDocument/references",
       {{"textDocument", doc}, {"position", pos(ext)}, {"context", {{"includeDeclaration", true}}}}},
      {"hover job", "textDocument/hover", {{"textDocument", doc}, {"position", pos(ext)}}},
      {"hover key", "textDocument/hover", {{"textDocument", doc}, {"position", {{"line", stage.first}, {"character", 3}}}}},
      {"completion", "textDocument/completion", {{"textDocument", doc}, {"position", pos(stage)}}},
      {"symbols", "textDocument/documentSymbol", {{"textDocument", doc}}},
      {"codeAction", "textDocument/codeAction",
       {{"textDocument", doc},
        {"range", {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 1000000}, {"character", 0}}}}},
        {"context", {{"diagnostics", json::array()}}}}},
  };
  int id = 100;
  std::printf("lsp request positions: extends: line %d, stage: line %d\n", ext.first, stage.first);
  for (const auto& r : requests) {
    if (r.Params.contains("position") && r.Params["position"]["line"].get<int>() < 0) {
      std::printf("lsp %-11s no place for it in this file\n", r.Name);
      continue;
    }
    // A fresh edit first, so that the first request builds the index.
    const std::string edited = text + "#" + std::to_string(id) + "\n";
    sendMessage({{"jsonrpc", "2.0"},
                 {"method", "textDocument/didChange"},
                 {"params", {{"textDocument", {{"uri", uri}, {"version", id}}}, {"contentChanges", {{{"text", edited}}}}}}});
    (void)waitForDiagnostics();
    std::vector<double> later;
    double first = 0;
    size_t size = 0;
    for (int i = 0; i < 21; ++i) {
      auto start = std::chrono::steady_clock::now();
      sendMessage({{"jsonrpc", "2.0"}, {"id", ++id}, {"method", r.Method}, {"params", r.Params}});
      json answer = waitForResponse(id);
      (i == 0 ? first : later.emplace_back()) = ms(start);
      size = answer.dump().size();
    }
    std::sort(later.begin(), later.end());
    std::printf("lsp %-11s %7.2f ms first, %.2f ms median after (%zu bytes)\n", r.Name, first,
                later[later.size() / 2], size);
  }

  sendMessage({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "shutdown"}});
  (void)readMessage();
  sendMessage({{"jsonrpc", "2.0"}, {"method", "exit"}});
  close(toServer);
  int status = 0;
  waitpid(pid, &status, 0);

  std::sort(times.begin(), times.end());
  std::printf("lsp file    %s (%zu bytes, %zu diagnostics)\n", path.c_str(), text.size(), diagnostics);
  std::printf("lsp open    %10.1f ms\n", openMs);
  if (!times.empty()) {
    std::printf("lsp change  %10.1f ms best, %.1f ms median, %.1f ms worst (%d edits)\n", times.front(),
                times[times.size() / 2], times.back(), changes);
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
