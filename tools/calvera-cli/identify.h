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

struct TargetReport {
  int result = 0;                    // kResultOk, or the result the recovery would end with
  std::vector<std::string> lines;    // every fact, in the order the recovery meets them
  std::vector<TargetFault> faults;   // the facts that make a recovery fail, in the same order
};

// `id`: the 8 characters the target answered. `speed`: the transfer speed in bps; `coder` as for
// PlanTransfer.
TargetReport ReportTarget(const std::string& id, const FolderFacts& facts, uint32_t speed, ILzssBankCoder* coder);
