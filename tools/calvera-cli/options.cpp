// calvera-cli's option table, its parser and the help text.
#include "options.h"

#include <cstring>

#include "console.h"

namespace {

const char* const kCoderValues[] = {"standard", "optimal", nullptr};
const char* const kPromptValues[] = {"cts", "enter", "none", nullptr};

void SetPort(Options& o, const std::string& v) { o.port = v; }
void SetSpeed(Options& o, const std::string& v) { o.speed = v; }
void SetFolder(Options& o, const std::string& v) { o.folder = v; }
void SetTrace(Options& o, const std::string& v) { o.trace = v; }
void SetCoder(Options& o, const std::string& v) { o.optimalCoder = v == "optimal"; }
void SetPrompts(Options& o, const std::string& v) {
  o.mode = v == "enter" ? PromptMode::kEnter : v == "none" ? PromptMode::kNone : PromptMode::kCts;
}
void SetIdentify(Options& o, const std::string&) { o.identify = true; }
void SetCheck(Options& o, const std::string&) { o.check = true; }
void SetListPorts(Options& o, const std::string&) { o.listPorts = true; }
void SetHelp(Options& o, const std::string&) { o.help = true; }
void SetVersion(Options& o, const std::string&) { o.version = true; }

// The speeds of the target's speed codes.
bool SpeedAllowed(const std::string& text) {
  for (const char* speed : {"9600", "19200", "38400", "57600", "115200"})
    if (text == speed) return true;
  return false;
}

const OptionRow* FindOption(const std::string& name) {
  for (size_t i = 0; i < kOptionCount; ++i) {
    const OptionRow& row = kOptionTable[i];
    if (name == row.name || (row.alias != nullptr && name == row.alias)) return &row;
  }
  return nullptr;
}

bool OneOf(const char* const* words, const std::string& value) {
  for (; *words != nullptr; ++words)
    if (value == *words) return true;
  return false;
}

}  // namespace

const OptionRow kOptionTable[] = {
    {"--port", nullptr, OptionTakes::kValue, nullptr, nullptr, SetPort},
    {"--identify", nullptr, OptionTakes::kNothing, nullptr, nullptr, SetIdentify},
    {"--speed", nullptr, OptionTakes::kValue, nullptr, nullptr, SetSpeed},
    {"--folder", nullptr, OptionTakes::kValue, nullptr, nullptr, SetFolder},
    {"--power-prompts", nullptr, OptionTakes::kValue, kPromptValues, "--power-prompts takes cts, enter or none",
     SetPrompts},
    {"--trace", nullptr, OptionTakes::kValue, nullptr, nullptr, SetTrace},
    {"--coder", nullptr, OptionTakes::kValue, kCoderValues, "--coder takes standard or optimal", SetCoder},
    {"--check", nullptr, OptionTakes::kNothing, nullptr, nullptr, SetCheck},
    {"--list-ports", nullptr, OptionTakes::kNothing, nullptr, nullptr, SetListPorts},
    {"--help", "-h", OptionTakes::kStop, nullptr, nullptr, SetHelp},
    {"--version", nullptr, OptionTakes::kStop, nullptr, nullptr, SetVersion},
};
const size_t kOptionCount = sizeof kOptionTable / sizeof kOptionTable[0];

