// calvera-cli's option table, its parser and the help text.
#include "options.h"

#include <cstring>
#include <vector>

#include "console.h"
#include "help_text.h"
#include "port_errors.h"  // PortNameProblem, PortDeviceOf

namespace {

// Each allowed-word list ends with nullptr. kPromptValues must keep PromptMode's order (kCts,
// kEnter, kNone): MemberPrompts indexes it by the enum's value to turn the mode back into its
// word.
const char* const kCoderValues[] = {"standard", "optimal", nullptr};
const char* const kPromptValues[] = {"cts", "enter", "none", nullptr};

const char* const kProgressValues[] = {"json", nullptr};

// Every --port appends, so argv order is kept; port always stays the first one, and portTags is
// grown to match so that portTags.back() is the slot of the port just given, which a following
// --tag fills.
void SetPort(Options& o, const std::string& v) {
  o.ports.push_back(v);
  o.port = o.ports.front();
  o.portTags.resize(o.ports.size());
}
// Before any --port: every port's tag; after one: that port's. A second tag for the same port is
// refused by ParseOptions (kept here as a NUL-separated pair for it to find).
void SetTag(Options& o, const std::string& v) {
  // E.g. --tag J1 --port A --tag S1 --tag S2 leaves tag "J1" and portTags {"S1\0S2"}; ParseOptions
  // then finds the NUL and names port A.
  std::string& tag = o.ports.empty() ? o.tag : o.portTags.back();
  tag = tag.empty() ? v : tag + std::string(1, '\0') + v;
}
// Setters of flag options ignore their value; the --progress row allows only the word json, so its
// setter too just sets a flag.
void SetProgress(Options& o, const std::string&) { o.progressJson = true; }
void SetRecord(Options& o, const std::string& v) { o.record = v; }
void SetJson(Options& o, const std::string&) { o.json = true; }
void SetBenchMember(Options& o, const std::string&) { o.benchMember = true; }
void SetSpeed(Options& o, const std::string& v) { o.speed = v; }
void SetFolder(Options& o, const std::string& v) { o.folder = v; }
void SetTrace(Options& o, const std::string& v) { o.trace = v; }
// Any word but optimal clears the flag, so standard, the row's other allowed word, picks the
// standard coder.
void SetCoder(Options& o, const std::string& v) { o.optimalCoder = v == "optimal"; }
void SetPrompts(Options& o, const std::string& v) {
  // enter and none are matched by name; every other word lands on kCts, the default, so cts needs
  // no test of its own.
  o.promptMode = v == "enter" ? PromptMode::kEnter : v == "none" ? PromptMode::kNone : PromptMode::kCts;
}
void SetIdentify(Options& o, const std::string&) { o.identify = true; }
void SetCheck(Options& o, const std::string&) { o.check = true; }
void SetListPorts(Options& o, const std::string&) { o.listPorts = true; }
void SetHelp(Options& o, const std::string&) { o.help = true; }
void SetVersion(Options& o, const std::string&) { o.version = true; }

// The words --speed takes: the speeds of the target's speed codes (kLinkSpeeds), nullptr-ended.
const char* const* SpeedWords() {
  // Built once, on the first call, in a function-local static: the returned pointer goes into
  // kOptionTable's --speed row and must stay valid for the program's life. Like the other word
  // lists it ends with nullptr.
  static const std::vector<const char*> words = [] {
    std::vector<const char*> all;
    for (const LinkSpeed& speed : kLinkSpeeds) all.push_back(speed.text);
    all.push_back(nullptr);
    return all;
  }();
  return words.data();
}

// "9600, 19200, 38400, 57600 or 115200 (default)": the speeds, the default marked.
std::string SpeedList() {
  std::string list;
  // The separator before entry i is nothing for the first, " or " for the last and ", " otherwise:
  // three speeds a, b, c give "a, b or c", with " (default)" after the one whose bps equals
  // kDefaultLinkSpeed.
  const size_t count = sizeof kLinkSpeeds / sizeof kLinkSpeeds[0];
  for (size_t i = 0; i < count; ++i)
    list += std::string(i == 0 ? "" : i + 1 == count ? " or " : ", ") + kLinkSpeeds[i].text +
            (kLinkSpeeds[i].bps == kDefaultLinkSpeed ? " (default)" : "");
  return list;
}

// "/?" asks for the help on Windows, as the system's own programs take it.
bool WindowsHelpWord(const char* word) { return std::strcmp(word, "/?") == 0; }

// The --speed help line's text: the speeds of the table.
const std::string kSpeedHelp = "the transfer speed: " + SpeedList();

}  // namespace

