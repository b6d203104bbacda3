// The recovery on one port, and the run of the engine that --identify shares.
#include <cstdio>
#include <memory>
#include <vector>

#include "bench_protocol.h"
#include "console.h"
#include "folder_facts.h"
#include "run_record.h"
#include "interruptible_port.h"
#include "lzss_optimal.h"
#include "modes.h"
#include "path_text.h"
#include "port_check.h"
#include "port_errors.h"
#include "result_codes.h"
#include "run_reporter.h"
#include "program_marker_probe.h"
#include "run_ending.h"
#include "serial_port_system.h"
#include "source_file_locator.h"
#include "terminal_bridge.h"
#include "win_trans.h"

std::string ProgramPathIn(const std::string& folder) {
  std::string path = folder.empty() ? CurrentFolderText() : folder;
  if (path.back() != '/' && path.back() != '\\') path += FolderSeparatorFor(path);
  return path + "calvera-cli";
}

namespace {

// Who hears of the run's progress besides its log: the status line on a terminal (a log on stdout
// that is one), the bench (a member's stdout is the bench's pipe), --progress json on stderr.
std::vector<std::unique_ptr<IRunReporter>> ReportersOf(const Options& options) {
  std::vector<std::unique_ptr<IRunReporter>> reporters;
  if (!options.json && !options.benchMember && StdoutIsTerminal())
    reporters.push_back(MakeTerminalStatusReporter(stdout, SteadyClockMs));
  if (options.benchMember) reporters.push_back(MakeBenchMemberReporter(stdout, SteadyClockMs));
  if (options.progressJson) reporters.push_back(MakeProgressJsonReporter(stderr, SteadyClockMs));
  return reporters;
}

}  // namespace

