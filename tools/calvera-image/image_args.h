// calvera-image's command line: one table of commands (name, operands, help line, the option rows
// of option_table.h it takes, what runs it), each command's options read by the host tools' shared
// parser. The help's command and option lines come from the tables.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "option_table.h"

struct ImageCommand;

// What the command line asks for: the command with its operands and the options of every command
// (each command reads its own).
struct ImageArgs {
  const ImageCommand* command = nullptr;  // nullptr: the help, --version or --option-words alone
  std::vector<std::string> operands;
  // pack
  std::string kind;  // "oscore" or "iloader"
  uint32_t loadAddress = 0, entryOffset = 0, flags = 0, reserved = 0;
  bool haveLoad = false, haveEntry = false;
  // compress
  bool optimal = false;
  // expand: the plain size the stream must give; -1 not known
  long long plainSize = -1;
  bool help = false;         // help, --help, -h, /?
  bool version = false;
  bool optionWords = false;  // --option-words (not in the help): the words of the table
  std::string refused;       // the first value a setter refused, with why
};

struct ImageCommand {
  const char* name;
  const char* operands;  // their names ("IN OUT"): as many words as operands are needed
  const char* help;      // the help's line
  const OptionRow<ImageArgs>* options;
  size_t optionCount;
  // What the command needs beyond its operands ("pack needs --kind ..."), or nullptr.
  std::string (*check)(const ImageArgs& args);
  // Does the command: calvera-image's exit status. nullptr: the help.
  int (*run)(const ImageArgs& args);
};

extern const ImageCommand kImageCommands[];
extern const size_t kImageCommandCount;

// Reads argv (argv[1] the command) into `args`. Empty on success, else the reason (one line, no
// program name in front).
std::string ParseImageArgs(int argc, const char* const* argv, ImageArgs& args);

// The usage lines (also after a bare "calvera-image"), the help, and --option-words: the commands
// and the top-level options, or (after a command) that command's options.
extern const char kImageUsage[];
std::string ImageHelp();
std::string ImageOptionWords(const ImageArgs& args);
