// The lines after a run ends (see run_ending.h).
#include "run_ending.h"

#include <cstdio>
#include <string>

#include "console.h"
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

namespace {

// Where the run was, in the decoder's words: " in the download phase, step SendFileDownloadBank,
// bank 1".
std::string Where(const calvera_decode::RunExplanation& e) {
  std::string where;
  if (!e.phase.empty()) where += " in the " + e.phase + " phase";
  if (!e.step.empty()) where += ", step " + e.step;
  if (e.bank >= 0) where += ", bank " + std::to_string(e.bank);
  return where;
}

// What the panel's flash holds after a run that sent banks, or nothing when no bank went out.
void PrintFlashState(const PortRun& run, bool interrupted) {
  if (run.banksSent == 0) {
    if (interrupted)
      std::fprintf(stderr, "calvera-cli: the panel's flash is as it was: no bank was sent to it\n");
    return;
  }
  if (run.bankCount > 0 && run.banksAcknowledged >= run.bankCount) {
    std::fprintf(stderr, "calvera-cli: the panel holds all %d banks, each written and acknowledged: its flash is "
                 "complete; switch the panel off and on\n", run.bankCount);
    return;
  }
  if (run.banksAcknowledged > 0)
    std::fprintf(stderr, "calvera-cli: the panel holds banks 0 to %d of %d (written and acknowledged); ",
                 run.banksAcknowledged - 1, run.bankCount);
  else
    std::fprintf(stderr, "calvera-cli: the panel acknowledged none of the %d banks; ", run.bankCount);
  std::fprintf(stderr, "its flash is incomplete: run the recovery again from the start: switch the panel off and on "
               "first\n");
}

}  // namespace

int EndRun(const Options& options, const ModeContext& context, const PortRun& run) {
  const int result = run.result;
  if (!run.started) {
    PrintResult(kResultNoImageOrDialog);
    PrintTableFacts(ReadFolderFacts(context.programPath));
    return ExitStatus(kResultNoImageOrDialog);
  }
  if (run.portRefused) return ExitStatus(kResultPortFailure);  // its lines are out; nothing was sent
  calvera_decode::RunExplanation e;
  const bool explained = context.explainer != nullptr && context.explainer->Explanation(e);

  // Stopped by a signal (a console event on Windows): one ending, whatever the engine met on its
  // way out after it.
  if (run.interrupted) {
    const int number = run.interruptNumber;
    std::fprintf(stderr, "calvera-cli: interrupted by %s%s; no frame was sent after it; the port is "
                 "closed and its settings restored\n", InterruptWords(number).c_str(),
                 explained ? Where(e).c_str() : "");
    PrintFlashState(run, true);
    return InterruptExitStatus(number);
  }

  // Every bank written and acknowledged, only the reset unconfirmed: the flash is complete.
  const bool onlyResetFailed = result != kResultOk && explained && e.causeId == calvera_decode::Cause::kReset &&
                               e.phaseId == calvera_decode::Phase::kReset && run.bankCount > 0 &&
                               run.banksAcknowledged >= run.bankCount;
  if (onlyResetFailed) {
    std::fprintf(stderr, "calvera-cli: every bank was written and acknowledged; only the final reset was not "
                 "confirmed. The flash is complete: switch the panel off and on; there is no need to run the "
                 "recovery again\n");
    std::fprintf(stderr, "%s", context.explainer->Brief().c_str());
    return ExitStatus(result);
  }

  PrintResult(result);
  if (result == kResultOk && !options.identify)
    std::fprintf(stderr, "%s\n", Lines(OperatorString(kStrDipSwitchBack)).c_str());
  if (run.openFailed) std::fputs(PortOpenFailureText(options.port, run.openError).c_str(), stderr);
  if (result == kResultModelRefused || result == kResultNotSupported || result == kResultNoImageOrDialog)
    PrintFaults(ReportTarget(run.machineId, ReadFolderFacts(context.programPath), run.speed, run.optimalCoder.get()),
                result);
  if (result != kResultOk && result != kResultOperatorCancelled)
    std::fprintf(stderr, "%s", context.explainer->Brief().c_str());
  // The log announced the speed before the change was made; the change itself failed.
  if (result != kResultOk && explained && e.causeId == calvera_decode::Cause::kSpeedChange)
    std::fprintf(stderr, "calvera-cli: \"Speed changed to %sbps.\" announced the change; the target did not answer "
                 "at %s bit/s\n", options.speed.c_str(), options.speed.c_str());
  if (result != kResultOk) PrintFlashState(run, false);
  if (run.promptLineLost)
    std::fprintf(stderr, "calvera-cli: the CTS line could not be read while the prompt waited: the adapter was "
                 "pulled out or the port went away (the line is lost); plug it in and start again (a cable "
                 "without CTS: --power-prompts enter)\n");
  else if (options.promptMode == PromptMode::kCts && run.modemStatusFailed && result == kResultPortFailure)
    std::fprintf(stderr,
                 "calvera-cli: the port reports no modem lines (CTS); try --power-prompts enter or "
                 "--power-prompts none\n");
  return ExitStatus(result);
}
