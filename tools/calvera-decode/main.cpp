// calvera-decode: a saved trace read back as the conversation it records.
//
//   calvera-decode FILE                    the timeline: one line per record (80 columns)
//   calvera-decode --explain FILE          a short paragraph per run
//   calvera-decode --explain --json FILE   one JSON object per run, one per line
//   calvera-decode --html OUT [--records RECORDS] FILE...   the runs as one self-contained page
//   calvera-decode --records FILE --html OUT   a bench day's --record lines as a page
//
// FILE is the viewer's saved file, a calvera-cli --trace file or bare records; "-" reads stdin.
// The input is streamed: each record is printed (or each run explained) as it is read, and only the
// open run's state and one line are held, so the memory stays small whatever the file's size. A
// line longer than kMaxLineBytes is cut there (its rest skipped, never held) and reported on stderr.
// Exit status: 0 the file holds at least one run; 1 it holds none; 2 usage or I/O error.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "option_table.h"
#include "line_reader.h"
#include "page_output.h"
#include "records_csv.h"
#include "trace_decode.h"

namespace {

constexpr int kExitRuns = 0;
constexpr int kExitNoRun = 1;
constexpr int kExitUsage = 2;
// Over-long lines reported one by one up to this many; then only their count.
constexpr size_t kLongLinesShown = 10;

const char kUsage[] =
    "usage: calvera-decode [--explain [--json]] FILE\n"
    "       calvera-decode --html OUT [--records RECORDS] FILE...\n"
    "       calvera-decode --records FILE --html OUT\n"
    "       calvera-decode --records FILE --csv OUT\n"
    "       calvera-decode --help | --version\n";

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

struct DecodeOptions {
  bool explain = false;
  bool json = false;
  std::string records, csv, html;  // --records FILE, --csv OUT, --html OUT
  bool recordsGiven = false, csvGiven = false, htmlGiven = false;
  bool help = false;
  bool version = false;
};

// One row an option (option_table.h): name, alias, takes, value name, allowed words, help, setter.
const OptionRow<DecodeOptions> kOptionTable[] = {
    {"--explain", nullptr, OptionTakes::kNothing, nullptr, nullptr,
     "a short paragraph per run: how it ended, where, the likely\n"
     "cause, what to check",
     [](DecodeOptions& o, const std::string&) { o.explain = true; }},
    {"--json", nullptr, OptionTakes::kNothing, nullptr, nullptr,
     "with --explain: one JSON object per run and line, with the keys\n"
     "outcome, result, phase, step, bank, attempts, identification,\n"
     "cause and advice",
     [](DecodeOptions& o, const std::string&) { o.json = true; }},
    {"--records", nullptr, OptionTakes::kValue, "FILE", nullptr,
     "with --csv OUT: calvera-cli's records (--record FILE, JSON\n"
     "Lines) as a table for a spreadsheet: one row per record, one\n"
     "column per key (images.os-core.sha256 for the images), CSV as\n"
     "RFC 4180 in UTF-8; OUT \"-\" is stdout. A line that is no record\n"
     "(a torn line) is named on stderr and left out",
     [](DecodeOptions& o, const std::string& v) {
       o.records = v;
       o.recordsGiven = true;
     }},
    {"--csv", nullptr, OptionTakes::kValue, "OUT", nullptr, "with --records: where the table goes",
     [](DecodeOptions& o, const std::string& v) {
       o.csv = v;
       o.csvGiven = true;
     }},
    {"--html", nullptr, OptionTakes::kValue, "OUT", nullptr,
     "writes one self-contained HTML page (no script, nothing fetched)\n"
     "to OUT: each run of the FILEs with its facts, a timeline, its\n"
     "banks' rates and where the time went; with --records RECORDS and\n"
     "without FILEs: the page of a bench day from the --record lines\n"
     "of calvera-cli; with FILEs: each run's record beside it (image\n"
     "sizes, SHA-256, table line)",
     [](DecodeOptions& o, const std::string& v) {
       o.html = v;
       o.htmlGiven = true;
     }},
    {"--help", "-h", OptionTakes::kStop, nullptr, nullptr, nullptr,
     [](DecodeOptions& o, const std::string&) { o.help = true; }},
    {"--version", nullptr, OptionTakes::kStop, nullptr, nullptr, nullptr,
     [](DecodeOptions& o, const std::string&) { o.version = true; }},
};

enum class Mode { kTimeline, kExplain, kJson };

class CPrinter {
 public:
  explicit CPrinter(Mode mode) : mode_(mode) {}
  int runs = 0;

