/*
 * Reads and lists files below a repository root, from disk or from an in-memory map, behind one
 * LocalFiles interface. The disk version resolves the symlinks of both the root and the requested
 * path and compares the results, so a link cannot lead out of the root unnoticed. Read returns
 * such a case as an error, whereas List just leaves the entry out. The map version builds its
 * directories from its keys and needs no file system.
 */
#include "resolver/local_files.h"

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "util/file.h"
#include "util/path.h"

namespace resolver {

namespace {

namespace fs = std::filesystem;

// realpath(3): every symlink resolved, the way open(2) would follow them.
bool realPath(const std::string& path, std::string* out, int* err) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) {
    *err = errno;
    return false;
  }
  *out = buf;
  return true;
}

bool within(const std::string& realRoot, const std::string& real) {
  if (real == realRoot) return true;
  // The trailing "/" keeps "/repo2/a" from passing as part of "/repo". The root "/" already ends
  // in one, and adding another would match nothing.
  std::string prefix = realRoot == "/" ? realRoot : realRoot + "/";
  return real.starts_with(prefix);
}

class realLocalFiles final : public LocalFiles {
 public:
  std::expected<LocalFile, LocalFileError> Read(const std::string& root, const std::string& rel) const override {
    const std::string joined = util::JoinPath(root, rel);
    std::string realRoot, real;
    int err = 0;
    // realpath fails for a path that does not exist, so a missing file ends here, with err from
    // whichever call failed first.
    if (!realPath(root, &realRoot, &err) || !realPath(joined, &real, &err)) {
      return std::unexpected(LocalFileError{util::Error{"open " + joined + ": " + util::OSError(err)}});
    }
    if (!within(realRoot, real)) {
      // The flag tells an escape from the root apart from an ordinary read error.
      return std::unexpected(LocalFileError{util::Error{"path escapes repository root"}, true});
    }
    // The resolved path holds no symlink; one that appears there now, after
    // the check, is refused rather than followed.
    util::ReadOptions opts;
    opts.FollowSymlinks = false;
    opts.Name = joined;
    auto text = util::ReadFile(real, opts);
    if (!text) return std::unexpected(LocalFileError{text.error()});
    return LocalFile{std::move(real), std::move(*text)};
  }

  std::vector<std::string> List(const std::string& root, const std::string& dir) const override {
    std::vector<std::string> out;
    std::string realRoot, realStart;
    int err = 0;
    const std::string start = dir.empty() ? root : util::JoinPath(root, dir);
    // Failures give an empty list, so a missing directory looks like an empty one to the caller.
    if (!realPath(root, &realRoot, &err) || !realPath(start, &realStart, &err)) return out;
    if (!within(realRoot, realStart)) return out;
    std::error_code ec;
    if (!fs::is_directory(start, ec)) return out;
    // Directory symlinks are not followed (the iterator's default), and a
    // file that resolves outside the root is left out.
    fs::recursive_directory_iterator it(start, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const fs::directory_entry& e = *it;
      if (e.is_directory(ec) && !e.is_symlink(ec)) {
        if (e.path().filename() == ".git") it.disable_recursion_pending();
        continue;
      }
      // A symlink to a directory gets past the branch above and is dropped here, as it is no
      // regular file.
      if (!e.is_regular_file(ec)) continue;
      std::string real;
      if (!realPath(e.path().string(), &real, &err) || !within(realRoot, real)) continue;
      // Names are relative to root, not to dir: listing "ci" gives "ci/a.yml", which Read accepts
      // as rel.
      out.push_back(e.path().lexically_relative(root).generic_string());
    }
    // Directory iteration has no fixed order; sorting makes the result repeatable.
    std::sort(out.begin(), out.end());
    return out;
  }
};

class memoryLocalFiles final : public LocalFiles {
 public:
  explicit memoryLocalFiles(std::map<std::string, std::string> files) : files_(std::move(files)) {}

  std::expected<LocalFile, LocalFileError> Read(const std::string& root, const std::string& rel) const override {
    // The key must match exactly as written; "./a.yml" does not find "a.yml".
    if (auto it = files_.find(rel); it != files_.end()) return LocalFile{util::JoinPath(root, rel), it->second};
    const std::string joined = util::JoinPath(root, rel);
    if (isDirectory(rel)) return std::unexpected(LocalFileError{util::Error{"read " + joined + ": is a directory"}});
    return std::unexpected(LocalFileError{util::Error{"open " + joined + ": no such file or directory"}});
  }

  std::vector<std::string> List(const std::string&, const std::string& dir) const override {
    std::vector<std::string> out;
    const std::string prefix = dir.empty() ? "" : dir + "/";
    // The keys are sorted, so those sharing the prefix are neighbours and the loop can stop at the
    // first that differs.
    for (auto it = files_.lower_bound(prefix); it != files_.end() && it->first.starts_with(prefix); ++it) {
      if (!inGitDir(it->first)) out.push_back(it->first);
    }
    return out;
  }

 private:
  bool isDirectory(const std::string& rel) const {
    if (rel == ".") return true;
    // A directory exists when some key lies below it: "ci/a.yml" makes "ci" one.
    auto it = files_.lower_bound(rel + "/");
    return it != files_.end() && it->first.starts_with(rel + "/");
  }

  static bool inGitDir(const std::string& rel) {
    // The slash after the name keeps ".github/" files in the list.
    return rel.starts_with(".git/") || rel.find("/.git/") != std::string::npos;
  }

  std::map<std::string, std::string> files_;
};

}  // namespace

std::unique_ptr<LocalFiles> RealLocalFiles() { return std::make_unique<realLocalFiles>(); }

std::unique_ptr<LocalFiles> MemoryLocalFiles(std::map<std::string, std::string> files) {
  return std::make_unique<memoryLocalFiles>(std::move(files));
}

}  // namespace resolver
