#include "cli/report.h"

#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "fetcher/cache.h"
#include "util/path.h"
#include "linter/security.h"
#include "util/text.h"
#include "util/version.h"

#ifndef QUARN_SARIF_SCHEMA
#define QUARN_SARIF_SCHEMA "https://json.schemastore.org/sarif-2.1.0.json"
#endif
#ifndef QUARN_HOMEPAGE
#define QUARN_HOMEPAGE "https://gitlab.com/quarn/quarn"
#endif

namespace cli {

const std::string_view kSarifSchema = QUARN_SARIF_SCHEMA;
const std::string_view kHomePage = QUARN_HOMEPAGE;

namespace {

using ordered_json = nlohmann::ordered_json;

bool isError(const linter::Finding& f) { return f.Severity == linter::Severity::Error; }

// Indented JSON with <, > and & (and the two Unicode line separators) as
// \u escapes, so a report can be pasted into HTML or a script unchanged.
// The dumped text holds those characters only inside string literals: the
// structure itself is made of brackets, braces, commas, colons, digits, the
// three literal words and white space, so a plain replacement cannot touch
// anything but text.
void writeDocument(std::ostream& out, const ordered_json& doc) {
  std::string text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string safe;
  safe.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '<') {
      safe += "\\u003c";
    } else if (c == '>') {
      safe += "\\u003e";
    } else if (c == '&') {
      safe += "\\u0026";
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      safe += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      safe += c;
    }
  }
  out << safe << '\n';
}

ordered_json sarifMessage(const std::string& text) {
  ordered_json m;
  m["text"] = text;
  return m;
}

// XML 1.0 cannot carry most control characters, even as references, nor
// U+FFFE, U+FFFF or bytes that are not UTF-8; each becomes U+FFFD so the
// report stays well-formed.
std::string xmlSafe(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const util::Rune r = util::DecodeRune(s.substr(i));
    const bool allowed = r.Valid && (r.Code >= 0x20 || r.Code == '\t' || r.Code == '\n' || r.Code == '\r') &&
                         r.Code != 0xFFFE && r.Code != 0xFFFF;
    if (allowed) {
      out.append(s.substr(i, r.Size));
    } else {
      out += kReplacement;
    }
    i += r.Size;
  }
  return out;
}

void writeTextReport(std::ostream& out, const std::vector<linter::Finding>& findings, const std::string& pipeline) {
  writeText(out, findings, pipeline);
}
void writeGitHubReport(std::ostream& out, const std::vector<linter::Finding>& findings, const std::string&) {
  writeGitHub(out, findings);
}

}  // namespace

const std::vector<ReportFormat>& ReportFormats() {
  static const std::vector<ReportFormat> formats = {
      {"text", writeTextReport, true, writeColouredText},
      {"json", writeJSON, false},
      {"sarif", writeSARIF, false},
      {"junit", writeJUnit, false},
      {"github", writeGitHubReport, false},
      {"codequality", writeCodeQuality, false},
  };
  return formats;
}

const ReportFormat* FindReportFormat(std::string_view name) {
  for (const ReportFormat& f : ReportFormats()) {
    if (f.Name == name) return &f;
  }
  return nullptr;
}

std::string ReportFormatNames() {
  std::string names;
  for (const ReportFormat& f : ReportFormats()) {
    if (!names.empty()) names += ", ";
    names += f.Name;
  }
  return names;
}

std::string githubData(std::string_view s) {
  // % first, so the escapes added after it are not escaped again.
  std::string out = util::ReplaceAll(s, "%", "%25");
  out = util::ReplaceAll(out, "\r", "%0D");
  return util::ReplaceAll(out, "\n", "%0A");
}

std::string githubProperty(std::string_view s) {
  // A raw ":" could end the property list ("::"), a raw "," start a forged
  // property such as line= or title=.
  std::string out = util::ReplaceAll(githubData(s), ":", "%3A");
  return util::ReplaceAll(out, ",", "%2C");
}

