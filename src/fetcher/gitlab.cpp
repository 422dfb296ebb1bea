#include "fetcher/gitlab.h"

#include <charconv>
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

// How much of a server's error reply a message shows.
constexpr size_t maxErrorBodyBytes = 1024;

// A server's error reply as a message may show it: trimmed, cut at
// maxErrorBodyBytes, the token replaced wherever it stands whole (and, when
// the cut fell inside it, the piece before the cut), every control character
// escaped. Only the whole token is matched: replacing fragments of it would
// tell a reader which of the server's words the token contains.
std::string errorBodyText(std::string_view body, const std::string& token) {
  body = util::TrimSpace(body);
  const size_t full = body.size();
  bool cut = full > maxErrorBodyBytes;
  std::string text(body.substr(0, maxErrorBodyBytes));
  if (cut && !token.empty()) {
    // The longest end of the text that is a beginning of the token and also
    // stands so in the whole body: the cap cut the token there.
    for (size_t n = std::min(token.size() - 1, text.size()); n >= 4; --n) {
      if (body.substr(text.size() - n, token.size()) == token) {
        text.replace(text.size() - n, n, "[REDACTED]");
        break;
      }
    }
  }
  if (!token.empty()) text = util::ReplaceAll(text, token, "[REDACTED]");
  text = util::EscapeControls(text);
  if (cut) text += "\u2026 (" + std::to_string(full) + " bytes, cut at " + std::to_string(maxErrorBodyBytes) + ")";
  return text;
}

struct limitRule {
  std::string_view key;
  long FetchLimits::*field;
  long min;
  long max;
  std::string_view unit;
};

constexpr limitRule limitRules[] = {
    {"connect_timeout", &FetchLimits::ConnectTimeout, 1, 300, "seconds"},
    {"timeout", &FetchLimits::Timeout, 1, 3600, "seconds"},
    {"low_speed_limit", &FetchLimits::LowSpeedLimit, 0, 1L << 30, "bytes per second"},
    {"low_speed_time", &FetchLimits::LowSpeedTime, 1, 3600, "seconds"},
};

}  // namespace

void Notices::Say(const std::string& text) {
  if (sink_ && said_.insert(text).second) sink_(text);
}

util::Status SetFetchLimit(FetchLimits& limits, std::string_view key, std::string_view value) {
  std::string k = util::ReplaceAll(key, "-", "_");
  for (const auto& rule : limitRules) {
    if (k != rule.key) continue;
    std::string_view v = util::TrimSpace(value);
    long n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (v.empty() || ec != std::errc() || end != v.data() + v.size() || n < rule.min || n > rule.max) {
      return util::Fail("want a whole number from " + std::to_string(rule.min) + " to " +
                        std::to_string(rule.max) + " (" + std::string(rule.unit) + ")");
    }
    limits.*rule.field = n;
    return {};
  }
  return util::Fail("not a fetch limit");
}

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
  if (!baseURL.empty()) {
    c.BaseURL = trimTrailingSlashes(baseURL);
    c.TrustedURL.clear();
  }
  if (!token.empty()) {
    c.Token = std::string(token);
    c.TokenKind = TokenKind::Private;
    c.RepositoryToken = false;
  }
  c.CacheDir = std::string(cacheDir);
  c.Offline = offline;
  return c;
}

GitLabConfig GitLabConfig::WithRepositoryConfig(std::string_view baseURL, std::string_view token) const {
  GitLabConfig c = *this;
  if (!baseURL.empty()) {
    if (c.TrustedURL.empty()) c.TrustedURL = BaseURL;
    c.BaseURL = trimTrailingSlashes(baseURL);
  }
  if (!token.empty()) {
    c.Token = std::string(token);
    c.TokenKind = TokenKind::Private;
    c.RepositoryToken = true;
  }
  return c;
}

GitLabConfig GitLabConfig::WithProxy(std::string_view proxy) const {
  GitLabConfig c = *this;
  c.Proxy = std::string(proxy);
  return c;
}

GitLabConfig GitLabConfig::ForHost(std::string_view host) const {
  GitLabConfig c = *this;
  if (c.TrustedURL.empty()) c.TrustedURL = BaseURL;
  c.BaseURL = "https://" + std::string(host);
  if (util::ToLower(host) != util::ToLower(urlHostPort(BaseURL))) {
    c.Token.clear();
    c.TokenKind = TokenKind::None;
  }
  return c;
}

GitLabConfig GitLabConfig::ForInstance(std::string_view baseURL) const {
  GitLabConfig c = *this;
  if (c.TrustedURL.empty()) c.TrustedURL = BaseURL;
  c.BaseURL = trimTrailingSlashes(baseURL);
  // The same text is the same instance; comparing it would load libcurl in
  // every run, for the template settings alone.
  if (c.BaseURL != BaseURL && !sameHost(c.BaseURL, BaseURL)) {
    c.Token.clear();
    c.TokenKind = TokenKind::None;
  }
  return c;
}

