#include "folder_facts.h"

#include <cstdint>
#include <cstring>
#include <set>
#include <unordered_map>

#include "console.h"
#include "file_names.h"
#include "name_hints.h"
#include "program_marker_probe.h"
#include "program_path.h"
#include "result_codes.h"
#include "source_file_locator.h"
#include "win_trans.h"  // ModelDigitAccepted

FolderFacts ReadFolderFacts(const std::string& programPath) {
  FolderFacts facts;
  facts.folder = ProgramFolderOf(programPath);
  // The engine's own probe decides; the path is only shown.
  facts.marker = CProgramMarkerProbe(programPath).MarkerExists();
  ResolveBesideProgram(facts.folder, kMarkerRelativePath, facts.markerPath);
  if (!FindTargetTableFile(facts.folder, facts.tablePath)) {
    facts.tableProblem = PathOverLimit(facts.tablePath);
    return facts;
  }
  facts.tableProblem = PathOverLimit(facts.tablePath);
  std::string text;
  facts.tableRead = facts.tableProblem.empty() && ReadTargetTableText(facts.tablePath, text);
  if (!facts.tableRead) return facts;
  facts.byteOrderMark = TargetTableHasByteOrderMark(text);
  facts.encoding = TargetTableEncodingProblem(text);
  facts.lines = ParseTargetTable(text);
  facts.tableAccepted = true;
  for (const TargetTableLine& line : facts.lines) facts.tableAccepted = facts.tableAccepted && line.patternWellFormed;
  return facts;
}

std::string ModelRuleText(bool marker) {
  // In the system's own separator, as the marker's path beside it.
  const std::string file = std::string("system") + FolderSeparatorFor("") + "QMTrans.cfg";
  return marker ? "with " + file + " only model digit '3' is accepted"
                : "without " + file + " model digits '1' to '7' are refused, every other one is accepted";
}

