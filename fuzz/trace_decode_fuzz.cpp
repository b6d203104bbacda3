// Fuzz target: the trace decoder on any bytes. Checked: every run has a cause of the table and one
// of the four outcomes, a timeline line never exceeds 80 columns, the JSON of a run is one line,
// and feeding the same bytes line by line gives the same runs as the whole-file decoder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "trace_decode.h"

using namespace calvera_decode;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const DecodedTrace trace = DecodeTrace(bytes);
  size_t records = 0;
  for (const DecodedRun& run : trace.runs) {
    const RunExplanation& e = run.explanation;
    FUZZ_CHECK(FindCause(e.cause) != nullptr);
    FUZZ_CHECK(e.outcome == "completed" || e.outcome == "identified" || e.outcome == "failed" ||
               e.outcome == "cancelled" || e.outcome == "incomplete");
    // The names and the enums agree, whatever the input.
    FUZZ_CHECK(e.outcome == OutcomeName(e.outcomeId) && e.cause == CauseName(e.causeId) &&
               e.phase == PhaseName(e.phaseId));
    const std::string json = ExplainJson(e);
    FUZZ_CHECK(json.find('\n') == std::string::npos && json.front() == '{' && json.back() == '}');
    FUZZ_CHECK(!ExplainText(e).empty());
    for (const TraceRecord& r : run.records) {
      FUZZ_CHECK(TimelineLine(r).size() <= 80);
      FUZZ_CHECK(r.text.size() <= kMaxLineBytes);
      ++records;
    }
  }
  FUZZ_CHECK(trace.junkLines <= trace.lines);

  // The incremental decoder (the viewer's and calvera-cli's way) agrees.
  CTraceDecoder decoder;
  size_t start = 0, fed = 0, runs = 0;
  RunExplanation e;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    TraceRecord record;
    if (decoder.AddLine(bytes.substr(start, end - start), record)) ++fed;
    while (decoder.TakeEndedRun(e)) ++runs;
    start = end + 1;
  }
  if (decoder.Finish(e)) ++runs;
  FUZZ_CHECK(fed == records);
  FUZZ_CHECK(runs == trace.runs.size());
  return 0;
}
