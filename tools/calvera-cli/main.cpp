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
// the log lines only. SIGINT (Ctrl-C), SIGTERM, SIGHUP and SIGQUIT stop a run at its next safe
// point, with the port closed and its settings restored; the program ends with 128 + the signal's
// number (130 on Windows) and says on stderr what was interrupted and what the panel holds.
//
// This file reads the options and calls the mode (modes.h); each mode has its own file.
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "child_process.h"
#include "console.h"
#include "exit_status.h"
#include "file_names.h"
#include "folder_facts.h"
#include "modes.h"
#include "options.h"
#include "run_explainer.h"
#include "run_record.h"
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
  if (options.optionWords) {
    PrintOptionWords(stdout);
    return 0;
  }
  if (!error.empty()) {
    std::fprintf(stderr, "calvera-cli: %s\n%s", error.c_str(), kUsage);
    return kExitOther;
  }
  if (options.listPorts) return ModeListPorts(options);

  InstallInterruptHandler(&g_interrupted);
  if (options.benchMember) StopWhenStdinEnds(&g_interrupted);

  // Two spellings of one device (/dev/pts/1 and /dev//pts/1, or a link to it) would be two runs
  // on one line: refused, as the same name given twice is. Only paths are compared (a Windows
  // port name is not opened for it: opening a COM port may move its lines).
  for (size_t i = 0; i < options.ports.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (options.ports[i].compare(0, 1, "/") != 0 || !SameExistingFile(options.ports[j], options.ports[i])) continue;
      std::fprintf(stderr, "calvera-cli: --port %s and --port %s are the same device\n%s", options.ports[j].c_str(),
                   options.ports[i].c_str(), kUsage);
      return kExitOther;
    }
  }
  // An output may not be one of the files the run reads (the table, an image, the marker): it
  // would overwrite them. Compared as files on disk, whatever name or link leads to them.
  if (!options.record.empty() || (!options.trace.empty() && options.trace != "-")) {
    const FolderFacts facts = ReadFolderFacts(ProgramPathIn(options.folder));
    const std::string traceFile = options.trace == "-" ? std::string() : options.trace;
    const struct {
      const char* option;
      const std::string& path;
    } outputs[] = {{"--record", options.record}, {"--trace", traceFile}};
    for (const auto& output : outputs) {
      if (output.path.empty()) continue;
      const std::string read = FolderFileAt(facts, output.path);
      if (read.empty()) continue;
      std::fprintf(stderr, "calvera-cli: %s %s names a file the run reads: %s\n", output.option, output.path.c_str(),
                   read.c_str());
      return kExitOther;
    }
  }
  if (!options.record.empty()) {
    std::string why;
    if (!RecordFileWritable(options.record, why)) {
      std::fprintf(stderr, "calvera-cli: cannot open the record file %s: %s\n", options.record.c_str(), why.c_str());
      return kExitOther;
    }
  }
  ModeContext context;
  context.interrupted = &g_interrupted;
  context.programPath = ProgramPathIn(options.folder);
  context.ownProgram = OwnProgramPath(argv[0]);
  context.tracePath = options.trace == "-" ? "" : options.trace;  // a file for the record; stderr is none
  // Several ports, or a recovery whose stdout is one JSON document: the bench (each run in a
  // process of its own; the bench itself writes no trace).
  if (!options.check && !options.identify && !options.benchMember && (options.ports.size() > 1 || options.json))
    return ModeBench(options, context);

  std::unique_ptr<CTimestampTraceReceiver> trace;
  if (!options.trace.empty()) {
    trace.reset(options.trace == "-" ? new CTimestampTraceReceiver(stderr, "the trace on stderr")
                                     : new CTimestampTraceReceiver(options.trace));
    if (!trace->IsOpen()) {
      std::fprintf(stderr, "calvera-cli: cannot open the trace file %s: %s\n", options.trace.c_str(),
                   trace->OpenProblem().c_str());
      return kExitOther;
    }
  }
  // Every record also goes through the decoder: a failed run is explained at its end.
  CRunExplainer explainer(trace.get());
  SetTraceReceiver(&explainer);
  struct TraceUninstall {
    ~TraceUninstall() { SetTraceReceiver(nullptr); }
  } traceUninstall;

  context.explainer = &explainer;
  const int status = options.check      ? ModeCheck(options, context)
                     : options.identify ? ModeIdentify(options, context)
                                        : ModeRecover(options, context);
  // A trace that could not be written was said when it happened; said again at the end.
  if (trace && trace->Failed()) std::fputs(trace->FailureText().c_str(), stderr);
  return status;
}