// One row an option (option_table.h): name, alias, takes, value name, allowed words, help, setter.
const OptionRow<Options> kOptionTable[] = {
    {"--port", nullptr, OptionTakes::kValue, "DEVICE", nullptr, kPortHelpText, SetPort},
    {"--speed", nullptr, OptionTakes::kValue, "BPS", SpeedWords(), kSpeedHelp.c_str(), SetSpeed},
    {"--folder", nullptr, OptionTakes::kValue, "DIR", nullptr, kFolderHelpText, SetFolder},
    {"--identify", nullptr, OptionTakes::kNothing, nullptr, nullptr,
     "greet the panel, change the speed and read its identification as a\n"
     "recovery begins, then reset it; print the identification, the model\n"
     "verdict, the matching targets.txt line, both images and their verdicts,\n"
     "the banks and bytes a recovery would send and its time on the line.\n"
     "Nothing is loaded or written",
     SetIdentify},
    {"--check", nullptr, OptionTakes::kNothing, nullptr, nullptr,
     "open no port: check targets.txt line by line, every image it names and\n"
     "the marker file, and print a table (exit 0 when all is sound, else 8)",
     SetCheck},
    {"--power-prompts", nullptr, OptionTakes::kValue, nullptr, kPromptValues,
     "cts (default): the two instructions are shown and the CTS line is watched;\n"
     "enter: press Enter after each step; none: both steps count as done (a rig\n"
     "switches the panel itself)",
     SetPrompts},
    {"--trace", nullptr, OptionTakes::kValue, "FILE", nullptr,
     "append the trace records to FILE (\"-\": stderr), each line starting with\n"
     "the local time it was written and a tab",
     SetTrace},
    {"--coder", nullptr, OptionTakes::kValue, nullptr, kCoderValues,
     "standard (default): the compressed banks as calvera.exe makes them;\n"
     "optimal: the smallest stream the target decodes (fewer bytes on the wire)",
     SetCoder},
    {"--list-ports", nullptr, OptionTakes::kNothing, nullptr, nullptr,
     "list the serial ports of this machine (nothing is opened) and exit", SetListPorts},
    {"--record", nullptr, OptionTakes::kValue, "FILE", nullptr,
     "append one line to FILE for each run (JSON Lines: when, which panel,\n"
     "which images with their SHA-256, how it ended), failed and interrupted\n"
     "runs too; the keys: calvera-cli(1) RECORDS AND JSON, the operator README",
     SetRecord},
    {"--tag", nullptr, OptionTakes::kValue, "TEXT", nullptr,
     "a job number or panel serial, written into the record and --json; after\n"
     "a --port it is that port's alone, before the first --port every port's",
     SetTag},
    {"--json", nullptr, OptionTakes::kNothing, nullptr, nullptr,
     "--check, --identify, --list-ports and a recovery print one JSON document\n"
     "on stdout instead of their text (a recovery's log lines go to stderr)",
     SetJson},
    {"--progress", nullptr, OptionTakes::kValue, "json", kProgressValues,
     "one JSON line per progress event on stderr beside the display (phase,\n"
     "bank, bytes, rate, seconds left)",
     SetProgress},
    {"--bench-member", nullptr, OptionTakes::kNothing, nullptr, nullptr, nullptr, SetBenchMember},
    OptionWordsRow<Options>(),
    {"--help", "-h", OptionTakes::kStop, nullptr, nullptr, "this text", SetHelp},
    {"--version", nullptr, OptionTakes::kStop, nullptr, nullptr, "the version", SetVersion},
};
const size_t kOptionCount = sizeof kOptionTable / sizeof kOptionTable[0];