PortRun RunOnPort(const Options& options, const ModeContext& context) {
  PortRun run;
  run.start = std::chrono::system_clock::now();
  const auto began = std::chrono::steady_clock::now();
  // A recovery needs the target table from the start, as the dialog does; --identify reads the
  // identification without one (it is how a table line is written).
  CSourceFileLocator locator;
  if ((locator.InitProgramFolder(context.programPath.c_str()) != 0 || locator.InitImageLibrary() != 0) &&
      !options.identify) {
    run.result = kResultNoImageOrDialog;
    return run;
  }
  run.started = true;
  // The table and the marker as the library read them at its start: the record's table line.
  const FolderFacts startFacts = ReadFolderFacts(context.programPath);
  run.marker = startFacts.marker;

  // A name that stands for another device ("ttyUSB0", "COM3" on Linux): said before it opens.
  const std::string device = PortDeviceOf(options.port);
  if (device != options.port)
    std::fprintf(stderr, "calvera-cli: --port %s: opening %s\n", options.port.c_str(), device.c_str());
  // Before the port opens: a device that is no serial line, or one that another program holds.
  const PortCheckResult check = CheckPortBeforeOpen(options.port);
  std::fputs(check.text.c_str(), stderr);
  if (check.refused) {
    run.portRefused = true;
    run.result = kResultPortFailure;
    return run;
  }

  // The run's own interruption on the program's flag: the port and the prompts stop at their next
  // safe point and the trace records it there.
  CRunInterruption interruption(context.interrupted);
  PortWatch watch;
  watch.interruption = &interruption;
  const ModemLines lines = options.promptMode == PromptMode::kCts     ? ModemLines::kFromPort
                           : options.promptMode == PromptMode::kEnter ? ModemLines::kAssumeOn
                                                                : ModemLines::kAssumeOff;
  CInterruptiblePortFactory factory(MakeSystemSerialPortFactory(), watch, lines);

  std::unique_ptr<CWinTrans> trans(new CWinTrans(CProgramMarkerProbe(context.programPath)));
  trans->SetPortFactory(&factory);
  if (options.optimalCoder) {
    run.optimalCoder = std::make_shared<CLzssOptimalEncoder>();
    trans->SetBankCoder(run.optimalCoder.get());
  }
  trans->SetIdentifyOnly(options.identify);
  CTerminalBridge bridge(options.port, options.speed, options.promptMode, locator, context.interrupted);
  bridge.SetInterruption(&interruption);
  // --json: stdout holds the document alone; the log lines and prompts go to stderr.
  if (options.json) bridge.SetOutput(stderr);
  bridge.SetWireCounter(&watch.wireBytes);
  const std::vector<std::unique_ptr<IRunReporter>> reporters = ReportersOf(options);
  for (const auto& reporter : reporters) bridge.AddReporter(reporter.get());
  run.result = trans->CWinTransMainProc(&bridge);
  bridge.EndOfRun();
  // A signal that came after the run's last frame and never met a safe point of it did not
  // interrupt it: the run's own end stands.
  run.interruptNumber = interruption.Recorded() ? interruption.Number() : 0;
  run.interrupted = run.interruptNumber != 0;
  run.banksAcknowledged = bridge.BanksAcknowledged();
  run.bankCount = bridge.BankCount();
  run.flashComplete = run.result != kResultOk && !run.interrupted && bridge.ReachedReset();
  run.promptLineLost = bridge.PromptLineLost();
  run.machineId = trans->m_machineId;
  run.speed = static_cast<uint32_t>(trans->m_speed);
  run.openFailed = trans->PortOpenFailed();  // the engine keeps the system's reason beside its result
  run.openError = trans->PortOpenError();
  run.modemStatusFailed = watch.modemStatusFailed;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  run.identification = bridge.Identification();
  run.banksSent = bridge.BanksStartedCount();
  run.wireBytes = watch.wireBytes;
  run.line = watch.line;
  run.loaderPath = bridge.LoaderPath();
  run.corePath = bridge.CorePath();
  run.imagesVerified = bridge.ImagesVerified();
  if (run.imagesVerified) {
    run.loaderSize = bridge.VerifiedLoader().size;
    run.loaderSha256 = bridge.VerifiedLoader().sha256;
    run.coreSize = bridge.VerifiedCore().size;
    run.coreSha256 = bridge.VerifiedCore().sha256;
  }
  if (!run.machineId.empty() && startFacts.tableAccepted) {
    if (const TargetTableLine* line = FindTargetLine(startFacts.lines, run.machineId.c_str())) {
      for (const std::string& field : line->fields) run.targetLine += (run.targetLine.empty() ? "" : " ") + field;
      run.targetLineNumber = line->number;
    }
  }
  return run;
}

// One port: the run, its ending, and its record. A member of the bench hands the record to the
// bench (which alone writes the file while it lives) with the facts of its summary row.
int ModeRecover(const Options& options, const ModeContext& context) {
  const PortRun run = RunOnPort(options, context);
  RunEnding ending;
  const int status = EndRun(options, context, run, &ending);
  if (options.benchMember || !options.record.empty()) {
    const RunRecord record = RecordOfRun(options, context, run, status, ending);
    const std::string line = RecordJson(record);
    if (options.benchMember) {
      std::fflush(stderr);
      BenchEnd end;
      end.exitStatus = status;
      end.outcome = record.outcome;
      end.cause = record.cause;
      end.wireBytes = run.wireBytes;
      end.seconds = run.seconds;
      end.identification = run.identification;
      end.result = run.result;
      end.banksHeld = run.banksAcknowledged;
      end.banks = run.bankCount;
      std::printf("%s\n%s\n", FormatBenchMessage(end).c_str(), FormatBenchMessage(BenchRecord{line}).c_str());
      // A bench that is gone (killed, or its pipe closed) takes no record: the member appends it
      // to the bench's file itself, where the bench named one.
      const bool reportFailed = std::fflush(stdout) != 0 || std::ferror(stdout);
      if ((reportFailed || BenchDied()) && !options.record.empty()) AppendRecordOrSay(options.record, line);
    } else {
      AppendRecordOrSay(options.record, line);
    }
  }
  return status;
}
