// A run of the bench in a process of its own: calvera-cli started again with the member's options,
// its stdout and stderr read through pipes. One header; child_process_posix.cpp or
// child_process_win32.cpp is built. A fault, hang or crash of one member stays in its process.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class IChildProcess {
 public:
  virtual ~IChildProcess() = default;
  // Reads what the child wrote to stdout (`fromStdout`) or stderr, waiting for it; 0 at the end
  // (the child closed it or ended). One reader per stream; the two may read at the same time.
  virtual size_t Read(bool fromStdout, char* buffer, size_t size) = 0;
  // Asks the child to stop at its next safe point, as the signal `signal` (POSIX) or a Ctrl-Break
  // (Windows) does to calvera-cli itself.
  virtual void Interrupt(int signal) = 0;
  // Waits for the end: `exitStatus` as a shell shows it (128 + the signal for a process a signal
  // ended), `signal` the signal (0: the child exited itself).
  virtual void Wait(int& exitStatus, int& signal) = 0;
};

// Starts `args` (args[0] the program); nullptr with `error` set when it cannot be started.
std::unique_ptr<IChildProcess> StartChildProcess(const std::vector<std::string>& args, std::string& error);

// This program's own file, to start it again (argv0 when the system cannot tell).
std::string OwnProgramPath(const char* argv0);

// The name of a signal that ended a child ("SIGKILL"), or "signal N".
std::string SignalName(int signal);
