// calvera-cli's modes, one function and file each: --list-ports (mode_list_ports.cpp), --check
// (mode_check.cpp), --identify (mode_identify.cpp) and the recovery (mode_recover.cpp). main reads
// the options and calls one of them; each returns the program's exit status.
#pragma once

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>

#include "options.h"

class CLzssOptimalEncoder;
class CRunExplainer;

// What main sets up for every mode that may meet a port or the folder.
struct ModeContext {
  const volatile std::sig_atomic_t* interrupted = nullptr;  // set by the interrupt handler
  std::string programPath;  // a program path inside the folder (the engine and locator take one)
  CRunExplainer* explainer = nullptr;  // receives every trace record of the run
};

int ModeListPorts(const Options& options);
int ModeCheck(const Options& options, const ModeContext& context);
int ModeIdentify(const Options& options, const ModeContext& context);
int ModeRecover(const Options& options, const ModeContext& context);

// One run of the engine on the port (a recovery, or with --identify the identification only), as
// both port modes make it.
struct PortRun {
  bool started = false;  // false: the folder's target table was unusable; nothing was opened
  int result = 0;
  bool interrupted = false;
  bool banksStarted = false;  // a bank went out: the panel's flash may have been erased
  std::string machineId;
  uint32_t speed = 0;
  bool portRefused = false;  // refused before it was opened (port_check.h); its lines are printed
  bool openFailed = false;  // the system port could not be opened; openError holds its error
  uint32_t openError = 0;
  bool modemStatusFailed = false;  // a status read of the real port failed
  std::shared_ptr<CLzssOptimalEncoder> optimalCoder;  // --coder optimal
};
PortRun RunOnPort(const Options& options, const ModeContext& context);

// The folder given, or the current directory, as a path of a program inside it.
std::string ProgramPathIn(const std::string& folder);
