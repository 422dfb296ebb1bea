// The four machine-readable reports, byte for byte against golden files in
// tests/testdata/cli (support/golden.h says how to rewrite them).

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <sstream>

#include "cli/report.h"
#include "support/golden.h"
#include "support/paths.h"
#include "util/text.h"
#include "util/version.h"

namespace cli {
namespace {

using linter::Finding;

// Findings chosen for the report edge cases: text that needs escaping, a
// file without line, two findings of one rule, a finding without rule or
// file, and a job finding without file.
std::vector<Finding> sampleFindings() {
  return {
      {linter::Severity::Warning, "GL001", "", ".gitlab-ci.yml", 0,
       "no stages defined; GitLab will use default stages (build, test, deploy)"},
      {linter::Severity::Error, "GL027", "deploy", "ci/deploy.yml", 5, "needs unknown job \"package\""},
      {linter::Severity::Error, "GL004", "build <x86> & \"arm\"", ".gitlab-ci.yml", 12,
       "stage 'compile' is not in stages: <build> & <test>"},
      {linter::Severity::Error, "GL027", "deploy", "ci/deploy.yml", 7, "needs unknown job \"lint\""},
      {linter::Severity::Warning, "", "", "", 0, "100% of the pipeline\nspans two lines\r"},
      {linter::Severity::Warning, "GL032", "test", "", 0, "rules:if: uses undeclared variable $DEPLOY_ENV \xe2\x80\x94 check it"},
  };
}

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = util::Version;
    // A release-style version: SARIF drops the "v", the JSON report keeps it.
    util::Version = "v1.2.3";
  }
  void TearDown() override { util::Version = saved_; }

  // The build decides the two addresses; goldens carry placeholders.
  static std::string placeholders(std::string text) {
    text = util::ReplaceAll(text, std::string(kSarifSchema), "@SARIF_SCHEMA@");
    return util::ReplaceAll(text, std::string(kHomePage), "@HOMEPAGE@");
  }

  static void expectGolden(const std::string& name, const std::string& got) {
    testsupport::ExpectGolden(testsupport::TestdataPath("cli/" + name), got);
  }

  static std::string render(const std::function<void(std::ostream&)>& write) {
    std::ostringstream out;
    write(out);
    return placeholders(out.str());
  }

 private:
  std::string saved_;
};

TEST_F(ReportTest, Goldens) {
  const auto findings = sampleFindings();
  const std::vector<Finding> none;
  const std::string path = ".gitlab-ci.yml";
  expectGolden("report.json", render([&](std::ostream& o) { writeJSON(o, findings, path); }));
  expectGolden("report.sarif", render([&](std::ostream& o) { writeSARIF(o, findings, path); }));
  expectGolden("report.junit.xml", render([&](std::ostream& o) { writeJUnit(o, findings, path); }));
  expectGolden("report.github.txt", render([&](std::ostream& o) { writeGitHub(o, findings); }));
  expectGolden("empty.json", render([&](std::ostream& o) { writeJSON(o, none, path); }));
  expectGolden("empty.sarif", render([&](std::ostream& o) { writeSARIF(o, none, path); }));
  expectGolden("empty.junit.xml", render([&](std::ostream& o) { writeJUnit(o, none, path); }));
  expectGolden("report.codequality.json", render([&](std::ostream& o) { writeCodeQuality(o, findings, path); }));
  expectGolden("empty.codequality.json", render([&](std::ostream& o) { writeCodeQuality(o, none, path); }));
  EXPECT_EQ(render([&](std::ostream& o) { writeGitHub(o, none); }), "");
}

TEST_F(ReportTest, JSONTextsSurviveTheEscapes) {
  std::ostringstream out;
  writeJSON(out, sampleFindings(), "a<b>&c.yml");
  std::string text = out.str();
  EXPECT_EQ(text.find_first_of("<>&"), std::string::npos);
  auto doc = nlohmann::json::parse(text, nullptr, false);
  ASSERT_FALSE(doc.is_discarded());
  EXPECT_EQ(doc["pipeline"], "a<b>&c.yml");
  EXPECT_EQ(doc["findings"][2]["job"], "build <x86> & \"arm\"");
  EXPECT_EQ(doc["findings"][2]["message"], "stage 'compile' is not in stages: <build> & <test>");
}

