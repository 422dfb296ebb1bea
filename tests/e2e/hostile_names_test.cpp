// Names a pipeline author controls (included file paths, job names) reach
// every report format. Whatever they hold (line breaks, the separators of
// GitHub workflow commands, percent signs, terminal escapes), each format
// must keep its own structure and give the names back intact or visibly
// escaped, never forge a line, a property or an annotation.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "support/paths.h"
#include "util/text.h"

namespace {

// Each one would forge something if written raw: a second GitHub
// annotation, a property, a JUnit attribute break, a terminal colour.
const std::string kIncluded = "ci/x\n::error file=forged.yml,line=1::y,z%25:\x1b[31m.yml";
const std::string kJob = "job\n::warning title=forged::x,%0A\x1b[2J";

// YAML double-quoted scalar.
std::string yamlQuote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\x1b') {
      out += "\\e";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string replaceInvalidXML(const std::string& s) { return util::ReplaceAll(s, "\x1b", "\xEF\xBF\xBD"); }

class HostileNames : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.Write(".gitlab-ci.yml", "stages: [build]\ninclude:\n  - local: " + yamlQuote(kIncluded) + "\n");
    included_ = dir_.Write(kIncluded, yamlQuote(kJob) + ":\n  stage: nowhere\n  script: [echo]\n");
  }

  testsupport::RunResult check(const std::string& format) {
    auto r = testsupport::RunQuarn({"check", "--offline", "--format", format, root_});
    EXPECT_EQ(r.Status, 1) << r.Err;  // the unknown stage is an error
    EXPECT_EQ(r.Err.find("error:"), std::string::npos) << r.Err;
    return r;
  }

  testsupport::TempDir dir_;
  std::string root_;
  std::string included_;
};

TEST_F(HostileNames, Text) {
  auto r = check("text");
  EXPECT_EQ(r.Out.find('\x1b'), std::string::npos) << r.Out;
  auto lines = util::Split(r.Out, "\n");
  // Context header, empty line, job group line, empty line, the finding,
  // the summary and the piece after the last line feed.
  ASSERT_EQ(lines.size(), 7u) << r.Out;
  EXPECT_EQ(lines[2], "Active  (1): " + util::Quote(kJob));
  EXPECT_TRUE(lines[4].starts_with(util::Quote(included_) + ":1: GL004 [error] job " + util::Quote(kJob) + ": "))
      << lines[4];
  EXPECT_EQ(lines[5], "1 finding(s): 1 error(s)");
}

// Undoes GitHub's property escapes in the order the runner does.
std::string unescapeProperty(std::string s) {
  for (auto [from, to] : {std::pair{"%0D", "\r"}, {"%0A", "\n"}, {"%3A", ":"}, {"%2C", ","}, {"%25", "%"}}) {
    s = util::ReplaceAll(s, from, to);
  }
  return s;
}

TEST_F(HostileNames, GitHub) {
  auto r = check("github");
  // One finding, one command: nothing forged a second one.
  ASSERT_EQ(r.Out.find('\n'), r.Out.size() - 1) << r.Out;
  const std::string line = r.Out.substr(0, r.Out.size() - 1);
  ASSERT_TRUE(line.starts_with("::error ")) << line;
  const size_t end = line.find("::", 2);
  ASSERT_NE(end, std::string::npos);
  auto props = util::Split(line.substr(8, end - 8), ",");
  ASSERT_EQ(props.size(), 3u) << line;
  EXPECT_EQ(unescapeProperty(props[0]), "file=" + included_);
  EXPECT_EQ(props[1], "line=1");
  EXPECT_EQ(props[2], "title=GL004");
  const std::string message = line.substr(end + 2);
  EXPECT_TRUE(message.starts_with("job " + util::ReplaceAll(util::Quote(kJob), "%", "%25") + ": ")) << message;
}

TEST_F(HostileNames, JSON) {
  auto r = check("json");
  auto doc = nlohmann::json::parse(r.Out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << r.Out;
  ASSERT_EQ(doc["findings"].size(), 1u);
  EXPECT_EQ(doc["findings"][0]["file"], included_);
  EXPECT_EQ(doc["findings"][0]["job"], kJob);
  EXPECT_EQ(r.Out.find('\x1b'), std::string::npos);
}

std::string percentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

TEST_F(HostileNames, SARIF) {
  auto r = check("sarif");
  auto doc = nlohmann::json::parse(r.Out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << r.Out;
  const auto& result = doc["runs"][0]["results"][0];
  const std::string uri = result["locations"][0]["physicalLocation"]["artifactLocation"]["uri"];
  // Nothing but the characters a URI path may hold as they are, and escapes.
  EXPECT_EQ(uri.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~/!$&'()*+,;=@%"),
            std::string::npos)
      << uri;
  EXPECT_EQ(percentDecode(uri), included_);
  EXPECT_TRUE(result["message"]["text"].get<std::string>().starts_with("job " + util::Quote(kJob) + ": "));
}

TEST_F(HostileNames, JUnit) {
  auto r = check("junit");
  pugi::xml_document doc;
  auto parsed = doc.load_string(r.Out.c_str());
  ASSERT_TRUE(parsed) << parsed.description() << "\n" << r.Out;
  auto tc = doc.child("testsuites").child("testsuite").child("testcase");
  // Line breaks survive as references; the escape character, which XML
  // cannot carry at all, becomes U+FFFD.
  EXPECT_EQ(std::string(tc.attribute("classname").value()), replaceInvalidXML(included_ + "#" + kJob));
  EXPECT_EQ(r.Out.find('\x1b'), std::string::npos);
}

}  // namespace
