// The one way the tool tests start a program (POSIX hosts): stdout into a file, a pipe or a
// pseudo-terminal, stderr into a file, stdin from a text, an open pipe or nothing. Every wait is
// bounded by `waitMs`; nothing here measures time. A program still running when its object goes is
// killed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace spawned {

inline std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

enum class Stdout { kFile, kPipe, kTerminal };

struct SpawnOptions {
  Stdout out = Stdout::kFile;
  // The text on stdin (from a file); with `stdinOpen` stdin is instead a pipe that stays open (an
  // operator who types nothing).
  std::string stdinText;
  bool stdinOpen = false;
  std::string cwd;  // the directory the program starts in ("" for the test's own)
  int waitMs = 20000;
};

class SpawnedProcess {
 public:
  // Files: dir/name.out (stdout in kFile), dir/name.err, dir/name.in.
  SpawnedProcess(std::vector<std::string> args, const std::string& dir, const std::string& name,
                 SpawnOptions options = SpawnOptions())
      : waitMs_(options.waitMs), mode_(options.out) {
    outPath = dir + "/" + name + ".out";
    errPath = dir + "/" + name + ".err";
    const std::string inPath = dir + "/" + name + ".in";
    if (!options.stdinOpen) std::ofstream(inPath) << options.stdinText;
    int pipeFds[2] = {-1, -1};
    if (mode_ == Stdout::kPipe && pipe(pipeFds) != 0) return;
    int inFds[2] = {-1, -1};
    if (options.stdinOpen && pipe(inFds) != 0) return;
    if (mode_ == Stdout::kTerminal) {
      master_ = posix_openpt(O_RDWR | O_NOCTTY);
      if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
      // The test holds the terminal open too: output still buffered when the program ends is not
      // dropped with a hang-up.
      slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
      if (slave_ < 0) return;
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!options.stdinOpen) {
      posix_spawn_file_actions_addopen(&fa, 0, inPath.c_str(), O_RDONLY, 0);
    } else {
      posix_spawn_file_actions_adddup2(&fa, inFds[0], 0);
      posix_spawn_file_actions_addclose(&fa, inFds[1]);
    }
    if (mode_ == Stdout::kPipe) {
      posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 1);
      posix_spawn_file_actions_addclose(&fa, pipeFds[0]);
    } else if (mode_ == Stdout::kTerminal) {
      posix_spawn_file_actions_adddup2(&fa, slave_, 1);
      posix_spawn_file_actions_addclose(&fa, master_);
    } else {
      posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, options.cwd.c_str());
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (mode_ == Stdout::kPipe) {
      close(pipeFds[1]);
      pipe_ = pipeFds[0];
    }
    if (options.stdinOpen) {
      close(inFds[0]);
      stdin_ = inFds[1];
    }
  }
  SpawnedProcess(const SpawnedProcess&) = delete;
  SpawnedProcess& operator=(const SpawnedProcess&) = delete;
  ~SpawnedProcess() {
    if (pipe_ >= 0) close(pipe_);
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

  // Reads stdout (a pipe) up to a line starting with `prefix`; returns the rest of it.
  bool ReadLine(const std::string& prefix, std::string& rest) {
    std::string line;
    for (;;) {
      pollfd p{pipe_, POLLIN, 0};
      if (poll(&p, 1, waitMs_) <= 0) return false;
      char c;
      if (read(pipe_, &c, 1) != 1) return false;
      if (c != '\n') {
        line += c;
        continue;
      }
      if (line.compare(0, prefix.size(), prefix) == 0) {
        rest = line.substr(prefix.size());
        return true;
      }
      line.clear();
    }
  }
  // Waits until stdout's file holds `text` (the process writes it).
  bool WaitForOutput(const std::string& text) {
    for (int i = 0; i < waitMs_ / 10; ++i) {
      if (ReadText(outPath).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Closes the test's end of a kPipe stdout: the program's reader is gone (`... | head -1`).
  void CloseStdout() {
    if (pipe_ >= 0) close(pipe_);
    pipe_ = -1;
  }
  void Signal(int sig) {
    if (pid_ > 0 && !exited_) kill(pid_, sig);
  }
  // Exit status; -1 when it did not end within the bound (then it is killed) or died of a signal.
  int WaitExit() {
    for (int i = 0; i < waitMs_ / 10; ++i) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  // Stdout on a terminal: reads it until the program has ended and nothing more comes (into
  // `screen`); its exit status, or -1.
  int RunOnTerminal() {
    int status = -1;
    for (int i = 0; i < waitMs_ / 10; ++i) {
      pollfd p{master_, POLLIN, 0};
      const int ready = poll(&p, 1, 10);
      if (ready > 0) {
        char buf[4096];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) screen.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (exited_) return status;  // ended, and nothing came for 10 ms more
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        exited_ = true;
        status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
    }
    return -1;
  }
  std::string Out() const { return ReadText(outPath); }
  std::string Err() const { return ReadText(errPath); }

  std::string outPath;
  std::string errPath;
  std::string screen;  // what a kTerminal program wrote

 private:
  int waitMs_;
  Stdout mode_;
  pid_t pid_ = -1;
  int pipe_ = -1;
  int stdin_ = -1;
  int master_ = -1;
  int slave_ = -1;
  bool exited_ = false;
};

}  // namespace spawned
