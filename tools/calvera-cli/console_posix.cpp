// calvera-cli's console on POSIX hosts: signals, a terminal's escape sequences, poll() on stdin.
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "child_process.h"
#include "console.h"

namespace {

volatile std::sig_atomic_t* g_flag = nullptr;

// The first interrupt counts; a second one (a second Ctrl-C) finds the run already stopping.
void OnInterrupt(int signal) {
  if (g_flag != nullptr && *g_flag == 0) *g_flag = signal;
}

constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

}  // namespace

const char kPortHelpText[] = "the serial device (\"/dev/ttyUSB0\"; \"COMn\" stands for /dev/ttyS<n-1>)";
const char kFolderHelpText[] =
    "the program folder holding SYSTEM/ (image files, targets.txt) and\n"
    "system/QMTrans.cfg (default: the current directory)";

void InstallInterruptHandler(volatile std::sig_atomic_t* flag) {
  g_flag = flag;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (int signal : kInterruptSignals) sigaddset(&action.sa_mask, signal);
  for (int signal : kInterruptSignals) sigaction(signal, &action, nullptr);
}

// The one table of signal names (child_process_posix.cpp).
std::string InterruptName(int number) { return SignalName(number); }

std::string InterruptWords(int number) { return InterruptName(number) + " (signal " + std::to_string(number) + ")"; }

int InterruptExitStatus(int number) { return 128 + number; }

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

void EraseToLineEnd() { std::fputs("\x1b[K", stdout); }

void StopWhenStdinEnds(volatile std::sig_atomic_t*) {}

int TerminalColumns() {
  winsize size{};
  return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

void EraseLinesAbove(int lines) {
  if (lines > 0) std::printf("\x1b[%dA", lines);
  std::fputs("\r\x1b[J", stdout);
}

OperatorInput ReadOperatorChar(int waitMs, char& c) {
  pollfd p = {STDIN_FILENO, POLLIN, 0};
  if (poll(&p, 1, waitMs) <= 0) return OperatorInput::kNothing;
  const ssize_t n = read(STDIN_FILENO, &c, 1);
  if (n == 0) return OperatorInput::kEnd;
  return n < 0 ? OperatorInput::kNothing : OperatorInput::kChar;
}

std::string SystemErrorText(uint32_t code) { return std::strerror(static_cast<int>(code)); }
