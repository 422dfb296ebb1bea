#include "fetcher/gitlab.h"

#include <cstdlib>

#include "fetcher/cache.h"
#include "fetcher/http.h"
#include "util/text.h"

namespace fetcher {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string trimTrailingSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

void appendEscaped(std::string& out, unsigned char c) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out += '%';
  out += hex[c >> 4];
  out += hex[c & 0xf];
}

const char* offlineHint = " is not in the local cache (run without --offline first to populate the cache)";

}  // namespace

std::string firstNonEmpty(std::initializer_list<std::string_view> values) {
  for (std::string_view v : values) {
    if (!v.empty()) return std::string(v);
  }
  return "";
}

std::string pathEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    // The sub-delimiters and ":" "@" may stand in a path segment as they are.
    if (unreserved(c) || c == '$' || c == '&' || c == '+' || c == ',' || c == ';' || c == '=' || c == ':' ||
        c == '@') {
      out += static_cast<char>(c);
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

std::string queryEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

GitLabConfig AutoConfig() {
  GitLabConfig c;
  c.BaseURL = trimTrailingSlashes(firstNonEmpty({env("CI_SERVER_URL"), env("GITLAB_URL"), DefaultBaseURL}));
  if (std::string t = env("GITLAB_TOKEN"); !t.empty()) {
    c.Token = t;
    c.TokenKind = TokenKind::Private;
  } else if (std::string t = env("CI_JOB_TOKEN"); !t.empty()) {
    c.Token = t;
    c.TokenKind = TokenKind::Job;
  } else if (std::string t = env("GITLAB_PRIVATE_TOKEN"); !t.empty()) {
    c.Token = t;
    c.TokenKind = TokenKind::Private;
  }
  return c;
}

GitLabConfig GitLabConfig::WithOverrides(std::string_view baseURL, std::string_view token, std::string_view cacheDir,
                                         bool offline) const {
  GitLabConfig c = *this;
  if (!baseURL.empty()) c.BaseURL = trimTrailingSlashes(baseURL);
  if (!token.empty()) {
    c.Token = std::string(token);
    c.TokenKind = TokenKind::Private;
  }
  c.CacheDir = std::string(cacheDir);
  c.Offline = offline;
  return c;
}

GitLabConfig GitLabConfig::WithProxy(std::string_view proxy) const {
  GitLabConfig c = *this;
  c.Proxy = std::string(proxy);
  return c;
}

GitLabConfig GitLabConfig::ForHost(std::string_view host) const {
  GitLabConfig c = *this;
  c.BaseURL = "https://" + std::string(host);
  if (util::ToLower(host) != util::ToLower(urlHostPort(BaseURL))) {
    c.Token.clear();
    c.TokenKind = TokenKind::None;
  }
  return c;
}

util::Result<std::string> GitLabConfig::FetchFile(std::string_view project, std::string_view file,
                                                  std::string_view ref) const {
  std::string effRef = ref.empty() ? "HEAD" : std::string(ref);
  std::string key = BaseURL + "|" + std::string(project) + "|" + std::string(file) + "|" + effRef;
  if (auto hit = cacheRead(CacheDir, key)) return *hit;
  if (Offline) {
    return util::Fail("offline mode: " + std::string(project) + ":" + std::string(file) + "@" + effRef +
                      offlineHint);
  }

  std::string_view filePath = file;
  if (!filePath.empty() && filePath.front() == '/') filePath.remove_prefix(1);
  std::string endpoint =
      BaseURL + "/api/v4/projects/" + pathEscape(project) + "/repository/files/" + pathEscape(filePath) + "/raw";
  if (auto ok = checkURL(endpoint); !ok) return util::FailWrap("building request", ok.error());
  std::string url = endpoint + "?ref=" + queryEscape(effRef);

  httpHeaders credentials;
  if (HasToken()) credentials.emplace_back(TokenKind == TokenKind::Job ? "JOB-TOKEN" : "PRIVATE-TOKEN", Token);

  auto r = httpGet(url, credentials, Proxy);
  if (!r) {
    switch (r.error().Kind) {
      case httpFailure::Transport:
        return util::Fail("GET " + endpoint + ": " + r.error().Message);
      case httpFailure::Read:
        return util::Fail("reading response body: " + r.error().Message);
      case httpFailure::TooLarge:
        return util::Fail(r.error().Message);
    }
  }
  switch (r->Status) {
    case 200:
      cacheWrite(CacheDir, key, r->Body);
      return std::move(r->Body);
    case 401:
      if (HasToken()) return util::Fail("authentication failed (401) — check your token");
      return util::Fail("authentication required (401) — set GITLAB_TOKEN or CI_JOB_TOKEN");
    case 404:
      return util::Fail("not found (404): " + std::string(file) + "@" + effRef + " in project " +
                        std::string(project) + " — check the project path, file path, and token permissions");
    default: {
      // The body is the server's text; should it echo the token back, the
      // token must still not reach a warning line or a CI log.
      std::string body(util::TrimSpace(r->Body));
      if (HasToken()) body = util::ReplaceAll(body, Token, "[REDACTED]");
      return util::Fail("unexpected status " + std::to_string(r->Status) + ": " + body);
    }
  }
}

util::Result<std::string> GitLabConfig::FetchURL(std::string_view url) const {
  std::string u(url);
  if (auto hit = cacheRead(CacheDir, u)) return *hit;
  if (Offline) return util::Fail("offline mode: " + u + offlineHint);
  auto r = httpGet(u, {}, Proxy);
  if (!r) {
    switch (r.error().Kind) {
      case httpFailure::Transport:
        return util::Fail("GET " + u + ": " + r.error().Message);
      case httpFailure::Read:
        return util::Fail("reading body: " + r.error().Message);
      case httpFailure::TooLarge:
        return util::Fail(r.error().Message);
    }
  }
  if (r->Status != 200) return util::Fail("GET " + u + ": status " + std::to_string(r->Status));
  cacheWrite(CacheDir, u, r->Body);
  return std::move(r->Body);
}

}  // namespace fetcher
