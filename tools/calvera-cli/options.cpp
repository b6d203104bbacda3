// calvera-cli's option table, its parser and the help text.
#include "options.h"

#include <cstring>

#include "console.h"
#include "help_text.h"
#include "port_errors.h"  // PortNameProblem

namespace {

const char* const kCoderValues[] = {"standard", "optimal", nullptr};
const char* const kPromptValues[] = {"cts", "enter", "none", nullptr};

const char* const kProgressValues[] = {"json", nullptr};

void SetPort(Options& o, const std::string& v) {
  o.ports.push_back(v);
  o.port = o.ports.front();
  o.portTags.resize(o.ports.size());
}
// Before any --port: every port's tag; after one: that port's. A second tag for the same port is
// refused by ParseOptions (kept here as a NUL-separated pair for it to find).
void SetTag(Options& o, const std::string& v) {
  std::string& tag = o.ports.empty() ? o.tag : o.portTags.back();
  tag = tag.empty() ? v : tag + std::string(1, '\0') + v;
}
void SetProgress(Options& o, const std::string&) { o.progressJson = true; }
void SetRecord(Options& o, const std::string& v) { o.record = v; }
void SetJson(Options& o, const std::string&) { o.json = true; }
void SetBenchMember(Options& o, const std::string&) { o.benchMember = true; }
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

// "/?" asks for the help on Windows, as the system's own programs take it.
bool WindowsHelpWord(const std::string& word) { return word == "/?"; }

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
    {"--record", nullptr, OptionTakes::kValue, nullptr, nullptr, SetRecord},
    {"--json", nullptr, OptionTakes::kNothing, nullptr, nullptr, SetJson},
    {"--tag", nullptr, OptionTakes::kValue, nullptr, nullptr, SetTag},
    {"--progress", nullptr, OptionTakes::kValue, kProgressValues, "--progress takes json", SetProgress},
    {"--bench-member", nullptr, OptionTakes::kNothing, nullptr, nullptr, SetBenchMember},
    {"--help", "-h", OptionTakes::kStop, nullptr, nullptr, SetHelp},
    {"--version", nullptr, OptionTakes::kStop, nullptr, nullptr, SetVersion},
};
const size_t kOptionCount = sizeof kOptionTable / sizeof kOptionTable[0];

std::string TagOfPort(const Options& o, size_t i) {
  return i < o.portTags.size() && !o.portTags[i].empty() ? o.portTags[i] : o.tag;
}

std::string ParseOptions(int argc, const char* const* argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (WindowsHelpWord(arg)) {
      o.help = true;
      return "";
    }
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
  for (size_t i = 0; i <= o.portTags.size(); ++i) {
    const std::string& tag = i < o.portTags.size() ? o.portTags[i] : o.tag;
    if (tag.find('\0') != std::string::npos)
      return i < o.portTags.size() ? "--tag is given twice for --port " + o.ports[i] : "--tag is given twice before the ports";
    for (const char c : tag)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "--tag takes printable text (no line breaks or tabs)";
  }
  if (o.listPorts)
    return o.ports.empty() && !o.check && !o.identify && o.record.empty() ? "" : "--list-ports goes alone";
  if (o.check) return o.ports.empty() && !o.identify && o.record.empty() ? "" : "--check opens no port";
  if (o.port.empty()) return "--port is required";
  for (size_t i = 0; i < o.ports.size(); ++i) {
    if (o.ports[i].empty()) return "--port is required";
    const std::string problem = PortNameProblem(o.ports[i]);  // "COM 3", "3", "COM257" on Windows
    if (!problem.empty()) return problem;
    for (size_t j = 0; j < i; ++j) {
      if (o.ports[j] == o.ports[i]) return "--port " + o.ports[i] + " is given twice";
      // Two spellings of one device ("ttyUSB0" and "/dev/ttyUSB0") would have two runs fight over it.
      if (PortDeviceOf(o.ports[j]) == PortDeviceOf(o.ports[i]))
        return "--port " + o.ports[j] + " and --port " + o.ports[i] + " name the same device " + PortDeviceOf(o.ports[i]);
    }
  }
  if (o.ports.size() > 1) {
    if (o.identify) return "--identify takes one port";
    if (o.mode == PromptMode::kEnter)
      return "--power-prompts enter takes one port: one Enter key cannot tell the panels apart; with several "
             "ports use cts (each panel's own power, watched on its CTS line) or none";
    if (o.trace == "-") return "--trace - takes one port: with several ports name a file (one per port)";
  }
  if (o.benchMember && o.ports.size() != 1) return "--bench-member takes one port";
  return "";
}

