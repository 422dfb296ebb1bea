#pragma once
// Building and taking apart Content-Length frames in the tests, written
// apart from the server's own reader so that a fault there cannot hide
// itself.

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lsptest {

using nlohmann::json;

// One frame around body, with extra header lines (each ending in "\r\n")
// before the Content-Length line.
inline std::string Frame(const std::string& body, const std::string& before = "") {
  return before + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

inline std::string Frame(const char* body, const std::string& before = "") {
  return Frame(std::string(body), before);
}

inline std::string Frame(const json& message) { return Frame(message.dump()); }

inline json Request(int id, const std::string& method, json params = nullptr) {
  json m = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  if (!params.is_null()) m["params"] = std::move(params);
  return m;
}

inline json Notify(const std::string& method, json params = nullptr) {
  json m = {{"jsonrpc", "2.0"}, {"method", method}};
  if (!params.is_null()) m["params"] = std::move(params);
  return m;
}

inline json DidOpen(const std::string& uri, const std::string& text) {
  return Notify("textDocument/didOpen",
                {{"textDocument", {{"uri", uri}, {"languageId", "yaml"}, {"version", 1}, {"text", text}}}});
}

inline json DidChange(const std::string& uri, const std::vector<std::string>& texts, int version = 2) {
  json changes = json::array();
  for (const auto& t : texts) changes.push_back({{"text", t}});
  return Notify("textDocument/didChange",
                {{"textDocument", {{"uri", uri}, {"version", version}}}, {"contentChanges", changes}});
}

// A change of the range from (line, character) to (line, character);
// without a range, the whole text.
struct Edit {
  std::optional<std::array<int, 4>> Range;
  std::string Text;
};

inline json DidEdit(const std::string& uri, const std::vector<Edit>& edits, int version = 2) {
  json changes = json::array();
  for (const auto& e : edits) {
    json change = {{"text", e.Text}};
    if (e.Range) {
      const auto& r = *e.Range;
      change["range"] = {{"start", {{"line", r[0]}, {"character", r[1]}}},
                         {"end", {{"line", r[2]}, {"character", r[3]}}}};
    }
    changes.push_back(change);
  }
  return Notify("textDocument/didChange",
                {{"textDocument", {{"uri", uri}, {"version", version}}}, {"contentChanges", changes}});
}

inline json DidSave(const std::string& uri) {
  return Notify("textDocument/didSave", {{"textDocument", {{"uri", uri}}}});
}

inline json DidClose(const std::string& uri) {
  return Notify("textDocument/didClose", {{"textDocument", {{"uri", uri}}}});
}

// Splits the server's output into message bodies. Every frame must have
// exactly the one header line, in the exact form written; a stray byte fails
// the test.
inline std::vector<std::string> RawBodies(const std::string& out) {
  std::vector<std::string> bodies;
  size_t pos = 0;
  const std::string prefix = "Content-Length: ";
  while (pos < out.size()) {
    if (out.compare(pos, prefix.size(), prefix) != 0) {
      ADD_FAILURE() << "no Content-Length header at offset " << pos << ": " << out.substr(pos, 40);
      break;
    }
    size_t end = out.find("\r\n\r\n", pos);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated header at offset " << pos;
      break;
    }
    size_t length = std::stoul(out.substr(pos + prefix.size(), end - pos - prefix.size()));
    size_t start = end + 4;
    if (start + length > out.size()) {
      ADD_FAILURE() << "frame of " << length << " bytes runs past the output";
      break;
    }
    bodies.push_back(out.substr(start, length));
    pos = start + length;
  }
  return bodies;
}

inline std::vector<json> Messages(const std::string& out) {
  std::vector<json> messages;
  for (const auto& body : RawBodies(out)) messages.push_back(json::parse(body));
  return messages;
}

// The publishDiagnostics notifications, in order.
inline std::vector<json> Published(const std::vector<json>& messages) {
  std::vector<json> out;
  for (const auto& m : messages) {
    if (m.value("method", "") == "textDocument/publishDiagnostics") out.push_back(m["params"]);
  }
  return out;
}

// "line:severity:code" for each diagnostic, the parts the rules decide.
inline std::vector<std::string> Summary(const json& params) {
  std::vector<std::string> out;
  for (const auto& d : params["diagnostics"]) {
    out.push_back(std::to_string(d["range"]["start"]["line"].get<int>()) + ":" +
                  std::to_string(d["severity"].get<int>()) + ":" + d.value("code", ""));
  }
  return out;
}

}  // namespace lsptest
