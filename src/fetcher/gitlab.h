#pragma once
// Settings for reaching a GitLab instance, and the two fetches built on them:
// one file of a project's repository through the REST API, and any URL with a
// plain GET. Both read the disk cache first (cache.h) and never expire it.
//
//   fetcher::GitLabConfig cfg = fetcher::AutoConfig()
//                                   .WithOverrides(url, token, cacheDir, offline)
//                                   .WithProxy(proxy);
//   util::Result<std::string> body = cfg.FetchFile("group/proj", "ci/build.yml", "main");
//
// The token is sent only to the configured instance: never by FetchURL, never
// to another host (ForHost drops it) and never across a redirect that leaves
// the instance's scheme, host and port. It appears in no error text and no
// cache file name.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "util/error.h"

namespace fetcher {

// The public GitLab service, the instance used when nothing else is set.
inline constexpr std::string_view DefaultBaseURL = "https://gitlab.com";

// Every response body is cut off here; one byte more fails the fetch.
inline constexpr size_t MaxBodyBytes = 10 * 1024 * 1024;

// How the token travels: PRIVATE-TOKEN or JOB-TOKEN request header.
enum class TokenKind { None, Private, Job };

struct GitLabConfig {
  std::string BaseURL;  // scheme included, no trailing "/"
  std::string Token;    // empty: no token
  fetcher::TokenKind TokenKind = fetcher::TokenKind::None;
  std::string CacheDir;  // empty: no cache
  bool Offline = false;  // serve only cached entries
  std::string Proxy;     // empty: the proxy environment variables decide

  bool HasToken() const { return !Token.empty(); }

  // Non-empty URL and token replace the current ones (a token given here is a
  // private one); the cache directory and offline flag are always replaced.
  GitLabConfig WithOverrides(std::string_view baseURL, std::string_view token, std::string_view cacheDir,
                             bool offline) const;

  // A copy whose Proxy is proxy, also when that is empty.
  GitLabConfig WithProxy(std::string_view proxy) const;

  // A copy for "https://" + host; the token stays only when host is the
  // configured instance's own host (name and port).
  GitLabConfig ForHost(std::string_view host) const;

  // One repository file through /api/v4/projects/:id/repository/files/:path/raw.
  // An empty ref means "HEAD".
  util::Result<std::string> FetchFile(std::string_view project, std::string_view file, std::string_view ref) const;

  // Any URL, without a token.
  util::Result<std::string> FetchURL(std::string_view url) const;
};

// Settings from CI_SERVER_URL / GITLAB_URL and GITLAB_TOKEN / CI_JOB_TOKEN /
// GITLAB_PRIVATE_TOKEN; no cache, online, proxy from the environment.
GitLabConfig AutoConfig();

// The first non-empty text, or "".
std::string firstNonEmpty(std::initializer_list<std::string_view> values);

// Go's url.PathEscape and url.QueryEscape: one path segment (a "/" becomes
// %2F) and one query value (a space becomes "+").
std::string pathEscape(std::string_view s);
std::string queryEscape(std::string_view s);

}  // namespace fetcher