std::string uriPath(std::string_view path) {
  static constexpr std::string_view kHexDigits = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    const auto b = static_cast<unsigned char>(c);
    // Unreserved characters, the sub-delimiters and "@" may stand in a path
    // as they are, so "C++.gitlab-ci.yml" stays readable. ":" is encoded
    // too: in the first segment it would turn the path into a scheme.
    const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                       std::string_view("-._~/!$&'()*+,;=@").find(c) != std::string_view::npos;
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += kHexDigits[b >> 4];
      out += kHexDigits[b & 0xF];
    }
  }
  return out;
}

SeverityCounts countSeverities(const std::vector<linter::Finding>& findings) {
  SeverityCounts c;
  for (const auto& f : findings) {
    if (isError(f)) {
      ++c.Errors;
    } else {
      ++c.Others;
    }
  }
  return c;
}

std::string shownMessage(const linter::Finding& f) {
  if (f.Job.empty()) return f.Message;
  return "job " + util::Quote(f.Job) + ": " + f.Message;
}

void writeText(std::ostream& out, const std::vector<linter::Finding>& findings, const std::string&) {
  for (const auto& f : findings) {
    linter::Finding shown = f;
    shown.File = util::QuoteIfNeeded(f.File);
    out << linter::FormatFinding(shown) << '\n';
  }
}

void writeJSON(std::ostream& out, const std::vector<linter::Finding>& findings, const std::string& pipeline) {
  ordered_json list = ordered_json::array();
  for (const auto& f : findings) {
    ordered_json o;
    if (!f.Rule.empty()) o["rule"] = f.Rule;
    o["severity"] = linter::SeverityName(f.Severity);
    if (!f.File.empty()) o["file"] = f.File;
    if (f.Line != 0) o["line"] = f.Line;
    if (f.Column != 0) o["column"] = f.Column;
    if (!f.Job.empty()) o["job"] = f.Job;
    o["message"] = f.Message;
    list.push_back(std::move(o));
  }
  SeverityCounts counts = countSeverities(findings);
  ordered_json summary;
  summary["total"] = findings.size();
  summary["errors"] = counts.Errors;
  summary["warnings"] = counts.Others;

  ordered_json report;
  report["schema_version"] = 1;
  report["quarn_version"] = util::Version;
  report["pipeline"] = pipeline;
  report["findings"] = std::move(list);
  report["summary"] = std::move(summary);
  writeDocument(out, report);
}

void writeSARIF(std::ostream& out, const std::vector<linter::Finding>& findings, const std::string&) {
  ordered_json rules = ordered_json::array();
  ordered_json results = ordered_json::array();
  std::set<std::string> seen;
  for (const auto& f : findings) {
    if (!f.Rule.empty() && seen.insert(f.Rule).second) {
      ordered_json rule;
      rule["id"] = f.Rule;
      rule["shortDescription"] = sarifMessage("quarn rule " + f.Rule);
      rule["helpUri"] = kHomePage;
      // Code-scanning tools rank security rules by this score (a number
      // as a string, 0.0 to 10.0) and list them among security alerts.
      if (std::string_view score = linter::SecuritySeverity(f.Rule); !score.empty()) {
        ordered_json properties;
        properties["tags"] = ordered_json::array({"security"});
        properties["security-severity"] = std::string(score);
        rule["properties"] = std::move(properties);
      }
      rules.push_back(std::move(rule));
    }
    ordered_json result;
    if (!f.Rule.empty()) result["ruleId"] = f.Rule;
    result["level"] = isError(f) ? "error" : "warning";
    result["message"] = sarifMessage(shownMessage(f));
    if (!f.File.empty()) {
      ordered_json artifact;
      artifact["uri"] = uriPath(f.File);
      artifact["uriBaseId"] = "%SRCROOT%";
      ordered_json physical;
      physical["artifactLocation"] = std::move(artifact);
      if (f.Line > 0) {
        ordered_json region;
        region["startLine"] = f.Line;
        if (f.Column > 0) region["startColumn"] = f.Column;
        physical["region"] = std::move(region);
      }
      ordered_json location;
      location["physicalLocation"] = std::move(physical);
      result["locations"] = ordered_json::array({std::move(location)});
    }
    results.push_back(std::move(result));
  }

  std::string version = util::Version;
  if (version.starts_with('v')) version.erase(0, 1);
  ordered_json driver;
  driver["name"] = "quarn";
  driver["version"] = version;
  driver["informationUri"] = kHomePage;
  driver["rules"] = std::move(rules);
  ordered_json tool;
  tool["driver"] = std::move(driver);
  ordered_json run;
  run["tool"] = std::move(tool);
  run["results"] = std::move(results);

  ordered_json log;
  log["$schema"] = kSarifSchema;
  log["version"] = "2.1.0";
  log["runs"] = ordered_json::array({std::move(run)});
  writeDocument(out, log);
}

