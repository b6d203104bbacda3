// calvera-panel's options: one table of option_table.h rows (what each option takes, its value's
// name, its help text and what it sets), read by the host tools' shared parser; the help's option
// lines are written from it.
#pragma once

#include <cstdio>
#include <string>

#include "virtual_panel.h"

struct PanelOptions {
  std::string device;     // --port DEVICE
  bool pty = false;       // --pty
  std::string dumpDir;    // --dump DIR
  std::string lineState;  // --line-state FILE
  int dropBank = -1;      // --drop-line-in-bank N; -1: none
  bool once = false;
  bool startOff = false;
  bool paced = false;     // --paced
  VirtualPanelConfig config;  // --id, --core-type, --fault
  bool help = false;
  bool version = false;
  bool optionWords = false;  // --option-words: the table's words (not in the help)
  std::string refused;  // the first value a setter refused, with why ("--id needs exactly 8 characters")
};

// Reads argv into `options`: empty on success, else the reason (one line, no program name).
std::string ParsePanelOptions(int argc, const char* const* argv, PanelOptions& options);
extern const char kPanelUsage[];
void PrintPanelHelp(std::FILE* out);
// --option-words: the table's words (OptionWordLines).
void PrintPanelOptionWords(std::FILE* out);
