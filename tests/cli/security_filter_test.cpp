// The security group end to end: --select/--ignore on the command line and
// in .quarn.yml, the digest option, and the scores in the SARIF report.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "support/paths.h"

namespace cli {
namespace {

// One injection (GL054, an error), one untagged image (GL056) and an
// undeclared stage (GL004, not a security rule).
const char* kPipeline =
    "stages: [build]\n"
    "build:\n"
    "  stage: biuld\n"
    "  image: alpine:3.20\n"
    "  services: [postgres]\n"
    "  script:\n"
    "    - eval \"$CI_MERGE_REQUEST_TITLE\"\n";

class SecurityFilterTest : public ::testing::Test {
 protected:
  SecurityFilterTest() {
    std::filesystem::create_directories(repo_.path() + "/.git");
    repo_.Write(".gitlab-ci.yml", kPipeline);
  }

  testsupport::RunResult check(std::vector<std::string> args) {
    args.insert(args.begin(), "check");
    args.push_back(".gitlab-ci.yml");
    testsupport::RunOptions opts;
    opts.Cwd = repo_.path();
    return testsupport::RunQuarn(args, opts);
  }

  // The rule codes of a JSON report, in order.
  static std::vector<std::string> codes(const std::string& json) {
    std::vector<std::string> out;
    auto doc = nlohmann::json::parse(json);
    for (const auto& f : doc["findings"]) out.push_back(f["rule"].get<std::string>());
    return out;
  }

  testsupport::TempDir repo_;
};

TEST_F(SecurityFilterTest, SelectAndIgnoreTakeGroupsAndCodes) {
  auto all = check({"--format=json"});
  EXPECT_EQ(all.Status, 1);
  EXPECT_EQ(codes(all.Out), (std::vector<std::string>{"GL004", "GL056", "GL054"}));

  auto only = check({"--format=json", "--select", "security"});
  EXPECT_EQ(only.Status, 1);
  EXPECT_EQ(codes(only.Out), (std::vector<std::string>{"GL056", "GL054"}));

  auto some = check({"--format=json", "--select=security,GL004", "--ignore", "gl054"});
  EXPECT_EQ(codes(some.Out), (std::vector<std::string>{"GL004", "GL056"}));

  // Without the security rules only the stage error is left.
  auto rest = check({"--format=json", "--ignore=Security"});
  EXPECT_EQ(codes(rest.Out), (std::vector<std::string>{"GL004"}));

  // A selection that names nothing would pass every file.
  auto typo = check({"--select", "securty"});
  EXPECT_EQ(typo.Status, 2);
  EXPECT_NE(typo.Err.find("invalid value \"securty\" for flag -select: unknown rule or group \"securty\"; groups: "
                          "security\n"),
            std::string::npos)
      << typo.Err;
}

TEST_F(SecurityFilterTest, ConfigurationSelectsAndAsksForDigests) {
  repo_.Write(".quarn.yml", "select: [security]\nrequire_image_digest: true\n");
  auto r = check({"--format=json"});
  EXPECT_EQ(codes(r.Out), (std::vector<std::string>{"GL057", "GL056", "GL054"}));
  // The option replaces the file's selection.
  r = check({"--format=json", "--select=GL004"});
  EXPECT_EQ(codes(r.Out), (std::vector<std::string>{"GL004"}));
}

TEST_F(SecurityFilterTest, SarifRanksSecurityRules) {
  auto r = check({"--format=sarif"});
  auto doc = nlohmann::json::parse(r.Out);
  std::map<std::string, nlohmann::json> rules;
  for (const auto& rule : doc["runs"][0]["tool"]["driver"]["rules"]) rules[rule["id"]] = rule;
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_FALSE(rules["GL004"].contains("properties"));
  EXPECT_EQ(rules["GL054"]["properties"]["security-severity"], "9.0");
  EXPECT_EQ(rules["GL054"]["properties"]["tags"], nlohmann::json::array({"security"}));
  EXPECT_EQ(rules["GL056"]["properties"]["security-severity"], "4.0");
}

}  // namespace
}  // namespace cli
