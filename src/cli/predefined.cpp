#include "cli/predefined.h"

#include <cstdlib>
#include <filesystem>
#include <future>
#include <system_error>
#include <vector>

#include "util/process.h"
#include "util/text.h"

namespace cli {

namespace {

util::Result<std::string> git(const std::string& dir, std::vector<std::string> args) {
  std::vector<std::string> all = {"-C", dir.empty() ? "." : dir};
  all.insert(all.end(), args.begin(), args.end());
  return util::RunProgram("git", all, util::Output::Capture);
}

std::optional<std::string> gitLine(const std::string& dir, std::vector<std::string> args) {
  auto out = git(dir, std::move(args));
  if (!out) return std::nullopt;
  std::string line(util::TrimSpace(*out));
  if (line.empty()) return std::nullopt;
  return line;
}

// Whether git could find a repository from dir, as its discovery does: a
// .git entry (a directory, or the file of a worktree or submodule) in dir or
// a directory above it, or one of them being a bare repository itself. With
// GIT_DIR or GIT_WORK_TREE set git looks where they say, so it is asked.
// Outside any repository this spares a run git's start-up, once per fact.
bool mayBeInRepository(const std::string& dir) {
  for (const char* name : {"GIT_DIR", "GIT_WORK_TREE"}) {
    if (const char* v = std::getenv(name); v != nullptr && *v != '\0') return true;
  }
  namespace fs = std::filesystem;
  std::error_code ec;
  // git walks up from the directory it changed into, symbolic links resolved.
  fs::path at = fs::canonical(dir.empty() ? "." : dir, ec);
  if (ec) return false;
  auto exists = [&ec](const fs::path& p) { return fs::exists(fs::symlink_status(p, ec)); };
  while (true) {
    if (exists(at / ".git")) return true;
    if (exists(at / "HEAD") && fs::is_directory(at / "objects", ec) && fs::is_directory(at / "refs", ec)) return true;
    if (!at.has_relative_path()) return false;
    at = at.parent_path();
  }
}

// The origin remote's default branch, as the clone recorded it.
std::optional<std::string> remoteDefaultBranch(const std::string& dir) {
  auto ref = gitLine(dir, {"symbolic-ref", "--quiet", "refs/remotes/origin/HEAD"});
  constexpr std::string_view prefix = "refs/remotes/origin/";
  if (!ref || !ref->starts_with(prefix)) return std::nullopt;
  return ref->substr(prefix.size());
}

void readHead(const std::string& dir, cicontext::ProjectFacts& facts) {
  // One record separated by NUL bytes, which no field can hold.
  auto out = git(dir, {"log", "-1", "--format=%H%x00%P%x00%an <%ae>%x00%cI%x00%B", "HEAD", "--"});
  if (!out) return;
  std::vector<std::string> fields = util::Split(*out, std::string_view("\0", 1));
  if (fields.size() < 5 || fields[0].size() < 7) return;
  const std::string origin = "git HEAD";
  facts.CommitSHA = {fields[0], origin};
  if (std::string parent = fields[1].substr(0, fields[1].find(' ')); !parent.empty()) {
    facts.BeforeSHA = {parent, "git HEAD^"};
  }
  facts.CommitAuthor = {fields[2], origin};
  facts.CommitTimestamp = {fields[3], origin};
  std::string message = fields[4];
  while (!message.empty() && message.back() == '\n') message.pop_back();
  facts.CommitMessage = {message + "\n", origin};
}

}  // namespace

std::optional<remoteProject> parseRemoteURL(std::string_view url) {
  std::string_view rest = util::TrimSpace(url);
  std::string host;
  if (size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view authority = rest.substr(0, slash);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) authority = authority.substr(0, colon);
    host = std::string(authority);
    rest.remove_prefix(slash + 1);
  } else {
    // scp-like: [user@]host:path, where a "/" before the ":" makes it a path.
    size_t colon = rest.find(':');
    if (colon == std::string_view::npos || rest.substr(0, colon).find('/') != std::string_view::npos) {
      return std::nullopt;
    }
    std::string_view authority = rest.substr(0, colon);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    host = std::string(authority);
    rest.remove_prefix(colon + 1);
  }
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.ends_with(".git")) rest.remove_suffix(4);
  if (host.empty() || rest.find('/') == std::string_view::npos) return std::nullopt;
  return remoteProject{util::ToLower(host), std::string(rest)};
}

std::optional<std::string> currentBranch(const std::string& dir) {
  return gitLine(dir, {"symbolic-ref", "--quiet", "--short", "HEAD"});
}

util::Result<std::string> mergeBase(const std::string& dir, const std::string& target) {
  for (const std::string& ref : {"origin/" + target, target}) {
    if (auto base = gitLine(dir, {"merge-base", "HEAD", "--end-of-options", ref})) return *base;
  }
  return util::Fail("git merge-base HEAD " + target + ": no common ancestor found");
}

cicontext::ProjectFacts gatherProjectFacts(const projectSources& src, const config::Config& cfg) {
  cicontext::ProjectFacts facts;
  std::optional<std::string> url, branch;
  if (mayBeInRepository(src.Dir)) {
    // The three questions are independent; asked at once, a run waits for
    // the slowest git rather than for all three in turn.
    const auto policy = std::launch::async | std::launch::deferred;
    auto askURL = std::async(policy, [&src] { return gitLine(src.Dir, {"remote", "get-url", "origin"}); });
    auto askBranch = std::async(policy, [&src] { return remoteDefaultBranch(src.Dir); });
    readHead(src.Dir, facts);
    url = askURL.get();
    branch = askBranch.get();
  }
  std::optional<remoteProject> remote;
  if (url) remote = parseRemoteURL(*url);

  if (src.ExplicitURL || !remote) {
    facts.ServerURL = {src.GitLabURL, src.ExplicitURL ? "GitLab URL" : "default GitLab URL"};
  } else {
    facts.ServerURL = {"https://" + remote->Host, "origin remote"};
  }
  if (!cfg.Project.empty()) {
    facts.ProjectPath = {cfg.Project, std::string(config::kFileName) + " project"};
  } else if (remote) {
    facts.ProjectPath = {remote->Path, "origin remote"};
  }
  if (branch) facts.DefaultBranch = {*branch, "origin remote"};
  if (cfg.ProtectedRefs) {
    facts.ProtectedRefs = *cfg.ProtectedRefs;
    facts.ProtectedOrigin = std::string(config::kFileName) + " protected_refs";
  }
  return facts;
}

}  // namespace cli
