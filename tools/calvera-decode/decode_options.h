// calvera-decode's command line: one table of option_table.h rows, read by the host tools' shared
// parser, and the output form the options choose, decided in one place (ChooseDecodeOutput).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// What calvera-decode writes.
enum class DecodeOutput {
  kTimeline,     // FILE: one line per record
  kExplain,      // --explain FILE: a paragraph per run
  kExplainJson,  // --explain --json FILE: a JSON object per run
  kRunsPage,     // --html OUT [--records RECORDS] FILE...: the page of the runs
  kBenchPage,    // --records RECORDS --html OUT: the page of a bench day
  kCsv,          // --records FILE --csv OUT: the records as a table
};

// The options that choose the output form, as bits of DecodeOptions::given (set by the rows).
enum DecodeOutputOption : unsigned {
  kGivenExplain = 1u << 0,
  kGivenJson = 1u << 1,
  kGivenRecords = 1u << 2,
  kGivenCsv = 1u << 3,
  kGivenHtml = 1u << 4,
};

struct DecodeOptions {
  unsigned given = 0;              // DecodeOutputOption bits
  std::string records, csv, html;  // --records FILE, --csv OUT, --html OUT
  std::vector<std::string> files;  // the operands: trace files ("-": stdin)
  bool help = false;               // --help, -h, or "/?" anywhere
  bool version = false;
  bool optionWords = false;        // --option-words: the table's words (not in the help)
  DecodeOutput output = DecodeOutput::kTimeline;  // chosen by ParseDecodeOptions
};

// Reads argv into `options` and chooses its output. Empty on success (also for --help, --version
// and --option-words, which end the reading), else the reason (one line, no program name).
std::string ParseDecodeOptions(int argc, const char* const* argv, DecodeOptions& options);

// The output form the given options and files choose, or why they choose none.
std::string ChooseDecodeOutput(const DecodeOptions& options, DecodeOutput& output);

// The usage lines (after a usage error), the whole help, and --option-words.
extern const char kDecodeUsage[];
void PrintDecodeHelp(std::FILE* out);
void PrintDecodeOptionWords(std::FILE* out);
