// calvera-image's commands and their option tables, the rules of each command line, the help.
#include "image_args.h"

#include <cerrno>
#include <cstdlib>
#include <iterator>

#include "hex_fields.h"
#include "image_commands.h"
#include "lzss_file.h"

namespace {

// Only the first refusal is kept; later setters still run, but their reasons are dropped, so the
// message names the earliest bad value.
void Refuse(ImageArgs& a, const std::string& why) {
  if (a.refused.empty()) a.refused = why;
}

// "1A2B", "0x1a2b": 1 to 8 hex digits, else the refusal names the option and the value.
void SetHex(ImageArgs& a, const char* name, const std::string& value, uint32_t& field) {
  std::string digits = value;
  // "0x" is stripped only when more characters follow it, so "0x1a2b" becomes "1a2b", while a bare
  // "0x" goes to HexToInt as it stands.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
  if (digits.empty() || digits.size() > 8 || HexToInt(digits.c_str(), field, static_cast<int>(digits.size())) != 0)
    Refuse(a, std::string(name) + ": '" + value + "' is not a hex number of 1 to 8 digits");
}

// --size N: decimal digits only, at most the plain limit.
void SetSize(ImageArgs& a, const std::string& digits) {
  char* end = nullptr;
  // errno is cleared so that an out-of-range value reported by strtoull is seen below.
  errno = 0;
  const unsigned long long value = std::strtoull(digits.c_str(), &end, 10);
  // The leading-digit test refuses an empty value, a space and a sign, which strtoull would
  // otherwise accept; *end refuses trailing text. For example, "4096" passes and "12k" does not.
  if (digits.empty() || digits[0] < '0' || digits[0] > '9' || *end != '\0' || errno != 0 || value > kLzssPlainLimit)
    return Refuse(a, "--size takes a decimal number of bytes up to " + std::to_string(kLzssPlainLimit));
  // plainSize changes only on success; after a refusal it stays -1.
  a.plainSize = static_cast<long long>(value);
}

// Allowed words for --kind, ending in nullptr.
const char* const kKinds[] = {"oscore", "iloader", nullptr};

// One row an option (option_table.h): name, alias, takes, value name, allowed words, help, setter.
// The help texts stand at column 28: at most 51 characters a line.
const OptionRow<ImageArgs> kPackOptions[] = {
    {"--kind", nullptr, OptionTakes::kValue, "oscore|iloader", kKinds, "the header's magic",
     [](ImageArgs& a, const std::string& v) { a.kind = v; }},
    {"--load-address", nullptr, OptionTakes::kValue, "HEX", nullptr, "load address (1 to 8 hex digits)",
     [](ImageArgs& a, const std::string& v) {
       SetHex(a, "--load-address", v, a.loadAddress);
       // haveLoad is set even when the value was refused; ParseImageArgs returns a.refused before
       // PackNeeds runs, so the bad value is what gets reported.
       a.haveLoad = true;
     }},
    {"--entry-offset", nullptr, OptionTakes::kValue, "HEX", nullptr, "entry offset",
     [](ImageArgs& a, const std::string& v) {
       SetHex(a, "--entry-offset", v, a.entryOffset);
       a.haveEntry = true;
     }},
    {"--flags", nullptr, OptionTakes::kValue, "HEX", nullptr, "format flags (default 0)",
     [](ImageArgs& a, const std::string& v) { SetHex(a, "--flags", v, a.flags); }},
    {"--reserved", nullptr, OptionTakes::kValue, "HEX", nullptr, "the reserved field (default 0)",
     [](ImageArgs& a, const std::string& v) { SetHex(a, "--reserved", v, a.reserved); }},
    OptionWordsRow<ImageArgs>(),
};
const OptionRow<ImageArgs> kCompressOptions[] = {
    {"--optimal", nullptr, OptionTakes::kNothing, nullptr, nullptr,
     "the smallest such stream, not the one calvera.exe\n"
     "sends",
     [](ImageArgs& a, const std::string&) { a.optimal = true; }},
    OptionWordsRow<ImageArgs>(),
};
const OptionRow<ImageArgs> kExpandOptions[] = {
    {"--size", nullptr, OptionTakes::kValue, "N", nullptr,
     "the plain size the stream must give (decimal\n"
     "bytes); a stream that ends short of it, or gives\n"
     "more, is refused",
     SetSize},
    OptionWordsRow<ImageArgs>(),
};
// info and verify take no option.
const OptionRow<ImageArgs> kNoOptions[] = {OptionWordsRow<ImageArgs>()};
// Without a command.
const OptionRow<ImageArgs> kTopOptions[] = {
    {"--help", "-h", OptionTakes::kStop, nullptr, nullptr, "this text",
     [](ImageArgs& a, const std::string&) { a.help = true; }},
    {"--version", nullptr, OptionTakes::kStop, nullptr, nullptr, "the version",
     [](ImageArgs& a, const std::string&) { a.version = true; }},
    OptionWordsRow<ImageArgs>(),
};

// pack's options that have no default, in the order they are asked for.
std::string PackNeeds(const ImageArgs& a) {
  // Only the first missing option is named, in this order.
  if (a.kind.empty()) return "pack needs --kind oscore|iloader";
  if (!a.haveLoad) return "pack needs --load-address HEX";
  if (!a.haveEntry) return "pack needs --entry-offset HEX";
  return "";
}

// "FILE" -> "exactly one FILE", "IN OUT" -> "IN and OUT".
std::string OperandNames(const std::string& operands) {
  const size_t space = operands.find(' ');
  if (space == std::string::npos) return "exactly one " + operands;
  return operands.substr(0, space) + " and " + operands.substr(space + 1);
}

size_t WordCount(const std::string& text) {
  size_t words = 0;
  // Counts each non-space that begins the text or follows a space: "IN OUT" gives 2, "FILE" gives
  // 1, and the empty operands of help give 0.
  for (size_t i = 0; i < text.size(); ++i) words += text[i] != ' ' && (i == 0 || text[i - 1] == ' ');
  return words;
}

const char kHelpStart[] =
    "\n"
    "Inspects, checks and makes the image files of the recovery (initial loader, OS\n"
    "core).\n"
    "\n";
const char kHelpEnd[] =
    "\n"
    "compress takes at most 256 MiB and expand writes at most 256 MiB: what compress\n"
    "writes, expand reads back. A stream that expands to an image file must give\n"
    "the image's whole total size. A raw stream holds no length: one cut where a\n"
    "token ends cannot be told from a shorter stream; give --size where the plain\n"
    "size is known.\n"
    "Output files are written to a temporary file and renamed: nothing is\n"
    "overwritten on failure; an OUT that is a device, a FIFO or a directory is\n"
    "refused and left as it is.\n"
    "\n"
    "Exit status: 0 sound / done; 1 broken image or bad input data; 2 usage or I/O\n"
    "error.\n";

// The columns of the help: a command's text, an option's text.
constexpr size_t kCommandColumn = 20;
constexpr size_t kOptionColumn = 26;  // within the command's lines, indented by two more

}  // namespace