TEST_F(ReportTest, JUnitStaysWellFormed) {
  auto findings = sampleFindings();
  findings.push_back({linter::Severity::Error, "GL008", "ctl", "x.yml", 3, std::string("bell\x07 and bad byte \xff end")});
  findings.push_back({linter::Severity::Error, "GL\x1b", "nonchar\xEF\xBF\xBF", "x.yml", 4, "m"});
  std::ostringstream out;
  writeJUnit(out, findings, "dir/<pipe>.yml");
  pugi::xml_document doc;
  auto parsed = doc.load_string(out.str().c_str());
  ASSERT_TRUE(parsed) << parsed.description() << "\n" << out.str();
  auto suite = doc.child("testsuites").child("testsuite");
  EXPECT_STREQ(suite.attribute("name").value(), "dir/<pipe>.yml");
  EXPECT_EQ(std::string(suite.attribute("tests").value()), "8");
  auto tc = suite.child("testcase").next_sibling().next_sibling();
  EXPECT_STREQ(tc.attribute("classname").value(), ".gitlab-ci.yml#build <x86> & \"arm\"");
  EXPECT_STREQ(tc.child("failure").attribute("message").value(),
               "job \"build <x86> & \\\"arm\\\"\": stage 'compile' is not in stages: <build> & <test>");
  // A carriage return in the text survives parsing, which turns raw ones
  // into line feeds.
  auto twoLines = suite.find_child_by_attribute("testcase", "name", "lint");
  EXPECT_TRUE(std::string(twoLines.child("failure").child_value()).ends_with("spans two lines\r"));
  auto last = suite.last_child();
  EXPECT_STREQ(last.attribute("name").value(), "GL\xEF\xBF\xBD");
  EXPECT_STREQ(last.attribute("classname").value(), "x.yml#nonchar\xEF\xBF\xBD");
}

TEST(ReportEscapes, GitHubDataAndProperties) {
  // % goes first, so "%0A" written by a user comes out as "%250A" and reads
  // back as itself.
  EXPECT_EQ(githubData("50%\r\n%0A a:b,c"), "50%25%0D%0A%250A a:b,c");
  EXPECT_EQ(githubProperty("50%\r\n%0A a:b,c"), "50%25%0D%0A%250A a%3Ab%2Cc");
  EXPECT_EQ(githubProperty("ci/deploy.yml"), "ci/deploy.yml");
}

TEST(ReportEscapes, URIPath) {
  EXPECT_EQ(uriPath("ci/deploy-1.0_x~.yml"), "ci/deploy-1.0_x~.yml");
  EXPECT_EQ(uriPath("ci/C++ (old),v2;a=b@c!$&'*.yml"), "ci/C++%20(old),v2;a=b@c!$&'*.yml");
  EXPECT_EQ(uriPath("/abs/a b%c:d#f?g\n\x1b[\\]\"<>^`{|}"),
            "/abs/a%20b%25c%3Ad%23f%3Fg%0A%1B%5B%5C%5D%22%3C%3E%5E%60%7B%7C%7D");
  EXPECT_EQ(uriPath("d\xC3\xA9j\xC3\xA0.yml"), "d%C3%A9j%C3%A0.yml");
}

TEST(ReportFormats, NamesAreExact) {
  EXPECT_EQ(ReportFormatNames(), "text, json, sarif, junit, github, codequality");
  for (const auto& f : ReportFormats()) EXPECT_EQ(FindReportFormat(f.Name), &f);
  EXPECT_EQ(FindReportFormat("JSON"), nullptr);
  EXPECT_EQ(FindReportFormat(""), nullptr);
}

TEST(WriteText, FileNamesThatNeedEscapesAreQuoted) {
  std::ostringstream out;
  writeText(out,
            {{linter::Severity::Error, "GL004", "a\x1b", "ci/x\ny.yml", 3, "m"}, {linter::Severity::Warning, "GL001", "", "plain.yml", 0, "n"}},
            "p.yml");
  EXPECT_EQ(out.str(),
            "\"ci/x\\ny.yml\":3: GL004 [error] job \"a\\x1b\": m\n"
            "plain.yml: GL001 [warning] n\n");
}

TEST(SeverityCounts, ErrorsAndEverythingElse) {
  std::vector<Finding> f = {{linter::Severity::Error, "GL004", "", "", 0, ""},
                            {linter::Severity::Warning, "GL001", "", "", 0, ""},
                            {linter::Severity::Error, "", "", "", 0, ""}};
  auto c = countSeverities(f);
  EXPECT_EQ(c.Errors, 2);
  EXPECT_EQ(c.Others, 1);
}

}  // namespace
}  // namespace cli
