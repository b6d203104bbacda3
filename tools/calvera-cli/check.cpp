/*
 * Checks a folder's target table and the images it names, without a port. CheckFolder walks the
 * facts' lines in their order, inspects the loader and core of each well-formed line, and hands
 * every checked line to a callback before going on to the next. Only the verdict, the warnings and
 * whether an interrupt stopped it come back. The three Print functions render the head, one line
 * and the end as text, and RunCheck calls them in that order, passing PrintCheckedLine as the
 * callback.
 */
#include "check.h"

#include <map>

#include "file_names.h"
#include "name_hints.h"
#include "result_codes.h"

int FolderCheck::Result() const {
  // A stopped check fails whatever it found, since its verdict covers only part of the table.
  if (stopped) return kResultFailed;
  return sound ? kResultOk : kResultNoImageOrDialog;
}

FolderCheck CheckFolder(const FolderFacts& facts, const volatile std::sig_atomic_t* interrupted,
                        const std::function<void(const CheckedLine&)>& onLine) {
  // Rounds to whole seconds, half up, as minutes and seconds: 75.5 gives 76 and "1:16". Minutes
  // never roll over into hours, so 3725 seconds show as "62:05".
  const auto interruptSeen = [interrupted] { return interrupted != nullptr && *interrupted != 0; };
  // Each folder listed once for every name of the table, whatever its letter case.
  CFolderListingScope listings;
  FolderCheck check;
  check.facts = &facts;
  // A table that was not read leaves the check unsound from the start.
  check.sound = facts.tableRead;
  // Each image once, whatever number of lines name it; the role decides the check.
  std::map<std::string, ImageInspection> seen;
  // The key puts the role in front of the path, so one file named as loader and as core is
  // inspected once for each role. Repeats within a role come from the map.
  auto inspect = [&seen](const std::string& path, bool core) -> const ImageInspection& {
    const std::string key = (core ? "C" : "L") + path;
    auto it = seen.find(key);
    if (it == seen.end()) it = seen.emplace(key, InspectImageAt(path, core)).first;
    return it->second;
  };
  for (const TargetTableLine& line : facts.lines) {
    // The flag is checked before each line. A stop here returns without warnings, which
    // PrintCheckEnd would not show anyway.
    if (interruptSeen()) {
      check.stopped = true;
      return check;
    }
    CheckedLine checked;
    checked.line = &line;
    // A line with a problem, or with fewer than three fields, still reaches the callback, with
    // hasPair false, so it is printed as malformed.
    if (!line.problem.empty() || line.fields.size() < 3) {
      check.sound = false;
      if (onLine) onLine(checked);
      continue;
    }
    ImagePair& pair = checked.pair;
    pair.loaderPath = ImagePathOf(facts, line.fields[1]);
    pair.corePath = ImagePathOf(facts, line.fields[2]);
    pair.loader = inspect(pair.loaderPath, false);
    pair.core = inspect(pair.corePath, true);
    // The bank limit is only weighed when both headers are valid. Otherwise `over` keeps what the
    // pair was built with.
    if (pair.loader.headerValid && pair.core.headerValid)
      pair.over = BankLimitExceededBy(pair.core.Banks(), pair.loader.Banks());
    checked.hasPair = true;
    if (!pair.Sound()) check.sound = false;
    if (onLine) onLine(checked);
  }
  check.warnings = UnusableLineWarnings(facts, interrupted);
  // Read again after the warnings, because UnusableLineWarnings also watches the flag and may have
  // been cut short.
  check.stopped = interruptSeen();
  return check;
}

void PrintCheckHead(const FolderFacts& facts, std::FILE* out) {
  std::fprintf(out, "folder       %s\n", facts.folder.c_str());
  if (!facts.tableRead) {
    if (!facts.tableProblem.empty()) {
      std::fprintf(out, "targets.txt  %s: refused: %s\n", facts.tablePath.c_str(), facts.tableProblem.c_str());
    } else {
      std::fprintf(out, "targets.txt  %s: not found or unreadable\n", facts.tablePath.c_str());
      for (const std::string& hint : TableNotFoundHints(facts.folder, facts.tablePath))
        std::fprintf(out, "hint         %s\n", hint.c_str());
    }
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
}

void PrintCheckedLine(const CheckedLine& checked, std::FILE* out) {
  const TargetTableLine& line = *checked.line;
  // A NUL byte or a mark shown as \xHH.
  std::fprintf(out, "line %-7lu %s\n", line.number, PrintableId(line.fields.empty() ? "" : line.fields[0]).c_str());
  if (!checked.hasPair) {
    std::fprintf(out, "  malformed  %s\n", line.problem.c_str());
    return;
  }
  const ImagePair& pair = checked.pair;
  std::fprintf(out, "  loader     %s%s: %s\n", pair.loaderPath.c_str(), CaseNote(pair.loaderPath, line.fields[1]).c_str(),
               ImageVerdictText(pair.loader).c_str());
  std::fprintf(out, "  core       %s%s: %s\n", pair.corePath.c_str(), CaseNote(pair.corePath, line.fields[2]).c_str(),
               ImageVerdictText(pair.core).c_str());
  if (pair.over != 0) {
    // The sum of both images' banks, shown next to the limit that the pair passed.
    std::fprintf(out, "  too large  the pair takes %lld banks; at most %lld\n",
                 static_cast<long long>(pair.core.Banks() + pair.loader.Banks()), static_cast<long long>(kMaxBanks));
  }
}

void PrintCheckEnd(const FolderCheck& check, std::FILE* out) {
  if (check.stopped) return;  // cut short: no verdict to give
  // Lines that can never be used: a warning each; the verdict stays what the recovery would meet.
  for (const std::string& warning : check.warnings) std::fprintf(out, "warning      %s\n", warning.c_str());
  std::fprintf(out, "result       %s\n", check.sound ? "sound" : "faults found");
}

int RunCheck(const FolderFacts& facts, std::FILE* out, const volatile std::sig_atomic_t* interrupted) {
  PrintCheckHead(facts, out);
  // The callback captures `out` by value, so each line is printed as soon as it is checked.
  const FolderCheck check =
      CheckFolder(facts, interrupted, [out](const CheckedLine& line) { PrintCheckedLine(line, out); });
  PrintCheckEnd(check, out);
  return check.Result();
}
