// calvera-cli's console on POSIX hosts: signals, a terminal's escape sequences, poll() on stdin.
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "console.h"

namespace {

volatile std::sig_atomic_t* g_flag = nullptr;
// What a lost reader of stdout or stderr counts as: SIGPIPE; in a member of the bench, whose
// reader is the bench, SIGHUP, as the bench's death (StopWhenStdinEnds).
std::atomic<int> g_readerLost{SIGPIPE};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

// The kernel's word that the bench ended (its parent-death signal): a signal of its own, so that
// it is told apart from a SIGHUP sent by anyone; the run stops as at SIGHUP. The kernel sends it in
// the name of the bench's process (si_pid): the same signal from anyone else stops the run as well,
// but does not say that the bench is gone.
constexpr int kBenchDeathSignal = SIGUSR2;
volatile std::sig_atomic_t g_benchPid = 0;  // the bench that started this member
volatile std::sig_atomic_t g_benchDied = 0;

// The first interrupt counts; a second one (a second Ctrl-C) finds the run already stopping.
void OnInterrupt(int signal, siginfo_t* info, void*) {
  if (signal == SIGPIPE) signal = g_readerLost.load();
  if (signal == kBenchDeathSignal) {
    if (g_benchPid != 0 && info != nullptr && info->si_pid == g_benchPid) g_benchDied = 1;
    signal = SIGHUP;
  }
  if (g_flag != nullptr && *g_flag == 0) *g_flag = signal;
}

// SIGPIPE too: a write to a stdout or stderr whose reader is gone (`calvera-cli ... | head -1`)
// stops the run as an interrupt does, and the write itself fails with EPIPE instead of killing the
// process with the line's settings not restored.
constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// Every signal that stops the run, the bench's death among them.
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kInterruptSignals) sigaddset(&set, signal);
  sigaddset(&set, kBenchDeathSignal);
  return set;
}

// `signal` sets the run's flag through OnInterrupt, with the other stop signals held meanwhile.
void CatchAsInterrupt(int signal) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = OnInterrupt;
  action.sa_flags = SA_SIGINFO;
  action.sa_mask = StopSignals();
  sigaction(signal, &action, nullptr);
}

// A pipe or a socket: the kinds of descriptor whose other end can go away.
bool IsPipeOrSocket(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
}

// Waits (in a thread of its own, for the life of the process) until one of `fds` reports its other
// end gone, then raises `signal` in this process: the handler sets the flag as for any interrupt.
// Reading ends (stdin) are watched for their end, writing ends (stdout, stderr) for the loss of
// their reader, without writing anything.
void RaiseWhenClosed(std::vector<pollfd> fds, int signal) {
  if (fds.empty()) return;
  // The watcher takes none of the interrupts itself (it is started with them blocked): the handler
  // runs on a thread of the run, as for a signal from outside.
  const sigset_t interrupts = StopSignals();
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &interrupts, &before);
  struct RestoreMask {
    sigset_t mask;
    ~RestoreMask() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{before};
  std::thread([fds, signal]() mutable {
    for (;;) {
      for (pollfd& p : fds) p.revents = 0;
      if (poll(fds.data(), fds.size(), -1) < 0) continue;  // EINTR: a signal of ours
      for (const pollfd& p : fds) {
        if (p.revents == 0) continue;
        if (p.events & POLLIN) {  // a reading end: data (none is ever sent) or its end
          char byte;
          if (read(p.fd, &byte, 1) > 0) continue;
        }
        kill(getpid(), signal);
        return;
      }
    }
  }).detach();
}

}  // namespace

const char kPathSeparator = '/';

const char kPortHelpText[] = "the serial device (\"/dev/ttyUSB0\"; \"COMn\" stands for /dev/ttyS<n-1>)";
const char kFolderHelpText[] =
    "the program folder holding SYSTEM/ (image files, targets.txt) and\n"
    "system/QMTrans.cfg (default: the current directory)";

char FolderSeparatorFor(const std::string&) { return '/'; }

const char kInterruptHelp[] = "Ctrl-C (and SIGTERM, SIGHUP, SIGQUIT)";
const char kInterruptExitHelp[] =
    "130 interrupted (Ctrl-C) or cancelled at a prompt; 143, 129, 131 stopped by SIGTERM, SIGHUP,\n"
    "SIGQUIT (the status a shell gives a program that signal ended); a bench's run whose bench is\n"
    "gone stops as at SIGHUP; 141 stopped because the reader of stdout or stderr went (SIGPIPE:\n"
    "`... | head`); ";

void InstallInterruptHandler(volatile std::sig_atomic_t* flag) {
  g_flag = flag;
  for (int signal : kInterruptSignals) CatchAsInterrupt(signal);
  // A trace or record that reaches the file size limit (ulimit -f) is a write that fails with
  // EFBIG, said like a full disk; the run goes on. The signal would end the run with its line
  // settings unrestored.
  std::signal(SIGXFSZ, SIG_IGN);
  // A reader of stdout or stderr that goes away stops the run at once, not at its next line.
  static bool watching = false;
  if (watching) return;
  watching = true;
  std::vector<pollfd> outputs;
  for (int fd : {STDOUT_FILENO, STDERR_FILENO})
    if (IsPipeOrSocket(fd)) outputs.push_back(pollfd{fd, 0, 0});
  RaiseWhenClosed(outputs, SIGPIPE);
}

// The one table of signal names (child_process_posix.cpp).
std::string InterruptName(int number) { return SignalName(number); }

std::string InterruptWords(int number) { return InterruptName(number) + " (signal " + std::to_string(number) + ")"; }

int InterruptExitStatus(int number) { return 128 + number; }

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

void EraseToLineEnd() { std::fputs("\x1b[K", stdout); }

void StopWhenStdinEnds(volatile std::sig_atomic_t*) {
  g_readerLost = SIGHUP;  // the reader of this member's stdout and stderr is the bench
  // The bench's death: a signal from the kernel as soon as the bench (the thread that started this
  // process) ends, however it ends (SIGKILL included); the run stops as at SIGHUP.
  g_benchPid = getppid();
  CatchAsInterrupt(kBenchDeathSignal);
  prctl(PR_SET_PDEATHSIG, kBenchDeathSignal);
  // A bench that died before that call sent nothing; its end of stdin is closed then, and that is
  // seen below. (getppid() is no witness: an orphan's new parent need not be process 1.)
  // Stdin is the bench's pipe, which it never writes: its end is the bench's end too. A member
  // started by hand (stdin a terminal, a file or /dev/null) is not watched there.
  if (IsPipeOrSocket(STDIN_FILENO)) RaiseWhenClosed({pollfd{STDIN_FILENO, POLLIN, 0}}, SIGHUP);
}

bool BenchDied() { return g_benchDied != 0; }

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

