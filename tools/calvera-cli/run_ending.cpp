// The lines after a run ends (see run_ending.h).
#include "run_ending.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "console.h"
#include "exit_status.h"
#include "line_report.h"
#include "lzss_optimal.h"
#include "name_hints.h"
#include "operator_messages.h"
#include "port_errors.h"
#include "result_codes.h"
#include "run_explainer.h"
#include "terminal_bridge.h"
#include "text_format.h"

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
    for (const std::string& hint : TableNotFoundHints(facts.folder, facts.tablePath))
      std::fprintf(stderr, "calvera-cli: %s\n", hint.c_str());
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

using calvera_decode::Format;

// Where the run was, in the decoder's words: " in the download phase, step SendFileDownloadBank,
// bank 1".
std::string Where(const calvera_decode::RunExplanation& e) {
  std::string where;
  if (!e.phase.empty()) where += " in the " + e.phase + " phase";
  if (!e.step.empty()) where += ", step " + e.step;
  if (e.bank >= 0) where += ", bank " + std::to_string(e.bank);
  return where;
}

}  // namespace

// What the panel's flash holds after a run that sent banks, or nothing when no bank went out.
std::string FlashState(const PortRun& run, bool interrupted) {
  if (run.banksSent == 0)
    return interrupted ? "calvera-cli: the panel's flash is as it was: no bank was sent to it\n" : "";
  if (run.bankCount > 0 && run.banksAcknowledged >= run.bankCount)
    return Format("calvera-cli: the panel holds all %d banks, each written and acknowledged: its flash is complete; "
                  "switch the panel off and on\n", run.bankCount);
  std::string text = run.banksAcknowledged > 0
                         ? Format("calvera-cli: the panel holds banks 0 to %d of %d (written and acknowledged); ",
                                  run.banksAcknowledged - 1, run.bankCount)
                         : Format("calvera-cli: the panel acknowledged none of the %d banks; ", run.bankCount);
  return text + "its flash is incomplete: run the recovery again from the start: switch the panel off and on first\n";
}

