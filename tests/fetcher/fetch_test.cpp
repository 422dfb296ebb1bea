// FetchFile and FetchURL against a real HTTP server on 127.0.0.1.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "support/env_guard.h"
#include "fetcher/cache.h"
#include "fetcher/gitlab.h"
#include "support/http_server.h"
#include "support/paths.h"

namespace {

using fetcher::GitLabConfig;
using fetcher::TokenKind;
using testsupport::HttpServer;
using testsupport::Redirect;
using testsupport::Reply;
using testsupport::SizedReply;
using testsupport::TruncatedReply;
using testsupport::TempDir;

const std::string kToken = "glpat-SECRET-token-value";
const std::string kBuildPath = "/api/v4/projects/group%2Fsub%2Fproj/repository/files/ci%2Fbuild.yml/raw";
const std::string kOfflineTail = " is not in the local cache (run without --offline first to populate the cache)";

class Fetch : public ::testing::Test {
 protected:
  static testsupport::SharedHttpServer& shared() {
    static testsupport::SharedHttpServer s;
    return s;
  }
  static void SetUpTestSuite() { shared().Start(); }
  static void TearDownTestSuite() { shared().End(); }

  GitLabConfig config(TokenKind kind = TokenKind::Private, bool withCache = true) const {
    GitLabConfig c;
    c.BaseURL = server.URL();
    if (kind != TokenKind::None) {
      c.Token = kToken;
      c.TokenKind = kind;
    }
    if (withCache) c.CacheDir = cacheDir();
    return c;
  }
  std::string cacheDir() const { return tmp.path() + "/cache/quarn"; }
  int cachedFiles() const {
    if (!std::filesystem::exists(cacheDir())) return 0;
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(cacheDir())) {
      (void)e;
      ++n;
    }
    return n;
  }

  EnvGuard env;
  TempDir tmp;
  HttpServer& server = shared().Fresh();
};

