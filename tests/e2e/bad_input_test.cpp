// Whatever a user feeds the program ends in a clear error or a correct
// result, never a crash or a hang.

#include <gtest/gtest.h>

#include "support/paths.h"

namespace {

std::string billionLaughs() {
  std::string text = "a: &a [\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\"]\n";
  for (char c = 'b'; c <= 'j'; ++c) {
    char prev = static_cast<char>(c - 1);
    text += std::string(1, c) + ": &" + c + " [";
    for (int k = 0; k < 9; ++k) text += std::string(k ? "," : "") + "*" + prev;
    text += "]\n";
  }
  return text;
}

struct Case {
  std::string name;
  std::string content;
  std::string wantErr;
};

TEST(BadInput, EndsWithAClearError) {
  const Case cases[] = {
      {"invalid utf8", "job:\n  script: [\"\xc3\x28\"]\n", "error: parsing YAML: "},
      {"nul byte", std::string("job:\n  script: [a\0b]\n", 21), "error: parsing YAML: "},
      {"deep nesting", std::string(100000, '[') + std::string(100000, ']'), "nested deeper than"},
      {"deep mappings", "job: " + [] {
         std::string s;
         for (int i = 0; i < 100000; ++i) s += "{a: ";
         return s + "1" + std::string(100000, '}');
       }() + "\n", "nested deeper than"},
      {"billion laughs", billionLaughs(), "too many nodes through aliases"},
      {"binary garbage", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "error: parsing YAML: "},
  };
  testsupport::TempDir dir;
  for (const auto& c : cases) {
    std::string path = dir.Write("ci.yml", c.content);
    auto r = testsupport::RunQuarn({"check", path});
    EXPECT_EQ(r.Status, 2) << c.name << "\n" << r.Err;
    EXPECT_NE(r.Err.find(c.wantErr), std::string::npos) << c.name << "\n" << r.Err;
    EXPECT_EQ(r.Err.find('\n'), r.Err.size() - 1) << c.name << ": one line expected\n" << r.Err;
  }
}

TEST(BadInput, MissingFile) {
  auto r = testsupport::RunQuarn({"check", "/nonexistent/ci.yml"});
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Err, "error: reading file: open /nonexistent/ci.yml: no such file or directory\n");
}

}  // namespace
