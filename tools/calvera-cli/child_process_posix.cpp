// Members of the bench on POSIX: posix_spawn with three pipes. Stdin is a pipe the bench never
// writes (no member reads the operator: Enter prompts are refused with several ports): its end,
// which comes with the bench's own end whatever ends it, tells the member that its bench is gone.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "child_process.h"

extern char** environ;

namespace {

class CPosixChild : public IChildProcess {
 public:
  CPosixChild(pid_t pid, int in, int out, int err) : pid_(pid), in_(in), out_(out), err_(err) {}
  ~CPosixChild() override {
    if (in_ >= 0) close(in_);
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
  int in_;  // the bench's end of the member's stdin, held open while the bench lives
  int out_;
  int err_;
  bool waited_ = false;
};

}  // namespace

std::unique_ptr<IChildProcess> StartChildProcess(const std::vector<std::string>& args, std::string& error) {
  // Every end O_CLOEXEC: no member inherits another's pipes (a member's stdin must end with the
  // bench, not live on in a sibling).
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0) {
    error = strerror(errno);
    return nullptr;
  }
  if (pipe2(out, O_CLOEXEC) != 0) {
    error = strerror(errno);
    close(in[0]);
    close(in[1]);
    return nullptr;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    error = strerror(errno);
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    return nullptr;
  }
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& a : copy) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    error = strerror(rc);
    close(in[1]);
    close(out[0]);
    close(err[0]);
    return nullptr;
  }
  return std::unique_ptr<IChildProcess>(new CPosixChild(pid, in[1], out[0], err[0]));
}

namespace {

// The descriptors open now (/proc/self/fd; where there is none, the three standard ones).
size_t OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 3;
  size_t count = 0;
  while (const dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count > 0 ? count - 1 : 0;  // the listing's own descriptor is gone now
}

std::string LimitText(rlim_t limit) {
  return limit == RLIM_INFINITY ? std::string("unlimited") : std::to_string(static_cast<unsigned long long>(limit));
}

}  // namespace

bool MakeRoomForMembers(size_t members, std::string& refusal) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return true;  // nothing known: the runs will tell
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  const size_t held = OpenDescriptors();
  const size_t needed = held + members * kDescriptorsPerMember + kBenchOwnDescriptors;
  if (limit.rlim_cur == RLIM_INFINITY || needed <= limit.rlim_cur) return true;
  refusal = "a bench of " + std::to_string(members) + " ports needs " + std::to_string(needed) +
            " open files (" + std::to_string(kDescriptorsPerMember) + " per port, " + std::to_string(held) +
            " open now, " + std::to_string(kBenchOwnDescriptors) + " of its own); the limit is " +
            LimitText(limit.rlim_cur) + " (ulimit -n; hard limit " + LimitText(limit.rlim_max) +
            "): run at most " +
            std::to_string(limit.rlim_cur > held + kBenchOwnDescriptors
                               ? (limit.rlim_cur - held - kBenchOwnDescriptors) / kDescriptorsPerMember
                               : 0) +
            " ports at once, or raise the limit";
  return false;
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
    case SIGPIPE: return "SIGPIPE";
    case SIGKILL: return "SIGKILL";
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    default: return "signal " + std::to_string(signal);
  }
}
