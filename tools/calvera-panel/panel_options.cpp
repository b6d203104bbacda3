// calvera-panel's option table, its rules and its help.
#include "panel_options.h"

#include <cstdlib>

#include "option_table.h"

namespace {

// Keeps only the first refusal: later setters still run but cannot replace it, so the message
// names the earliest bad value. ParsePanelOptions reports it only after the table parse itself
// succeeded and no stop option was given.
void Refuse(PanelOptions& o, const std::string& why) {
  if (o.refused.empty()) o.refused = why;
}

void SetPort(PanelOptions& o, const std::string& v) { o.device = v; }
void SetPty(PanelOptions& o, const std::string&) { o.pty = true; }
// Each setter refuses through Refuse and returns without touching the config, so a refused value
// leaves the default in place; a 7- or 9-character value is refused.
void SetId(PanelOptions& o, const std::string& v) {
  if (v.size() != 8) return Refuse(o, "--id needs exactly 8 characters");
  o.config.identification = v;
}
// hasCoreType records that the option was given, apart from what text it carries.
void SetCoreType(PanelOptions& o, const std::string& v) {
  if (v.size() > 255) return Refuse(o, "--core-type is limited to 255 characters");
  o.config.hasCoreType = true;
  o.config.coreType = v;
}
void SetDump(PanelOptions& o, const std::string& v) { o.dumpDir = v; }
// Each --fault is parsed on its own and appended, so repeated options pile up in the order given;
// a bad one adds nothing and refuses with ParsePanelFault's reason.
void SetFault(PanelOptions& o, const std::string& v) {
  PanelFault fault;
  std::string why;
  if (!ParsePanelFault(v, fault, why)) return Refuse(o, "--fault " + v + ": " + why);
  o.config.faults.push_back(fault);
}
void SetOnce(PanelOptions& o, const std::string&) { o.once = true; }
void SetOff(PanelOptions& o, const std::string&) { o.startOff = true; }
void SetPaced(PanelOptions& o, const std::string&) { o.paced = true; }
void SetLineState(PanelOptions& o, const std::string& v) { o.lineState = v; }
// strtol skips leading white space and stops at the first non-digit: "12" gives 12, " 3" gives 3,
// "12x" leaves `end` on the 'x' and is refused, "-1" and "256" fail the range, and an overflowing
// number comes back as LONG_MAX and fails it too. The empty check is needed because strtol on ""
// returns 0 with `end` already at the terminator.
void SetDropBank(PanelOptions& o, const std::string& v) {
  char* end = nullptr;
  const long bank = std::strtol(v.c_str(), &end, 10);
  if (v.empty() || *end != '\0' || bank < 0 || bank > 255)
    return Refuse(o, "--drop-line-in-bank needs a bank number 0-255");
  o.dropBank = static_cast<int>(bank);
}
// Help and version are stop rows; main looks at these flags only when nothing was refused.
void SetHelp(PanelOptions& o, const std::string&) { o.help = true; }
void SetVersion(PanelOptions& o, const std::string&) { o.version = true; }

// One row an option (option_table.h): name, alias, takes, value name, allowed words, help, setter.
const OptionRow<PanelOptions> kOptionTable[] = {
    {"--port", nullptr, OptionTakes::kValue, "DEVICE", nullptr,
     "answer on this serial device (null-modem cable; the panel's RTS is the\n"
     "host's CTS, so the power prompts work)",
     SetPort},
    {"--pty", nullptr, OptionTakes::kNothing, nullptr, nullptr,
     "create a pseudo-terminal and answer there (no modem lines)", SetPty},
    {"--id", nullptr, OptionTakes::kValue, "ID", nullptr,
     "the 8-character machine identification (default QRV50008)", SetId},
    {"--core-type", nullptr, OptionTakes::kValue, "TEXT", nullptr,
     "the operating-system core type the loader reports (at most 255 characters;\n"
     "default: none). \"Scrivel\", in any letter case, is another product's core:\n"
     "a recovery stops there (calvera-cli exit 5); any other text is this one's",
     SetCoreType},
    {"--dump", nullptr, OptionTakes::kValue, "DIR", nullptr,
     "after a recovery write oscore.bin, iloader.bin and ram.bin into DIR", SetDump},
    {"--fault", nullptr, OptionTakes::kValue, "FAULT", nullptr,
     "inject a fault (repeatable); FAULT is KIND[:ARG][:OPTION]...:\n"
     "noise[:CMD] bad-sum:CMD lower-sum:CMD no-answer:CMD stray-esc:CMD status:CMD\n"
     "nak[:bank=N] e1[:bank=N] echo-mismatch silence-after:BYTES\n"
     "cts-drop-after:BYTES delay:MS[:CMD][:bank=N]; OPTION is times=N, always or\n"
     "bank=N; CMD is HSK COM MID PDL PGO OTN OPD OPD$$ RST\n"
     "bank=N (decimal) is taken by nak, e1 and delay only (e1 also bank=$$, the\n"
     "final command); nak:bank=1:always answers NAK (15 1A) to every attempt\n"
     "silence-after counts the bytes the panel has sent (its answers), not those\n"
     "it received; cts-drop-after counts the bytes it received\n"
     "delay:121000:RST answers the final reset after its four attempts of 30 s",
     SetFault, PanelFaultKindWords()},
    {"--once", nullptr, OptionTakes::kNothing, nullptr, nullptr, "end after one recovery", SetOnce},
    {"--off", nullptr, OptionTakes::kNothing, nullptr, nullptr, "start switched off", SetOff},
    {"--line-state", nullptr, OptionTakes::kValue, "FILE", nullptr,
     "publish the power as the line state in FILE, one byte at its start: '1'\n"
     "switched on (CTS on), '0' switched off or CTS dropped by a fault; a test\n"
     "writes 'x' there for a pulled-out adapter (the modem-line rig of the tests\n"
     "answers CTS on a pseudo-terminal from this file)",
     SetLineState},
    {"--drop-line-in-bank", nullptr, OptionTakes::kValue, "N", nullptr,
     "when the data of bank N (decimal) begins to arrive, drop the line at once,\n"
     "as a pulled cable does: the pseudo-terminal is closed (the host's reads and\n"
     "writes fail), CTS goes off, and the program ends with status 1",
     SetDropBank},
    {"--paced", nullptr, OptionTakes::kNothing, nullptr, nullptr,
     "carry each direction no faster than a serial line does: 10 bits a byte at\n"
     "the speed in force (9600 bit/s, then the speed the host changes to); the\n"
     "host's writes wait in the system's buffer as on a UART (a pseudo-terminal\n"
     "otherwise moves bytes as fast as the machine does)",
     SetPaced},
    {"--help", "-h", OptionTakes::kStop, nullptr, nullptr, "this text", SetHelp},
    {"--version", nullptr, OptionTakes::kStop, nullptr, nullptr, "the version", SetVersion},
    OptionWordsRow<PanelOptions>(),
};

// Printed between the usage and the option lines that PrintPanelHelp builds from the table.
const char kHelpStart[] =
    "\n"
    "The virtual panel: answers a recovery (calvera-cli, calvera.exe) like a real target, on a\n"
    "serial device or on a pseudo-terminal. The first line on stdout names the port to open\n"
    "(\"port: /dev/pts/7\"); every exchange is logged on stderr, and after each recovery what it\n"
    "left (\"loaded: nothing\", or the initial loader and the banks written) and the bytes received.\n"
    "\n";

// Printed after the option lines, closing the help.
const char kHelpEnd[] =
    "\n"
    "Power: SIGUSR1 switches the panel on, SIGUSR2 off; SIGINT or SIGTERM ends the program.\n"
    "\n"
    "Exit status: 0 the (last) recovery ended with a reset after a complete download; 1 it ended\n"
    "otherwise (reset without a complete download, the host closed the port first, or stopped by a\n"
    "signal); 2 usage error, or the port cannot be opened or created.\n";

}  // namespace

