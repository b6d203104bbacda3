// calvera-cli's option table and parser: what each option takes, the words an option refuses, the
// rules between modes, and that every option of the table has its line in the help.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "help_text.h"
#include "options.h"

namespace {

struct Parsed {
  std::string error;
  Options options;
};

Parsed Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "calvera-cli");
  Parsed parsed;
  parsed.error = ParseOptions(static_cast<int>(args.size()), args.data(), parsed.options);
  return parsed;
}

// The command lines refused, each with its reason.
TEST(OptionParser, RefusesWithTheReason) {
  const struct {
    std::vector<const char*> args;
    const char* error;
  } cases[] = {
      {{}, "--port is required"},
      {{"--port"}, "--port needs a value"},
      {{"--port", "/dev/x", "--trace"}, "--trace needs a value"},
      {{"--port=", "--speed", "9600"}, "--port is required"},
      {{"--bogus"}, "unknown argument '--bogus'"},
      {{"--bogus=1"}, "unknown argument '--bogus'"},
      {{"-x=1"}, "unknown argument '-x=1'"},
      {{"/dev/ttyS0"}, "unknown argument '/dev/ttyS0'"},
      // A switch never takes a value, neither in its word nor from the next one.
      {{"--check=yes"}, "unknown argument '--check'"},
      {{"--port", "/dev/x", "--identify=1"}, "unknown argument '--identify'"},
      {{"--help=1"}, "unknown argument '--help'"},
      {{"--port", "/dev/x", "--speed", "4800"}, "--speed takes 9600, 19200, 38400, 57600 or 115200"},
      {{"--port", "/dev/x", "--speed=fast"}, "--speed takes 9600, 19200, 38400, 57600 or 115200"},
      {{"--port", "/dev/x", "--coder", "best"}, "--coder takes standard or optimal"},
      {{"--port", "/dev/x", "--power-prompts", "CTS"}, "--power-prompts takes cts, enter or none"},
      {{"--port", "/dev/x", "--power-prompts="}, "--power-prompts takes cts, enter or none"},
      {{"--list-ports", "--port", "/dev/x"}, "--list-ports goes alone"},
      {{"--list-ports", "--check"}, "--list-ports goes alone"},
      {{"--list-ports", "--identify"}, "--list-ports goes alone"},
      {{"--check", "--port", "/dev/x"}, "--check opens no port"},
      {{"--check", "--identify"}, "--check opens no port"},
      // A bench: several ports, each once; what cannot be shared between panels is refused.
      {{"--port", "a", "--port", "b", "--port", "a"}, "--port a is given twice"},
      {{"--port", "COM1", "--port", "/dev/ttyS0"}, "--port COM1 and --port /dev/ttyS0 name the same device /dev/ttyS0"},
      {{"--port", "a", "--port="}, "--port is required"},
      {{"--port", "a", "--port", "b", "--identify"}, "--identify takes one port"},
      {{"--port", "a", "--port", "b", "--power-prompts", "enter"},
       "--power-prompts enter takes one port: one Enter key cannot tell the panels apart; with several ports use "
       "cts (each panel's own power, watched on its CTS line) or none"},
      {{"--port", "a", "--port", "b", "--trace", "-"},
       "--trace - takes one port: with several ports name a file (one per port)"},
      {{"--port", "a", "--port", "b", "--bench-member"}, "--bench-member takes one port"},
      {{"--check", "--record", "r.jsonl"}, "--check opens no port"},
      {{"--list-ports", "--record", "r.jsonl"}, "--list-ports goes alone"},
      {{"--port", "a", "--json=1"}, "unknown argument '--json'"},
      {{"--port", "a", "--progress", "text"}, "--progress takes json"},
      {{"--port", "a", "--tag", "x", "--tag", "y"}, "--tag is given twice for --port a"},
      {{"--tag", "x", "--tag", "y", "--port", "a"}, "--tag is given twice before the ports"},
      {{"--port", "a", "--tag", "two\nlines"}, "--tag takes printable text (no line breaks or tabs)"},
      // An error before --help is reported; --help after it is not reached.
      {{"--bogus", "--help"}, "unknown argument '--bogus'"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const char* a : c.args) line += std::string(a) + " ";
    EXPECT_EQ(Parse(c.args).error, c.error) << line;
  }
}

