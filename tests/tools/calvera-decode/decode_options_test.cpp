// calvera-decode's command line (decode_options.cpp): a table of command lines, each with the output
// form it chooses or the reason it is refused; the help's option lines and --option-words.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "decode_options.h"

namespace {

// `error` is empty when the command line is accepted.
struct Parsed {
  std::string error;
  DecodeOptions options;
};

// The words come by value, so the program name can be put in front as argv[0] without touching the
// caller's list.
Parsed Parse(std::vector<const char*> words) {
  words.insert(words.begin(), "calvera-decode");
  Parsed parsed;
  parsed.error = ParseDecodeOptions(static_cast<int>(words.size()), words.data(), parsed.options);
  return parsed;
}

// fmemopen writes into the zeroed stack buffer; one byte less than its size is given, so the last
// byte stays zero and the text is always terminated, even when the output fills the buffer. fclose
// flushes before the buffer is read.
std::string Printed(void (*print)(std::FILE*)) {
  char buffer[8192] = {};
  std::FILE* out = fmemopen(buffer, sizeof buffer - 1, "w");
  print(out);
  std::fclose(out);
  return buffer;
}

TEST(DecodeOptions, EachCommandLineChoosesOneOutputOrIsRefused) {
  using O = DecodeOutput;
  const struct {
    std::vector<const char*> words;
    const char* error;  // "" accepted
    DecodeOutput output;
  } cases[] = {
      {{"t.txt"}, "", O::kTimeline},
      {{"-"}, "", O::kTimeline},
      {{"--explain", "t.txt"}, "", O::kExplain},
      {{"--json", "--explain", "t.txt"}, "", O::kExplainJson},
      {{"--html", "p.html", "a.txt", "b.txt"}, "", O::kRunsPage},
      {{"a.txt", "--html=p.html", "--records", "r.jsonl"}, "", O::kRunsPage},
      {{"--records", "r.jsonl", "--html", "p.html"}, "", O::kBenchPage},
      {{"--records", "r.jsonl", "--csv", "-"}, "", O::kCsv},
      {{"--csv", "out.csv", "--records=r.jsonl"}, "", O::kCsv},
      // The timeline and its explanation: one file.
      {{}, "FILE is required", O::kTimeline},
      {{"a.txt", "b.txt"}, "one FILE only", O::kTimeline},
      {{"--json", "t.txt"}, "--json needs --explain", O::kTimeline},
      // The pages.
      {{"--html", "p.html"}, "--html needs trace FILEs or --records FILE", O::kTimeline},
      {{"--html", "p.html", "--explain", "t.txt"}, "--html goes without --explain and --json", O::kTimeline},
      {{"--json", "--records", "r", "--html", "p.html"}, "--html goes without --explain and --json", O::kTimeline},
      // The table: --records and --csv, together and alone.
      {{"--records", "r.jsonl"}, "--records FILE and --csv OUT go together and alone", O::kTimeline},
      {{"--csv", "out.csv", "t.txt"}, "--records FILE and --csv OUT go together and alone", O::kTimeline},
      {{"--records", "r", "--csv", "c", "t.txt"}, "--records FILE and --csv OUT go together and alone", O::kTimeline},
      {{"--records", "r", "--csv", "c", "--html", "p"}, "--records FILE and --csv OUT go together and alone",
       O::kTimeline},
      {{"--records", "r", "--csv", "c", "--explain"}, "--records FILE and --csv OUT go together and alone",
       O::kTimeline},
      // The parser's refusals come first.
      {{"--bogus", "--html", "p"}, "unknown argument '--bogus'", O::kTimeline},
      {{"--csv"}, "--csv needs a value", O::kTimeline},
      {{"--explain=1", "t.txt"}, "unknown argument '--explain'", O::kTimeline},
  };
  for (const auto& c : cases) {
    std::string line;
    // The words are joined with spaces only to name the case in a failure message.
    for (const char* word : c.words) line += std::string(word) + " ";
    const Parsed p = Parse(c.words);
    EXPECT_EQ(p.error, c.error) << line;
    // Every refused case expects kTimeline, so a refusal is checked to leave the output at that
    // value.
    EXPECT_EQ(p.options.output, c.output) << line;
  }
  // --help (also "/?" anywhere), --version and --option-words end the reading: nothing is refused.
  for (const std::vector<const char*>& words : std::vector<std::vector<const char*>>{
           {"--help", "--bogus"}, {"-h"}, {"/?", "--bogus"}, {"a", "b", "/?"}}) {
    // Help is set wherever the word stands, even after other words or before an unknown one, and
    // no error comes back.
    const Parsed p = Parse(words);
    EXPECT_TRUE(p.options.help) << words.front();
    EXPECT_EQ(p.error, "") << words.front();
  }
  // --version is set although --csv follows without a value: reading stops there.
  EXPECT_TRUE(Parse({"--version", "--csv"}).options.version);
  EXPECT_TRUE(Parse({"--option-words"}).options.optionWords);
}

TEST(DecodeOptions, HelpAndOptionWordsComeFromTheTable) {
  const std::string help = Printed(PrintDecodeHelp);
  const std::string words = Printed(PrintDecodeOptionWords);
  // One line per option: its name, then its value word, or "-" when it takes none.
  EXPECT_EQ(words, "--explain -\n--json -\n--records FILE\n--csv OUT\n--html OUT\n--help -\n--version -\n");
  for (const char* option : {"--explain", "--json", "--records FILE", "--csv OUT", "--html OUT", "--help", "--version"})
    EXPECT_NE(help.find(std::string("\n  ") + option), std::string::npos) << option;
  // --option-words works on the command line but is left out of the help.
  EXPECT_EQ(help.find("--option-words"), std::string::npos);
  // The help starts with the usage text itself.
  ASSERT_EQ(help.compare(0, std::string(kDecodeUsage).size(), kDecodeUsage), 0);
  // Every line that ends in a newline fits in 79 columns; text after the last newline is not
  // measured.
  for (size_t start = 0, end; (end = help.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
}

}  // namespace