// This order is the order of the help and of --option-words. The help row's null run is how
// ParseImageArgs knows it is the help.
const ImageCommand kImageCommands[] = {
    {"info", "FILE", "the header fields and the checks of an image file", kNoOptions, std::size(kNoOptions),
     nullptr, RunInfo},
    {"verify", "FILE", "only the checks: header CRC, sizes, body check", kNoOptions, std::size(kNoOptions), nullptr,
     RunVerify},
    {"pack", "BODY OUT", "makes an image file OUT from the body BODY", kPackOptions, std::size(kPackOptions),
     PackNeeds, RunPack},
    {"compress", "IN OUT", "IN as one LZSS stream of the kind the target expands",
     kCompressOptions, std::size(kCompressOptions), nullptr, RunCompress},
    {"expand", "IN OUT", "an LZSS stream IN back to its bytes", kExpandOptions, std::size(kExpandOptions), nullptr,
     RunExpand},
    {"help", "", "the same as --help", kNoOptions, std::size(kNoOptions), nullptr, nullptr},
};
const size_t kImageCommandCount = sizeof kImageCommands / sizeof kImageCommands[0];

const char kImageUsage[] =
    "usage: calvera-image info FILE\n"
    "       calvera-image verify FILE\n"
    "       calvera-image pack --kind oscore|iloader --load-address HEX\n"
    "                          --entry-offset HEX [--flags HEX] [--reserved HEX]\n"
    "                          BODY OUT\n"
    "       calvera-image compress [--optimal] IN OUT\n"
    "       calvera-image expand [--size N] IN OUT\n"
    "       calvera-image help | --help | --version\n";