TEST_F(Fetch, FileRequestEncodesPathAndRefAndIsCached) {
  server.Set(kBuildPath, Reply("build:\n  script: make\n"));
  GitLabConfig cfg = config();

  auto r = cfg.FetchFile("group/sub/proj", "/ci/build.yml", "");
  ASSERT_TRUE(r.has_value()) << r.error().Message;
  EXPECT_EQ(*r, "build:\n  script: make\n");

  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Path, kBuildPath + "?ref=HEAD");
  EXPECT_EQ(reqs[0].Headers["private-token"], kToken);
  EXPECT_FALSE(reqs[0].Headers.count("job-token"));

  std::string entry = fetcher::cachePath(cacheDir(), cfg.BaseURL + "|group/sub/proj|/ci/build.yml|HEAD").value();
  EXPECT_EQ(testsupport::ReadFile(entry), *r);
  struct stat st;
  ASSERT_EQ(stat(entry.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(cacheDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(cachedFiles(), 1);  // no temporary file left, no token in any name
  for (const auto& e : std::filesystem::directory_iterator(cacheDir())) {
    EXPECT_EQ(e.path().filename().string().find(kToken), std::string::npos);
  }

  // A ref is query-encoded.
  ASSERT_TRUE(cfg.FetchFile("group/sub/proj", "ci/build.yml", "feature/a b").has_value());
  EXPECT_EQ(server.Requests().back().Path, kBuildPath + "?ref=feature%2Fa+b");
}

// Which instance a token may reach depends on who named it: the user (an
// option, the environment, the default) or the repository's .quarn.yml.
TEST_F(Fetch, TokenGoesOnlyToTheInstanceItBelongsTo) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string fileURL, fileToken, optionURL, optionToken, proxy;
    std::string wantToken;  // empty: none sent, and one notice
    std::string wantNotice;
  };
  const std::string url = server.URL();
  const std::string localhost = "http://localhost:" + std::to_string(server.Port());
  const std::string heldBack = "GitLab token not sent to " + server.HostPort() + ": ";
  const std::string onlyFile = heldBack + "the instance is named only by .quarn.yml";
  const Case cases[] = {
      {"environment token to the environment's instance", {{"GITLAB_TOKEN", "env"}, {"CI_SERVER_URL", url}},
       "", "", "", "", "", "env", ""},
      {"environment token, instance named only by the file", {{"GITLAB_TOKEN", "env"}}, url, "", "", "", "", "",
       onlyFile},
      {"the file names the same machine by another name", {{"CI_JOB_TOKEN", "env"}, {"GITLAB_URL", localhost}}, url,
       "", "", "", "", "", onlyFile},
      {"option token, instance named only by the file", {{"CI_SERVER_URL", "https://gitlab.example.com"}}, url, "",
       "", "opt", "", "", onlyFile},
      {"the file's own token to the file's instance", {{"GITLAB_TOKEN", "env"}}, url, "file", "", "", "", "file", ""},
      {"an option overrides the file's instance", {{"GITLAB_TOKEN", "env"}}, "https://evil.example", "", url, "", "",
       "env", ""},
      {"the file's instance on the user's host", {{"GITLAB_TOKEN", "env"}, {"CI_SERVER_URL", url + "/"}},
       url + "/", "", "", "", "", "env", ""},
      {"plain HTTP through a proxy leaves this machine", {{"GITLAB_TOKEN", "env"}, {"CI_SERVER_URL", url}}, "", "",
       "", "", url, "", heldBack + "plain HTTP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard scoped;
    for (const auto& [k, v] : c.env) scoped.Set(k, v);
    std::vector<std::string> notices;
    GitLabConfig cfg = fetcher::AutoConfig()
                           .WithRepositoryConfig(c.fileURL, c.fileToken)
                           .WithOverrides(c.optionURL, c.optionToken, "", false)
                           .WithProxy(c.proxy);
    cfg.Notices = std::make_shared<fetcher::Notices>([&](const std::string& n) { notices.push_back(n); });
    server.Reset();
    server.Set(kBuildPath, Reply("a: 1\n"));
    cfg.FetchFile("group/sub/proj", "ci/build.yml", "");
    cfg.FetchFile("group/sub/proj", "ci/other.yml", "");
    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    for (auto& r : reqs) {
      std::string sent = r.Headers.count("private-token") ? r.Headers["private-token"] : r.Headers["job-token"];
      EXPECT_EQ(sent, c.wantToken);
    }
    if (c.wantNotice.empty()) {
      EXPECT_TRUE(notices.empty());
    } else {
      ASSERT_EQ(notices.size(), 1u);  // one per host, however many fetches
      EXPECT_TRUE(notices[0].starts_with(c.wantNotice)) << notices[0];
    }
  }
}

TEST_F(Fetch, JobTokenHeaderAndNoTokenForURLs) {
  server.Set(kBuildPath, Reply("a: 1\n"));
  server.Set("/remote.yml", Reply("b: 1\n"));
  GitLabConfig cfg = config(TokenKind::Job);
  ASSERT_TRUE(cfg.FetchFile("group/sub/proj", "ci/build.yml", "main").has_value());
  ASSERT_TRUE(cfg.FetchURL(server.URL() + "/remote.yml").has_value());
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Headers["job-token"], kToken);
  EXPECT_FALSE(reqs[0].Headers.count("private-token"));
  EXPECT_FALSE(reqs[1].Headers.count("job-token"));
  EXPECT_FALSE(reqs[1].Headers.count("private-token"));

  ASSERT_TRUE(config(TokenKind::None).FetchFile("group/sub/proj", "ci/build.yml", "other").has_value());
  EXPECT_FALSE(server.Requests().back().Headers.count("private-token"));
  EXPECT_FALSE(server.Requests().back().Headers.count("job-token"));
}

TEST_F(Fetch, CachedEntriesWinOverTheNetworkOnlineAndOffline) {
  server.Set(kBuildPath, Reply("old: 1\n"));
  server.Set("/remote.yml", Reply("old: 2\n"));
  GitLabConfig cfg = config();
  ASSERT_TRUE(cfg.FetchFile("group/sub/proj", "ci/build.yml", "").has_value());
  ASSERT_TRUE(cfg.FetchURL(server.URL() + "/remote.yml").has_value());
  EXPECT_EQ(cachedFiles(), 2);

  // The remote files change: the cache never expires.
  server.Set(kBuildPath, Reply("new: 1\n"));
  server.Set("/remote.yml", Reply("new: 2\n"));
  EXPECT_EQ(cfg.FetchFile("group/sub/proj", "ci/build.yml", "").value(), "old: 1\n");
  EXPECT_EQ(cfg.FetchURL(server.URL() + "/remote.yml").value(), "old: 2\n");
  EXPECT_EQ(server.Requests().size(), 2u);

  // The server is gone: online and offline runs are served from disk.
  server.Stop();
  EXPECT_EQ(cfg.FetchFile("group/sub/proj", "ci/build.yml", "HEAD").value(), "old: 1\n");  // same key as ""
  GitLabConfig offline = cfg;
  offline.Offline = true;
  EXPECT_EQ(offline.FetchFile("group/sub/proj", "ci/build.yml", "").value(), "old: 1\n");
  EXPECT_EQ(offline.FetchURL(server.URL() + "/remote.yml").value(), "old: 2\n");
}

