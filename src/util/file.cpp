#include "util/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace util {

std::uint64_t MaxFileBytes = kDefaultMaxFileBytes;

std::string OSError(int err) {
  std::string s = std::strerror(err);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

namespace {

struct FD {
  int fd = -1;
  ~FD() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string SizeText(std::uint64_t n) {
  if (n % (1u << 20) == 0) return std::to_string(n >> 20) + " MiB";
  if (n % (1u << 10) == 0) return std::to_string(n >> 10) + " KiB";
  return std::to_string(n) + " bytes";
}

Result<std::uint64_t> ParseFileSize(std::string_view text) {
  std::string_view s = text;
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  size_t digits = 0;
  while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') ++digits;
  std::string unit(s.substr(digits));
  while (!unit.empty() && unit.front() == ' ') unit.erase(0, 1);
  for (char& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  unsigned shift = 0;
  if (unit.empty() || unit == "b") {
    shift = 0;
  } else if (unit == "k" || unit == "kb" || unit == "kib") {
    shift = 10;
  } else if (unit == "m" || unit == "mb" || unit == "mib") {
    shift = 20;
  } else if (unit == "g" || unit == "gb" || unit == "gib") {
    shift = 30;
  } else {
    digits = 0;
  }
  constexpr std::uint64_t lo = std::uint64_t{1} << 10, hi = std::uint64_t{1} << 30;
  std::uint64_t n = 0;
  bool ok = digits > 0 && digits <= 10;
  for (size_t i = 0; ok && i < digits; ++i) n = n * 10 + static_cast<std::uint64_t>(s[i] - '0');
  if (ok && n > (hi >> shift)) ok = false;
  if (ok) n <<= shift;
  if (!ok || n < lo) return Fail("want a size from 1 KiB to 1 GiB");
  return n;
}

Result<std::string> ReadFile(const std::string& path, const ReadOptions& opts) {
  const std::uint64_t limit = opts.MaxBytes ? opts.MaxBytes : MaxFileBytes;
  const std::string& name = opts.Name.empty() ? path : opts.Name;
  // O_NONBLOCK so that opening a FIFO returns at once; it is refused below.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (!opts.FollowSymlinks) flags |= O_NOFOLLOW;
  FD f{::open(path.c_str(), flags)};
  if (f.fd < 0) {
    int err = errno;
    if (err == ELOOP && !opts.FollowSymlinks) return Fail("open " + name + ": is a symbolic link");
    return Fail("open " + name + ": " + OSError(err));
  }
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return Fail("open " + name + ": " + OSError(errno));
  if (S_ISDIR(st.st_mode)) return Fail("read " + name + ": is a directory");
  if (!S_ISREG(st.st_mode)) return Fail("open " + name + ": not a regular file");
  if (opts.MustBeOwned && st.st_uid != ::geteuid()) return Fail("open " + name + ": owned by another user");
  const int fl = ::fcntl(f.fd, F_GETFL);
  if (fl >= 0) ::fcntl(f.fd, F_SETFL, fl & ~O_NONBLOCK);
  const auto tooLarge = [&] { return Fail("read " + name + ": larger than the " + SizeText(limit) + " limit"); };
  if (static_cast<std::uint64_t>(st.st_size) > limit) return tooLarge();

  std::string content;
  content.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("read " + name + ": " + OSError(errno));
    }
    if (n == 0) break;
    // The size can change between fstat and the end of reading.
    if (content.size() + static_cast<size_t>(n) > limit) return tooLarge();
    content.append(buf, static_cast<size_t>(n));
  }
  return content;
}

}  // namespace util