namespace {

// A member's words for an option (kMemberOptionTable).
void AddWords(std::vector<std::string>& args, std::initializer_list<std::string> words) {
  args.insert(args.end(), words);
}
// Every member gets this first; ParseOptions then requires the member to have exactly one port.
void MemberIsMember(const Options&, size_t, std::vector<std::string>& a) { AddWords(a, {"--bench-member"}); }
// Only ports[i] is passed, so the member's ports vector holds that one device; i must be below
// ports.size().
void MemberPort(const Options& o, size_t i, std::vector<std::string>& a) { AddWords(a, {"--port", o.ports[i]}); }
void MemberSpeed(const Options& o, size_t, std::vector<std::string>& a) { AddWords(a, {"--speed", o.speed}); }
void MemberTag(const Options& o, size_t i, std::vector<std::string>& a) {
  // The tag is resolved here through TagOfPort, so the member gets one plain --tag, its port's own
  // or the shared one; with neither, nothing is passed.
  if (!TagOfPort(o, i).empty()) AddWords(a, {"--tag", TagOfPort(o, i)});
}
void MemberFolder(const Options& o, size_t, std::vector<std::string>& a) {
  if (!o.folder.empty()) AddWords(a, {"--folder", o.folder});
}
void MemberPrompts(const Options& o, size_t, std::vector<std::string>& a) {
  // kPromptValues is indexed by the enum's value: kCts 0 is "cts", kEnter 1 "enter", kNone 2
  // "none". Always passed, so a bench under none gives its members none too.
  AddWords(a, {"--power-prompts", kPromptValues[static_cast<int>(o.promptMode)]});
}
// Each port's own file when there are several.
void MemberTrace(const Options& o, size_t i, std::vector<std::string>& a) {
  // With one port MemberTracePath keeps --trace as given, so a single member writes the bench's
  // own file.
  if (!o.trace.empty()) AddWords(a, {"--trace", MemberTracePath(o, o.ports[i])});
}
// Written by the member only when the bench is gone before its report (ModeRecover).
void MemberRecord(const Options& o, size_t, std::vector<std::string>& a) {
  if (!o.record.empty()) AddWords(a, {"--record", o.record});
}
void MemberCoder(const Options& o, size_t, std::vector<std::string>& a) {
  // Only optimal is passed; a member without --coder starts with optimalCoder false, the standard
  // coder.
  if (o.optimalCoder) AddWords(a, {"--coder", "optimal"});
}
void MemberProgress(const Options& o, size_t, std::vector<std::string>& a) {
  if (o.progressJson) AddWords(a, {"--progress", "json"});
}

}  // namespace

// Every option of kOptionTable, once: what the bench passes on to each member.
const MemberOptionRow kMemberOptionTable[] = {
    {"--bench-member", MemberIsMember},
    {"--port", MemberPort},
    {"--speed", MemberSpeed},
    {"--tag", MemberTag},
    {"--folder", MemberFolder},
    {"--power-prompts", MemberPrompts},
    {"--trace", MemberTrace},
    {"--record", MemberRecord},
    {"--coder", MemberCoder},
    {"--progress", MemberProgress},
    // The bench's own: a member recovers one panel and reports to the bench.
    {"--identify", nullptr},
    {"--check", nullptr},
    {"--list-ports", nullptr},
    {"--json", nullptr},
    {"--help", nullptr},
    {"--version", nullptr},
    {kOptionWordsName, nullptr},
};
const size_t kMemberOptionCount = sizeof kMemberOptionTable / sizeof kMemberOptionTable[0];

// Walks the rows in table order, so --bench-member comes first and rows with null words add
// nothing. E.g. ports {A, B}, all else default, port 1 gives: --bench-member --port B --speed <the
// default> --power-prompts cts.
std::vector<std::string> MemberArgs(const Options& options, size_t port) {
  std::vector<std::string> args;
  for (const MemberOptionRow& row : kMemberOptionTable)
    if (row.words != nullptr) row.words(options, port, args);
  return args;
}

// An i past the end of portTags or an empty slot falls back to o.tag: tag "J1" with portTags {"",
// "S2"} gives "J1" for port 0 and "S2" for port 1.
std::string TagOfPort(const Options& o, size_t i) {
  return i < o.portTags.size() && !o.portTags[i].empty() ? o.portTags[i] : o.tag;
}