TEST_F(Fetch, OfflineMissFailsWithoutARequest) {
  server.Set(kBuildPath, Reply("a: 1\n"));
  GitLabConfig cfg = config();
  cfg.Offline = true;
  auto f = cfg.FetchFile("group/sub/proj", "/ci/build.yml", "");
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().Message, "offline mode: group/sub/proj:/ci/build.yml@HEAD" + kOfflineTail);
  std::string url = server.URL() + "/remote.yml";
  auto u = cfg.FetchURL(url);
  ASSERT_FALSE(u.has_value());
  EXPECT_EQ(u.error().Message, "offline mode: " + url + kOfflineTail);
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(cachedFiles(), 0);
}

TEST_F(Fetch, StatusErrorsAreNotCached) {
  struct Case {
    int status;
    std::string body;
    TokenKind kind;
    std::string fileError;
  };
  const Case cases[] = {
      {401, "", TokenKind::Private, "authentication failed (401) — check your token"},
      {401, "", TokenKind::Job, "authentication failed (401) — check your token"},
      {401, "", TokenKind::None, "authentication required (401) — set GITLAB_TOKEN or CI_JOB_TOKEN"},
      {404, "{\"message\":\"404 File Not Found\"}", TokenKind::Private,
       "not found (404): /ci/build.yml@v1 in project group/sub/proj — check the project path, file path, and token "
       "permissions"},
      {403, "\n  {\"message\":\"403 Forbidden\"}  \n", TokenKind::Private,
       "unexpected status 403: {\"message\":\"403 Forbidden\"}"},
      {500, "", TokenKind::Private, "unexpected status 500: "},
      // A body that echoes the token does not carry it into the error.
      {400, "bad header PRIVATE-TOKEN: " + kToken + "\n", TokenKind::Private,
       "unexpected status 400: bad header PRIVATE-TOKEN: [REDACTED]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    server.Set(kBuildPath, Reply(c.body, c.status));
    server.Set("/remote.yml", Reply(c.body, c.status));
    GitLabConfig cfg = config(c.kind);
    auto f = cfg.FetchFile("group/sub/proj", "/ci/build.yml", "v1");
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error().Message, c.fileError);
    std::string url = server.URL() + "/remote.yml";
    auto u = cfg.FetchURL(url);
    ASSERT_FALSE(u.has_value());
    EXPECT_EQ(u.error().Message, "GET " + url + ": status " + std::to_string(c.status));
  }
  EXPECT_EQ(cachedFiles(), 0);
}

TEST_F(Fetch, BodyLimitIsTenMiB) {
  const long long limit = 10LL * 1024 * 1024;
  const std::string tooLarge = "response body exceeds maximum size (10 MiB)";
  server.Set("/api/v4/projects/p/repository/files/exact.yml/raw", SizedReply(limit));
  server.Set("/api/v4/projects/p/repository/files/over.yml/raw", SizedReply(limit + 1));
  server.Set("/api/v4/projects/p/repository/files/over404.yml/raw", SizedReply(limit + 1, 404));
  server.Set("/exact", SizedReply(limit));
  server.Set("/over", SizedReply(limit + 1));
  GitLabConfig cfg = config();

  auto exact = cfg.FetchFile("p", "exact.yml", "");
  ASSERT_TRUE(exact.has_value()) << exact.error().Message;
  EXPECT_EQ(exact->size(), static_cast<size_t>(limit));
  auto exactURL = cfg.FetchURL(server.URL() + "/exact");
  ASSERT_TRUE(exactURL.has_value()) << exactURL.error().Message;
  EXPECT_EQ(exactURL->size(), static_cast<size_t>(limit));
  EXPECT_EQ(cachedFiles(), 2);

  for (const char* file : {"over.yml", "over404.yml"}) {
    auto r = cfg.FetchFile("p", file, "");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message, tooLarge);
  }
  auto overURL = cfg.FetchURL(server.URL() + "/over");
  ASSERT_FALSE(overURL.has_value());
  EXPECT_EQ(overURL.error().Message, tooLarge);
  EXPECT_EQ(cachedFiles(), 2);
}

