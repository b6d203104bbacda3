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

// What one member costs the bench in file descriptors while it runs: the bench's ends of its stdin,
// stdout and stderr pipes.
constexpr size_t kDescriptorsPerMember = 3;
// What the bench needs beyond its members' and what it holds at the start: the three child ends of
// the member being started, the record file being appended, and a few to spare.
constexpr size_t kBenchOwnDescriptors = 8;

// Makes room for a bench of `members` runs: on POSIX the soft limit of open files goes up to the
// hard limit; false, with `refusal` saying the numbers, when even then the bench could not hold
// every member's pipes at once (its runs would fail one by one with "Too many open files").
// Windows sets no such limit on the handles of pipes: always true.
bool MakeRoomForMembers(size_t members, std::string& refusal);

// Starts `args` (args[0] the program); nullptr with `error` set when it cannot be started.
std::unique_ptr<IChildProcess> StartChildProcess(const std::vector<std::string>& args, std::string& error);

// This program's own file, to start it again (argv0 when the system cannot tell).
std::string OwnProgramPath(const char* argv0);

// The name of a signal that ended a child ("SIGKILL"), or "signal N".
std::string SignalName(int signal);