namespace {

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

// The ending's text (lines, each ending in '\n') and its status.
int EndingText(const Options& options, const ModeContext& context, const PortRun& run, std::string& out) {
  const int result = run.result;
  if (!run.started) {
    // Said at once by PrintResult and PrintTableFacts in EndRun: the folder's facts are long.
    return ExitStatus(kResultNoImageOrDialog);
  }
  if (run.portRefused) return ExitStatus(kResultPortFailure);  // its lines are out; nothing was sent
  calvera_decode::RunExplanation e;
  const bool explained = context.explainer != nullptr && context.explainer->Explanation(e);

  // Stopped by a signal (a console event on Windows): one ending, whatever the engine met on its
  // way out after it.
  if (run.interrupted) {
    const int number = run.interruptNumber;
    out += Format("calvera-cli: interrupted by %s%s; no frame was sent after it; the port is closed and its "
                  "settings restored\n", InterruptWords(number).c_str(), explained ? Where(e).c_str() : "");
    out += FlashState(run, true);
    return InterruptExitStatus(number);
  }

  // Every bank written and acknowledged, the reset not confirmed however it failed (no answer, a
  // refusal, the line lost at it): the flash is complete. One ending, its own status.
  if (run.flashComplete) {
    out += FlashCompleteText(run.bankCount);
    if (explained && e.causeId != calvera_decode::Cause::kReset) out += "calvera-cli: at the reset: " + e.summary + "\n";
    return kExitFlashComplete;
  }

  if (result == kResultOk) {
    if (!options.identify) out += Lines(OperatorString(kStrDipSwitchBack)) + "\n";
    return ExitStatus(result);
  }
  if (result == kResultOperatorCancelled) return ExitStatus(result);

  // The specific reason and its hint first, each once: the port's own failure, the facts behind a
  // refusal, the run explained from its trace; the message's generic advice only where none of
  // them says more.
  bool specific = false;
  const std::string message = MessageAfterTheLog(result);
  const bool genericMessage = result == kResultPortFailure;
  if (!genericMessage) out += message;
  if (run.openFailed) {
    out += PortOpenFailureText(options.port, run.openError);
    specific = true;
  }
  if (result == kResultModelRefused || result == kResultNotSupported || result == kResultNoImageOrDialog) {
    const TargetReport report =
        ReportTarget(run.machineId, ReadFolderFacts(context.programPath), run.speed, run.optimalCoder.get());
    for (const TargetFault& fault : report.faults)
      if (fault.result == result) out += "calvera-cli: " + fault.text + "\n";
  }
  if (run.promptLineLost) {
    out += "calvera-cli: the CTS line could not be read while the prompt waited: the adapter was pulled out or the "
           "port went away (the line is lost); plug it in and start again (a cable without CTS: --power-prompts "
           "enter)\n";
    specific = true;
  } else if (options.promptMode == PromptMode::kCts && run.modemStatusFailed && result == kResultPortFailure) {
    out += "calvera-cli: the port reports no modem lines (CTS); try --power-prompts enter or --power-prompts none\n";
    specific = true;
  }
  // The port's failure above says what the cause table would say of it, with the system's reason.
  if (explained && !specific) {
    out += NativePaths(context.explainer->Brief());
    // The log announced the speed before the change was made; the change itself failed.
    if (e.causeId == calvera_decode::Cause::kSpeedChange)
      out += Format("calvera-cli: \"Speed changed to %sbps.\" announced the change; the target did not answer at "
                    "%s bit/s\n", options.speed.c_str(), options.speed.c_str());
    specific = e.causeId != calvera_decode::Cause::kIncompleteTrace;
  }
  // What the line showed when the answer did not come (CTS off under the handshake, bytes held,
  // the adapter removed).
  const std::string line = LineEndingText(run.line, options.port);
  out += line;
  if (!line.empty()) specific = true;
  if (genericMessage && !specific) out += message;
  out += FlashState(run, false);
  return ExitStatus(result);
}

// A line without the program's name or the decoder's "check: " in front.
std::string Bare(std::string line) {
  for (const char* prefix : {"calvera-cli: ", "check: "})
    if (line.compare(0, std::strlen(prefix), prefix) == 0) line.erase(0, std::strlen(prefix));
  return line;
}

}  // namespace

std::string NativePaths(std::string text) {
  for (const char* folder : {"SYSTEM\\", "system\\"}) {
    for (size_t at = 0; (at = text.find(folder, at)) != std::string::npos; at += 7) text[at + 6] = kPathSeparator;
  }
  return text;
}

std::string FlashCompleteText(int bankCount) {
  return "calvera-cli: the recovery is complete: the panel holds all " + std::to_string(bankCount) +
         " banks, each written and acknowledged; only the final reset was not confirmed\n"
         "calvera-cli: switch the panel off and on: it starts with the new system (no need to run the recovery "
         "again)\n";
}

int EndRun(const Options& options, const ModeContext& context, const PortRun& run, RunEnding* ending) {
  std::string text;
  const int status = EndingText(options, context, run, text);
  if (!run.started) {
    PrintResult(kResultNoImageOrDialog);
    PrintTableFacts(ReadFolderFacts(context.programPath));
    text = Lines(OperatorString(ResultStringId(kResultNoImageOrDialog))) + "\n";  // the record's message
  } else {
    std::fputs(text.c_str(), stderr);
  }
  if (ending != nullptr) {
    // The first line is the message, the others its advice; a success's message is the log's.
    ending->message.clear();
    ending->advice.clear();
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
      const std::string line = Bare(text.substr(start, nl - start));
      std::string& into = run.result == kResultOk || !ending->message.empty() ? ending->advice : ending->message;
      into += (into.empty() ? "" : " ") + line;
    }
    if (run.result == kResultOk && run.started && !run.interrupted) ending->message = "Transfer completed.";
  }
  return status;
}