const char kUsage[] =
    "usage: calvera-cli --port DEVICE [--identify] [--speed BPS] [--folder DIR]\n"
    "                   [--power-prompts cts|enter|none] [--trace FILE|-]\n"
    "                   [--coder standard|optimal] [--record FILE] [--tag TEXT]\n"
    "                   [--json] [--progress json]\n"
    "       calvera-cli --port DEVICE [--tag TEXT] --port DEVICE [--tag TEXT]...\n"
    "                   [options]  (a bench: all at once)\n"
    "       calvera-cli --check [--folder DIR] [--json]\n"
    "       calvera-cli --list-ports [--json] | --help | --version\n";

namespace {

// The help: kUsage, kHelpStart, the port line (console_*.cpp), kSpeedHelp, the folder lines,
// kHelpModes, kHelp, the interrupts (console_*.cpp), kHelpAfterInterrupts, their exit statuses
// (console_*.cpp), kHelpEnd; wrapped to kHelpColumns.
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
    "  --record FILE     append one line to FILE for each run (JSON Lines: when, which panel,\n"
    "                    which images with their SHA-256, how it ended), failed and interrupted\n"
    "                    runs too; the keys: calvera-cli(1) RECORDS AND JSON, the operator README\n"
    "  --tag TEXT        a job number or panel serial, written into the record and --json; after\n"
    "                    a --port it is that port's alone, before the first --port every port's\n"
    "  --json            --check, --identify, --list-ports and a recovery print one JSON document\n"
    "                    on stdout instead of their text (a recovery's log lines go to stderr)\n"
    "  --progress json   one JSON line per progress event on stderr beside the display (phase,\n"
    "                    bank, bytes, rate, seconds left)\n"
    "  --help            this text\n"
    "  --version         the version\n"
    "\n"
    "stdout holds the log lines of the run; on a terminal a status line below them shows the\n"
    "bank, bytes, rate and time left while the banks go out. A failed run prints its message on\n"
    "stderr, names the fact behind it (the identification, the folder and targets.txt, the image\n"
    "file) and explains the run from its trace records (cause, where, what to check). ";
// Then the interrupts of this system (kInterruptHelp, console_*.cpp), and:
const char kHelpAfterInterrupts[] =
    " stops the run at\n"
    "its next safe point: no frame goes out after it, the port is closed with its previous settings\n"
    "restored, the trace records the interruption, and stderr says where the run was and which\n"
    "banks the panel holds. A power prompt that waits more than 10 s says what it waits for. A\n"
    "trace file that cannot be written is said at once and at the end; the run goes on.\n"
    "\n"
    "Several --port options recover the panels on all of them at once (a bench), each run in a\n"
    "process of its own with the same folder and options. On a terminal one status line per panel\n"
    "stands below the log; elsewhere every line starts with its port. Each panel's own CTS is\n"
    "watched at the prompts (--power-prompts enter takes one port). Ctrl-C stops every run. At\n"
    "the end a table: port, identification, result, cause, duration and bytes on the wire. The\n"
    "limit of open files goes up to its hard limit; a bench that would not fit (3 per port) is\n"
    "refused before any run.\n"
    "\n"
    "Exit status: 0 the panel was recovered (--identify: a recovery would begin); 2 or 4 port or\n"
    "link failure (cable, settings, DIP switch, the line lost); 10 every bank was written and\n"
    "acknowledged, only the final reset was not confirmed: the flash is complete, switch the panel\n"
    "off and on (no need to run again); 3 speed not readable; 5 another product's core is\n"
    "installed; 6 model refused; 7 target not supported (no line of targets.txt matches); 8 image\n"
    "files or targets.txt missing or broken;\n"
    "9 a bench of several ports where some runs failed (the table and the records say which; a\n"
    "bench whose runs all completed, some with only the reset unconfirmed, ends with 10);\n";
// Then the interrupted runs' statuses of this system (kInterruptExitHelp, console_*.cpp), and:
const char kHelpEnd[] = "1 anything else, usage errors included.\n";

}  // namespace

void PrintHelp(std::FILE* out) {
  std::string help;
  for (const char* part : {kUsage, kHelpStart, kPortOptionHelp, kSpeedHelp, kFolderOptionHelp, kHelpModes, kHelp,
                           kInterruptHelp, kHelpAfterInterrupts, kInterruptExitHelp, kHelpEnd})
    help += part;
  std::fputs(WrapHelpText(help, kHelpColumns).c_str(), out);
}