  void Ended(const calvera_decode::RunExplanation& e) {
    ++runs;
    if (mode_ == Mode::kJson) std::printf("%s\n", calvera_decode::ExplainJson(e).c_str());
    else if (mode_ == Mode::kExplain) std::fputs(calvera_decode::ExplainText(e).c_str(), stdout);
    else std::fputs(calvera_decode::RunTimelineFoot(e).c_str(), stdout);
  }
  void Started(int index, bool startSeen) {
    if (mode_ == Mode::kTimeline) std::fputs(calvera_decode::RunTimelineHead(index, startSeen).c_str(), stdout);
  }
  void Record(const calvera_decode::TraceRecord& r) {
    if (mode_ == Mode::kTimeline) std::printf("%s\n", calvera_decode::TimelineLine(r).c_str());
  }

 private:
  Mode mode_;
};

// --records FILE --csv OUT.
int RecordsToCsv(const std::string& records, const std::string& out) {
  std::FILE* in = records == "-" ? stdin : std::fopen(records.c_str(), "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "calvera-decode: cannot read %s\n", records.c_str());
    return kExitUsage;
  }
  calvera_decode::CRecordTable table;
  std::string line;
  size_t number = 0;
  int c = 0;
  // A record is a few hundred bytes; a longer line is no record and is not held.
  constexpr size_t kMaxRecordBytes = 1 << 20;
  while (c != EOF) {
    line.clear();
    bool cut = false;
    while ((c = std::getc(in)) != EOF && c != '\n') {
      if (line.size() < kMaxRecordBytes) line += static_cast<char>(c);
      else cut = true;
    }
    if (c == EOF && line.empty()) break;
    ++number;
    if (cut || !table.AddLine(line))
      std::fprintf(stderr, "calvera-decode: %s line %lu is no record (a JSON object): left out\n", records.c_str(),
                   static_cast<unsigned long>(number));
  }
  const bool readFailed = std::ferror(in) != 0;
  if (in != stdin) std::fclose(in);
  if (readFailed) {
    std::fprintf(stderr, "calvera-decode: cannot read %s\n", records.c_str());
    return kExitUsage;
  }
  std::FILE* to = out == "-" ? stdout : std::fopen(out.c_str(), "wb");
  if (to == nullptr) {
    std::fprintf(stderr, "calvera-decode: cannot write %s\n", out.c_str());
    return kExitUsage;
  }
  const std::string csv = table.Csv();
  const bool written = std::fwrite(csv.data(), 1, csv.size(), to) == csv.size() && std::fflush(to) == 0;
  if ((to != stdout && std::fclose(to) != 0) || !written) {
    std::fprintf(stderr, "calvera-decode: cannot write %s\n", out.c_str());
    return kExitUsage;
  }
  if (table.Rows() == 0) std::fprintf(stderr, "calvera-decode: no record in %s\n", records.c_str());
  return table.Rows() == 0 ? kExitNoRun : kExitRuns;
}

}  // namespace

