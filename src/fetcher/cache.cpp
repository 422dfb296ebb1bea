#include "fetcher/cache.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "util/file.h"

namespace fetcher {

std::string sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr) != 1) return "";
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xf];
  }
  return out;
}

std::string cachePath(std::string_view dir, std::string_view key) {
  std::string p(dir);
  if (!p.empty() && p.back() != '/') p += '/';
  p += sha256Hex(key);
  p += ".yml";
  return p;
}

std::optional<std::string> cacheRead(std::string_view dir, std::string_view key) {
  if (dir.empty()) return std::nullopt;
  std::string path = cachePath(dir, key);
  auto content = util::ReadFile(path);
  if (!content) return std::nullopt;
  return std::move(*content);
}

namespace {

// mkdir -p, creating only the missing directories, each with mode 0700.
bool makeDirs(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    std::string prefix = dir.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

void cacheWrite(std::string_view dir, std::string_view key, std::string_view content) {
  if (dir.empty()) return;
  std::string d(dir);
  if (!makeDirs(d)) return;
  std::string final = cachePath(dir, key);
  // mkstemp creates the file 0600 and never reuses an existing name.
  std::string tmp = final + ".tmp-XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return;
  bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, content);
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(tmp.c_str(), final.c_str()) != 0) ::unlink(tmp.c_str());
}

}  // namespace fetcher
