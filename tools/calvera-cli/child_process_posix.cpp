// Members of the bench on POSIX: posix_spawn with two pipes; stdin is /dev/null (no member reads
// the operator: Enter prompts are refused with several ports).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "child_process.h"

extern char** environ;

namespace {

class CPosixChild : public IChildProcess {
 public:
  CPosixChild(pid_t pid, int out, int err) : pid_(pid), out_(out), err_(err) {}
  ~CPosixChild() override {
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
    if (!waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  size_t Read(bool fromStdout, char* buffer, size_t size) override {
    const int fd = fromStdout ? out_ : err_;
    for (;;) {
      const ssize_t n = read(fd, buffer, size);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return 0;
    }
  }
  void Interrupt(int signal) override {
    if (!waited_) kill(pid_, signal);
  }
  void Wait(int& exitStatus, int& signal) override {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
    signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + signal;
  }

 private:
  pid_t pid_;
  int out_;
  int err_;
  bool waited_ = false;
};

}  // namespace

std::unique_ptr<IChildProcess> StartChildProcess(const std::vector<std::string>& args, std::string& error) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    error = strerror(errno);
    return nullptr;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    error = strerror(errno);
    close(out[0]);
    close(out[1]);
    return nullptr;
  }
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& a : copy) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    error = strerror(rc);
    close(out[0]);
    close(err[0]);
    return nullptr;
  }
  return std::unique_ptr<IChildProcess>(new CPosixChild(pid, out[0], err[0]));
}

std::string OwnProgramPath(const char* argv0) {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return argv0;
  return std::string(path, static_cast<size_t>(n));
}

std::string SignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    case SIGKILL: return "SIGKILL";
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    default: return "signal " + std::to_string(signal);
  }
}
