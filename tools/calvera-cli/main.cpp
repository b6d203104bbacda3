// calvera-cli: recovers a panel from the command line through the same engine as the Windows
// program; built for Linux hosts and as calvera-cli.exe for Windows (console.h holds what differs).
//
//   calvera-cli --port DEVICE [--identify] [--speed BPS] [--folder DIR]
//               [--power-prompts cts|enter|none] [--trace FILE|-] [--coder standard|optimal]
//   calvera-cli --check [--folder DIR]
//   calvera-cli --list-ports | --help | --version
//
// The options and exit statuses are described by the help text (options.cpp, calvera-cli --help).
// The log lines go to stdout as the log box shows them. On a terminal, progress dots come and go
// and a status line below the log shows the banks going out; it is erased when the run ends
// (terminal_bridge.cpp). Neither is ever written when stdout is not a terminal: there stdout holds
// the log lines only. Ctrl-C ends the program with status 130 wherever it comes, with the port
// closed.
//
// This file reads the options and calls the mode (modes.h); each mode has its own file.
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "console.h"
#include "exit_status.h"
#include "modes.h"
#include "options.h"
#include "run_explainer.h"
#include "timestamp_trace.h"
#include "trace.h"

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const std::string error = ParseOptions(argc, argv, options);
  if (options.help) {
    PrintHelp(stdout);
    return 0;
  }
  if (options.version) {
    std::printf("calvera-cli %s\n", CALVERA_VERSION_TEXT);
    return 0;
  }
  if (!error.empty()) {
    std::fprintf(stderr, "calvera-cli: %s\n%s", error.c_str(), kUsage);
    return kExitOther;
  }
  if (options.listPorts) return ModeListPorts(options);

  InstallInterruptHandler(&g_interrupted);

  std::unique_ptr<CTimestampTraceReceiver> trace;
  if (!options.trace.empty()) {
    trace.reset(options.trace == "-" ? new CTimestampTraceReceiver(stderr)
                                     : new CTimestampTraceReceiver(options.trace));
    if (!trace->IsOpen()) {
      std::fprintf(stderr, "calvera-cli: cannot open the trace file %s\n", options.trace.c_str());
      return kExitOther;
    }
  }
  // Every record also goes through the decoder: a failed run is explained at its end.
  CRunExplainer explainer(trace.get());
  SetTraceReceiver(&explainer);
  struct TraceUninstall {
    ~TraceUninstall() { SetTraceReceiver(nullptr); }
  } traceUninstall;

  ModeContext context;
  context.interrupted = &g_interrupted;
  context.programPath = ProgramPathIn(options.folder);
  context.explainer = &explainer;
  if (options.check) return ModeCheck(options, context);
  if (options.identify) return ModeIdentify(options, context);
  return ModeRecover(options, context);
}
