// calvera-decode: a saved trace read back as the conversation it records.
//
//   calvera-decode FILE                    the timeline: one line per record (80 columns)
//   calvera-decode --explain FILE          a short paragraph per run
//   calvera-decode --explain --json FILE   one JSON object per run, one per line
//   calvera-decode --html OUT [--records RECORDS] FILE...   the runs as one self-contained page
//   calvera-decode --records FILE --html OUT   a bench day's --record lines as a page
//   calvera-decode --records FILE --csv OUT    the --record lines as a table
// The options and the output form they choose: decode_options.cpp.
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

#include "decode_options.h"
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

class CPrinter {
 public:
  // `output`: one of the text forms (kTimeline, kExplain, kExplainJson).
  explicit CPrinter(DecodeOutput output) : output_(output) {}
  int runs = 0;

  void Ended(const calvera_decode::RunExplanation& e) {
    ++runs;
    if (output_ == DecodeOutput::kExplainJson) std::printf("%s\n", calvera_decode::ExplainJson(e).c_str());
    else if (output_ == DecodeOutput::kExplain) std::fputs(calvera_decode::ExplainText(e).c_str(), stdout);
    else std::fputs(calvera_decode::RunTimelineFoot(e).c_str(), stdout);
  }
  void Started(int index, bool startSeen) {
    if (output_ == DecodeOutput::kTimeline) std::fputs(calvera_decode::RunTimelineHead(index, startSeen).c_str(), stdout);
  }
  void Record(const calvera_decode::TraceRecord& r) {
    if (output_ == DecodeOutput::kTimeline) std::printf("%s\n", calvera_decode::TimelineLine(r).c_str());
  }

 private:
  DecodeOutput output_;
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
  const std::string refused = ParseDecodeOptions(argc, argv, options);
  if (options.help) {
    PrintDecodeHelp(stdout);
    return kExitRuns;
  }
  if (options.version) {
    std::printf("calvera-decode %s\n", CALVERA_VERSION_TEXT);
    return kExitRuns;
  }
  if (options.optionWords) {
    PrintDecodeOptionWords(stdout);
    return kExitRuns;
  }
  if (!refused.empty()) {
    std::fprintf(stderr, "calvera-decode: %s\n%s", refused.c_str(), kDecodeUsage);
    return kExitUsage;
  }
  switch (options.output) {
    case DecodeOutput::kRunsPage:
      return WriteRunPage(options.files, options.html, options.records);
    case DecodeOutput::kBenchPage:
      return WriteBenchPage(options.records, options.html);
    case DecodeOutput::kCsv:
      return RecordsToCsv(options.records, options.csv);
    case DecodeOutput::kTimeline:
    case DecodeOutput::kExplain:
    case DecodeOutput::kExplainJson:
      break;
  }
  const std::string path = options.files.front();
  std::FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "calvera-decode: cannot read %s\n", path.c_str());
    return kExitUsage;
  }

  CPrinter printer(options.output);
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
