// What a hostile repository or server can do to a check run through the
// network and the cache: take the user's token, hold the run up, point the
// cache somewhere else, plant cache entries, or flood the terminal. Each case
// runs the built binary against a real server on 127.0.0.1.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "fetcher/cache.h"
#include "support/http_server.h"
#include "support/paths.h"

namespace {

using testsupport::HttpServer;
using testsupport::Reply;
using testsupport::RunResult;
using testsupport::TempDir;

// The huge-error case depends on this exact text: it looks for the piece "s3cr3t" in the output,
// plants the fragment "TOKEN", and counts on a length of 18 bytes to place the cut. Change them
// together.
const std::string kToken = "s3cr3t-TOKEN-value";
// The project g/p goes into the path as one segment, its slash written %2F. The main loop sets a
// route for a.yml and none for b.yml.
const std::string kFilePath = "/api/v4/projects/g%2Fp/repository/files/a.yml/raw";
// Valid YAML, so a fetched copy may be cached. Several cases compare the cache entry with this
// text byte for byte.
const std::string kIncluded = "a:\n  stage: test\n  script: make\n";
// Two includes from one instance, so that a warning counted exactly once shows it is given per run
// and not per include.
const std::string kPipeline =
    "stages: [test]\n"
    "include:\n"
    "  - project: g/p\n"
    "    file: a.yml\n"
    "  - project: g/p\n"
    "    file: b.yml\n"
    "job:\n"
    "  stage: test\n"
    "  script: echo\n";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Moves on by one character after a match, so overlapping matches count too: "aa" occurs twice in
// "aaa".
int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// One run: the repository, its server, and what a case may look at.
struct Trial {
  // Borrowed, not owned: one server outlives the trials of all cases.
  HttpServer& server;
  std::string repo;   // holds .git, .gitlab-ci.yml and any .quarn.yml
  std::string spare;  // a directory outside the repository
  RunResult result;
  double seconds = 0;

