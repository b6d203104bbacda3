/*
 * Works out what a recovery would meet for a target identification, using only the folder's files.
 * ReportTarget follows the recovery's order: model digit, table acceptance, matching line,
 * well-formed line, then the image pair. It records each failure through a lambda that keeps the
 * first result code, and it stops where later facts cannot be known. When both images and the bank
 * limit pass, PlanTransfer reads both files again bank by bank, compressing them as the download
 * would, to count the wire bytes. LineSeconds turns that count into time on the line, and
 * TargetReportLines renders the report as text, stopping at the same points.
 */
#include "identify.h"

#include <cstdio>
#include <memory>

#include "binary_file.h"
#include "lzss_bank_coder.h"
#include "lzss_encoder.h"
#include "name_hints.h"
#include "result_codes.h"
#include "win_trans.h"

namespace {

// Host-to-target bytes of the fixed commands of one recovery: the engine's frame lengths
// (protocol_facts.h).
constexpr uint64_t kGreetingBytes = 1;  // 05, once to the boot monitor, once to the loader
constexpr uint64_t kPgoBytes = kPgoCommandBytes;
// Beyond its data, each bank costs its command frame and the data's sum.
constexpr uint64_t kBankFrameBytes = kBankCommandBytes + kBankSumBytes;  // command, then the data's sum

// Wire bytes of a file's banks (commands and data), reading the file as the download does.
// Compresses a bank with the run's coder, or the standard one.
struct BankPacker {
  // Null selects `standard`, the coder PlanTransfer uses when the run gives none.
  ILzssBankCoder* coder = nullptr;
  CLzssEncoder standard;
  int Encode(const uint8_t* input, uint8_t* output, int length) {
    return coder != nullptr ? coder->Encode(input, output, length) : standard.Encode(input, output, length);
  }
};

// Adds to `bytes` without resetting it, one frame per piece of up to kBankSize. A size of two and
// a half banks gives three frames, the last one half a bank. Returns false if the file cannot be
// opened or a read comes up short, for example when the file is shorter than its header says.
bool BankBytes(const std::string& path, uint32_t totalSize, bool plain, BankPacker& encoder, uint64_t& bytes) {
  CBinaryFile file;
  if (!file.Open(path.c_str())) return false;
  std::vector<uint8_t> bank(kBankSize);
  // Sized for the worst case of a full bank, so no bank's encoding can overrun it.
  std::vector<uint8_t> packed(static_cast<size_t>(CLzssEncoder::MaxEncodedSize(kBankSize)));
  uint32_t remaining = totalSize;
  while (remaining != 0) {
    const uint32_t n = remaining < kBankSize ? remaining : kBankSize;
    size_t got = 0;
    if (!file.Read(bank.data(), n, got) || got != n) return false;
    // A plain bank counts its raw length; any other bank counts the length the coder actually
    // produces.
    const uint64_t data = plain ? n : static_cast<uint64_t>(encoder.Encode(bank.data(), packed.data(), static_cast<int>(n)));
    bytes += kBankFrameBytes + data;
    remaining -= n;
  }
  return true;
}

std::string Plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// `plan` is reset first, so a false return leaves no counts from an earlier call.
bool PlanTransfer(const ImagePair& pair, ILzssBankCoder* coder, TransferPlan& plan) {
  plan = TransferPlan();
  plan.coreBanks = pair.core.Banks();
  plan.loaderBanks = pair.loader.Banks();
  // Only the OS core can go plain, and only when no compression bit of its format_flags is set.
  plan.corePlain = (pair.core.header.format_flags & kFlagsCompressedMask) == 0;
  std::unique_ptr<BankPacker> encoder(new BankPacker);
  encoder->coder = coder;
  // These are the fixed frames: two greetings, the speed change, three short commands, the PDL
  // frame carrying the loader's body (its total size less the header), PGO and the final command.
  uint64_t bytes = 2 * kGreetingBytes + kSpeedCommandBytes + 3 * kShortCommandBytes + kPdlFrameBytes +
                   (pair.loader.header.total_size - kImageHeaderSize) + kPgoBytes + kFinalCommandBytes;
  if (!BankBytes(pair.corePath, pair.core.header.total_size, plan.corePlain, *encoder, bytes)) return false;
  // The loader's banks are always counted compressed, whatever its flags say.
  if (!BankBytes(pair.loaderPath, pair.loader.header.total_size, false, *encoder, bytes)) return false;
  plan.wireBytes = bytes;
  return true;
}

// Each byte costs 10 bits. The first greeting and the speed command go at 9600 bps and the rest at
// `bps`, so every fast byte at 115200 bps takes 10/115200 s. A count no larger than the slow part
// leaves no fast bytes.
double LineSeconds(uint64_t wireBytes, uint32_t bps) {
  const uint64_t slow = kGreetingBytes + kSpeedCommandBytes;
  const uint64_t fast = wireBytes > slow ? wireBytes - slow : 0;
  return static_cast<double>(slow) * 10.0 / 9600.0 + static_cast<double>(fast) * 10.0 / bps;
}

std::string TargetLineText(const TargetTableLine& line) {
  std::string text;
  for (const std::string& field : line.fields) text += (text.empty() ? "" : " ") + field;
  return text;
}

// `fault` lets only the first fault set `result`; later faults are only listed, so the result
// matches the first step the recovery would fail at.
TargetReport ReportTarget(const std::string& id, const FolderFacts& facts, uint32_t speed, ILzssBankCoder* coder) {
  TargetReport report;
  auto fault = [&report](int result, const std::string& text) {
    if (report.result == kResultOk) report.result = result;
    report.faults.push_back(TargetFault{result, text});
  };
  report.tablePath = facts.tablePath;
  report.identification = id;
  report.speed = speed;
  const std::string shown = PrintableId(id);

  // The model digit is the eighth character. A shorter identification yields '\0', which
  // ModelDigitAccepted then judges.
  report.modelDigit = id.size() > 7 ? id[7] : '\0';
  report.modelAccepted = ModelDigitAccepted(report.modelDigit, facts.marker);
  report.modelRule = ModelRuleText(facts.marker);
  // A refused model does not stop the report, so --identify still shows the table and images.
  if (!report.modelAccepted) {
    fault(kResultModelRefused, "the panel identifies as " + shown + "; its model digit '" +
                                   PrintableId(std::string(1, report.modelDigit)) + "' is refused: " + report.modelRule +
                                   " (" + facts.markerPath + " " + (facts.marker ? "exists" : "does not exist") + ")");
  }

  report.tableAccepted = facts.tableAccepted;
  // Without an accepted table no line can be looked up, so the report ends here.
  if (!facts.tableAccepted) {
    report.tableWhy = facts.tableRead ? "has a malformed pattern (calvera-cli --check names the line)"
                                      : "is missing or unreadable";
    // Hints about the table's name are added only when nothing more specific, such as an over-long
    // path, explains the failure.
    if (!facts.tableRead && facts.tableProblem.empty())
      for (const std::string& hint : TableNotFoundHints(facts.folder, facts.tablePath)) report.tableWhy += "; " + hint;
    fault(kResultNoImageOrDialog, "the target table " + facts.tablePath + " in folder " + facts.folder + " " +
                                      report.tableWhy);
    return report;
  }
  const TargetTableLine* line = FindTargetLine(facts.lines, id.c_str());
  if (line == nullptr) {
    fault(kResultNotSupported, "the panel identifies as " + shown + "; no line of " + facts.tablePath + " matches it");
    return report;
  }
  report.hasLine = true;
  report.line = *line;
  // A usable line needs the pattern, the loader image name (field 1) and the OS core image name
  // (field 2).
  if (!line->problem.empty() || line->fields.size() < 3) {
    fault(kResultNoImageOrDialog, facts.tablePath + " line " + std::to_string(line->number) + " (the line for " +
                                      shown + ") is malformed: " + line->problem);
    return report;
  }

  report.hasPair = true;
  report.pair = InspectImagePair(ImagePathOf(facts, line->fields[1]), ImagePathOf(facts, line->fields[2]));
  const ImagePair& pair = report.pair;
  // Both verdicts and the bank limit are each recorded, so a run names every image fault at once.
  if (pair.loader.verdict != ImageVerdict::kSound) fault(kResultNoImageOrDialog, pair.loaderPath + ": " + ImageVerdictText(pair.loader));
  if (pair.core.verdict != ImageVerdict::kSound) fault(kResultNoImageOrDialog, pair.corePath + ": " + ImageVerdictText(pair.core));
  if (pair.over != 0) {
    // `over` equal to 1 blames the OS core; any other non-zero value blames the loader.
    fault(kResultNoImageOrDialog, (pair.over == 1 ? pair.corePath : pair.loaderPath) + ": too large: the pair takes " +
                                      std::to_string(pair.core.Banks() + pair.loader.Banks()) + " banks; at most " +
                                      std::to_string(kMaxBanks));
  }
  // The `&&` means the files are read again only when both images are sound and within the limit.
  report.hasPlan = pair.Sound() && PlanTransfer(pair, coder, report.plan);
  return report;
}

// Stops at the same points as ReportTarget, so each line stands for a fact that was actually
// established.
std::vector<std::string> TargetReportLines(const TargetReport& report) {
  std::vector<std::string> lines;
  lines.push_back("identification: " + PrintableId(report.identification));
  lines.push_back("model digit '" + PrintableId(std::string(1, report.modelDigit)) + "': " +
                  (report.modelAccepted ? "accepted" : "refused") + " (" + report.modelRule + ")");
  if (!report.tableAccepted) {
    lines.push_back("targets.txt: " + report.tablePath + " " + report.tableWhy);
    return lines;
  }
  if (!report.hasLine) {
    lines.push_back("targets.txt: no line of " + report.tablePath + " matches");
    return lines;
  }
  lines.push_back("targets.txt: " + report.tablePath + " line " + std::to_string(report.line.number) + ": " +
                  TargetLineText(report.line));
  if (!report.hasPair) return lines;
  const ImagePair& pair = report.pair;
  lines.push_back("initial loader: " + pair.loaderPath + ": " + ImageVerdictText(pair.loader));
  lines.push_back("OS core: " + pair.corePath + ": " + ImageVerdictText(pair.core));
  if (pair.over != 0) {
    lines.push_back("too large: the pair takes " + std::to_string(pair.core.Banks() + pair.loader.Banks()) +
                    " banks; at most " + std::to_string(kMaxBanks));
  }
  if (report.hasPlan) {
    const TransferPlan& plan = report.plan;
    char duration[64];
    // %.0f rounds to whole seconds.
    std::snprintf(duration, sizeof duration, "%.0f s", LineSeconds(plan.wireBytes, report.speed));
    lines.push_back("recovery: " + Plural(plan.coreBanks + plan.loaderBanks, "bank", "banks") + " (" +
                    std::to_string(plan.coreBanks) + " OS core" + (plan.corePlain ? " plain" : "") + ", " +
                    std::to_string(plan.loaderBanks) + " initial loader), " + std::to_string(plan.wireBytes) +
                    " bytes on the wire, about " + duration + " at " + std::to_string(report.speed) +
                    " bps (the panel's erase and write time not included)");
  }
  return lines;
}