std::string PrintableId(const std::string& id) {
  std::string out;
  for (unsigned char c : id) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

ImagePair InspectImagePair(const std::string& loaderPath, const std::string& corePath) {
  ImagePair pair;
  pair.loaderPath = loaderPath;
  pair.corePath = corePath;
  pair.core = InspectImageAt(corePath, true);
  pair.loader = InspectImageAt(loaderPath, false);
  if (pair.core.headerValid && pair.loader.headerValid) pair.over = BankLimitExceededBy(pair.core.Banks(), pair.loader.Banks());
  return pair;
}

std::string ImageVerdictText(const ImageInspection& image) {
  switch (image.verdict) {
    case ImageVerdict::kSound: {
      const int64_t banks = image.Banks();
      return "sound, " + std::to_string(banks) + (banks == 1 ? " bank" : " banks");
    }
    case ImageVerdict::kNotFound:
      return "not found (" + image.problem + ")";
    case ImageVerdict::kBroken:
      return "broken (" + image.problem + ")";
    case ImageVerdict::kTooLarge:
      return "too large (" + image.problem + ")";
  }
  return std::string();
}

ImageInspection InspectImageAt(const std::string& path, bool core) {
  const std::string over = PathOverLimit(path);
  if (!over.empty()) {
    ImageInspection seen;
    seen.verdict = ImageVerdict::kNotFound;
    seen.problem = over;
    return seen;
  }
  // The reason in the system's own words (on Windows its text, not the C library's: FileErrorText).
  ImageInspection seen = InspectImageFile(path, core ? OSCORE_MAGIC : ILOADER_MAGIC, !core);
  // A name of the table that is one or two letters off the file beside it ("OSCORE.BN").
  if (seen.verdict == ImageVerdict::kNotFound) {
    const std::string hint = NearFileHint(path);
    if (!hint.empty()) seen.problem += "; " + hint;
  }
  return seen;
}

std::string ImagePathOf(const FolderFacts& facts, const std::string& name) {
  // The locator's own rule, with no program path and no fixed buffer in between.
  return ImagePathBelow(facts.folder, name);
}

std::string FolderFileAt(const FolderFacts& facts, const std::string& path) {
  if (!SameExistingFile(path, path)) return std::string();  // not there: nothing the run reads
  if (SameExistingFile(path, facts.tablePath)) return "the target table " + facts.tablePath;
  if (SameExistingFile(path, facts.markerPath)) return "the marker file " + facts.markerPath;
  std::set<std::string> seen;
  for (const TargetTableLine& line : facts.lines) {
    for (size_t i = 1; i < line.fields.size() && i < 3; ++i) {
      if (!seen.insert(line.fields[i]).second) continue;
      const std::string image = ImagePathOf(facts, line.fields[i]);
      if (SameExistingFile(path, image))
        return "an image of targets.txt line " + std::to_string(line.number) + " (" + image + ")";
    }
  }
  return std::string();
}

std::string CaseNote(const std::string& path, const std::string& name) {
  const std::string onDisk = LastPathComponent(path);
  const std::string inTable = LastPathComponent(name);
  if (onDisk == inTable) return std::string();
  return " (targets.txt: " + inTable + ")";
}

namespace {

// A pattern of 8 characters as one number, its bytes in order: equal patterns, equal keys.
uint64_t PatternKey(const std::string& pattern) {
  uint64_t key = 0;
  std::memcpy(&key, pattern.data(), sizeof key);
  return key;
}

// The earliest line of the table whose pattern covers a later one (TargetPatternCovers), found in
// time linear in the table: an earlier pattern covers `later` exactly when it is `later` with some
// of its characters made '?' (or is '*'). So each line looks up, among the sets of '?' positions
// the earlier lines use (at most 256), the pattern `later` becomes under each one that holds its
// own '?' positions; earlier patterns are kept by value with their first line.
class CShadowIndex {
 public:
  // The index in the table of the first earlier line covering `pattern` (well formed), or -1; then
  // adds `pattern` as line `index`.
  long CoveredBy(const std::string& pattern, size_t index) {
    long best = star_;
    if (pattern == "*") {
      if (star_ < 0) star_ = static_cast<long>(index);
      return best;
    }
    const unsigned own = WildMask(pattern);
    for (unsigned mask = 0; mask < 256; ++mask) {
      if (!masksUsed_[mask] || (mask & own) != own) continue;
      const auto found = lines_.find(PatternKey(Generalised(pattern, mask)));
      if (found != lines_.end() && (best < 0 || found->second < best)) best = found->second;
    }
    if (!masksUsed_[own]) masksUsed_[own] = true;
    lines_.emplace(PatternKey(pattern), static_cast<long>(index));  // the first line of a pattern stays
    return best;
  }

 private:
  static unsigned WildMask(const std::string& pattern) {
    unsigned mask = 0;
    for (size_t i = 0; i < kPatternChars; ++i)
      if (pattern[i] == '?') mask |= 1u << i;
    return mask;
  }
  static std::string Generalised(const std::string& pattern, unsigned mask) {
    std::string out = pattern;
    for (size_t i = 0; i < kPatternChars; ++i)
      if (mask & (1u << i)) out[i] = '?';
    return out;
  }

  static constexpr size_t kPatternChars = 8;
  long star_ = -1;
  bool masksUsed_[256] = {};
  std::unordered_map<uint64_t, long> lines_;
};

}  // namespace

std::vector<std::string> UnusableLineWarnings(const FolderFacts& facts, const volatile std::sig_atomic_t* interrupted) {
  std::vector<std::string> warnings;
  CShadowIndex earlier;
  for (size_t i = 0; i < facts.lines.size(); ++i) {
    if (interrupted != nullptr && *interrupted != 0) break;
    const TargetTableLine& line = facts.lines[i];
    if (!line.patternWellFormed) continue;
    const std::string& pattern = line.fields[0];
    // A pattern no identification can match (a NUL byte in it): the library takes the table and
    // the line is never used (nor does it shadow a line a recovery could meet).
    std::string why = TargetPatternDeadReason(pattern);
    const long cover = why.empty() ? earlier.CoveredBy(pattern, i) : -1;
    if (cover >= 0) {
      const TargetTableLine& shadow = facts.lines[static_cast<size_t>(cover)];
      why = shadow.fields[0] == "*" ? "comes after line " + std::to_string(shadow.number) + " of '*'"
                                    : "is shadowed by line " + std::to_string(shadow.number) + " (" +
                                          shadow.fields[0] + " matches everything " + pattern + " matches)";
    }
    if (why.empty() && pattern.size() == 8 && pattern[7] != '?' && !ModelDigitAccepted(pattern[7], facts.marker)) {
      why = "has model digit '" + PrintableId(pattern.substr(7, 1)) + "', which is refused: " + ModelRuleText(facts.marker);
    }
    if (!why.empty())
      warnings.push_back("line " + std::to_string(line.number) + " " + PrintableId(pattern) + " " + why +
                         "; a recovery never uses it");
  }
  return warnings;
}