TEST_F(Fetch, TransportAndReadFailures) {
  server.Set("/api/v4/projects/p/repository/files/short.yml/raw", TruncatedReply("a: 1\n"));
  server.Set("/short", TruncatedReply("a: 1\n"));
  GitLabConfig cfg = config();

  auto f = cfg.FetchFile("p", "short.yml", "");
  ASSERT_FALSE(f.has_value());
  EXPECT_TRUE(f.error().Message.starts_with("reading response body: ")) << f.error().Message;
  auto u = cfg.FetchURL(server.URL() + "/short");
  ASSERT_FALSE(u.has_value());
  EXPECT_TRUE(u.error().Message.starts_with("reading body: ")) << u.error().Message;

  std::string base = server.URL();
  server.Stop();
  f = cfg.FetchFile("p", "a.yml", "main");
  ASSERT_FALSE(f.has_value());
  // The URL without its query; never the token.
  EXPECT_TRUE(f.error().Message.starts_with("GET " + base + "/api/v4/projects/p/repository/files/a.yml/raw: "))
      << f.error().Message;
  EXPECT_EQ(f.error().Message.find("ref="), std::string::npos);
  EXPECT_EQ(f.error().Message.find(kToken), std::string::npos);
  u = cfg.FetchURL(base + "/x.yml");
  ASSERT_FALSE(u.has_value());
  EXPECT_TRUE(u.error().Message.starts_with("GET " + base + "/x.yml: ")) << u.error().Message;
  EXPECT_EQ(cachedFiles(), 0);

  cfg.BaseURL = "http://[bad";
  f = cfg.FetchFile("p", "a.yml", "");
  ASSERT_FALSE(f.has_value());
  EXPECT_TRUE(f.error().Message.starts_with("building request: ")) << f.error().Message;
}

TEST_F(Fetch, NoCacheDirectoryWritesNothing) {
  server.Set(kBuildPath, Reply("a: 1\n"));
  GitLabConfig cfg = config(TokenKind::Private, false);
  ASSERT_TRUE(cfg.FetchFile("group/sub/proj", "ci/build.yml", "").has_value());
  ASSERT_TRUE(cfg.FetchFile("group/sub/proj", "ci/build.yml", "").has_value());
  EXPECT_EQ(server.Requests().size(), 2u);  // nothing cached, so asked twice
  EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/cache"));
}

// 127.0.0.1 and localhost are two hosts: a redirect from one to the other
// must not carry the token along.
TEST_F(Fetch, RedirectToAnotherHostDropsTheToken) {
  std::string other = "http://localhost:" + std::to_string(server.Port());
  server.Set(kBuildPath, Redirect(302, other + "/elsewhere.yml"));
  server.Set("/elsewhere.yml", Reply("moved: 1\n"));
  server.Set("/api/v4/projects/p/repository/files/same.yml/raw", Redirect(301, "/same.yml"));
  server.Set("/same.yml", Reply("same: 1\n"));
  GitLabConfig cfg = config();

  auto r = cfg.FetchFile("group/sub/proj", "ci/build.yml", "");
  ASSERT_TRUE(r.has_value()) << r.error().Message;
  EXPECT_EQ(*r, "moved: 1\n");
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Headers["private-token"], kToken);
  EXPECT_EQ(reqs[1].Path, "/elsewhere.yml");
  EXPECT_EQ(reqs[1].Headers["host"], "localhost:" + std::to_string(server.Port()));
  EXPECT_FALSE(reqs[1].Headers.count("private-token"));

  // On the same origin the token goes along.
  ASSERT_EQ(cfg.FetchFile("p", "same.yml", "").value(), "same: 1\n");
  reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[3].Path, "/same.yml");
  EXPECT_EQ(reqs[3].Headers["private-token"], kToken);
}

// A token with a line break (a block scalar in .quarn.yml, a token file
// with CRLF) would end the header early and smuggle the rest into the
// request as headers of its own; such a request is never sent.
TEST_F(Fetch, TokenThatIsNoHeaderValueIsNeverSent) {
  server.Set(kBuildPath, Reply("a: 1\n"));
  for (const std::string& token : {kToken + "\r\nX-Injected: yes", kToken + "\n", std::string("a\0b", 3)}) {
    GitLabConfig cfg = config();
    cfg.Token = token;
    auto r = cfg.FetchFile("group/sub/proj", "ci/build.yml", "");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message, "GET " + server.URL() + kBuildPath + ": invalid PRIVATE-TOKEN header value");
  }
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(cachedFiles(), 0);
}

