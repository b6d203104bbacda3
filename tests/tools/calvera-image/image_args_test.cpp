// calvera-image's command line (image_args.cpp): a table of command lines, each accepted with what
// it sets or refused with its reason; the help's lines from the tables; --option-words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_args.h"

namespace {

// error is ParseImageArgs's returned message, empty when the line was accepted. args is what it
// filled, so one case can check both.
struct Parsed {
  std::string error;
  ImageArgs args;
};

// words stands for argv[1] onward, and the program name is put in front to form a whole argv.
// words is taken by value, so the insertion never touches the caller's table.
Parsed Parse(std::vector<const char*> words) {
  words.insert(words.begin(), "calvera-image");
  Parsed parsed;
  // The count is cast from size_t to int to match argc's type. ParseImageArgs fills parsed.args in
  // place.
  parsed.error = ParseImageArgs(static_cast<int>(words.size()), words.data(), parsed.args);
  return parsed;
}

// What an accepted command line set, in one line: the command, its operands, the options that
// differ from their defaults.
std::string Summary(const ImageArgs& a) {
  // A line with no command prints "-". This is how the help, version and option-words cases read
  // in the table, e.g. "- help".
  std::string s = a.command != nullptr ? a.command->name : "-";
  // Operands keep their order and are bracketed, so "pack body out" gives "pack [body] [out]".
  for (const std::string& operand : a.operands) s += " [" + operand + "]";
  if (!a.kind.empty()) s += " kind=" + a.kind;
  // Presence is tracked by haveLoad rather than by the value, so --load-address 0 still shows as
  // load=0. Values print in decimal: hex 8C010000 appears as 2348875776.
  if (a.haveLoad) s += " load=" + std::to_string(a.loadAddress);
  if (a.haveEntry) s += " entry=" + std::to_string(a.entryOffset);
  // flags and reserved have no presence field, so a value of 0 looks the same as an unset one and
  // is left out.
  if (a.flags != 0) s += " flags=" + std::to_string(a.flags);
  if (a.reserved != 0) s += " reserved=" + std::to_string(a.reserved);
  if (a.optimal) s += " optimal";
  // A negative plainSize means --size was not given, which is why --size=0 still shows as size=0.
  if (a.plainSize >= 0) s += " size=" + std::to_string(a.plainSize);
  if (a.help) s += " help";
  if (a.version) s += " version";
  if (a.optionWords) s += " option-words";
  return s;
}

// Each row is parsed on its own, and both the returned message and, for an accepted line, the
// summary of what it set are compared.
TEST(ImageArgs, AcceptsEverySpellingAndRefusesWithTheReason) {
  // The rows are grouped by which check refuses them. Within pack's missing-option rows, the
  // message names the first of --kind, --load-address and --entry-offset that is absent.
  const struct {
    std::vector<const char*> words;
    const char* error;    // "" accepted
    const char* summary;  // what an accepted line sets
  } cases[] = {
      // Accepted.
      {{"info", "a.bin"}, "", "info [a.bin]"},
      {{"verify", "-"}, "", "verify [-]"},
      {{"pack", "--kind", "oscore", "--load-address", "8C010000", "--entry-offset=0x10", "body", "out"}, "",
       "pack [body] [out] kind=oscore load=2348875776 entry=16"},
      {{"pack", "body", "--kind=iloader", "--flags", "1", "--reserved", "0xff", "--load-address", "0",
        "--entry-offset", "0", "out"},
       "", "pack [body] [out] kind=iloader load=0 entry=0 flags=1 reserved=255"},
      {{"compress", "in", "out"}, "", "compress [in] [out]"},
      {{"compress", "--optimal", "in", "out"}, "", "compress [in] [out] optimal"},
      {{"compress", "in", "--optimal", "out"}, "", "compress [in] [out] optimal"},
      {{"expand", "in", "out"}, "", "expand [in] [out]"},
      {{"expand", "--size", "9032", "in", "out"}, "", "expand [in] [out] size=9032"},
      {{"expand", "in", "out", "--size=0"}, "", "expand [in] [out] size=0"},
      {{"expand", "--size", "268435456", "in", "out"}, "", "expand [in] [out] size=268435456"},
      {{"help"}, "", "- help"},
      {{"help", "pack", "--bogus"}, "", "- help"},  // what follows help is not read
      {{"--help"}, "", "- help"},
      {{"-h"}, "", "- help"},
      {{"/?"}, "", "- help"},
      {{"--version"}, "", "- version"},
      {{"--option-words"}, "", "- option-words"},
      {{"pack", "--option-words"}, "", "pack option-words"},
      {{"help", "--option-words"}, "", "help option-words"},  // help has no option: no words
      // Refused: the command.
      {{"frobnicate"}, "unknown command 'frobnicate'", ""},
      {{""}, "unknown command ''", ""},
      {{"--bogus"}, "unknown argument '--bogus'", ""},
      {{"--version=1"}, "unknown argument '--version'", ""},
      // Refused: the operands.
      {{"verify"}, "verify needs exactly one FILE", ""},
      {{"info", "a", "b"}, "info needs exactly one FILE", ""},
      {{"compress", "in"}, "compress needs IN and OUT", ""},
      {{"compress", "--optimal", "in"}, "compress needs IN and OUT", ""},
      {{"expand", "a", "b", "c"}, "expand needs IN and OUT", ""},
      {{"pack", "--kind", "oscore", "--load-address", "0", "--entry-offset", "0", "a"}, "pack needs BODY and OUT", ""},
      // Refused: an option that is not the command's, or without its value.
      {{"compress", "--size", "1", "in", "out"}, "unknown argument '--size'", ""},
      {{"expand", "--optimal", "in", "out"}, "unknown argument '--optimal'", ""},
      {{"compress", "--optimal=1", "in", "out"}, "unknown argument '--optimal'", ""},
      {{"verify", "--kind", "oscore", "a"}, "unknown argument '--kind'", ""},
      {{"pack", "--kind", "oscore", "--load-address", "0", "--entry-offset", "0", "--speed", "1", "a", "b"},
       "unknown argument '--speed'", ""},
      {{"expand", "in", "out", "--size"}, "--size needs a value", ""},
      {{"pack", "--kind", "oscore", "--load-address", "0", "--entry-offset"}, "--entry-offset needs a value", ""},
      // Refused: a value.
      {{"pack", "--kind", "rom", "--load-address", "0", "--entry-offset", "0", "a", "b"},
       "--kind takes oscore or iloader", ""},
      {{"pack", "--kind", "oscore", "--load-address", "123456789", "--entry-offset", "0", "a", "b"},
       "--load-address: '123456789' is not a hex number of 1 to 8 digits", ""},
      {{"pack", "--kind", "oscore", "--load-address", "0x", "--entry-offset", "0", "a", "b"},
       "--load-address: '0x' is not a hex number of 1 to 8 digits", ""},
      {{"pack", "--kind", "oscore", "--load-address", "0", "--entry-offset", "-1", "a", "b"},
       "--entry-offset: '-1' is not a hex number of 1 to 8 digits", ""},
      {{"pack", "--kind", "oscore", "--load-address", "0", "--entry-offset", "0", "--flags", "G", "a", "b"},
       "--flags: 'G' is not a hex number of 1 to 8 digits", ""},
      {{"expand", "--size", "-1", "in", "out"}, "--size takes a decimal number of bytes up to 268435456", ""},
      {{"expand", "--size", "268435457", "in", "out"}, "--size takes a decimal number of bytes up to 268435456", ""},
      {{"expand", "--size", "12k", "in", "out"}, "--size takes a decimal number of bytes up to 268435456", ""},
      {{"expand", "--size=", "in", "out"}, "--size takes a decimal number of bytes up to 268435456", ""},
      // Refused: pack's options without a default, in the order they are asked for.
      {{"pack", "--load-address", "0", "--entry-offset", "0", "a", "b"}, "pack needs --kind oscore|iloader", ""},
      {{"pack", "--kind", "oscore", "--entry-offset", "0", "a", "b"}, "pack needs --load-address HEX", ""},
      {{"pack", "--kind", "oscore", "--load-address", "0", "a", "b"}, "pack needs --entry-offset HEX", ""},
      {{"pack", "a"}, "pack needs --kind oscore|iloader", ""},
  };
  for (const auto& c : cases) {
    std::string line;
    // The words are rebuilt into one line, each followed by a space, and used only as the failure
    // message so the failing row can be told apart.
    for (const char* word : c.words) line += std::string(word) + " ";
    const Parsed p = Parse(c.words);
    EXPECT_EQ(p.error, c.error) << line;
    // The summary is compared only for accepted rows. A refused row's summary is "" and is never
    // checked.
    if (*c.error == '\0') {
      EXPECT_EQ(Summary(p.args), c.summary) << line;
    }
  }
}

// The help: every command with its operands, every option of its table under it, each line within
// an 80-column console; --option-words: the commands, then per command its options.
TEST(ImageArgs, HelpAndOptionWordsComeFromTheTables) {
  const std::string help = ImageHelp();
  // The help must start with kImageUsage exactly; the ASSERT ends the test if it does not.
  ASSERT_EQ(help.compare(0, std::string(kImageUsage).size(), kImageUsage), 0);
  // start is the first character of a line and end its newline, so end - start is the line's
  // length without the newline. For example, "ab\n" gives 2. Text after the last newline is not
  // measured.
  for (size_t start = 0, end; (end = help.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
  ImageArgs top;
  // With no command chosen, ImageOptionWords gives the top-level words: each command as "name -"
  // on its own line, and then --help and --version.
  const std::string commands = ImageOptionWords(top);
  for (size_t i = 0; i < kImageCommandCount; ++i) {
    const ImageCommand& command = kImageCommands[i];
    // head is a command's help line as it starts: a newline, two spaces, the name, and then a
    // space and the operands only when operands is non-empty. The space searched after it requires
    // more text on that line.
    const std::string head = std::string("\n  ") + command.name + (*command.operands ? " " : "") + command.operands;
    EXPECT_NE(help.find(head + " "), std::string::npos) << command.name;
    EXPECT_NE(std::string(kImageUsage).find(std::string("calvera-image ") + command.name), std::string::npos)
        << command.name;
    EXPECT_NE(commands.find(std::string(command.name) + " -\n"), std::string::npos) << command.name;
    // after stands for a line that has already chosen this command, so ImageOptionWords lists that
    // command's options instead of the commands.
    ImageArgs after;
    after.command = &command;
    const std::string words = ImageOptionWords(after);
    for (size_t r = 0; r < command.optionCount; ++r) {
      const OptionRow<ImageArgs>& row = command.options[r];
      const bool shown = row.help != nullptr;
      // A row with no help text is hidden. This check fails both when the kOptionWordsName row has
      // help and when any other row lacks it.
      EXPECT_EQ(shown, std::string(row.name) != kOptionWordsName) << row.name;
      // Shown options appear at the start of a line, indented four spaces, under their command.
      // Hidden rows must not appear there.
      EXPECT_EQ(help.find(std::string("\n    ") + row.name) != std::string::npos, shown) << row.name;
      // A shown option must appear in the words followed by a space; a hidden one must not appear
      // that way.
      EXPECT_EQ(words.find(std::string(row.name) + " ") != std::string::npos, shown) << row.name;
    }
  }
  // The two top-level options must come together and in this order.
  EXPECT_NE(commands.find("--help -\n--version -\n"), std::string::npos) << commands;
  ImageArgs pack;
  ASSERT_EQ(Parse({"pack", "--option-words"}).error, "");
  // The command pointer comes from a real parse, so the expected text checks pack as the parser
  // resolves it. The ASSERT before it makes sure that parse was accepted.
  pack.command = Parse({"pack", "--option-words"}).args.command;
  // Each option is followed by its value placeholder. --kind then also lists the two values it
  // accepts. No line is given for the hidden option-words row.
  EXPECT_EQ(ImageOptionWords(pack),
            "--kind oscore|iloader oscore iloader\n--load-address HEX\n--entry-offset HEX\n--flags HEX\n"
            "--reserved HEX\n");
}

}  // namespace
