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
    std::fprintf(stderr, "calvera-cli: SYSTEM%ctargets.txt refused: %s\n", kPathSeparator, facts.tableProblem.c_str());
    return;
  }
  if (!facts.tableRead) {
    std::fprintf(stderr, "calvera-cli: no readable SYSTEM%ctargets.txt in folder %s (looked for %s; --folder names "
                 "the folder that holds SYSTEM%c)\n", kPathSeparator, facts.folder.c_str(), facts.tablePath.c_str(),
                 kPathSeparator);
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

// The paths in a text (the cause table's advice names SYSTEM\targets.txt as the dialog's folder
// does) in this system's own separators.
std::string NativePaths(std::string text) {
  for (const char* folder : {"SYSTEM\\", "system\\"}) {
    for (size_t at = 0; (at = text.find(folder, at)) != std::string::npos; at += 7) text[at + 6] = kPathSeparator;
  }
  return text;
}

// The message of a failed run without its first line where that is "Transfer failed." (the log's
// last line said it): -2 keeps the generic advice, -5 its reason.
std::string MessageAfterTheLog(int result) {
  const int id = ResultStringId(result);
  if (id == 0) return std::string();
  std::string text = Lines(OperatorString(id));
  const std::string failed = "Transfer failed.\n";
  if (text.compare(0, failed.size(), failed) == 0) text.erase(0, failed.size());
  else if (text == "Transfer failed.") text.clear();
  return text.empty() ? text : text + "\n";
}

}  // namespace

std::string FlashCompleteText(int bankCount) {
  return "calvera-cli: the recovery is complete: the panel holds all " + std::to_string(bankCount) +
         " banks, each written and acknowledged; only the final reset was not confirmed. Switch the panel off "
         "and on: it starts with the new system (no need to run the recovery again)\n";
}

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

  // Every bank written and acknowledged, the reset not confirmed however it failed (no answer, a
  // refusal, the line lost at it): the flash is complete. One ending, its own status.
  if (run.flashComplete) {
    std::fputs(FlashCompleteText(run.bankCount).c_str(), stderr);
    if (explained && e.causeId != calvera_decode::Cause::kReset)
      std::fprintf(stderr, "calvera-cli: at the reset: %s\n", e.summary.c_str());
    return kExitFlashComplete;
  }

  if (result == kResultOk) {
    if (!options.identify) std::fprintf(stderr, "%s\n", Lines(OperatorString(kStrDipSwitchBack)).c_str());
    return ExitStatus(result);
  }
  if (result == kResultOperatorCancelled) return ExitStatus(result);

  // The specific reason and its hint first, each once: the port's own failure, the facts behind a
  // refusal, the run explained from its trace; the message's generic advice only where none of
  // them says more.
  bool specific = false;
  const std::string message = MessageAfterTheLog(result);
  const bool genericMessage = result == kResultPortFailure;
  if (!genericMessage) std::fputs(message.c_str(), stderr);
  if (run.openFailed) {
    std::fputs(PortOpenFailureText(options.port, run.openError).c_str(), stderr);
    specific = true;
  }
  if (result == kResultModelRefused || result == kResultNotSupported || result == kResultNoImageOrDialog)
    PrintFaults(ReportTarget(run.machineId, ReadFolderFacts(context.programPath), run.speed, run.optimalCoder.get()),
                result);
  if (run.promptLineLost) {
    std::fprintf(stderr, "calvera-cli: the CTS line could not be read while the prompt waited: the adapter was "
                 "pulled out or the port went away (the line is lost); plug it in and start again (a cable "
                 "without CTS: --power-prompts enter)\n");
    specific = true;
  } else if (options.mode == PromptMode::kCts && run.modemStatusFailed && result == kResultPortFailure) {
    std::fprintf(stderr,
                 "calvera-cli: the port reports no modem lines (CTS); try --power-prompts enter or "
                 "--power-prompts none\n");
    specific = true;
  }
  // The port's failure above says what the cause table would say of it, with the system's reason.
  if (explained && !specific) {
    std::fputs(NativePaths(context.explainer->Brief()).c_str(), stderr);
    // The log announced the speed before the change was made; the change itself failed.
    if (e.causeId == calvera_decode::Cause::kSpeedChange)
      std::fprintf(stderr, "calvera-cli: \"Speed changed to %sbps.\" announced the change; the target did not "
                   "answer at %s bit/s\n", options.speed.c_str(), options.speed.c_str());
    specific = e.causeId != calvera_decode::Cause::kIncompleteTrace;
  }
  if (genericMessage && !specific) std::fputs(message.c_str(), stderr);
  PrintFlashState(run, false);
  return ExitStatus(result);
}
