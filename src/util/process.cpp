#include "util/process.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/text.h"

extern char** environ;

namespace util {

Result<std::string> RealHomeDir() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return std::string(h);
  if (struct passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0') {
    return std::string(pw->pw_dir);
  }
  return Fail("$HOME is not defined");
}

Result<std::string> RealRunProgram(const std::string& program, const std::vector<std::string>& args, Output output) {
  int pipefd[2] = {-1, -1};
  if (output == Output::Capture && pipe2(pipefd, O_CLOEXEC) != 0) {
    return Fail(std::string("pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output == Output::Capture) {
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // A child's complaints (git's usage dump outside a repository) are not
  // ours to show: the caller reports the failure as one line of its own.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output == Output::Capture) close(pipefd[1]);
  if (rc != 0) {
    if (output == Output::Capture) close(pipefd[0]);
    return Fail("exec: " + Quote(program) + ": " + std::strerror(rc));
  }
  std::string out;
  if (output == Output::Capture) {
    char buf[65536];
    while (true) {
      ssize_t n = read(pipefd[0], buf, sizeof buf);
      if (n > 0) {
        out.append(buf, static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
    close(pipefd[0]);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail(std::string("wait: ") + std::strerror(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    return Fail("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) return Fail(std::string("signal: ") + strsignal(WTERMSIG(status)));
  return out;
}

std::function<Result<std::string>()> HomeDir = RealHomeDir;
std::function<Result<std::string>(const std::string&, const std::vector<std::string>&, Output)> RunProgram =
    RealRunProgram;

}  // namespace util
