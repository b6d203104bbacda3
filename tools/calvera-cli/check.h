// calvera-cli --check: the target table line by line, every image it names and the marker file,
// without a port. The check is computed once (CheckFolder); its text (PrintCheck*) and its JSON
// (CCheckJsonStream) are two renderings of it, each line written as it is checked: a table of a
// million lines is never held as checked lines, only as the table itself.
#pragma once

#include <csignal>
#include <cstdio>
#include <functional>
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
  std::vector<std::string> warnings;     // lines a recovery can never use (UnusableLineWarnings)
  bool sound = false;                    // the table, every image and every pair sound
  bool stopped = false;                  // an interrupt cut the check short: not every line was checked
  // kResultOk when sound, else kResultNoImageOrDialog (the result a recovery would meet first);
  // kResultFailed when stopped.
  int Result() const;
};

// Inspects each image once, whatever number of lines name it. Lines a recovery can never use are
// warned about; they leave the verdict as it is. Once `interrupted` (the program's interrupt flag)
// is set it stops within a line or two (`stopped`). `onLine`, when given, is called with each line
// of the table, in its order, as soon as it is checked (the renderers write it then: a long table
// shows as it goes); the checked line is not kept after it.
FolderCheck CheckFolder(const FolderFacts& facts, const volatile std::sig_atomic_t* interrupted = nullptr,
                        const std::function<void(const CheckedLine&)>& onLine = nullptr);

// The check as text, in three parts: the head (folder, table, marker), one checked line, and the
// end (warnings and result; nothing for a stopped check, whose table is cut short).
void PrintCheckHead(const FolderFacts& facts, std::FILE* out);
void PrintCheckedLine(const CheckedLine& checked, std::FILE* out);
void PrintCheckEnd(const FolderCheck& check, std::FILE* out);

// --check as text on `out`, each line printed as it is checked; the check's Result().
int RunCheck(const FolderFacts& facts, std::FILE* out, const volatile std::sig_atomic_t* interrupted = nullptr);
