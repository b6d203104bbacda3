// calvera-cli's exit statuses: the status of each result a run or the start-up can give. The help
// text (options.cpp) describes this table; any other result exits with kExitOther.
#pragma once

#include "result_codes.h"

constexpr int kExitOther = 1;
constexpr int kExitCancelled = 130;
constexpr int kExitSomeRunsFailed = 9;  // a bench of several ports: not every run completed
// Every bank was written and acknowledged, only the final reset was not confirmed (not answered,
// refused, the line lost at it): the flash is complete, a power cycle starts the panel. A run's
// result alone cannot tell this (-2, as the dialog shows it), so the ending picks it (run_ending.cpp).
constexpr int kExitFlashComplete = 10;

struct ExitRow {
  int result;
  int status;
};
constexpr ExitRow kExitTable[] = {
    {kResultOk, 0},
    {kResultPortFailure, 2},
    {kResultSpeedUnreadable, 3},
    {kResultReservedLink, 4},
    {kResultForeignCore, 5},
    {kResultModelRefused, 6},
    {kResultNotSupported, 7},
    {kResultNoImageOrDialog, 8},
    {kResultOperatorCancelled, kExitCancelled},
};

constexpr int ExitStatus(int result) {
  for (const ExitRow& row : kExitTable)
    if (row.result == result) return row.status;
  return kExitOther;
}

// The statuses scripts rely on (and the help text promises).
static_assert(ExitStatus(kResultOk) == 0, "success exits 0");
static_assert(ExitStatus(kResultPortFailure) == 2 && ExitStatus(kResultReservedLink) == 4,
              "port or link failure exits 2 or 4");
static_assert(ExitStatus(kResultSpeedUnreadable) == 3, "speed unreadable exits 3");
static_assert(ExitStatus(kResultForeignCore) == 5 && ExitStatus(kResultModelRefused) == 6 &&
                  ExitStatus(kResultNotSupported) == 7 && ExitStatus(kResultNoImageOrDialog) == 8,
              "target and image refusals exit 5 to 8");
static_assert(ExitStatus(kResultOperatorCancelled) == kExitCancelled, "a cancelled prompt exits 130");
static_assert(ExitStatus(kResultFailed) == kExitOther && ExitStatus(kResultGoOn) == kExitOther &&
                  ExitStatus(kResultPromptCancelled) == kExitOther,
              "codes a run never returns exit 1");
