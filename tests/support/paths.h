#pragma once
// Helpers shared by the test programs.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// Absolute path of a file under tests/testdata.
std::string TestdataPath(const std::string& rel);

// Absolute path of the built quarn executable.
std::string QuarnBinary();

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

// A fresh directory under the system temp dir, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes rel (creating parent directories) and returns its full path.
  std::string Write(const std::string& rel, const std::string& content) const;

 private:
  std::string path_;
};

struct RunResult {
  int Status = -1;
  std::string Out;
  std::string Err;
};

struct RunOptions {
  std::string Cwd;                           // empty: the current directory
  std::map<std::string, std::string> Env;    // set (or, with an empty value, unset) on top of ours
  std::string Stdin;
};

// Runs a program with args, feeding Stdin and capturing both outputs.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const RunOptions& opts = {});

// Runs the quarn executable.
RunResult RunQuarn(const std::vector<std::string>& args, const RunOptions& opts = {});

}  // namespace testsupport