std::string ParseOptions(int argc, const char* const* argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    const OptionRow* row = FindOption(arg);
    if (row != nullptr && row->takes != OptionTakes::kValue) {
      row->apply(o, "");
      if (row->takes == OptionTakes::kStop) return "";
      continue;
    }
    // "--name=value" gives a value in the same word; only an option that takes one may have it.
    std::string value;
    const size_t eq = arg.find('=');
    const bool inlineValue = row == nullptr && arg.compare(0, 2, "--") == 0 && eq != std::string::npos;
    if (inlineValue) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      row = FindOption(arg);
    }
    if (row == nullptr || row->takes != OptionTakes::kValue) return "unknown argument '" + arg + "'";
    if (!inlineValue) {
      if (i + 1 >= argc) return arg + " needs a value";
      value = argv[++i];
    }
    if (row->values != nullptr && !OneOf(row->values, value)) return row->refusal;
    row->apply(o, value);
  }
  if (!SpeedAllowed(o.speed)) return "--speed takes 9600, 19200, 38400, 57600 or 115200";
  if (o.listPorts) return o.port.empty() && !o.check && !o.identify ? "" : "--list-ports goes alone";
  if (o.check) return o.port.empty() && !o.identify ? "" : "--check opens no port";
  if (o.port.empty()) return "--port is required";
  return "";
}

const char kUsage[] =
    "usage: calvera-cli --port DEVICE [--identify] [--speed BPS] [--folder DIR]\n"
    "                   [--power-prompts cts|enter|none] [--trace FILE|-] [--coder standard|optimal]\n"
    "       calvera-cli --check [--folder DIR]\n"
    "       calvera-cli --list-ports | --help | --version\n";

namespace {

// The help: kUsage, kHelpStart, the port line (console_*.cpp), kSpeedHelp, the folder lines,
// kHelpModes, kHelp.
const char kHelpStart[] =
    "\n"
    "Recovers an operator panel over a serial line, as calvera.exe does on Windows.\n"
    "\n";
const char kSpeedHelp[] = "  --speed BPS       the transfer speed: 9600, 19200, 38400, 57600 or 115200 (default)\n";
// After the folder lines.
const char kHelpModes[] =
    "  --identify        greet the panel, change the speed and read its identification as a\n"
    "                    recovery begins, then reset it; print the identification, the model\n"
    "                    verdict, the matching targets.txt line, both images and their verdicts,\n"
    "                    the banks and bytes a recovery would send and its time on the line.\n"
    "                    Nothing is loaded or written\n"
    "  --check           open no port: check targets.txt line by line, every image it names and\n"
    "                    the marker file, and print a table (exit 0 when all is sound, else 8)\n";
const char kHelp[] =
    "  --power-prompts   cts (default): the two instructions are shown and the CTS line is watched;\n"
    "                    enter: press Enter after each step; none: both steps count as done (a rig\n"
    "                    switches the panel itself)\n"
    "  --trace FILE      append the trace records to FILE (\"-\": stderr), each line starting with\n"
    "                    the local time it was written and a tab\n"
    "  --coder           standard (default): the compressed banks as calvera.exe makes them;\n"
    "                    optimal: the smallest stream the target decodes (fewer bytes on the wire)\n"
    "  --list-ports      list the serial ports of this machine (nothing is opened) and exit\n"
    "  --help            this text\n"
    "  --version         the version\n"
    "\n"
    "stdout holds the log lines of the run; on a terminal a status line below them shows the\n"
    "bank, bytes, rate and time left while the banks go out. A failed run prints its message on\n"
    "stderr, names the fact behind it (the identification, the folder and targets.txt, the image\n"
    "file) and explains the run from its trace records (cause, where, what to check). Ctrl-C ends\n"
    "the program wherever it comes, with the port closed and its previous settings restored.\n"
    "\n"
    "Exit status: 0 the panel was recovered (--identify: a recovery would begin); 2 or 4 port or\n"
    "link failure (cable, settings, DIP switch); 3 speed not readable; 5 another product's core is\n"
    "installed; 6 model refused; 7 target not supported (no line of targets.txt matches); 8 image\n"
    "files or targets.txt missing or broken; 130 interrupted (Ctrl-C) or cancelled at a prompt;\n"
    "1 anything else, usage errors included.\n";

}  // namespace

void PrintHelp(std::FILE* out) {
  for (const char* part : {kUsage, kHelpStart, kPortOptionHelp, kSpeedHelp, kFolderOptionHelp, kHelpModes, kHelp})
    std::fputs(part, out);
}
