#include "check.h"

#include <map>

#include "file_names.h"
#include "name_hints.h"
#include "result_codes.h"

int RunCheck(const FolderFacts& facts, std::FILE* out, const volatile std::sig_atomic_t* interrupted) {
  const auto stopped = [interrupted] { return interrupted != nullptr && *interrupted != 0; };
  // Each folder listed once for every name of the table, whatever its letter case.
  CFolderListingScope listings;
  bool sound = true;
  std::fprintf(out, "folder       %s\n", facts.folder.c_str());
  if (!facts.tableRead) {
    if (!facts.tableProblem.empty()) {
      std::fprintf(out, "targets.txt  %s: refused: %s\n", facts.tablePath.c_str(), facts.tableProblem.c_str());
    } else {
      std::fprintf(out, "targets.txt  %s: not found or unreadable\n", facts.tablePath.c_str());
      for (const std::string& hint : TableNotFoundHints(facts.folder, facts.tablePath))
        std::fprintf(out, "hint         %s\n", hint.c_str());
    }
    sound = false;
  } else {
    std::fprintf(out, "targets.txt  %s: %zu target line%s%s\n", facts.tablePath.c_str(), facts.lines.size(),
                 facts.lines.size() == 1 ? "" : "s",
                 facts.tableAccepted ? "" : "; refused as a whole (a pattern is malformed)");
  }
  if (facts.byteOrderMark)
    std::fprintf(out, "warning      targets.txt starts with a UTF-8 byte-order mark (EF BB BF); it is skipped\n");
  if (!facts.encoding.empty()) std::fprintf(out, "encoding     targets.txt is %s\n", facts.encoding.c_str());
  std::fprintf(out, "marker       %s: %s; %s\n", facts.markerPath.c_str(), facts.marker ? "present" : "absent",
               ModelRuleText(facts.marker).c_str());

  // Each image once, whatever number of lines name it; the role decides the check.
  std::map<std::string, ImageInspection> seen;
  auto inspect = [&seen](const std::string& path, bool core) -> const ImageInspection& {
    const std::string key = (core ? "C" : "L") + path;
    auto it = seen.find(key);
    if (it == seen.end()) it = seen.emplace(key, InspectImageAt(path, core)).first;
    return it->second;
  };
  for (const TargetTableLine& line : facts.lines) {
    if (stopped()) return kResultFailed;
    std::fprintf(out, "line %-7lu %s\n", line.number, PrintableId(line.fields[0]).c_str());  // a NUL byte or a mark shown as \xHH
    if (!line.problem.empty()) {
      std::fprintf(out, "  malformed  %s\n", line.problem.c_str());
      sound = false;
      continue;
    }
    const std::string loaderPath = ImagePathOf(facts, line.fields[1]);
    const std::string corePath = ImagePathOf(facts, line.fields[2]);
    const ImageInspection& loader = inspect(loaderPath, false);
    const ImageInspection& core = inspect(corePath, true);
    std::fprintf(out, "  loader     %s%s: %s\n", loaderPath.c_str(), CaseNote(loaderPath, line.fields[1]).c_str(),
                 ImageVerdictText(loader).c_str());
    std::fprintf(out, "  core       %s%s: %s\n", corePath.c_str(), CaseNote(corePath, line.fields[2]).c_str(),
                 ImageVerdictText(core).c_str());
    if (loader.verdict != ImageVerdict::kSound || core.verdict != ImageVerdict::kSound) sound = false;
    if (loader.headerValid && core.headerValid && BankLimitExceededBy(core.Banks(), loader.Banks()) != 0) {
      std::fprintf(out, "  too large  the pair takes %lld banks; at most %lld\n",
                   static_cast<long long>(core.Banks() + loader.Banks()), static_cast<long long>(kMaxBanks));
      sound = false;
    }
  }
  // Lines that can never be used: a warning each; the verdict stays what the recovery would meet.
  const std::vector<std::string> warnings = UnusableLineWarnings(facts, interrupted);
  if (stopped()) return kResultFailed;
  for (const std::string& warning : warnings) std::fprintf(out, "warning      %s\n", warning.c_str());
  std::fprintf(out, "result       %s\n", sound ? "sound" : "faults found");
  return sound ? kResultOk : kResultNoImageOrDialog;
}
