// What calvera-cli can tell about a program folder without a port: the target table line by line,
// the image files every line names, and the marker file that changes the accepted models.
// Used by --check, by --identify and by the facts a failed run names on stderr.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "image_inspect.h"
#include "target_table.h"

struct FolderFacts {
  std::string folder;       // the program folder (ends in '/')
  std::string tablePath;    // SYSTEM/targets.txt as found (or where it was looked for)
  bool tableRead = false;   // found and read
  std::vector<TargetTableLine> lines;
  bool tableAccepted = false;  // read, and every pattern well formed: the library takes it
  std::string markerPath;
  bool marker = false;      // system/QMTrans.cfg exists
};

// `programPath` as the engine and the locator take it: a file name inside the program folder.
FolderFacts ReadFolderFacts(const std::string& programPath);

// The model rule in force: "without system/QMTrans.cfg model digits '1' to '7' are refused" / ...
std::string ModelRuleText(bool marker);
// A character of the identification as text: printable ASCII itself, anything else \xHH.
std::string PrintableId(const std::string& id);

// Both images of a target line, as the engine checks them before the first byte goes out.
struct ImagePair {
  std::string loaderPath;
  std::string corePath;
  ImageInspection loader;
  ImageInspection core;
  int over = 0;  // BankLimitExceededBy of the two (0 unless both headers can be believed)
  bool Sound() const {
    return loader.verdict == ImageVerdict::kSound && core.verdict == ImageVerdict::kSound && over == 0;
  }
};
ImagePair InspectImagePair(const std::string& loaderPath, const std::string& corePath);
// "sound, 3 banks" / "not found (cannot be opened: No such file or directory)" / "broken (header CRC wrong)".
std::string ImageVerdictText(const ImageInspection& image);
// The full path of a name of the table, as the locator makes it (below the folder's SYSTEM/).
std::string ImagePathOf(const FolderFacts& facts, const std::string& name);

// --check: the table on `out`; kResultOk when the table, every image it names and every pair are
// sound, else kResultNoImageOrDialog (the result a recovery would meet first).
int RunCheck(const FolderFacts& facts, std::FILE* out);
