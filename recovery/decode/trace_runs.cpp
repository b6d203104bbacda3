// The input split into runs: each run's records decoded in order, each run explained once it ends.
// Only the open run's state is kept, so the memory does not grow with the input.
#include <cstring>
#include <deque>

#include "decode_internal.h"

namespace calvera_decode {

using namespace detail;

struct CTraceDecoder::State {
  size_t lines = 0;
  size_t junk = 0;
  Run run;
  bool runOpen = false;
  int runs = 0;
  bool runStarted = false;  // the last line opened a run
  std::deque<RunExplanation> ended;
};

CTraceDecoder::CTraceDecoder() : state_(new State) {}
CTraceDecoder::~CTraceDecoder() { delete state_; }
size_t CTraceDecoder::Lines() const { return state_->lines; }
size_t CTraceDecoder::JunkLines() const { return state_->junk; }

namespace {

void CloseRun(std::deque<RunExplanation>& ended, Run& run, bool& open) {
  if (!open) return;
  ended.push_back(Explain(run));
  open = false;
}

}  // namespace

bool CTraceDecoder::AddLine(const std::string& rawLine, TraceRecord& record) {
  State& s = *state_;
  ++s.lines;
  s.runStarted = false;
  std::string line = rawLine.size() > kMaxLineBytes ? rawLine.substr(0, kMaxLineBytes) : rawLine;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();

  record = TraceRecord();
  record.line = s.lines;
  if (!ParseLine(line, record)) {
    ++s.junk;
    return false;
  }
  const std::string& text = record.text;

  // Runs: a start closes the open one; records before any start make a run of their own.
  const bool start = text == kRecordRunStart;
  if (start) CloseRun(s.ended, s.run, s.runOpen);
  if (!s.runOpen) {
    s.run = Run();
    s.run.index = ++s.runs;
    s.run.firstLine = record.line;
    s.run.startSeen = start;
    s.runOpen = true;
    s.runStarted = true;
    s.run.phase = start ? Phase::kPort : Phase::kUnknown;
  }
  Run& run = s.run;
  run.lastLine = record.line;
  if (record.hasTime) {
    if (run.hasLastTime) {
      record.hasGap = true;
      record.gapMs = record.timeMs - run.lastTimeMs;
      if (record.gapMs < 0 && !(record.timeMs >= kDayMs || run.lastTimeMs >= kDayMs)) record.gapMs += kDayMs;
    }
    run.hasLastTime = true;
    run.lastTimeMs = record.timeMs;
  }
  if (record.kind == RecordKind::kLost) {
    ++run.lost;
    record.decoded = "record lost: the viewer could not read it";
    return true;
  }
  record.decoded = Decode(run, record.op, text);
  if (run.ended) CloseRun(s.ended, run, s.runOpen);
  return true;
}

bool CTraceDecoder::AddRecord(const std::string& record, TraceRecord& decoded) {
  return AddLine(record, decoded);
}

bool CTraceDecoder::TakeRunStart(int& index, bool& startSeen) {
  State& s = *state_;
  if (!s.runStarted) return false;
  s.runStarted = false;
  index = s.run.index;
  startSeen = s.run.startSeen;
  return true;
}

bool CTraceDecoder::TakeEndedRun(RunExplanation& explanation) {
  if (state_->ended.empty()) return false;
  explanation = state_->ended.front();
  state_->ended.pop_front();
  return true;
}

bool CTraceDecoder::Finish(RunExplanation& explanation) {
  State& s = *state_;
  if (!s.runOpen) return false;
  explanation = Explain(s.run);
  s.runOpen = false;
  return true;
}

DecodedTrace DecodeTrace(const std::string& bytes) {
  DecodedTrace out;
  CTraceDecoder decoder;
  std::vector<TraceRecord> pending;
  auto flush = [&](const RunExplanation& e) {
    DecodedRun run;
    run.explanation = e;
    // The run's records: those from its first line on.
    size_t keep = 0;
    while (keep < pending.size() && pending[keep].line < e.firstLine) ++keep;
    run.records.assign(pending.begin() + static_cast<std::ptrdiff_t>(keep), pending.end());
    pending.clear();
    out.runs.push_back(std::move(run));
  };
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    const size_t length = end - start;
    std::string line = bytes.substr(start, length < kMaxLineBytes ? length : kMaxLineBytes);
    start = end + 1;
    // A record that starts a run closes the open one before it is kept.
    TraceRecord record;
    const bool isRecord = decoder.AddLine(line, record);
    RunExplanation e;
    if (isRecord && record.text == kRecordRunStart) {
      // The previous run (if any) ended with this line; it does not own this record.
      while (decoder.TakeEndedRun(e)) flush(e);
      pending.push_back(record);
      continue;
    }
    if (isRecord) pending.push_back(record);
    while (decoder.TakeEndedRun(e)) flush(e);
  }
  RunExplanation e;
  if (decoder.Finish(e)) flush(e);
  out.lines = decoder.Lines();
  out.junkLines = decoder.JunkLines();
  return out;
}

}  // namespace calvera_decode
