#include "fetcher/cache.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>

#include "util/file.h"

namespace fetcher {

namespace {

// libcrypto is loaded on first use, as libcurl is (curl_library.h): a run
// that neither caches nor writes a Code Quality report does not pay for
// loading it.
struct cryptoLibrary {
  decltype(&EVP_Digest) Digest = nullptr;
  decltype(&EVP_sha256) SHA256 = nullptr;
};

util::Result<const cryptoLibrary*> crypto() {
  static std::once_flag once;
  static util::Result<cryptoLibrary> loaded;
  std::call_once(once, [] {
    constexpr const char* file = "libcrypto.so.3";
    void* lib = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      const char* e = dlerror();
      loaded = util::Fail("cannot load libcrypto: " + std::string(e ? e : file));
      return;
    }
    loaded->Digest = reinterpret_cast<decltype(&EVP_Digest)>(dlsym(lib, "EVP_Digest"));
    loaded->SHA256 = reinterpret_cast<decltype(&EVP_sha256)>(dlsym(lib, "EVP_sha256"));
    if (!loaded->Digest || !loaded->SHA256) loaded = util::Fail(std::string("cannot use ") + file + ": no SHA-256");
  });
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace

util::Result<std::string> sha256Hex(std::string_view data) {
  auto c = crypto();
  if (!c) return std::unexpected(c.error());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if ((*c)->Digest(data.data(), data.size(), digest, &len, (*c)->SHA256(), nullptr) != 1) {
    return util::Fail("computing SHA-256 failed");
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xf];
  }
  return out;
}

util::Result<std::string> cachePath(std::string_view dir, std::string_view key) {
  auto name = sha256Hex(key);
  if (!name) return std::unexpected(name.error());
  std::string p(dir);
  if (!p.empty() && p.back() != '/') p += '/';
  p += *name;
  p += ".yml";
  return p;
}

std::string cacheDirProblem(const std::string& dir) {
  struct stat st;
  // lstat: a link in the last place could point anywhere, even at a
  // directory someone else may change later.
  if (::lstat(dir.c_str(), &st) != 0) return errno == ENOENT ? "" : util::OSError(errno);
  if (!S_ISDIR(st.st_mode)) return "not a directory";
  if (st.st_uid != ::geteuid()) return "owned by another user";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by group or others";
  return "";
}

bool wellFormedYAML(std::string_view text) {
  yaml_parser_t p;
  if (!yaml_parser_initialize(&p)) return false;
  yaml_parser_set_input_string(&p, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  bool ok = true;
  for (bool done = false; !done;) {
    yaml_event_t ev;
    if (!yaml_parser_parse(&p, &ev)) {
      ok = false;
      break;
    }
    done = ev.type == YAML_STREAM_END_EVENT;
    yaml_event_delete(&ev);
  }
  yaml_parser_delete(&p);
  return ok;
}

namespace {

void say(Notices* notices, const std::string& text) {
  if (notices) notices->Say(text);
}

// An entry that has no name is neither read nor written.
std::nullopt_t noEntry(Notices* notices, const util::Error& why) {
  say(notices, "cache not used: " + why.Message);
  return std::nullopt;
}

// Whether dir may hold the cache; a refusal is a notice.
bool usableDir(const std::string& dir, Notices* notices) {
  std::string problem = cacheDirProblem(dir);
  if (problem.empty()) return true;
  say(notices, "cache directory " + dir + " not used: " + problem + "; fetching without a cache");
  return false;
}

}  // namespace

std::optional<std::string> cacheRead(std::string_view dir, std::string_view key, std::uint64_t maxBytes,
                                     Notices* notices) {
  if (dir.empty()) return std::nullopt;
  std::string d(dir);
  if (!usableDir(d, notices)) return std::nullopt;
  auto entry = cachePath(dir, key);
  if (!entry) return noEntry(notices, entry.error());
  const std::string& path = *entry;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;  // not cached (or no directory yet)
  util::ReadOptions opts;
  opts.MaxBytes = std::min<std::uint64_t>(maxBytes, MaxBodyBytes);
  opts.FollowSymlinks = false;
  opts.MustBeOwned = true;
  auto content = util::ReadFile(path, opts);
  if (!content) {
    say(notices, "cache entry ignored: " + content.error().Message);
    return std::nullopt;
  }
  // A broken entry (a crash mid-write by an older version, a full disk, a
  // hand edit) would otherwise fail this include for good; the fetch that
  // follows puts a good copy in its place.
  if (!wellFormedYAML(*content)) {
    ::unlink(path.c_str());
    say(notices, "cache entry " + path + " does not parse as YAML; removed");
    return std::nullopt;
  }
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

void cacheWrite(std::string_view dir, std::string_view key, std::string_view content, Notices* notices) {
  if (dir.empty()) return;
  std::string d(dir);
  if (!usableDir(d, notices) || !makeDirs(d) || !usableDir(d, notices)) return;
  auto entry = cachePath(dir, key);
  if (!entry) {
    noEntry(notices, entry.error());
    return;
  }
  const std::string& final = *entry;
  // mkstemp creates the file 0600 and never reuses an existing name.
  std::string tmp = final + ".tmp-XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return;
  bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, content);
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(tmp.c_str(), final.c_str()) != 0) ::unlink(tmp.c_str());
}

}  // namespace fetcher