std::string ParseOptions(int argc, const char* const* argv, Options& o) {
  // "/?" is the help, as --help: the options before it are read, the rest is not.
  for (int i = 1; i < argc; ++i) {
    // Only the arguments before the first /? are parsed (the table sees argc cut to i); a refusal
    // among them is not reported, and help is set whatever they held.
    if (!WindowsHelpWord(argv[i])) continue;
    ParseOptionTable(kOptionTable, i, argv, o);
    o.help = true;
    return "";
  }
  const std::string refused = ParseOptionTable(kOptionTable, argc, argv, o);
  // A refusal, --help, --version or --option-words ends the parse here, so none of the
  // cross-option rules below applies to them.
  if (!refused.empty() || o.help || o.version || o.optionWords) return refused;
  // The loop runs one step past portTags: at i == portTags.size() it checks the shared o.tag, so
  // per-port tags and the tag before the ports get the same tests.
  for (size_t i = 0; i <= o.portTags.size(); ++i) {
    const std::string& tag = i < o.portTags.size() ? o.portTags[i] : o.tag;
    // argv strings cannot hold a NUL, so one in a tag can only be SetTag's join of two --tag
    // values for the same slot.
    if (tag.find('\0') != std::string::npos)
      return i < o.portTags.size() ? "--tag is given twice for --port " + o.ports[i] : "--tag is given twice before the ports";
    // Control bytes below 0x20 and DEL are refused; bytes 0x80 and above pass, so UTF-8 text is
    // kept.
    for (const char c : tag)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "--tag takes printable text (no line breaks or tabs)";
  }
  // --list-ports is refused beside any --port, --check, --identify or --record; other options with
  // it, --json among them, are accepted.
  if (o.listPorts)
    return o.ports.empty() && !o.check && !o.identify && o.record.empty() ? "" : "--list-ports goes alone";
  // Checked before --port is required, since --check works without a port; it refuses any port,
  // --identify or --record.
  if (o.check) return o.ports.empty() && !o.identify && o.record.empty() ? "" : "--check opens no port";
  // port mirrors ports.front(), so this catches no --port at all as well as an empty first one;
  // the loop below catches an empty later one.
  if (o.port.empty()) return "--port is required";
  for (size_t i = 0; i < o.ports.size(); ++i) {
    if (o.ports[i].empty()) return "--port is required";
    const std::string problem = PortNameProblem(o.ports[i]);  // "COM 3", "3", "COM257" on Windows
    if (!problem.empty()) return problem;
    // Each port is compared with every earlier one, so the first clash in argv order is reported:
    // with ports A, B, A the error comes at i = 2 naming A.
    for (size_t j = 0; j < i; ++j) {
      if (o.ports[j] == o.ports[i]) return "--port " + o.ports[i] + " is given twice";
      // Two spellings of one device ("ttyUSB0" and "/dev/ttyUSB0") would have two runs fight over it.
      if (PortDeviceOf(o.ports[j]) == PortDeviceOf(o.ports[i]))
        return "--port " + o.ports[j] + " and --port " + o.ports[i] + " name the same device " + PortDeviceOf(o.ports[i]);
    }
  }
  if (o.ports.size() > 1) {
    if (o.identify) return "--identify takes one port";
    if (o.promptMode == PromptMode::kEnter)
      return "--power-prompts enter takes one port: one Enter key cannot tell the panels apart; with several "
             "ports use cts (each panel's own power, watched on its CTS line) or none";
    if (o.trace == "-") return "--trace - takes one port: with several ports name a file (one per port)";
  }
  // A recovery with --json runs as a bench of one (its stdout the document alone): its run reads
  // no key from the operator.
  if (o.json && !o.identify && o.promptMode == PromptMode::kEnter)
    return "--power-prompts enter takes no --json: no Enter key reaches the run there; use cts or none";
  // MemberPort gives each member exactly one --port, so a bench's members pass; a --bench-member
  // with no or several ports is refused.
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

// The help: kUsage, kHelpStart, the option lines of the table, kHelp, the interrupts
// (console_*.cpp), kHelpAfterInterrupts, their exit statuses (console_*.cpp), kHelpEnd; wrapped to
// kHelpColumns.
const char kHelpStart[] =
    "\n"
    "Recovers an operator panel over a serial line, as calvera.exe does on Windows.\n"
    "\n";
// Ends with a space, and kHelpAfterInterrupts begins with one, so the interrupt text printed
// between them reads as part of one sentence.
const char kHelp[] =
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

// The parts are joined in the fixed order of the help, then the whole is wrapped at kHelpColumns
// once, so the table's option lines and the prose wrap alike.
void PrintHelp(std::FILE* out) {
  std::string help;
  // 20 is handed to OptionHelpLines as given; the string is kept in a local so its c_str stays
  // valid while the parts are joined.
  const std::string options = OptionHelpLines(kOptionTable, 20);
  for (const char* part : {kUsage, kHelpStart, options.c_str(), kHelp, kInterruptHelp, kHelpAfterInterrupts,
                           kInterruptExitHelp, kHelpEnd})
    help += part;
  std::fputs(WrapHelpText(help, kHelpColumns).c_str(), out);
}

void PrintOptionWords(std::FILE* out) { std::fputs(OptionWordLines(kOptionTable, kOptionCount).c_str(), out); }