int main(int argc, char** argv) {
  DecodeOptions options;
  std::vector<std::string> operands;
  const std::string refused = ParseOptionTable(kOptionTable, argc, argv, options, &operands);
  // "/?" asks for the help on Windows, as the system's own programs take it (never a trace's name).
  for (const std::string& operand : operands) options.help = options.help || operand == "/?";
  if (options.help) {
    std::fputs(kUsage, stdout);
    std::fputs(kHelpStart, stdout);
    std::fputs(OptionHelpLines(kOptionTable, 14).c_str(), stdout);
    std::fputs(kHelpEnd, stdout);
    return kExitRuns;
  }
  if (options.version) {
    std::printf("calvera-decode %s\n", CALVERA_VERSION_TEXT);
    return kExitRuns;
  }
  const bool explain = options.explain, json = options.json;
  if (refused.empty() && options.htmlGiven && !options.csvGiven) {
    if (explain || json || (!options.recordsGiven && operands.empty())) {
      std::fprintf(stderr, "calvera-decode: %s\n%s",
                   explain || json ? "--html goes without --explain and --json" : "--html needs trace FILEs or --records FILE",
                   kUsage);
      return kExitUsage;
    }
    return operands.empty() ? WriteBenchPage(options.records, options.html)
                            : WriteRunPage(operands, options.html, options.records);
  }
  if (refused.empty() && (options.recordsGiven || options.csvGiven)) {
    if (!options.recordsGiven || !options.csvGiven || options.htmlGiven || explain || json || !operands.empty()) {
      std::fprintf(stderr, "calvera-decode: --records FILE and --csv OUT go together and alone\n%s", kUsage);
      return kExitUsage;
    }
    return RecordsToCsv(options.records, options.csv);
  }
  std::string why = refused;
  if (why.empty() && operands.size() > 1) why = "one FILE only";
  if (why.empty() && operands.empty()) why = "FILE is required";
  if (why.empty() && json && !explain) why = "--json needs --explain";
  if (!why.empty()) {
    std::fprintf(stderr, "calvera-decode: %s\n%s", why.c_str(), kUsage);
    return kExitUsage;
  }
  const std::string path = operands.front();
  std::FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "calvera-decode: cannot read %s\n", path.c_str());
    return kExitUsage;
  }

  CPrinter printer(json ? Mode::kJson : explain ? Mode::kExplain : Mode::kTimeline);
  calvera_decode::CTraceDecoder decoder;
  CLineReader reader(file);
  std::string line;
  bool cut = false;
  size_t longLines = 0;
  calvera_decode::RunExplanation e;
  while (reader.Next(line, cut)) {
    calvera_decode::TraceRecord record;
    const bool isRecord = decoder.AddLine(line, record);
    if (cut && ++longLines <= kLongLinesShown)
      std::fprintf(stderr, "calvera-decode: line %lu is longer than %lu bytes: read up to there\n",
                   static_cast<unsigned long>(decoder.Lines()),
                   static_cast<unsigned long>(calvera_decode::kMaxLineBytes));
    // A start record ends the open run first: its explanation goes before the new run's head. A
    // run without its start record opens with a line that may also end it.
    int index = 0;
    bool startSeen = false;
    if (decoder.TakeRunStart(index, startSeen)) {
      if (startSeen)
        while (decoder.TakeEndedRun(e)) printer.Ended(e);
      printer.Started(index, startSeen);
    }
    if (isRecord) printer.Record(record);
    while (decoder.TakeEndedRun(e)) printer.Ended(e);
  }
  const bool readFailed = std::ferror(file) != 0;
  if (file != stdin) std::fclose(file);
  if (decoder.Finish(e)) printer.Ended(e);
  if (longLines > kLongLinesShown)
    std::fprintf(stderr, "calvera-decode: %lu lines in all were longer than %lu bytes\n",
                 static_cast<unsigned long>(longLines),
                 static_cast<unsigned long>(calvera_decode::kMaxLineBytes));
  if (readFailed) {
    std::fprintf(stderr, "calvera-decode: cannot read %s\n", path.c_str());
    return kExitUsage;
  }
  if (printer.runs == 0) std::fprintf(stderr, "calvera-decode: no run in %s\n", path.c_str());
  std::fflush(stdout);
  if (std::ferror(stdout)) return kExitUsage;
  return printer.runs == 0 ? kExitNoRun : kExitRuns;
}
