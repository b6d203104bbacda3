#include "check.h"

#include <map>

#include "program_marker_probe.h"
#include "program_path.h"
#include "result_codes.h"
#include "source_file_locator.h"

namespace {

const char kMarkerRelativePath[] = "system/QMTrans.cfg";

}  // namespace

FolderFacts ReadFolderFacts(const std::string& programPath) {
  FolderFacts facts;
  facts.folder = ProgramFolderOf(programPath);
  // The engine's own probe decides; the path is only shown.
  facts.marker = CProgramMarkerProbe(programPath).MarkerExists();
  ResolveBesideProgram(facts.folder, kMarkerRelativePath, facts.markerPath);
  if (!FindTargetTableFile(facts.folder, facts.tablePath)) {
    facts.tablePath = facts.folder + "SYSTEM/targets.txt";
    return facts;
  }
  std::string text;
  facts.tableRead = ReadTargetTableText(facts.tablePath, text);
  if (!facts.tableRead) return facts;
  facts.lines = ParseTargetTable(text);
  facts.tableAccepted = true;
  for (const TargetTableLine& line : facts.lines) facts.tableAccepted = facts.tableAccepted && line.patternWellFormed;
  return facts;
}

std::string ModelRuleText(bool marker) {
  return marker ? "with system/QMTrans.cfg only model digit '3' is accepted"
                : "without system/QMTrans.cfg model digits '1' to '7' are refused, every other one is accepted";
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
  pair.core = InspectImageFile(corePath, OSCORE_MAGIC, false);
  pair.loader = InspectImageFile(loaderPath, ILOADER_MAGIC, true);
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
  }
  return std::string();
}

std::string ImagePathOf(const FolderFacts& facts, const std::string& name) {
  // The locator's own rule (SYSTEM below the folder, in the case the folder has).
  CSourceFileLocator locator;
  std::string program = facts.folder + "calvera-cli";
  locator.InitProgramFolder(program.c_str());
  return locator.ImageFolder() + name;
}

int RunCheck(const FolderFacts& facts, std::FILE* out) {
  bool sound = true;
  std::fprintf(out, "folder       %s\n", facts.folder.c_str());
  if (!facts.tableRead) {
    std::fprintf(out, "targets.txt  %s: not found or unreadable\n", facts.tablePath.c_str());
    sound = false;
  } else {
    std::fprintf(out, "targets.txt  %s: %zu target line%s%s\n", facts.tablePath.c_str(), facts.lines.size(),
                 facts.lines.size() == 1 ? "" : "s",
                 facts.tableAccepted ? "" : "; refused as a whole (a pattern is malformed)");
  }
  std::fprintf(out, "marker       %s: %s; %s\n", facts.markerPath.c_str(), facts.marker ? "present" : "absent",
               ModelRuleText(facts.marker).c_str());

  // Each image once, whatever number of lines name it; the role decides the check.
  std::map<std::string, ImageInspection> seen;
  auto inspect = [&seen](const std::string& path, bool core) -> const ImageInspection& {
    const std::string key = (core ? "C" : "L") + path;
    auto it = seen.find(key);
    if (it == seen.end())
      it = seen.emplace(key, InspectImageFile(path, core ? OSCORE_MAGIC : ILOADER_MAGIC, !core)).first;
    return it->second;
  };
  for (const TargetTableLine& line : facts.lines) {
    std::fprintf(out, "line %-7lu %s\n", line.number, line.fields[0].c_str());
    if (!line.problem.empty()) {
      std::fprintf(out, "  malformed  %s\n", line.problem.c_str());
      sound = false;
      continue;
    }
    const std::string loaderPath = ImagePathOf(facts, line.fields[1]);
    const std::string corePath = ImagePathOf(facts, line.fields[2]);
    const ImageInspection& loader = inspect(loaderPath, false);
    const ImageInspection& core = inspect(corePath, true);
    std::fprintf(out, "  loader     %s: %s\n", loaderPath.c_str(), ImageVerdictText(loader).c_str());
    std::fprintf(out, "  core       %s: %s\n", corePath.c_str(), ImageVerdictText(core).c_str());
    if (loader.verdict != ImageVerdict::kSound || core.verdict != ImageVerdict::kSound) sound = false;
    if (loader.headerValid && core.headerValid && BankLimitExceededBy(core.Banks(), loader.Banks()) != 0) {
      std::fprintf(out, "  too large  the pair takes %lld banks; at most %lld\n",
                   static_cast<long long>(core.Banks() + loader.Banks()), static_cast<long long>(kMaxBanks));
      sound = false;
    }
  }
  std::fprintf(out, "result       %s\n", sound ? "sound" : "faults found");
  return sound ? kResultOk : kResultNoImageOrDialog;
}
