#include "fetcher/http.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

#include "fetcher/curl_library.h"
#include "fetcher/gitlab.h"
#include "util/file.h"
#include "util/text.h"
#include "util/version.h"

namespace fetcher {

namespace {

// Go's http.Client gives up after ten redirects; so do we.
constexpr int maxRedirects = 10;

// The loaded libcurl, or nullptr when it cannot be loaded: a URL is then
// one that nothing can fetch, and httpGet says why.
const CurlLibrary* curlOrNull() {
  auto c = Curl();
  return c ? *c : nullptr;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

struct urlHandle {
  const CurlLibrary& c;
  CURLU* h;
  explicit urlHandle(const CurlLibrary& lib) : c(lib), h(lib.URL()) {}
  ~urlHandle() { c.URLCleanup(h); }
  urlHandle(const urlHandle&) = delete;
  urlHandle& operator=(const urlHandle&) = delete;

  CURLUcode set(const std::string& url, unsigned flags) {
    return h ? c.URLSet(h, CURLUPART_URL, url.c_str(), flags) : CURLUE_OUT_OF_MEMORY;
  }

  std::string part(CURLUPart what, unsigned flags = 0) const {
    char* s = nullptr;
    if (c.URLGet(h, what, &s, flags) != CURLUE_OK || s == nullptr) return "";
    std::string out(s);
    c.Free(s);
    return out;
  }
};

// scheme://host:port with the default port filled in, lower-cased: two URLs
// with the same origin may share credentials, no others.
std::optional<std::string> origin(const CurlLibrary& c, const std::string& url) {
  urlHandle u(c);
  if (u.set(url, 0) != CURLUE_OK) return std::nullopt;
  std::string scheme = u.part(CURLUPART_SCHEME);
  std::string host = u.part(CURLUPART_HOST);
  std::string port = u.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (scheme.empty() || host.empty()) return std::nullopt;
  return util::ToLower(scheme) + "://" + util::ToLower(host) + ":" + port;
}

// host:port, lower-cased, with the scheme's default port filled in.
std::optional<std::string> hostAndPort(const CurlLibrary& c, const std::string& url) {
  urlHandle u(c);
  if (u.set(url, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  std::string host = u.part(CURLUPART_HOST);
  if (host.empty()) return std::nullopt;
  return util::ToLower(host) + ":" + u.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

// The proxy for one request, as (proxy, no-proxy list) for libcurl. Setting
// both explicitly keeps libcurl from reading the environment on its own,
// which would skip the upper-case HTTP_PROXY.
std::pair<std::string, std::string> chooseProxy(const std::string& url, const std::string& configured) {
  if (!configured.empty() && validProxyURL(configured)) return {configured, ""};
  std::string scheme = urlScheme(url);
  std::string proxy;
  if (scheme == "https") {
    proxy = firstNonEmpty({env("HTTPS_PROXY"), env("https_proxy")});
  } else if (scheme == "http") {
    // Under CGI, HTTP_PROXY may come from a request's Proxy header.
    std::string upper = env("REQUEST_METHOD").empty() ? env("HTTP_PROXY") : "";
    proxy = firstNonEmpty({upper, env("http_proxy")});
  }
  if (proxy.empty()) return {"", ""};
  return {proxy, firstNonEmpty({env("NO_PROXY"), env("no_proxy")})};
}

struct transfer {
  std::string body;
  std::uint64_t limit = MaxBodyBytes;
  bool tooLarge = false;
};

size_t onBody(char* data, size_t size, size_t count, void* userdata) {
  auto* t = static_cast<transfer*>(userdata);
  size_t n = size * count;
  if (t->body.size() + n > t->limit) {
    // Returning short makes libcurl abort the transfer here.
    t->tooLarge = true;
    return 0;
  }
  t->body.append(data, n);
  return n;
}

struct easyHandle {
  const CurlLibrary& c;
  CURL* h;
  explicit easyHandle(const CurlLibrary& lib) : c(lib), h(lib.EasyInit()) {}
  ~easyHandle() { c.EasyCleanup(h); }
  easyHandle(const easyHandle&) = delete;
  easyHandle& operator=(const easyHandle&) = delete;
};

struct slist {
  const CurlLibrary& c;
  curl_slist* l = nullptr;
  explicit slist(const CurlLibrary& lib) : c(lib) {}
  ~slist() { c.SlistFreeAll(l); }
  slist(const slist&) = delete;
  slist& operator=(const slist&) = delete;
};

struct oneResponse {
  long status = 0;
  std::string body;
  std::string location;  // absolute redirect target, when the status has one
};

std::expected<oneResponse, httpError> getOnce(const CurlLibrary& c, const std::string& url,
                                              const httpHeaders& headers, const std::string& configuredProxy,
                                              const FetchLimits& limits, long timeoutMs) {
  easyHandle e(c);
  if (!e.h) return std::unexpected(httpError{httpFailure::Transport, "cannot create an HTTP handle"});
  char errbuf[CURL_ERROR_SIZE] = {0};
  transfer t;
  t.limit = limits.MaxBodyBytes;
  slist hdrs(c);
  for (const auto& [name, value] : headers) {
    // libcurl sends a value as it is: a line break would end the header and
    // start another one, a NUL would cut it short. Refuse, as Go's client
    // does, without showing the value (it is a credential).
    for (unsigned char c : value) {
      if ((c < 0x20 && c != '\t') || c == 0x7f) {
        return std::unexpected(httpError{httpFailure::Transport, "invalid " + name + " header value"});
      }
    }
    std::string line = name + ": " + value;
    curl_slist* next = c.SlistAppend(hdrs.l, line.c_str());
    if (!next) return std::unexpected(httpError{httpFailure::Transport, "out of memory"});
    hdrs.l = next;
  }
  auto [proxy, noProxy] = chooseProxy(url, configuredProxy);
  std::string userAgent = "quarn/" + util::Version;
  std::string caFile = env("SSL_CERT_FILE");
  std::string caDir = env("SSL_CERT_DIR");

  c.EasySetopt(e.h, CURLOPT_ERRORBUFFER, errbuf);
  c.EasySetopt(e.h, CURLOPT_URL, url.c_str());
  c.EasySetopt(e.h, CURLOPT_HTTPGET, 1L);
  c.EasySetopt(e.h, CURLOPT_PROTOCOLS_STR, "http,https");
  c.EasySetopt(e.h, CURLOPT_FOLLOWLOCATION, 0L);
  c.EasySetopt(e.h, CURLOPT_NOSIGNAL, 1L);
  c.EasySetopt(e.h, CURLOPT_USERAGENT, userAgent.c_str());
  c.EasySetopt(e.h, CURLOPT_HTTPHEADER, hdrs.l);
  c.EasySetopt(e.h, CURLOPT_WRITEFUNCTION, onBody);
  c.EasySetopt(e.h, CURLOPT_WRITEDATA, &t);
  c.EasySetopt(e.h, CURLOPT_PROXY, proxy.c_str());
  c.EasySetopt(e.h, CURLOPT_NOPROXY, noProxy.c_str());
  c.EasySetopt(e.h, CURLOPT_CONNECTTIMEOUT, limits.ConnectTimeout);
  c.EasySetopt(e.h, CURLOPT_TIMEOUT_MS, timeoutMs);
  if (limits.LowSpeedLimit > 0) {
    c.EasySetopt(e.h, CURLOPT_LOW_SPEED_LIMIT, limits.LowSpeedLimit);
    c.EasySetopt(e.h, CURLOPT_LOW_SPEED_TIME, limits.LowSpeedTime);
  }
  c.EasySetopt(e.h, CURLOPT_SSL_VERIFYPEER, 1L);
  c.EasySetopt(e.h, CURLOPT_SSL_VERIFYHOST, 2L);
  c.EasySetopt(e.h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  c.EasySetopt(e.h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  if (!caFile.empty()) {
    c.EasySetopt(e.h, CURLOPT_CAINFO, caFile.c_str());
    c.EasySetopt(e.h, CURLOPT_PROXY_CAINFO, caFile.c_str());
  }
  if (!caDir.empty()) {
    c.EasySetopt(e.h, CURLOPT_CAPATH, caDir.c_str());
    c.EasySetopt(e.h, CURLOPT_PROXY_CAPATH, caDir.c_str());
  }

  CURLcode rc = c.EasyPerform(e.h);
  long status = 0;
  c.EasyGetinfo(e.h, CURLINFO_RESPONSE_CODE, &status);
  if (t.tooLarge) {
    return std::unexpected(
        httpError{httpFailure::TooLarge, "response body exceeds maximum size (" + util::SizeText(t.limit) + ")"});
  }
  if (rc != CURLE_OK) {
    std::string msg = errbuf[0] ? std::string(errbuf) : std::string(c.EasyStrerror(rc));
    // A status line means the server answered and the body broke off.
    return std::unexpected(httpError{status != 0 ? httpFailure::Read : httpFailure::Transport, msg});
  }
  oneResponse r{status, std::move(t.body), ""};
  if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
    char* loc = nullptr;
    if (c.EasyGetinfo(e.h, CURLINFO_REDIRECT_URL, &loc) == CURLE_OK && loc) r.location = loc;
  }
  return r;
}

}  // namespace

bool validProxyURL(const std::string& text) {
  const CurlLibrary* c = curlOrNull();
  if (!c) return false;
  return urlHandle(*c).set(text, CURLU_DEFAULT_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
}

util::Status checkURL(const std::string& url) {
  auto c = Curl();
  if (!c) return std::unexpected(c.error());
  urlHandle u(**c);
  if (!u.h) return util::Fail("out of memory");
  CURLUcode rc = u.set(url, CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return util::Fail((*c)->URLStrerror(rc));
  return {};
}

std::string urlScheme(const std::string& url) {
  const CurlLibrary* c = curlOrNull();
  if (!c) return "";
  urlHandle u(*c);
  if (u.set(url, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return "";
  return util::ToLower(u.part(CURLUPART_SCHEME));
}

bool usesProxy(const std::string& url, const std::string& proxy) {
  // Not knowing counts as going through one, as an unparsable URL does.
  const CurlLibrary* c = curlOrNull();
  if (!c) return true;
  auto [chosen, noProxy] = chooseProxy(url, proxy);
  if (chosen.empty()) return false;
  if (noProxy.empty()) return true;
  // libcurl's NO_PROXY matching: "*", or a host name equal to an entry or
  // ending in "." + entry (a leading "." in the entry aside).
  urlHandle u(*c);
  if (u.set(url, 0) != CURLUE_OK) return true;
  std::string host = util::ToLower(u.part(CURLUPART_HOST));
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  for (std::string entry : util::Split(noProxy, ",")) {
    entry = util::ToLower(util::TrimSpace(entry));
    if (entry == "*") return false;
    if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    if (entry.empty()) continue;
    if (host == entry || (host.size() > entry.size() && host.ends_with("." + entry))) return false;
  }
  return true;
}

bool sameHost(const std::string& a, const std::string& b) {
  const CurlLibrary* c = curlOrNull();
  if (!c) return false;
  auto x = hostAndPort(*c, a);
  return x && x == hostAndPort(*c, b);
}

bool isLoopbackURL(const std::string& url) {
  const CurlLibrary* c = curlOrNull();
  if (!c) return false;
  urlHandle u(*c);
  if (u.set(url, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
  std::string host = util::ToLower(u.part(CURLUPART_HOST));
  if (host == "localhost") return true;
  if (host == "[::1]") return true;
  // libcurl hands back IPv4 addresses in dotted-quad form.
  in_addr a{};
  if (inet_pton(AF_INET, host.c_str(), &a) == 1) return (ntohl(a.s_addr) >> 24) == 127;
  return false;
}

std::string urlHostPort(const std::string& url) {
  const CurlLibrary* c = curlOrNull();
  if (!c) return "";
  urlHandle u(*c);
  if (u.set(url, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return "";
  std::string host = u.part(CURLUPART_HOST);
  std::string port = u.part(CURLUPART_PORT);
  return port.empty() ? host : host + ":" + port;
}

std::expected<httpResponse, httpError> httpGet(const std::string& url, const httpHeaders& credentials,
                                               const std::string& proxy, const FetchLimits& limits) {
  auto c = Curl();
  if (!c) return std::unexpected(httpError{httpFailure::Transport, c.error().Message});
  std::optional<std::string> home = origin(**c, url);
  std::string current = url;
  // One deadline for the whole chain: ten redirects must not stretch it
  // tenfold.
  using clock = std::chrono::steady_clock;
  const clock::time_point deadline = clock::now() + std::chrono::seconds(limits.Timeout);
  for (int hop = 0;; ++hop) {
    // Credentials go only where the caller meant them to go; a redirect
    // elsewhere (another host, port or scheme) is followed without them.
    static const httpHeaders none;
    bool sameOrigin = home && origin(**c, current) == home;
    long leftMs = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count());
    if (leftMs <= 0) {
      return std::unexpected(httpError{httpFailure::Transport, "timed out after " +
                                                                   std::to_string(limits.Timeout) +
                                                                   " seconds following redirects"});
    }
    auto r = getOnce(**c, current, sameOrigin ? credentials : none, proxy, limits, leftMs);
    if (!r) return std::unexpected(r.error());
    if (r->location.empty()) return httpResponse{r->status, std::move(r->body)};
    if (hop + 1 > maxRedirects) {
      return std::unexpected(
          httpError{httpFailure::Transport, "stopped after " + std::to_string(maxRedirects) + " redirects"});
    }
    current = r->location;
  }
}

}  // namespace fetcher
