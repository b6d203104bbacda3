// The lines calvera-cli prints after a run on a port ends: the run's message, the facts behind a
// refusal, the explanation from the trace, the state of the panel's flash, an interruption and the
// hints. Each mode that runs on a port ends through EndRun.
#pragma once

#include <string>

#include "folder_facts.h"
#include "identify.h"
#include "modes.h"

// The message of a run that did not succeed (none for success or a cancelled prompt), on stderr.
void PrintResult(int result);

// The facts behind a failed start: the folder and its target table.
void PrintTableFacts(const FolderFacts& facts);

// The facts of `report` behind `result` (those of other results a recovery would meet later are
// left out).
void PrintFaults(const TargetReport& report, int result);

// What the panel's flash holds after `run` (its banks sent, acknowledged and in all), as the
// ending says it; "" when no bank went out and the run was not interrupted.
std::string FlashState(const PortRun& run, bool interrupted);

// The ending of a run whose banks were all written and acknowledged but whose reset was not
// confirmed (exit status kExitFlashComplete), for `bankCount` banks.
std::string FlashCompleteText(int bankCount);

// A text in this system's own path separators: the cause table names SYSTEM\targets.txt and
// system\QMTrans.cfg as the dialog's folder does.
std::string NativePaths(std::string text);

// What the ending said, for the run's record: its first line (the message) and the rest (the
// advice), without the program's name in front.
struct RunEnding {
  std::string message;
  std::string advice;
};

// Prints the ending of `run` on stderr and returns the exit status: the specific reason and its
// hint first, each once (the log's "Transfer failed." is not said again); the message's generic
// advice only where nothing more specific is known. `ending` (if given) receives what was said.
int EndRun(const Options& options, const ModeContext& context, const PortRun& run, RunEnding* ending = nullptr);
