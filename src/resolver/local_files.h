#pragma once
// Where local includes come from. The resolver reaches repository files only
// through this seam: the real one keeps every read inside the repository
// (symlinks resolved, nothing outside the root, only regular files within the
// size cap), and an in-memory tree lets a fuzzer or a test resolve includes
// without a file system.
//
//   auto files = resolver::RealLocalFiles();
//   resolver::ResolveIncludes(pipeline, repoRoot, settings, *files);

#include <expected>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "util/error.h"

namespace resolver {

struct LocalFile {
  // The file's own identity (its real path), so that two names of one file
  // are read and merged once.
  std::string Key;
  std::string Text;
};

struct LocalFileError {
  util::Error Err;
  // The path leads (through a symlink) to a place outside the root.
  bool OutsideRoot = false;
};

class LocalFiles {
 public:
  virtual ~LocalFiles() = default;

  // rel is cleaned, "/"-separated and lexically inside root. Errors name
  // root/rel: "open ROOT/ci/a.yml: no such file or directory".
  virtual std::expected<LocalFile, LocalFileError> Read(const std::string& root, const std::string& rel) const = 0;

  // The regular files below root/dir ("" for root itself) whose real place
  // is inside root, relative to root, sorted. .git directories are not
  // searched and directory symlinks are not followed.
  virtual std::vector<std::string> List(const std::string& root, const std::string& dir) const = 0;
};

std::unique_ptr<LocalFiles> RealLocalFiles();

// A tree held in memory: path relative to the root → text. Every root names
// the same tree; directories are the prefixes of the paths.
std::unique_ptr<LocalFiles> MemoryLocalFiles(std::map<std::string, std::string> files);

}  // namespace resolver
