#include "util/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>

#include "util/text.h"

extern char** environ;

namespace util {

namespace {

// posix_spawn's argument vector: the program's name, then args, then null.
// It only reads the texts, whatever its declaration says.
std::vector<char*> spawnArgv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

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
  std::vector<char*> argv = spawnArgv(program, args);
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

namespace {

void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Writing to a program that stopped reading raises SIGPIPE; this thread
// blocks it for the run and takes back any it caused, so the write fails
// with EPIPE instead of ending the process.
class pipeSignalBlock {
 public:
  pipeSignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    sigpending(&before_);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~pipeSignalBlock() {
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) && !sigismember(&before_, SIGPIPE)) {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      const timespec zero{0, 0};
      while (sigtimedwait(&set, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  pipeSignalBlock(const pipeSignalBlock&) = delete;
  pipeSignalBlock& operator=(const pipeSignalBlock&) = delete;

 private:
  sigset_t old_;
  sigset_t before_;
};

}  // namespace

Result<FilterRun> RunFilter(const std::string& program, const std::vector<std::string>& args, std::string_view input) {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) != 0) return Fail(std::string("pipe: ") + std::strerror(errno));
  if (pipe2(out, O_CLOEXEC) != 0) {
    const int err = errno;
    closeFd(in[0]);
    closeFd(in[1]);
    return Fail(std::string("pipe: ") + std::strerror(err));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv = spawnArgv(program, args);
  pid_t pid;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  closeFd(in[0]);
  closeFd(out[1]);
  if (rc != 0) {
    closeFd(in[1]);
    closeFd(out[0]);
    return Fail("exec: " + Quote(program) + ": " + std::strerror(rc));
  }

  // Writing and reading by turns as each side is ready: a program that
  // answers before it has read everything cannot stall the run.
  pipeSignalBlock guard;
  fcntl(in[1], F_SETFL, fcntl(in[1], F_GETFL) | O_NONBLOCK);
  if (input.empty()) closeFd(in[1]);
  FilterRun result;
  size_t written = 0;
  char buf[65536];
  while (out[0] >= 0) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    const nfds_t n = in[1] >= 0 ? 2 : 1;
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 2 && fds[1].revents != 0) {
      const ssize_t w = write(in[1], input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      // A program that stops reading early gets no more; its answer counts.
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) closeFd(in[1]);
    }
    if (fds[0].revents != 0) {
      const ssize_t r = read(out[0], buf, sizeof buf);
      if (r > 0) {
        result.Output.append(buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        closeFd(out[0]);
      }
    }
  }
  closeFd(in[1]);
  closeFd(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail(std::string("wait: ") + std::strerror(errno));
  }
  if (WIFSIGNALED(status)) return Fail(std::string("signal: ") + strsignal(WTERMSIG(status)));
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  return result;
}

std::function<Result<std::string>()> HomeDir = RealHomeDir;
std::function<Result<std::string>(const std::string&, const std::vector<std::string>&, Output)> RunProgram =
    RealRunProgram;

}  // namespace util