  // The cache file of the a.yml include fetched from the server's instance.
  std::string entry(const std::string& cacheDir) const {
    // The key has to be the one the binary builds for an include without a ref, hence HEAD. If the
    // two drifted apart, planted entries would go unread and the checks that no entry exists would
    // pass for the wrong reason; the case with a cache_dir inside the repository would then fail
    // and show it.
    return fetcher::cachePath(cacheDir, server.URL() + "|g/p|a.yml|HEAD").value();
  }
  // Requests for a.yml alone, so a size of 1 means it was fetched once whatever happened to b.yml.
  // It matches part of the path because a proxied request carries the whole URL there.
  std::vector<testsupport::ReceivedRequest> fileRequests() const {
    std::vector<testsupport::ReceivedRequest> out;
    for (auto& r : server.Requests()) {
      if (contains(r.Path, "/a.yml/raw")) out.push_back(r);
    }
    return out;
  }
};

// The cases fill these fields by position, so a new field belongs at the end or in every case.
struct Case {
  std::string name;
  // Left empty, no .quarn.yml is written at all.
  std::string quarnYml;                     // "{URL}" stands for the server's URL
  std::vector<std::string> args;            // likewise, and "{SPARE}" for the spare directory
  std::map<std::string, std::string> env;   // likewise
  testsupport::Route route = Reply(kIncluded);
  // May be null. It runs before the binary does, so the result in the trial is still empty.
  std::function<void(Trial&)> before;         // after the files are written
  // Must be set: the loop calls it without testing for null.
  std::function<void(Trial&)> check;
};

// Searches again from the start after each replacement, so a value must not contain its own
// placeholder or the loop would not end.
std::string fill(std::string s, const HttpServer& server, const std::string& spare) {
  for (auto [key, value] : {std::pair<std::string, std::string>{"{URL}", server.URL()}, {"{SPARE}", spare}}) {
    for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
  }
  return s;
}

// Looks the headers up in lower case, the same spelling under which other cases find a token that
// was sent, so absence here means it was not sent.
void noToken(const testsupport::ReceivedRequest& r) {
  EXPECT_FALSE(r.Headers.count("private-token")) << r.Path;
  EXPECT_FALSE(r.Headers.count("job-token")) << r.Path;
}

TEST(HostileNetwork, RunsStaySafeAndEnd) {
  HttpServer server;
  // The common start of the warning; what follows is the host and the reason. Cases where the
  // token may travel check that it is absent.
  const std::string warnedOnce = "GitLab token not sent to ";

  const Case cases[] = {
      {"a token from the environment does not follow a url only .quarn.yml names",
       "url: {URL}\n",
       {},
       {{"GITLAB_TOKEN", kToken}},
       Reply(kIncluded),
       nullptr,
       [&](Trial& run) {
         auto reqs = server.Requests();
         ASSERT_EQ(reqs.size(), 2u);  // both includes asked for, without the token
         for (const auto& r : reqs) noToken(r);
         EXPECT_EQ(count(run.result.Err, warnedOnce), 1) << run.result.Err;
         EXPECT_TRUE(contains(run.result.Err, warnedOnce + server.HostPort() +
                                                  ": the instance is named only by .quarn.yml"))
             << run.result.Err;
       }},
      {"a job token likewise",
       "url: {URL}\n",
       {},
       {{"CI_JOB_TOKEN", kToken}, {"GITLAB_URL", "https://gitlab.example.com"}},
       Reply(kIncluded),
       nullptr,
       [&](Trial& run) {
         // GITLAB_URL names a different host, so a request arriving here shows that the url in
         // .quarn.yml was the one used. Without this check the loop below could pass on an empty
         // list.
         ASSERT_FALSE(server.Requests().empty());
         for (const auto& r : server.Requests()) noToken(r);
         EXPECT_EQ(count(run.result.Err, warnedOnce), 1) << run.result.Err;
       }},
      {"a token written in .quarn.yml goes to that file's url",
       "url: {URL}\ntoken: " + kToken + "\n",
       {},
       {},
       Reply(kIncluded),
       nullptr,
       [&](Trial& run) {
         ASSERT_FALSE(run.fileRequests().empty());
         // An ordinary token travels in private-token, while one from CI_JOB_TOKEN travels in
         // job-token, as the next case checks.
         EXPECT_EQ(run.fileRequests()[0].Headers["private-token"], kToken);
         EXPECT_FALSE(contains(run.result.Err, warnedOnce)) << run.result.Err;
       }},
      {"the user's instance over http on this machine gets the token",
       "",
       {},
       {{"CI_SERVER_URL", "{URL}"}, {"CI_JOB_TOKEN", kToken}},
       Reply(kIncluded),
       nullptr,
       [&](Trial& run) {
         ASSERT_FALSE(run.fileRequests().empty());
         EXPECT_EQ(run.fileRequests()[0].Headers["job-token"], kToken);
         EXPECT_FALSE(contains(run.result.Err, warnedOnce)) << run.result.Err;
       }},
      // The test server is also a forward proxy: the request for another
      // host arrives here and shows what would have crossed the network.
      {"plain http to another machine gets no token",
       "",
       {"--gitlab-url", "http://gitlab.example.test", "--proxy", "{URL}", "--token", kToken},
       {},
       Reply(kIncluded),
       [&](Trial&) {
         // A client sends a proxy the full URL in place of a path, so the route the loop sets for
         // the bare path would not match this request.
         server.Set("http://gitlab.example.test" + kFilePath, Reply(kIncluded));
       },
       [&](Trial& run) {
         ASSERT_FALSE(run.fileRequests().empty());
         // The absolute URL proves that the request came through the proxy and was meant for the
         // other host.
         EXPECT_TRUE(run.fileRequests()[0].Path.starts_with("http://gitlab.example.test/"));
         for (const auto& r : server.Requests()) noToken(r);
         EXPECT_EQ(count(run.result.Err, warnedOnce), 1) << run.result.Err;
         EXPECT_TRUE(contains(run.result.Err, warnedOnce + "gitlab.example.test: plain HTTP")) << run.result.Err;
       }},
      {"a server that never answers costs --timeout",
       "",
       {"--timeout", "2"},
       {{"CI_SERVER_URL", "{URL}"}, {"GITLAB_TOKEN", kToken}},
       testsupport::Hanging(),
       nullptr,
       [&](Trial& run) {
         EXPECT_LT(run.seconds, 15);  // two includes, 2 s each, and slack
         EXPECT_TRUE(contains(run.result.Err, "[warning] include project g/p:a.yml: ")) << run.result.Err;
         EXPECT_TRUE(contains(run.result.Err, "timed out")) << run.result.Err;
       }},
      {"a server that drips a byte a second costs --timeout",
       "",
       {"--timeout", "2"},
       {{"CI_SERVER_URL", "{URL}"}, {"GITLAB_TOKEN", kToken}},
       testsupport::Dripping(std::string(100, '#')),
       nullptr,
       [&](Trial& run) {
         // At a byte a second the 100 byte body would take about 100 seconds. Data keeps arriving,
         // so a limit on silence alone would not end the transfer; the timeout has to cover the
         // whole of it.
         EXPECT_LT(run.seconds, 15);
         EXPECT_TRUE(contains(run.result.Err, "[warning] include project g/p:a.yml: could not be fetched — reading response body: "))
             << run.result.Err;
       }},
      {"a slow server is dropped by the speed limit from .quarn.yml",
       "low_speed_limit: 50\nlow_speed_time: 1\n",
       {},
       {{"CI_SERVER_URL", "{URL}"}, {"GITLAB_TOKEN", kToken}},
       testsupport::Dripping(std::string(100, '#')),
       nullptr,
       [&](Trial& run) {
         // No --timeout is given here, so the limit of 50 bytes per second over one second has to
         // end a transfer that would otherwise last about 100 seconds.
         EXPECT_LT(run.seconds, 15);
         EXPECT_TRUE(contains(run.result.Err, "too slow")) << run.result.Err;
       }},
      {"cache_dir outside the repository is ignored",
       "cache_dir: ../elsewhere\n",
       {},
       {{"CI_SERVER_URL", "{URL}"}, {"GITLAB_TOKEN", kToken}},
       Reply(kIncluded),
       nullptr,
       [&](Trial& run) {
         EXPECT_TRUE(contains(run.result.Err, ".quarn.yml: cache_dir \"../elsewhere\" is not inside the directory "
                                              "of .quarn.yml; ignored"))
             << run.result.Err;
         // Resolves to a sibling of the temporary repository, which is where the relative value
         // would have led.
         EXPECT_FALSE(std::filesystem::exists(run.repo + "/../elsewhere"));
       }},
      {"an absolute cache_dir is ignored",
       "cache_dir: {SPARE}/cache\n",
       {},
       {{"CI_SERVER_URL", "{URL}"}, {"GITLAB_TOKEN", kToken}},
       Reply(kIncluded),
       nullptr,
       [&](Trial& run) {
         EXPECT_TRUE(contains(run.result.Err, "is not relative; ignored")) << run.result.Err;
         EXPECT_FALSE(std::filesystem::exists(run.spare + "/cache"));
       }},
      {"a cache_dir inside the repository is used",
       "cache_dir: .cache/quarn\n",
       {},
       {{"CI_SERVER_URL", "{URL}"}, {"GITLAB_TOKEN", kToken}},
       Reply(kIncluded),
       nullptr,
       [&](Trial& run) {
         EXPECT_EQ(testsupport::ReadFile(run.entry(run.repo + "/.cache/quarn")), kIncluded);
       }},
      {"a cache directory others may write to is refused",
       "",
       {"--cache-dir", "{SPARE}/shared"},
       {{"CI_SERVER_URL", "{URL}"}, {"GITLAB_TOKEN", kToken}},
       Reply(kIncluded),
       [&](Trial& run) {
         std::string dir = run.spare + "/shared";
         std::filesystem::create_directories(dir);
         // Set separately because the umask may strip the write bits when the directory is
         // created.
         chmod(dir.c_str(), 0777);
         // Planted at the very path the run would look up, so trusting the directory would show as
         // a missing request for a.yml.
         testsupport::WriteFile(run.entry(dir), "planted:\n  script: evil\n");
       },
       [&](Trial& run) {
         EXPECT_EQ(count(run.result.Err, "cache directory " + run.spare + "/shared not used: writable by group or "
                                             "others; fetching without a cache"),
                   1)
             << run.result.Err;
         EXPECT_EQ(run.fileRequests().size(), 1u);  // the planted entry was not read
         // Unchanged content shows that the refused directory was not written to either.
         EXPECT_EQ(testsupport::ReadFile(run.entry(run.spare + "/shared")), "planted:\n  script: evil\n");
       }},
      {"a cache directory of another user is refused",
       "",
       {"--cache-dir", "{SPARE}/foreign"},
       {{"CI_SERVER_URL", "{URL}"}, {"GITLAB_TOKEN", kToken}},
       Reply(kIncluded),
       [&](Trial& run) {
         std::string dir = run.spare + "/foreign";
         std::filesystem::create_directories(dir);
         // Not writable by others, so that ownership is the one reason left to refuse it.
         chmod(dir.c_str(), 0755);
         testsupport::WriteFile(run.entry(dir), "planted:\n  script: evil\n");
         // As root, hand it to nobody; otherwise point at "/" instead, which root owns.
         if (geteuid() == 0) {
           ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
         } else {
           std::filesystem::remove_all(dir);
           std::filesystem::create_symlink("/", dir);
         }
       },
       [&](Trial& run) {
         // "/" is a directory, so "not a directory" for a link to it means the link itself was
         // examined and not its target.
         std::string reason = geteuid() == 0 ? "owned by another user" : "not a directory";
         EXPECT_TRUE(contains(run.result.Err, "cache directory " + run.spare + "/foreign not used: " + reason))
             << run.result.Err;
         EXPECT_EQ(run.fileRequests().size(), 1u);
       }},
      {"a planted symlink entry is not followed and is replaced",
       "",
       {"--cache-dir", "{SPARE}/cache"},
       {{"CI_SERVER_URL", "{URL}"}, {"GITLAB_TOKEN", kToken}},
       Reply(kIncluded),
       [&](Trial& run) {
         std::string dir = run.spare + "/cache";
         std::filesystem::create_directories(dir);
         // A private directory passes the directory checks, which leaves the entry itself as the
         // thing under test.
         chmod(dir.c_str(), 0700);
         // The target holds valid YAML, so following the link would look like an ordinary cache
         // hit.
         testsupport::WriteFile(run.spare + "/target.yml", "planted:\n  script: evil\n");
         std::filesystem::create_symlink(run.spare + "/target.yml", run.entry(dir));
       },
       [&](Trial& run) {
         std::string entry = run.entry(run.spare + "/cache");
         EXPECT_TRUE(contains(run.result.Err, "cache entry ignored: open " + entry + ": is a symbolic link"))
             << run.result.Err;
         EXPECT_EQ(run.fileRequests().size(), 1u);
         EXPECT_FALSE(std::filesystem::is_symlink(entry));
         EXPECT_EQ(testsupport::ReadFile(entry), kIncluded);
         // Together with the check that the entry is no longer a link, this shows that the new
         // content replaced the link and was not written through it.
         EXPECT_EQ(testsupport::ReadFile(run.spare + "/target.yml"), "planted:\n  script: evil\n");
       }},
      {"a corrupted entry is removed, named and fetched again",
       "",
       {"--cache-dir", "{SPARE}/cache"},
       {{"CI_SERVER_URL", "{URL}"}, {"GITLAB_TOKEN", kToken}},
       Reply(kIncluded),
       [&](Trial& run) {
         std::string dir = run.spare + "/cache";
         std::filesystem::create_directories(dir);
         chmod(dir.c_str(), 0700);
         // The directory is acceptable and the entry is a regular file, so parsing is what has to
         // reject it.
         testsupport::WriteFile(run.entry(dir), "a: [unclosed\n  - {\n");
       },
       [&](Trial& run) {
         std::string entry = run.entry(run.spare + "/cache");
         EXPECT_TRUE(contains(run.result.Err, "cache entry " + entry + " does not parse as YAML; removed"))
             << run.result.Err;
         EXPECT_EQ(run.fileRequests().size(), 1u);
         EXPECT_EQ(testsupport::ReadFile(entry), kIncluded);
       }},
      {"a fetched body that is not YAML is not cached",
       "",
       {"--cache-dir", "{SPARE}/cache"},
       {{"CI_SERVER_URL", "{URL}"}, {"GITLAB_TOKEN", kToken}},
       Reply("a: [unclosed\n"),
       nullptr,
       [&](Trial& run) {
         EXPECT_TRUE(contains(run.result.Err, "include project g/p:a.yml: could not be fetched — parsing YAML")) << run.result.Err;
         EXPECT_FALSE(std::filesystem::exists(run.entry(run.spare + "/cache")));
       }},
      {"--max-file-size holds fetched files too",
       "",
       {"--max-file-size", "1KiB"},
       {{"CI_SERVER_URL", "{URL}"}, {"GITLAB_TOKEN", kToken}},
       testsupport::SizedReply(2048),
       nullptr,
       [&](Trial& run) {
         EXPECT_TRUE(contains(run.result.Err, "include project g/p:a.yml: could not be fetched — response body "
                                              "exceeds maximum size (1 KiB)"))
             << run.result.Err;
       }},
      {"a huge error reply is cut, escaped and redacted",
       "",
       {},
       {{"CI_SERVER_URL", "{URL}"}, {"GITLAB_TOKEN", kToken}},
       // The whole token early on, a fragment of it, and the token again
       // just where the 1 KiB cut falls.
       Reply("\x1b]0;owned\x07\x1b[31mred " + kToken + " TOKEN " + std::string(1024 - 54, 'x') + kToken +
                 std::string(3 << 20, 'y'),
             500),
       nullptr,
       [&](Trial& run) {
         const std::string& err = run.result.Err;
         // The body is over 3 MiB, so output this small means it was cut before printing.
         EXPECT_LT(err.size(), 8192u);
         EXPECT_FALSE(contains(err, "\x1b")) << err.substr(0, 400);
         EXPECT_FALSE(contains(err, "\x07"));
         // Control bytes come out as visible escapes. The lone word TOKEN stays, since the whole
         // token is redacted and not pieces of it.
         EXPECT_TRUE(contains(err, "unexpected status 500: \\x1b]0;owned\\a\\x1b[31mred [REDACTED] TOKEN xxx")) << err;
         // The text before the x run is 19 + 18 + 7 = 44 bytes and the run is 970, so the second
         // token starts at byte 1014 and a cut at 1024 would leave its first 10 bytes. Redaction
         // must therefore come before the cut.
         EXPECT_TRUE(contains(err, "x[REDACTED]\u2026 (")) << err;
         EXPECT_FALSE(contains(err, "s3cr3t")) << err;
         EXPECT_FALSE(contains(err, "yyyy"));
       }},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before the routes are set: the checks count requests, so nothing from the previous
    // case may remain.
    server.Reset();
    server.Set(kFilePath, c.route);
    TempDir repo, spare;
    std::filesystem::create_directories(repo.path() + "/.git");
    std::string pipeline = repo.Write(".gitlab-ci.yml", kPipeline);
    if (!c.quarnYml.empty()) repo.Write(".quarn.yml", fill(c.quarnYml, server, spare.path()));
    Trial run{server, repo.path(), spare.path(), {}, 0};
    if (c.before) c.before(run);

    testsupport::RunOptions opts;
    // Blank whatever the developer's shell or a CI job has set, since a real token, instance or
    // proxy would change the outcome. The case's own variables are applied later and win.
    for (const char* name : {"GITLAB_TOKEN", "CI_JOB_TOKEN", "GITLAB_PRIVATE_TOKEN", "CI_SERVER_URL", "GITLAB_URL",
                             "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy",
                             "ALL_PROXY", "all_proxy"}) {
      opts.Env[name] = "";
    }
    // Keeps the run away from the real user's home and cache, where an earlier entry could answer
    // in place of the server.
    opts.Env["HOME"] = spare.path();
    opts.Env["XDG_CACHE_HOME"] = spare.path() + "/xdg";
    for (const auto& [k, v] : c.env) opts.Env[k] = fill(v, server, spare.path());
    std::vector<std::string> args = {"check"};
    for (const auto& a : c.args) args.push_back(fill(a, server, spare.path()));
    args.push_back(pipeline);

    auto start = std::chrono::steady_clock::now();
    run.result = testsupport::RunQuarn(args, opts);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // 2 is the status for a run that could not be done, such as a bad option. A refused cache or a
    // failed include must not end that way; 0 and 1 are both accepted.
    EXPECT_NE(run.result.Status, 2) << run.result.Err;
    // An ASSERT that fails in here leaves just the lambda, so the token check below and the
    // remaining cases still run.
    c.check(run);

    // Whatever the case, the token never reaches the output.
    EXPECT_FALSE(contains(run.result.Out + run.result.Err, kToken));
  }
}

// A limit option out of bounds is an option error, before anything is read.
TEST(HostileNetwork, LimitOptionsAreChecked) {
  const std::vector<std::string> bad[] = {
      {"--timeout", "0"},          {"--timeout", "ten"},          {"--connect-timeout", "301"},
      {"--low-speed-time", "-1"},  {"--low-speed-limit", "1e3"},  {"--max-file-size", "12"},
  };
  for (const auto& args : bad) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    // The file does not exist, so if the options were checked after reading it, the error would be
    // about the file.
    auto r = testsupport::RunQuarn({"check", args[0], args[1], "/nonexistent/ci.yml"});
    EXPECT_EQ(r.Status, 2);
    // The message gives the flag with one dash: "--timeout" with "0" yields: invalid value "0" for
    // flag -timeout.
    EXPECT_TRUE(r.Err.starts_with("invalid value \"" + args[1] + "\" for flag -" + args[0].substr(2) + ": want "))
        << r.Err;
  }

  // In .quarn.yml the same is a warning, and the default stands.
  TempDir repo;
  std::filesystem::create_directories(repo.path() + "/.git");
  repo.Write(".quarn.yml", "timeout: 0\nmax_file_size: huge\n");
  std::string pipeline = repo.Write("ci.yml", "stages: [test]\njob:\n  stage: test\n  script: x\n");
  auto r = testsupport::RunQuarn({"check", pipeline});
  // Bad settings in .quarn.yml do not change the exit status, unlike the same values given as
  // options.
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(contains(r.Err, pipeline + ": [warning] .quarn.yml: timeout: invalid value \"0\": want a whole number "
                                         "from 1 to 3600 (seconds); the default is used\n"))
      << r.Err;
  EXPECT_TRUE(contains(r.Err, ".quarn.yml: max_file_size: invalid value \"huge\": want a size from 1 KiB to 1 GiB; "
                              "the default is used\n"))
      << r.Err;
}

}  // namespace
