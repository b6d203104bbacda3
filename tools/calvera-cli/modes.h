// calvera-cli's modes, one function and file each: --list-ports (mode_list_ports.cpp), --check
// (mode_check.cpp), --identify (mode_identify.cpp) and the recovery (mode_recover.cpp). main reads
// the options and calls one of them; each returns the program's exit status.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>

#include "line_report.h"
#include "options.h"

class CLzssOptimalEncoder;
class CRunExplainer;

// What main sets up for every mode that may meet a port or the folder.
struct ModeContext {
  const volatile std::sig_atomic_t* interrupted = nullptr;  // set by the interrupt handler
  std::string programPath;  // a program path inside the folder (the engine and locator take one)
  CRunExplainer* explainer = nullptr;  // receives every trace record of the run
  std::string ownProgram;  // this program's file (the bench starts it once per port)
  std::string tracePath;   // the trace file of the run ("" none, "-" stderr)
};

int ModeListPorts(const Options& options);
int ModeCheck(const Options& options, const ModeContext& context);
int ModeIdentify(const Options& options, const ModeContext& context);
int ModeRecover(const Options& options, const ModeContext& context);
// Several ports (or --json with a recovery): one member process per port (mode_bench.cpp).
int ModeBench(const Options& options, const ModeContext& context);

// One run of the engine on the port (a recovery, or with --identify the identification only), as
// both port modes make it.
struct PortRun {
  bool started = false;  // false: the folder's target table was unusable; nothing was opened
  int result = 0;
  bool interrupted = false;
  int interruptNumber = 0;    // the signal (console.h) that stopped the run
  int banksAcknowledged = 0;  // banks 0 .. this - 1 are written in the panel's flash
  int bankCount = 0;          // banks of both images (0 before the images were named)
  // Every bank and the final write acknowledged, and the run failed after that (at the reset) and
  // was not interrupted: the flash is complete, only the reset was not confirmed.
  bool flashComplete = false;
  bool promptLineLost = false;  // a prompt could not read CTS (the adapter pulled out)
  std::string machineId;
  uint32_t speed = 0;
  bool portRefused = false;  // refused before it was opened (port_check.h); its lines are printed
  bool openFailed = false;  // the system port could not be opened; openError holds its error
  uint32_t openError = 0;
  bool modemStatusFailed = false;  // a status read of the real port failed
  std::shared_ptr<CLzssOptimalEncoder> optimalCoder;  // --coder optimal
  std::chrono::system_clock::time_point start;
  double seconds = 0;          // the run's duration
  std::string identification;  // printable; "" when never read
  int banksSent = 0;           // banks whose send began (any: the panel's flash may have been erased)
  uint64_t wireBytes = 0;      // bytes written to the line
  std::string loaderPath;
  std::string corePath;
  LineReport line;  // what the line showed as the port closed
  // What the run's record names, all as it was when the run began, never read again at its end:
  // the images as the engine verified them (size and SHA-256 of the bytes it may send), the
  // matching line of the table read at the start, and the marker file then.
  bool imagesVerified = false;
  uint64_t loaderSize = 0;
  std::string loaderSha256;
  uint64_t coreSize = 0;
  std::string coreSha256;
  std::string targetLine;  // the matching line's fields; "" none
  unsigned long targetLineNumber = 0;
  bool marker = false;
};
PortRun RunOnPort(const Options& options, const ModeContext& context);

// The folder given, or the current directory, as a path of a program inside it.
std::string ProgramPathIn(const std::string& folder);
