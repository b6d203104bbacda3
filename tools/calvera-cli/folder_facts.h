// What calvera-cli knows of a program folder without a port: the target table read as the library
// reads it (one reading for --check, --identify and a recovery), the image files its lines name
// (found as the locator finds them), and the marker file that changes the accepted models.
// Used by --check, by --identify and by the facts a failed run names on stderr.
#pragma once

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "image_inspect.h"
#include "target_table.h"

struct FolderFacts {
  std::string folder;       // the program folder (ends in '/')
  std::string tablePath;    // SYSTEM/targets.txt as found (or where it was looked for)
  bool tableRead = false;   // found and read
  std::string tableProblem; // why it was not read, when more than "not found" can be said
  bool byteOrderMark = false;   // the text starts with a UTF-8 byte-order mark (skipped)
  std::string encoding;         // "" or what the text is when not 8-bit text (UTF-16)
  std::vector<TargetTableLine> lines;
  bool tableAccepted = false;  // read, and every pattern well formed: the library takes it
  std::string markerPath;
  bool marker = false;      // system/QMTrans.cfg exists
};

// `programPath` as the engine and the locator take it: a file name inside the program folder.
FolderFacts ReadFolderFacts(const std::string& programPath);

// Lines of the table a recovery can never use (a warning each, "line 4: ..."): after a line of
// '*', shadowed by an earlier pattern that matches everything they match, with a pattern that
// can match nothing (a NUL byte in it), or with a model digit the marker rule refuses.
// Near-linear in the table's lines (a million within seconds); stops early once `interrupted` (the
// program's interrupt flag) is set.
std::vector<std::string> UnusableLineWarnings(const FolderFacts& facts,
                                              const volatile std::sig_atomic_t* interrupted = nullptr);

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
// One image as the engine checks it; a path over the platform's length limit is refused by name.
ImageInspection InspectImageAt(const std::string& path, bool core);
// "sound, 3 banks" / "not found (cannot be opened: No such file or directory)" / "broken (header CRC wrong)".
std::string ImageVerdictText(const ImageInspection& image);
// The full path of a name of the table, as the locator makes it (below the folder's SYSTEM/, each
// name found whatever its case).
std::string ImagePathOf(const FolderFacts& facts, const std::string& name);
// Which file of the folder that a run reads `path` is, whatever name or link leads to it (the
// same file on disk): "the target table <path>", "the marker file <path>" or "an image of
// targets.txt line N (<path>)"; "" when it is none of them. An output (--trace, --record) that
// names one of these would overwrite what the run reads.
std::string FolderFileAt(const FolderFacts& facts, const std::string& path);
// " (targets.txt: NAME)" when the file found is named in another case than the table's `name`.
std::string CaseNote(const std::string& path, const std::string& name);
