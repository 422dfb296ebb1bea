// Variable expansion in a simulated run is bounded: files built to blow up
// when their references are expanded finish quickly in little memory and
// say what was left unexpanded.

#include <gtest/gtest.h>

#include "support/paths.h"

namespace {

// N1: "x", N2: "$N1$N1", ...: every value doubles the one before it.
std::string doublingChain(const std::string& prefix, int count) {
  std::string out = "  " + prefix + "1: x\n";
  for (int i = 2; i <= count; ++i) {
    const std::string prev = "$" + prefix + std::to_string(i - 1);
    out += "  " + prefix + std::to_string(i) + ": \"" + prev + prev + "\"\n";
  }
  return out;
}

// A chain of doubling variables filling about 270 KB.
std::string longChain() { return "variables:\n" + doublingChain("A", 11000) + "job:\n  script: x\n"; }

// A short chain up to 512 KiB, and a thousand jobs whose rules read their
// own value built on it.
std::string manyJobs() {
  std::string out = "variables:\n" + doublingChain("A", 20);
  for (int i = 0; i < 1000; ++i) {
    const std::string n = std::to_string(i);
    out += "job" + n + ":\n  script: x\n  variables:\n    V: \"$A20/" + n + "\"\n  rules:\n    - if: $V == \"y\"\n";
  }
  return out;
}

// A value four times 256 KiB, then one that would be twice that.
std::string tooLong() {
  return "variables:\n  L0: " + std::string(64 * 1024, 'x') +
         "\n  L1: $L0$L0$L0$L0\n  L2: $L1$L1$L1$L1\n  L3: $L2$L2\njob:\n  script: x\n";
}

const char kOutOfWork[] =
    ": [warning] variables: expansion stopped after 67108864 bytes of work; the remaining references are left "
    "unexpanded\n";
const char kTooLong[] = ": [warning] variables: $L3 would grow past 1048576 bytes when expanded; left unexpanded\n";

TEST(Expansion, HostileFilesFinishBoundedAndSaySo) {
  struct Case {
    std::string Name;
    std::string Content;
    std::vector<std::string> Args;
    std::string WantErr;
  };
  const Case cases[] = {
      {"long chain", longChain(), {"--branch", "main"}, kOutOfWork},
      {"long chain, compared", longChain(), {"--context", "branch=main", "--context", "tag=v1"}, kOutOfWork},
      {"many jobs", manyJobs(), {"--branch", "main"}, kOutOfWork},
      {"one value too long", tooLong(), {"--branch", "main"}, kTooLong},
  };
  testsupport::TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.Write("ci.yml", c.Content);
    // sh -c 'command' quarn ARGS... PATH: the options, then the file.
    std::string command = "exec timeout 60 \"$0\" check";
    for (size_t i = 0; i <= c.Args.size(); ++i) command += " \"$" + std::to_string(i + 1) + "\"";
#ifndef __SANITIZE_ADDRESS__
    // Far above what a bounded run needs, far below what an unbounded one
    // takes.
    command = "ulimit -v 1000000 && " + command;
#endif
    std::vector<std::string> args = {"-c", command, testsupport::QuarnBinary()};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    args.push_back(path);
    auto r = testsupport::RunProgram("/bin/sh", args);
    EXPECT_TRUE(r.Status == 0 || r.Status == 1) << c.Name << ": status " << r.Status << "\n" << r.Err;
    EXPECT_NE(r.Err.find(path + c.WantErr), std::string::npos) << c.Name << "\n" << r.Err;
  }
}

}  // namespace
