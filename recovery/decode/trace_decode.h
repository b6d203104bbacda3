// Reading a saved trace back: every record decoded into what it says (the command by name with
// its fields, the frame sum checked, the attempt within its retry rule, the time-outs in force),
// and every run explained (how it ended, in which phase and step, the likely cause and what to
// check). Portable C++ only: the same code serves calvera-decode, calvera-cli and the viewer.
//
// Input forms, mixed freely in one file:
//   "YYYY-MM-DD HH:MM:SS.mmm<TAB>_QTRACE_ID_40000:[Op] text"  the viewer's Save, calvera-cli --trace
//   "HH:MM:SS.mmm  _QTRACE_ID_40000:[Op] text"                 a copy of the viewer's list
//   "_QTRACE_ID_40000:[Op] text"                               bare records
//   "[Op] text"                                                a record without its prefix (known
//                                                              operations only)
//   "... (record lost: why)"                                    a record the viewer could not read
// Anything else is a junk line and is counted, never fatal. Lines are cut at kMaxLineBytes; the
// work is linear in the input.
//
// Runs: each begins with "[CWinTransMainProc] WinTransMain start" and ends with the run's end
// record. Records before the first start (a viewer started mid-run) make a run of their own whose
// start is not in the trace; a run whose end is missing is explained as an incomplete trace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace calvera_decode {

constexpr size_t kMaxLineBytes = 4096;

// The mark the trace viewer writes in place of a record it could not read: the prefix, the reason,
// then ")". The viewer writes it and the decoder finds it by this one text.
constexpr char kLostRecordPrefix[] = "(record lost: ";

// How a run ended. kFlashComplete: every bank was written and acknowledged (the final write too),
// only the final reset was not confirmed (not answered, refused, or the line lost at it): the
// target's flash is complete and a power cycle starts it; no need to run the recovery again.
enum class Outcome { kCompleted, kIdentified, kFailed, kCancelled, kIncomplete, kFlashComplete };
// The phases, in the order a run passes them; kUnknown when the trace does not show one.
enum class Phase { kUnknown = -1, kPort, kPrompt, kBootMonitor, kInitialLoader, kDownload, kReset };
// The causes: one row each in the table of causes (CauseTable), in this order.
enum class Cause {
  kCompleted, kIdentified, kCancelled, kPortOpen, kPortSetup, kModemStatus, kPromptFailed, kLineLost,
  kNoGreeting, kSpeedChange, kMachineId, kModelRefused, kNotSupported, kImageMissing, kImageBroken,
  kImageNotFile, kImageChanged, kImageTooLarge, kNoMemory, kLoaderRefused, kLoaderStart, kLoaderGreeting,
  kCoreType, kForeignCore, kBankRefused, kBankRejected, kBankNoAnswer, kFinalWrite, kReset, kIncompleteTrace,
};
// Who cancelled a run.
enum class CancelledBy { kNobody, kOperator, kSignal };

// The one name table of each enum: the names in the JSON output and the explanations.
const char* OutcomeName(Outcome outcome);
const char* PhaseName(Phase phase);  // "" for kUnknown
const char* CauseName(Cause cause);

enum class RecordKind {
  kRecord,  // a trace record
  kLost,    // the viewer's mark for a record it could not read
};

struct TraceRecord {
  size_t line = 0;          // 1-based line in the input
  RecordKind kind = RecordKind::kRecord;
  bool hasTime = false;
  int64_t timeMs = 0;       // ms: since 1970 with a date, since midnight without
  bool hasGap = false;
  int64_t gapMs = 0;        // since the previous record with a time in the same run
  std::string op;           // the operation's name in brackets; empty when there is none
  std::string text;         // the record's text after the "_QTRACE_ID_n:" prefix
  std::string decoded;      // what the record says, in words
};

