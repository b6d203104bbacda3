// calvera-decode's option table, the choice of its output form and its help.
#include "decode_options.h"

#include "option_table.h"

namespace {

// A row's setter that records that its option was given.
template <unsigned kOption>
void Given(DecodeOptions& o, const std::string&) {
  o.given |= kOption;
}

// A row's setter that takes its option's value into `field` and records that it was given (an
// empty value given on purpose still counts).
template <unsigned kOption, std::string DecodeOptions::*field>
void GivenValue(DecodeOptions& o, const std::string& value) {
  o.*field = value;
  o.given |= kOption;
}

// One row an option (option_table.h): name, alias, takes, value name, allowed words, help, setter.
const OptionRow<DecodeOptions> kOptionTable[] = {
    {"--explain", nullptr, OptionTakes::kNothing, nullptr, nullptr,
     "a short paragraph per run: how it ended, where, the likely\n"
     "cause, what to check",
     Given<kGivenExplain>},
    {"--json", nullptr, OptionTakes::kNothing, nullptr, nullptr,
     "with --explain: one JSON object per run and line, with the keys\n"
     "outcome, result, phase, step, bank, attempts, identification,\n"
     "cause and advice",
     Given<kGivenJson>},
    {"--records", nullptr, OptionTakes::kValue, "FILE", nullptr,
     "with --csv OUT: calvera-cli's records (--record FILE, JSON\n"
     "Lines) as a table for a spreadsheet: one row per record, one\n"
     "column per key (images.os-core.sha256 for the images), CSV as\n"
     "RFC 4180 in UTF-8; OUT \"-\" is stdout. A line that is no record\n"
     "(a torn line) is named on stderr and left out",
     GivenValue<kGivenRecords, &DecodeOptions::records>},
    {"--csv", nullptr, OptionTakes::kValue, "OUT", nullptr, "with --records: where the table goes",
     GivenValue<kGivenCsv, &DecodeOptions::csv>},
    {"--html", nullptr, OptionTakes::kValue, "OUT", nullptr,
     "writes one self-contained HTML page (no script, nothing fetched)\n"
     "to OUT: each run of the FILEs with its facts, a timeline, its\n"
     "banks' rates and where the time went; with --records RECORDS and\n"
     "without FILEs: the page of a bench day from the --record lines\n"
     "of calvera-cli; with FILEs: each run's record beside it (image\n"
     "sizes, SHA-256, table line)",
     GivenValue<kGivenHtml, &DecodeOptions::html>},
    {"--help", "-h", OptionTakes::kStop, nullptr, nullptr, "this text",
     [](DecodeOptions& o, const std::string&) { o.help = true; }},
    {"--version", nullptr, OptionTakes::kStop, nullptr, nullptr, "the version",
     [](DecodeOptions& o, const std::string&) { o.version = true; }},
    OptionWordsRow<DecodeOptions>(),
};

const char kHelpStart[] =
    "\n"
    "Reads a calvera trace (the trace viewer's saved file, a calvera-cli --trace\n"
    "file, or bare _QTRACE_ID_ records; \"-\" reads stdin) and shows what each record\n"
    "says, one line per record. Files of any size are read as a stream; a line\n"
    "longer than 4096 bytes is cut and reported.\n"
    "\n";
const char kHelpEnd[] =
    "\n"
    "Exit status: 0 the file holds at least one run (--records: one record); 1 it\n"
    "holds none; 2 usage or I/O error.\n";

}  // namespace

const char kDecodeUsage[] =
    "usage: calvera-decode [--explain [--json]] FILE\n"
    "       calvera-decode --html OUT [--records RECORDS] FILE...\n"
    "       calvera-decode --records FILE --html OUT\n"
    "       calvera-decode --records FILE --csv OUT\n"
    "       calvera-decode --help | --version\n";

std::string ChooseDecodeOutput(const DecodeOptions& o, DecodeOutput& output) {
  const bool explainOrJson = (o.given & (kGivenExplain | kGivenJson)) != 0;
  const bool records = (o.given & kGivenRecords) != 0, csv = (o.given & kGivenCsv) != 0;
  const bool html = (o.given & kGivenHtml) != 0;
  // The pages: --html with trace files (the runs) or with --records alone (a bench day).
  if (html && !csv) {
    if (explainOrJson) return "--html goes without --explain and --json";
    if (!records && o.files.empty()) return "--html needs trace FILEs or --records FILE";
    output = o.files.empty() ? DecodeOutput::kBenchPage : DecodeOutput::kRunsPage;
    return "";
  }
  // The table: --records and --csv, nothing else.
  if (records || csv) {
    if (!records || !csv || html || explainOrJson || !o.files.empty())
      return "--records FILE and --csv OUT go together and alone";
    output = DecodeOutput::kCsv;
    return "";
  }
  // One trace file, as a timeline or explained.
  if (o.files.size() > 1) return "one FILE only";
  if (o.files.empty()) return "FILE is required";
  if ((o.given & kGivenJson) != 0 && (o.given & kGivenExplain) == 0) return "--json needs --explain";
  output = (o.given & kGivenJson) != 0      ? DecodeOutput::kExplainJson
           : (o.given & kGivenExplain) != 0 ? DecodeOutput::kExplain
                                            : DecodeOutput::kTimeline;
  return "";
}

std::string ParseDecodeOptions(int argc, const char* const* argv, DecodeOptions& o) {
  const std::string refused = ParseOptionTable(kOptionTable, argc, argv, o, &o.files);
  // "/?" asks for the help on Windows, as the system's own programs take it (never a trace's name).
  for (const std::string& file : o.files) o.help = o.help || file == "/?";
  if (o.help || o.version || o.optionWords) return "";
  if (!refused.empty()) return refused;
  return ChooseDecodeOutput(o, o.output);
}

void PrintDecodeHelp(std::FILE* out) {
  std::fputs(kDecodeUsage, out);
  std::fputs(kHelpStart, out);
  std::fputs(OptionHelpLines(kOptionTable, 14).c_str(), out);
  std::fputs(kHelpEnd, out);
}

void PrintDecodeOptionWords(std::FILE* out) { std::fputs(OptionWordLines(kOptionTable).c_str(), out); }
