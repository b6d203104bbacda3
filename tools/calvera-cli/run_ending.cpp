// The lines after a run ends (see run_ending.h).
#include "run_ending.h"

#include <cstdio>

#include "exit_status.h"
#include "lzss_optimal.h"
#include "operator_messages.h"
#include "port_errors.h"
#include "result_codes.h"
#include "run_explainer.h"
#include "terminal_bridge.h"

void PrintResult(int result) {
  if (result == kResultOk) return;
  const int id = ResultStringId(result);
  if (id == 0) return;
  std::fprintf(stderr, "%s\n", Lines(OperatorString(id)).c_str());
}

void PrintTableFacts(const FolderFacts& facts) {
  if (!facts.tableRead && !facts.tableProblem.empty()) {
    // A path the file calls cannot take: named, with its length and the limit.
    std::fprintf(stderr, "calvera-cli: SYSTEM/targets.txt refused: %s\n", facts.tableProblem.c_str());
    return;
  }
  if (!facts.tableRead) {
    std::fprintf(stderr, "calvera-cli: no readable SYSTEM/targets.txt in folder %s (looked for %s; --folder names "
                 "the folder that holds SYSTEM/)\n", facts.folder.c_str(), facts.tablePath.c_str());
    return;
  }
  for (const TargetTableLine& line : facts.lines) {
    if (!line.patternWellFormed)
      std::fprintf(stderr, "calvera-cli: %s line %lu: %s\n", facts.tablePath.c_str(), line.number, line.problem.c_str());
  }
}

void PrintFaults(const TargetReport& report, int result) {
  for (const TargetFault& fault : report.faults)
    if (fault.result == result) std::fprintf(stderr, "calvera-cli: %s\n", fault.text.c_str());
}

int EndRun(const Options& options, const ModeContext& context, const PortRun& run) {
  const int result = run.result;
  if (!run.started) {
    PrintResult(kResultNoImageOrDialog);
    PrintTableFacts(ReadFolderFacts(context.programPath));
    return ExitStatus(kResultNoImageOrDialog);
  }
  if (run.portRefused) return ExitStatus(kResultPortFailure);  // its lines are out; nothing was sent
  PrintResult(result);
  if (result == kResultOk && !options.identify)
    std::fprintf(stderr, "%s\n", Lines(OperatorString(kStrDipSwitchBack)).c_str());
  if (run.openFailed) std::fputs(PortOpenFailureText(options.port, run.openError).c_str(), stderr);
  if (result == kResultModelRefused || result == kResultNotSupported || result == kResultNoImageOrDialog)
    PrintFaults(ReportTarget(run.machineId, ReadFolderFacts(context.programPath), run.speed, run.optimalCoder.get()),
                result);
  if (result != kResultOk && result != kResultOperatorCancelled)
    std::fprintf(stderr, "%s", context.explainer->Brief().c_str());
  if (result != kResultOk && run.banksStarted)
    std::fprintf(stderr,
                 "calvera-cli: the panel's flash is incomplete (banks were written before the run ended); run the "
                 "recovery again from the start: switch the panel off and on first\n");
  if (run.interrupted && result != kResultOperatorCancelled)
    std::fprintf(stderr, "calvera-cli: interrupted; the port is closed\n");
  if (options.mode == PromptMode::kCts && run.modemStatusFailed && result == kResultPortFailure && !run.interrupted)
    std::fprintf(stderr,
                 "calvera-cli: the port reports no modem lines (CTS); try --power-prompts enter or "
                 "--power-prompts none\n");
  return run.interrupted ? kExitCancelled : ExitStatus(result);
}