// The run's explanation; fields not known from the trace are empty / -1 / false.
struct RunExplanation {
  int index = 0;                 // 1-based run number in the input
  size_t firstLine = 0, lastLine = 0;
  bool startSeen = false;        // the run's start record is in the trace
  Outcome outcomeId = Outcome::kIncomplete;
  Phase phaseId = Phase::kUnknown;
  Cause causeId = Cause::kIncompleteTrace;
  CancelledBy cancelledBy = CancelledBy::kNobody;
  int signal = 0;                // the signal that ended the run (CancelledBy::kSignal)
  std::string signalName;
  // The names of the three above (OutcomeName, PhaseName, CauseName).
  std::string outcome;           // completed | identified | failed | cancelled | incomplete | flash-complete
  bool hasResult = false;
  int result = 0;                // the run's result code, when the trace shows it
  std::string phase;             // port | prompt | boot-monitor | initial-loader | download | reset; empty: unknown
  std::string step;              // operation name; empty: unknown
  int bank = -1;
  int attempts = -1;
  bool hasIdentification = false;
  std::string identification;
  std::string cause;             // an id of the cause table
  std::string summary;           // one sentence: what happened
  std::string advice;            // what to check
  size_t lostRecords = 0;
};

struct DecodedRun {
  std::vector<TraceRecord> records;
  RunExplanation explanation;
};

struct DecodedTrace {
  std::vector<DecodedRun> runs;
  size_t lines = 0;
  size_t junkLines = 0;
};

// One row of the table of causes.
struct CauseInfo {
  Cause cause;
  const char* id;
  const char* summary;
  const char* advice;
};
// The whole table, in a fixed order; a cause id always names a row.
const std::vector<CauseInfo>& CauseTable();
const CauseInfo* FindCause(const std::string& id);
const CauseInfo& CauseRow(Cause cause);

// Incremental decoding: feed lines (with or without their line break) as they arrive.
class CTraceDecoder {
 public:
  CTraceDecoder();
  ~CTraceDecoder();
  CTraceDecoder(const CTraceDecoder&) = delete;
  CTraceDecoder& operator=(const CTraceDecoder&) = delete;

  // Returns true and fills `record` when the line holds a record (or a lost-record mark).
  bool AddLine(const std::string& line, TraceRecord& record);
  // One record text as the engine hands it over ("_QTRACE_ID_40000:..." or "[Op] ..."), without
  // time; used by receivers that already have the records.
  bool AddRecord(const std::string& record, TraceRecord& decoded);
  // A run that ended with the last line: true once per run, with its explanation.
  bool TakeEndedRun(RunExplanation& explanation);
  // The end of the input: an open run is explained (incomplete when its end is missing).
  // Returns true when there was one.
  bool Finish(RunExplanation& explanation);

  // The record of the last AddLine began a run (its records follow in the same run until it ends):
  // true once per run, with its number and whether its start record is in the trace.
  bool TakeRunStart(int& index, bool& startSeen);

  size_t Lines() const;
  size_t JunkLines() const;

 private:
  struct State;
  State* state_;
};

// Decodes a whole trace (any bytes). Keeps every record in memory: for tests and small inputs;
// calvera-decode streams through CTraceDecoder instead.
DecodedTrace DecodeTrace(const std::string& bytes);

// One line of the timeline, at most 80 columns: "HH:MM:SS.mmm +gap  Op  decoded".
std::string TimelineLine(const TraceRecord& record);
// A run's timeline: "--- run N" and one TimelineLine per record, then "--- outcome: cause"; each
// line ends in '\n'.
std::string RunTimeline(const DecodedRun& run);
// The pieces of RunTimeline, for a reader that prints records as they come.
std::string RunTimelineHead(int index, bool startSeen);
std::string RunTimelineFoot(const RunExplanation& run);
// A short paragraph (lines of at most 80 columns, each ending in '\n').
std::string ExplainText(const RunExplanation& run);
// One JSON object on one line (no line break): outcome, result, phase, step, bank, attempts,
// identification, cause, advice.
std::string ExplainJson(const RunExplanation& run);
// One or two lines for a program that has just run: cause and where, then what to check.
std::string ExplainBrief(const RunExplanation& run);

}  // namespace calvera_decode