// Shared by the help and by main, which prints it after a refusal.
const char kPanelUsage[] =
    "usage: calvera-panel (--port DEVICE | --pty) [--id ID] [--core-type TEXT] [--dump DIR]\n"
    "                     [--fault FAULT]... [--once] [--off] [--line-state FILE]\n"
    "                     [--drop-line-in-bank N] [--paced]\n"
    "       calvera-panel --help | --version\n";

// The order of checks decides which message wins: the table parser's own refusal first, then help,
// version and option words override any setter refusal, then the first setter refusal, then the
// port choice.
std::string ParsePanelOptions(int argc, const char* const* argv, PanelOptions& o) {
  const std::string refused = ParseOptionTable(kOptionTable, argc, argv, o);
  if (!refused.empty()) return refused;
  if (o.help || o.version || o.optionWords) return "";
  if (!o.refused.empty()) return o.refused;
  // Exactly one port is allowed: --pty with --port DEVICE makes both sides true and neither makes
  // both false, and each of those is refused.
  if (o.pty == !o.device.empty()) return "one of --port DEVICE and --pty";
  return "";
}

void PrintPanelHelp(std::FILE* out) {
  std::fputs(kPanelUsage, out);
  std::fputs(kHelpStart, out);
  std::fputs(OptionHelpLines(kOptionTable, 20).c_str(), out);
  std::fputs(kHelpEnd, out);
}

// The words come from the same table, so they cannot drift from the options parsed.
void PrintPanelOptionWords(std::FILE* out) { std::fputs(OptionWordLines(kOptionTable).c_str(), out); }