void writeJUnit(std::ostream& out, const std::vector<linter::Finding>& findings, const std::string& pipeline) {
  pugi::xml_document doc;
  pugi::xml_node suites = doc.append_child("testsuites");
  pugi::xml_node suite;
  auto addCounts = [](pugi::xml_node node, size_t tests, size_t failures) {
    node.append_attribute("tests") = std::to_string(tests).c_str();
    node.append_attribute("failures") = std::to_string(failures).c_str();
    node.append_attribute("time") = "0";
  };
  size_t tests = findings.empty() ? 1 : findings.size();
  size_t failures = findings.size();
  suites.append_attribute("name") = "quarn";
  addCounts(suites, tests, failures);
  suite = suites.append_child("testsuite");
  suite.append_attribute("name") = xmlSafe(pipeline).c_str();
  addCounts(suite, tests, failures);

  if (findings.empty()) {
    pugi::xml_node tc = suite.append_child("testcase");
    tc.append_attribute("name") = "no issues found";
    tc.append_attribute("classname") = xmlSafe(pipeline).c_str();
  }
  for (const auto& f : findings) {
    std::string classname = f.File.empty() ? pipeline : f.File;
    if (!f.Job.empty()) classname += "#" + f.Job;
    pugi::xml_node tc = suite.append_child("testcase");
    tc.append_attribute("name") = f.Rule.empty() ? "lint" : xmlSafe(f.Rule).c_str();
    tc.append_attribute("classname") = xmlSafe(classname).c_str();
    pugi::xml_node failure = tc.append_child("failure");
    failure.append_attribute("message") = xmlSafe(shownMessage(f)).c_str();
    failure.append_attribute("type") = std::string(linter::SeverityName(f.Severity)).c_str();
    failure.append_child(pugi::node_pcdata).set_value(xmlSafe(linter::FormatFinding(f)).c_str());
  }

  std::ostringstream body;
  doc.save(body, "  ", pugi::format_indent | pugi::format_no_declaration | pugi::format_no_empty_element_tags,
           pugi::encoding_utf8);
  // A parser reads a raw CR in text as a line feed, so the failure text
  // carries it as a reference. pugixml writes CR in attributes as a
  // reference already and never writes one of its own, so every raw CR left
  // in the document is one of the text's.
  std::string text = util::ReplaceAll(body.str(), "\r", "&#13;");
  while (!text.empty() && text.back() == '\n') text.pop_back();
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" << text << '\n';
}

void writeGitHub(std::ostream& out, const std::vector<linter::Finding>& findings) {
  for (const auto& f : findings) {
    std::vector<std::string> props;
    if (!f.File.empty()) {
      props.push_back("file=" + githubProperty(f.File));
      if (f.Line > 0) props.push_back("line=" + std::to_string(f.Line));
      if (f.Line > 0 && f.Column > 0) props.push_back("col=" + std::to_string(f.Column));
    }
    if (!f.Rule.empty()) props.push_back("title=" + githubProperty(f.Rule));
    out << "::" << (isError(f) ? "error" : "warning");
    if (!props.empty()) out << ' ' << util::Join(props, ",");
    out << "::" << githubData(shownMessage(f)) << '\n';
  }
}

namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kCyan = "\x1b[36m";
constexpr std::string_view kRed = "\x1b[1;31m";
constexpr std::string_view kYellow = "\x1b[1;33m";

}  // namespace

// The layout is FormatFinding's; the colour test strips the escapes and
// compares with writeText, so the two cannot drift apart unnoticed.
void writeColouredText(std::ostream& out, const std::vector<linter::Finding>& findings, const std::string&) {
  for (const auto& f : findings) {
    std::string line;
    if (!f.File.empty()) {
      line += kBold;
      line += util::QuoteIfNeeded(f.File);
      if (f.Line >= 1) line += ":" + std::to_string(f.Line);
      if (f.Line >= 1 && f.Column >= 1) line += ":" + std::to_string(f.Column);
      line += kReset;
      line += ": ";
    }
    if (!f.Rule.empty()) {
      line += kCyan;
      line += f.Rule;
      line += kReset;
      line += ' ';
    }
    line += isError(f) ? kRed : kYellow;
    line += "[";
    line += linter::SeverityName(f.Severity);
    line += "]";
    line += kReset;
    line += ' ';
    line += shownMessage(f);
    out << line << '\n';
  }
}

std::string_view codeQualitySeverity(linter::Severity s) {
  // The two steps GitLab's own ESLint formatter uses for errors and warnings;
  // info, critical and blocker stay unused.
  return s == linter::Severity::Error ? "major" : "minor";
}

std::string codeQualityPath(const std::string& file) {
  // A remote include's address is no path in the project; cleaning would
  // turn "https://" into "https:/".
  if (file.find("://") != std::string::npos) return file;
  std::string path = file;
  if (util::IsAbsPath(path)) {
    std::error_code ec;
    const std::string cwd = std::filesystem::current_path(ec).string();
    if (!ec) {
      if (auto rel = util::RelPath(cwd, path); rel && !rel->starts_with("..")) path = *rel;
    }
  }
  path = util::CleanPath(path);
  while (path.starts_with("./")) path.erase(0, 2);
  return path;
}

void writeCodeQuality(std::ostream& out, const std::vector<linter::Finding>& findings, const std::string& pipeline) {
  ordered_json issues = ordered_json::array();
  // Identical findings on different lines would share a fingerprint, and
  // GitLab shows findings of one fingerprint as one; their order among each
  // other tells them apart without bringing the line in.
  std::map<std::string, int> seen;
  for (const auto& f : findings) {
    const std::string path = codeQualityPath(f.File.empty() ? pipeline : f.File);
    std::string key = f.Rule;
    for (const std::string* part : {&f.Job, &path, &f.Message}) {
      key += '\0';
      key += *part;
    }
    const int occurrence = seen[key]++;
    key += '\0';
    key += std::to_string(occurrence);

    ordered_json lines;
    lines["begin"] = f.Line >= 1 ? f.Line : 1;
    ordered_json location;
    location["path"] = path;
    location["lines"] = std::move(lines);
    ordered_json issue;
    issue["description"] = shownMessage(f);
    issue["check_name"] = f.Rule.empty() ? "quarn" : f.Rule;
    auto fingerprint = fetcher::sha256Hex(key);
    // GitLab needs one per finding. Only a missing libcrypto denies it, and
    // a report writer has no way to fail: the run ends through RunGuarded.
    if (!fingerprint) throw std::runtime_error("Code Quality fingerprint: " + fingerprint.error().Message);
    issue["fingerprint"] = std::move(*fingerprint);
    issue["severity"] = codeQualitySeverity(f.Severity);
    issue["location"] = std::move(location);
    issues.push_back(std::move(issue));
  }
  writeDocument(out, issues);
}

std::optional<bool> chooseColour(std::string_view when, bool terminal, const char* noColor, const char* term) {
  if (when == "always") return true;
  if (when == "never") return false;
  if (!when.empty() && when != "auto") return std::nullopt;
  if (noColor != nullptr && *noColor != '\0') return false;
  if (term != nullptr && std::string_view(term) == "dumb") return false;
  return terminal;
}

}  // namespace cli