TEST(OptionParser, ReadsEveryOptionInBothSpellings) {
  Parsed p = Parse({"--port", "/dev/ttyUSB0", "--speed=38400", "--folder", "/srv/images", "--power-prompts=none",
                    "--trace", "-", "--coder=optimal", "--identify"});
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.port, "/dev/ttyUSB0");
  EXPECT_EQ(p.options.speed, "38400");
  EXPECT_EQ(p.options.folder, "/srv/images");
  EXPECT_EQ(p.options.promptMode, PromptMode::kNone);
  EXPECT_EQ(p.options.trace, "-");
  EXPECT_TRUE(p.options.optimalCoder);
  EXPECT_TRUE(p.options.identify);
  EXPECT_FALSE(p.options.check || p.options.listPorts || p.options.help || p.options.version);

  // The defaults; a value that looks like an option is still the value; every --port counts, in
  // order (a bench), and the first is the port of a single run.
  p = Parse({"--port", "--check", "--port=COM12"});
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.port, "--check");
  EXPECT_EQ(p.options.ports, (std::vector<std::string>{"--check", "COM12"}));
  EXPECT_FALSE(p.options.check);
  EXPECT_EQ(p.options.speed, "115200");
  EXPECT_EQ(p.options.promptMode, PromptMode::kCts);
  EXPECT_FALSE(p.options.optimalCoder);
  EXPECT_EQ(p.options.folder, "");

  const struct {
    const char* value;
    PromptMode mode;
  } prompts[] = {{"cts", PromptMode::kCts}, {"enter", PromptMode::kEnter}, {"none", PromptMode::kNone}};
  for (const auto& c : prompts) EXPECT_EQ(Parse({"--port", "p", "--power-prompts", c.value}).options.promptMode, c.mode);
  EXPECT_FALSE(Parse({"--port", "p", "--coder", "optimal", "--coder", "standard"}).options.optimalCoder);
  for (const char* speed : {"9600", "19200", "38400", "57600", "115200"})
    EXPECT_EQ(Parse({"--port", "p", "--speed", speed}).error, "") << speed;
}

TEST(OptionParser, BenchRecordAndJson) {
  Parsed p = Parse({"--port", "/dev/ttyUSB0", "--port=/dev/ttyUSB1", "--port", "COM10", "--record", "runs.jsonl",
                    "--json", "--power-prompts", "none", "--trace", "t.txt"});
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.ports, (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB1", "COM10"}));
  EXPECT_EQ(p.options.port, "/dev/ttyUSB0");
  EXPECT_EQ(p.options.record, "runs.jsonl");
  EXPECT_TRUE(p.options.json);
  EXPECT_FALSE(p.options.benchMember);
  // Each panel's own CTS at the prompts is the default with several ports too.
  p = Parse({"--port", "a", "--port", "b"});
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.promptMode, PromptMode::kCts);
  for (const char* mode : {"--check", "--list-ports"}) EXPECT_EQ(Parse({mode, "--json"}).error, "") << mode;
  EXPECT_EQ(Parse({"--port", "a", "--identify", "--json", "--record", "r"}).error, "");
}

// A tag after a --port is that port's; one before the ports is every port's that has none.
TEST(OptionParser, TagsPerPortAndProgressFeed) {
  Parsed p = Parse({"--tag", "JOB-7", "--port", "a", "--tag", "SN-1", "--port", "b", "--port", "c", "--tag=SN 3",
                    "--progress", "json"});
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(TagOfPort(p.options, 0), "SN-1");
  EXPECT_EQ(TagOfPort(p.options, 1), "JOB-7");
  EXPECT_EQ(TagOfPort(p.options, 2), "SN 3");
  EXPECT_TRUE(p.options.progressJson);
  p = Parse({"--port", "a"});
  EXPECT_EQ(TagOfPort(p.options, 0), "");
  EXPECT_FALSE(p.options.progressJson);
}

TEST(OptionParser, ModesWithoutAPort) {
  Parsed p = Parse({"--check", "--folder", "f"});
  EXPECT_EQ(p.error, "");
  EXPECT_TRUE(p.options.check);
  p = Parse({"--list-ports"});
  EXPECT_EQ(p.error, "");
  EXPECT_TRUE(p.options.listPorts);
  // --help and --version end the reading where they stand: what follows is not looked at.
  for (const char* help : {"-h", "--help", "/?"}) {  // "/?" as Windows programs take it
    p = Parse({"--port", "p", help, "--bogus", "--speed"});
    EXPECT_EQ(p.error, "") << help;
    EXPECT_TRUE(p.options.help) << help;
  }
  p = Parse({"--version", "--port"});
  EXPECT_EQ(p.error, "");
  EXPECT_TRUE(p.options.version);
}

