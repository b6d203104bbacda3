// What a recovery would do with a target of a given identification, from the folder alone: the
// model verdict, the target line, both images and their verdicts, the banks, the bytes on the wire
// and the time on the line. --identify prints it all; a failed run names the facts that failed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "folder_facts.h"

class ILzssBankCoder;

// Bytes the host sends in a recovery that goes through without a single retry: greetings, speed
// change, MID, PDL with the loader's body, PGO, OTN, every bank (command, data, data sum; OS-core
// banks plain when its format_flags ask for it, all others LZSS-compressed), the final command and
// the reset.
struct TransferPlan {
  int64_t coreBanks = 0;
  int64_t loaderBanks = 0;
  bool corePlain = false;
  uint64_t wireBytes = 0;
};
// `coder`: the bank coder the run uses (null: the standard one). False when a file cannot be
// read again as its header says.
bool PlanTransfer(const ImagePair& pair, ILzssBankCoder* coder, TransferPlan& plan);
// Seconds the bytes take on the line at `bps` (10 bits a byte), the greeting and the speed
// change at 9600 bps.
double LineSeconds(uint64_t wireBytes, uint32_t bps);

struct TargetFault {
  int result;  // kResultModelRefused, kResultNotSupported or kResultNoImageOrDialog
  std::string text;
};

// What a recovery would meet with a target, computed once: the facts in the order the recovery
// meets them (each known only once the one before it is), and the faults among them. --identify's
// text (TargetReportLines) and its JSON (IdentifyJson) are two renderings of it; a failed run names
// its faults.
struct TargetReport {
  int result = 0;                    // kResultOk, or the result the recovery would end with
  std::vector<TargetFault> faults;   // the facts that make a recovery fail, in the order met
  std::string tablePath;             // SYSTEM/targets.txt as found (or where it was looked for)
  std::string identification;        // the 8 characters the target answered ("": it did not)
  char modelDigit = '\0';
  bool modelAccepted = false;
  std::string modelRule;             // ModelRuleText of the marker in force
  bool tableAccepted = false;        // else `tableWhy` says why nothing further is known
  std::string tableWhy;
  bool hasLine = false;              // a line of the table matches the identification
  TargetTableLine line;
  bool hasPair = false;              // the line is well formed: its images were inspected
  ImagePair pair;
  bool hasPlan = false;              // both images sound and read again as their headers say
  TransferPlan plan;
  uint32_t speed = 0;                // the transfer speed the plan's time is given for
};

// `id`: the 8 characters the target answered. `speed`: the transfer speed in bps; `coder` as for
// PlanTransfer.
TargetReport ReportTarget(const std::string& id, const FolderFacts& facts, uint32_t speed, ILzssBankCoder* coder);
// --identify's text: one line a fact, in the order the recovery meets them.
std::vector<std::string> TargetReportLines(const TargetReport& report);
// The words of a target line's fields, as the table has them ("4AB0???? ILOADER.BIN OSCORE.BIN").
std::string TargetLineText(const TargetTableLine& line);