bool GitLabConfig::tokenMayGo(const std::string& url) const {
  std::string reason;
  if (!RepositoryToken && !sameHost(url, TrustedURL.empty() ? BaseURL : TrustedURL)) {
    // Whoever can push to the repository writes .quarn.yml; a token of the
    // user's must not follow a URL written there.
    reason = "the instance is named only by .quarn.yml; a token from the environment or an option goes only to "
             "the instance of --gitlab-url, CI_SERVER_URL or GITLAB_URL (default gitlab.com)";
  } else if (urlScheme(url) != "https" && !(isLoopbackURL(url) && !usesProxy(url, Proxy))) {
    reason = "plain HTTP would carry it unencrypted (use https; http only to this machine without a proxy)";
  } else {
    return true;
  }
  if (Notices) Notices->Say("GitLab token not sent to " + urlHostPort(url) + ": " + reason);
  return false;
}

void GitLabConfig::cacheIfYAML(const std::string& key, const std::string& body) const {
  // What does not parse would only fail again from the cache, and would
  // then count as a broken entry.
  if (wellFormedYAML(body)) cacheWrite(CacheDir, key, body, Notices.get());
}

const util::Result<std::string>* FetchMemo::Find(const std::string& key) const {
  auto at = answers_.find(key);
  return at == answers_.end() ? nullptr : &at->second;
}

void FetchMemo::Put(const std::string& key, const util::Result<std::string>& answer) {
  answers_.insert_or_assign(key, answer);
}

// The memo's key holds whether a token may be sent, never the token.
util::Result<std::string> GitLabConfig::FetchFile(std::string_view project, std::string_view file,
                                                  std::string_view ref) const {
  if (!Memo) return fetchFile(project, file, ref);
  std::string key = "file|" + BaseURL + "|" + std::to_string(static_cast<int>(TokenKind)) + "|" +
                    std::string(project) + "|" + std::string(file) + "|" + std::string(ref.empty() ? "HEAD" : ref);
  if (const auto* known = Memo->Find(key)) return *known;
  auto answer = fetchFile(project, file, ref);
  Memo->Put(key, answer);
  return answer;
}

util::Result<std::string> GitLabConfig::FetchURL(std::string_view url) const {
  if (!Memo) return fetchURL(url);
  std::string key = "url|" + std::string(url);
  if (const auto* known = Memo->Find(key)) return *known;
  auto answer = fetchURL(url);
  Memo->Put(key, answer);
  return answer;
}

util::Result<std::string> GitLabConfig::fetchFile(std::string_view project, std::string_view file,
                                                  std::string_view ref) const {
  std::string effRef = ref.empty() ? "HEAD" : std::string(ref);
  std::string key = BaseURL + "|" + std::string(project) + "|" + std::string(file) + "|" + effRef;
  if (auto hit = cacheRead(CacheDir, key, Limits.MaxBodyBytes, Notices.get())) return *hit;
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
  if (HasToken() && tokenMayGo(endpoint)) {
    credentials.emplace_back(TokenKind == TokenKind::Job ? "JOB-TOKEN" : "PRIVATE-TOKEN", Token);
  }

  auto r = httpGet(url, credentials, Proxy, Limits);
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
      cacheIfYAML(key, r->Body);
      return std::move(r->Body);
    case 401:
      if (HasToken()) return util::Fail("authentication failed (401) — check your token");
      return util::Fail("authentication required (401) — set GITLAB_TOKEN or CI_JOB_TOKEN");
    case 404:
      return util::Fail("not found (404): " + std::string(file) + "@" + effRef + " in project " +
                        std::string(project) + " — check the project path, file path, and token permissions");
    default: {
      // The body is the server's text; should it echo the token back, the
      // token must still not reach a warning line or a CI log, nor should
      // megabytes of it or escape sequences that a terminal would obey.
      return util::Fail("unexpected status " + std::to_string(r->Status) + ": " + errorBodyText(r->Body, Token));
    }
  }
}

util::Result<std::string> GitLabConfig::fetchURL(std::string_view url) const {
  std::string u(url);
  if (auto hit = cacheRead(CacheDir, u, Limits.MaxBodyBytes, Notices.get())) return *hit;
  if (Offline) return util::Fail("offline mode: " + u + offlineHint);
  auto r = httpGet(u, {}, Proxy, Limits);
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
  cacheIfYAML(u, r->Body);
  return std::move(r->Body);
}

}  // namespace fetcher