// Every row of the table says what it takes and sets something; the help names every option.
TEST(OptionTable, EveryOptionIsWholeAndInTheHelp) {
  char buffer[16384] = {};
  std::FILE* out = fmemopen(buffer, sizeof buffer - 1, "w");
  ASSERT_NE(out, nullptr);
  PrintHelp(out);
  std::fclose(out);
  const std::string help = buffer;
  ASSERT_EQ(help.compare(0, std::string(kUsage).size(), kUsage), 0);
  // Every line fits an 80-column console (which breaks a line of 80 itself).
  for (size_t start = 0, end; (end = help.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_LE(end - start, kHelpColumns) << help.substr(start, end - start);
  for (size_t i = 0; i < kOptionCount; ++i) {
    const OptionRow<Options>& row = kOptionTable[i];
    EXPECT_NE(row.apply, nullptr) << row.name;
    // Every option but the bench's own (starting "--bench-") and --option-words (no help text)
    // has its help line, with its value's name.
    const bool shown = std::string(row.name).compare(0, 8, "--bench-") != 0 && std::string(row.name) != kOptionWordsName;
    EXPECT_EQ(row.help != nullptr, shown) << row.name;
    const std::string head = std::string("\n  ") + row.name + (row.valueName != nullptr ? std::string(" ") + row.valueName : "");
    EXPECT_EQ(help.find(head) != std::string::npos, shown) << row.name;
    if (row.values != nullptr) {
      EXPECT_EQ(row.takes, OptionTakes::kValue) << row.name;
      // Each word is taken, and the refusal of another names each.
      const std::string refusal = Parse({"--port", "p", row.name, "no-such-word"}).error;
      for (const char* const* word = row.values; *word != nullptr; ++word) {
        EXPECT_EQ(Parse({"--port", "p", row.name, *word}).error, "") << row.name << " " << *word;
        EXPECT_NE(refusal.find(*word), std::string::npos) << row.name << " " << *word;
      }
    }
    if (row.takes == OptionTakes::kValue) {
      EXPECT_EQ(Parse({row.name}).error, std::string(row.name) + " needs a value");
    }
  }
}

// The wrapping of the help: each kind of block continues in its own column, nothing is lost.
TEST(HelpText, WrapsEachBlockInItsColumn) {
  const struct {
    const char* text;
    const char* wrapped;  // at 30 columns
  } cases[] = {
      // A block that fits stays as it is, however it is broken.
      {"  --a X    short\n           text\n", "  --a X    short\n           text\n"},
      // An option's description continues in its column.
      {"  --port DEVICE  the serial device of this machine\n",
       "  --port DEVICE  the serial\n                 device of\n                 this machine\n"},
      // A paragraph is joined and wrapped at its indent.
      {"Exit status: 0 recovered; 2 port\nfailure; 130 interrupted.\n",
       "Exit status: 0 recovered; 2\nport failure; 130 interrupted.\n"},
      // Usage: the groups stay whole, the lines continue after "usage: PROGRAM ".
      {"usage: cli --port DEVICE [--trace FILE|-] [--json]\n\nText.\n",
       "usage: cli --port DEVICE\n           [--trace FILE|-]\n           [--json]\n\nText.\n"},
      // A word longer than the line stands alone.
      {"x /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0 y\n",
       "x\n/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0\ny\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(WrapHelpText(c.text, 30), c.wrapped) << c.text;
}

}  // namespace

namespace {

// The shared table parser (option_table.h) on a small table of its own: operands, a refused word
// named with every allowed one, and the help lines of names shorter and longer than the column.
struct Small {
  std::string mode;
  std::string fault;
  bool quiet = false;
  bool optionWords = false;
};
const char* const kModes[] = {"a", "b", "c", nullptr};
const char* const kFaultKinds[] = {"delay", "noise", nullptr};
const OptionRow<Small> kSmall[] = {
    {"--mode", nullptr, OptionTakes::kValue, "M", kModes, "the mode\nsecond line",
     [](Small& s, const std::string& v) { s.mode = v; }},
    {"--a-long-option-name", "-q", OptionTakes::kNothing, nullptr, nullptr, "quiet",
     [](Small& s, const std::string&) { s.quiet = true; }},
    {"--fault", nullptr, OptionTakes::kValue, nullptr, nullptr, "a fault",
     [](Small& s, const std::string& v) { s.fault = v; }, kFaultKinds},
    OptionWordsRow<Small>(),
};

TEST(OptionTableParser, OperandsRefusalsAndHelpLines) {
  const char* argv[] = {"tool", "in.txt", "--mode=b", "-", "-q"};
  Small s;
  std::vector<std::string> operands;
  EXPECT_EQ(ParseOptionTable(kSmall, 5, argv, s, &operands), "");
  EXPECT_EQ(operands, (std::vector<std::string>{"in.txt", "-"}));
  EXPECT_EQ(s.mode, "b");
  EXPECT_TRUE(s.quiet);
  const char* refused[] = {"tool", "--mode", "d"};
  EXPECT_EQ(ParseOptionTable(kSmall, 3, refused, s), "--mode takes a, b or c");
  const char* operand[] = {"tool", "in.txt"};
  EXPECT_EQ(ParseOptionTable(kSmall, 2, operand, s), "unknown argument 'in.txt'");  // no operands taken
  EXPECT_EQ(OptionHelpLines(kSmall, 12),
            "  --mode M  the mode\n"
            "            second line\n"
            "  --a-long-option-name\n"
            "            quiet\n"
            "  --fault   a fault\n");
  // The words a value starts with are offered, never checked; --option-words is a hidden stop.
  const char* fault[] = {"tool", "--fault", "other:1", "--option-words", "--bogus"};
  EXPECT_EQ(ParseOptionTable(kSmall, 5, fault, s), "");
  EXPECT_EQ(s.fault, "other:1");
  EXPECT_TRUE(s.optionWords);
  EXPECT_EQ(OptionWordLines(kSmall), "--mode M a b c\n--a-long-option-name -\n--fault WORD delay noise\n");
}

}  // namespace
