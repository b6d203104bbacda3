// calvera-cli --check: the target table line by line, every image it names and the marker file,
// without a port. The check is computed once (CheckFolder); its text (PrintFolderCheck) and its
// JSON (CheckJson) are two renderings of it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "folder_facts.h"

// One line of the table as checked: a well-formed line has both images inspected.
struct CheckedLine {
  const TargetTableLine* line = nullptr;  // into the facts' lines
  bool hasPair = false;                   // well formed: `pair` holds its images
  ImagePair pair;
  bool Sound() const { return hasPair && pair.Sound(); }
};

struct FolderCheck {
  const FolderFacts* facts = nullptr;    // what was checked; outlives the check
  std::vector<CheckedLine> lines;        // one per line of the table, in its order
  std::vector<std::string> warnings;     // lines a recovery can never use (UnusableLineWarnings)
  bool sound = false;                    // the table, every image and every pair sound
  // kResultOk when sound, else kResultNoImageOrDialog (the result a recovery would meet first).
  int Result() const;
};

// Inspects each image once, whatever number of lines name it. Lines a recovery can never use are
// warned about; they leave the verdict as it is.
FolderCheck CheckFolder(const FolderFacts& facts);
// The check as text on `out`.
void PrintFolderCheck(const FolderCheck& check, std::FILE* out);

// --check: CheckFolder, then PrintFolderCheck on `out`; the check's Result().
int RunCheck(const FolderFacts& facts, std::FILE* out);