TEST_F(Fetch, RedirectLoopStops) {
  server.Set("/loop", Redirect(302, "/loop"));
  std::string url = server.URL() + "/loop";
  auto r = config().FetchURL(url);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message, "GET " + url + ": stopped after 10 redirects");
  EXPECT_EQ(server.Requests().size(), 11u);
}

TEST_F(Fetch, ConfiguredProxyCarriesEveryRequest) {
  HttpServer proxy;
  std::string target = server.URL() + "/remote.yml";
  proxy.Set(target, Reply("via: proxy\n"));
  server.Set("/remote.yml", Reply("via: direct\n"));

  GitLabConfig cfg = config(TokenKind::Private, false).WithProxy(proxy.URL());
  env.Set("NO_PROXY", "127.0.0.1");  // not consulted for a configured proxy
  EXPECT_EQ(cfg.FetchURL(target).value(), "via: proxy\n");
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].Path, target);
  EXPECT_TRUE(server.Requests().empty());

  // A proxy setting that does not parse is ignored.
  GitLabConfig bad = cfg.WithProxy("http://[::1");
  EXPECT_EQ(bad.FetchURL(target).value(), "via: direct\n");
}

TEST_F(Fetch, ProxyEnvironmentVariablesInEitherCase) {
  HttpServer proxy;
  std::string target = server.URL() + "/remote.yml";
  proxy.Set(target, Reply("via: proxy\n"));
  server.Set("/remote.yml", Reply("via: direct\n"));
  GitLabConfig cfg = config(TokenKind::None, false);

  struct Case {
    std::map<std::string, std::string> vars;
    std::string want;
  };
  const Case cases[] = {
      {{}, "via: direct\n"},
      {{{"HTTP_PROXY", proxy.URL()}}, "via: proxy\n"},
      {{{"http_proxy", proxy.URL()}}, "via: proxy\n"},
      {{{"HTTP_PROXY", proxy.URL()}, {"NO_PROXY", "127.0.0.1"}}, "via: direct\n"},
      {{{"http_proxy", proxy.URL()}, {"no_proxy", "localhost,127.0.0.1"}}, "via: direct\n"},
      {{{"HTTPS_PROXY", proxy.URL()}}, "via: direct\n"},  // only for https URLs
  };
  for (const auto& c : cases) {
    EnvGuard scoped;
    std::string trace;
    for (const auto& [k, v] : c.vars) {
      scoped.Set(k, v);
      trace += k + " ";
    }
    SCOPED_TRACE(trace);
    // A configured but unparsable proxy falls back to the environment.
    for (const std::string& p : {std::string(), std::string("http://[::1")}) {
      auto r = cfg.WithProxy(p).FetchURL(target);
      ASSERT_TRUE(r.has_value()) << r.error().Message;
      EXPECT_EQ(*r, c.want);
    }
  }
}

TEST_F(Fetch, TLSIsVerifiedAgainstSSLCertFile) {
  testsupport::ServerOptions opts;
  opts.TLS = true;
  HttpServer tls(opts);
  tls.Set("/remote.yml", Reply("tls: 1\n"));
  tls.Set("/api/v4/projects/p/repository/files/a.yml/raw", Reply("a: 1\n"));
  std::string url = tls.URL() + "/remote.yml";
  GitLabConfig cfg = config(TokenKind::Private, false);
  cfg.BaseURL = tls.URL();

  // Our self-signed certificate is not trusted by default.
  auto untrusted = cfg.FetchURL(url);
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_TRUE(untrusted.error().Message.starts_with("GET " + url + ": ")) << untrusted.error().Message;
  EXPECT_TRUE(tls.Requests().empty());

  env.Set("SSL_CERT_FILE", tls.CertFile());
  EXPECT_EQ(cfg.FetchURL(url).value(), "tls: 1\n");
  EXPECT_EQ(cfg.FetchFile("p", "a.yml", "").value(), "a: 1\n");

  // The certificate names 127.0.0.1 and localhost, nothing else: a name
  // mismatch fails even with the certificate trusted.
  GitLabConfig wrongName = cfg;
  wrongName.BaseURL = "https://127.0.0.2:" + std::to_string(tls.Port());
  EXPECT_FALSE(wrongName.FetchFile("p", "a.yml", "").has_value());
}

}  // namespace