std::string ParseImageArgs(int argc, const char* const* argv, ImageArgs& a) {
  // With no argument, `first` is empty and the call returns the unknown-command reason.
  const std::string first = argc > 1 ? argv[1] : "";
  // "/?" asks for the help on Windows, as the system's own programs take it.
  if (first == "/?") {
    a.help = true;
    return "";
  }
  // The first command whose name matches is taken.
  for (size_t i = 0; i < kImageCommandCount && a.command == nullptr; ++i)
    if (first == kImageCommands[i].name) a.command = &kImageCommands[i];
  if (a.command == nullptr) {
    // A word not starting with '-' is an unknown command. Any word starting with '-' is read with
    // the whole argv against the top-level options.
    if (first.empty() || first[0] != '-') return "unknown command '" + first + "'";
    return ParseOptionTable(kTopOptions, argc, argv, a);
  }
  const ImageCommand& command = *a.command;
  // For help, the options are read only to notice --option-words; operands and other words go to
  // `ignored`.
  if (command.run == nullptr) {  // help: what follows is not looked at, but for --option-words
    std::vector<std::string> ignored;
    ParseOptionRows(command.options, command.optionCount, argc - 1, argv + 1, a, &ignored);
    if (!a.optionWords) {
      a.command = nullptr;
      a.help = true;
    }
    return "";
  }
  // The command stands where the parser expects the program's name.
  const std::string refused = ParseOptionRows(command.options, command.optionCount, argc - 1, argv + 1, a, &a.operands);
  // --option-words returns at once, so it works without operands or the options pack needs.
  if (!refused.empty() || a.optionWords) return refused;
  // A setter's refused value comes before the missing-option and operand-count checks.
  if (!a.refused.empty()) return a.refused;
  if (command.check != nullptr) {
    const std::string needs = command.check(a);
    if (!needs.empty()) return needs;
  }
  // The number of operands must equal the number of words in the command's operand names.
  if (a.operands.size() != WordCount(command.operands))
    return std::string(command.name) + " needs " + OperandNames(command.operands);
  return "";
}

std::string ImageHelp() {
  std::string help = std::string(kImageUsage) + kHelpStart;
  for (size_t i = 0; i < kImageCommandCount; ++i) {
    const ImageCommand& command = kImageCommands[i];
    std::string head = std::string("  ") + command.name + (*command.operands != '\0' ? " " : "") + command.operands;
    // Pads to the command column with at least one space; for example, "  pack BODY OUT" is 15
    // characters and gets 5 spaces.
    head += std::string(head.size() < kCommandColumn ? kCommandColumn - head.size() : 1, ' ');
    const std::string lines = OptionHelpLines(command.options, command.optionCount, kOptionColumn);
    help += head + command.help + (lines.empty() ? "\n" : ":\n");
    // Each option help line is indented two more, so it falls under its command.
    for (size_t start = 0; start < lines.size();) {
      const size_t end = lines.find('\n', start);
      help += "  " + lines.substr(start, end - start + 1);
      start = end + 1;
    }
  }
  // The top-level options come after all the commands, aligned at the command column.
  return help + OptionHelpLines(kTopOptions, kCommandColumn) + kHelpEnd;
}

std::string ImageOptionWords(const ImageArgs& a) {
  // After a command, only that command's option words are given. Without one, each command name
  // followed by " -" is given, then the top-level options.
  if (a.command != nullptr) return OptionWordLines(a.command->options, a.command->optionCount);
  std::string words;
  for (size_t i = 0; i < kImageCommandCount; ++i) words += std::string(kImageCommands[i].name) + " -\n";
  return words + OptionWordLines(kTopOptions);
}
