// The decoder's inner parts, shared by its files (not for its users): the state of one run while
// its records are read, the field readers, and the steps from a line to an explanation.
//   trace_lines.cpp    a line of any input form to a record (time, prefix, operation)
//   trace_records.cpp  each operation's records to words, updating the run's state
//   trace_runs.cpp     the input split into runs (CTraceDecoder, DecodeTrace)
//   run_explain.cpp    a run's state to its explanation (outcome, phase, step, cause)
//   trace_output.cpp   timelines, paragraphs, JSON and the brief form
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol_facts.h"
#include "result_codes.h"
#include "text_format.h"  // Format
#include "trace_decode.h"

namespace calvera_decode {
namespace detail {

using Bytes = std::vector<uint8_t>;

constexpr char kPrefix[] = "_QTRACE_ID_";
constexpr int64_t kDayMs = 86400000;

bool KnownOp(const std::string& op);
bool StartsWith(const std::string& s, const char* prefix);
int HexDigit(char c);
bool NumberAfter(const std::string& text, const char* key, long long& value);
long long HexNumberAfter(const std::string& text, const char* key);
std::string Bracketed(const std::string& text, const char* key);
bool HexField(const std::string& text, const char* key, Bytes& bytes);
std::string SumProblem(const Bytes& b, size_t from, size_t at);
std::string Printable(const Bytes& b, size_t from, size_t to);
bool Letters(const Bytes& b, const char* letters);
const char* SpeedOfCode(uint8_t code);
std::string BaseName(const std::string& path);
const char* ErrCloseFreeMeaning(long long id);
bool ParseTime(const std::string& s, size_t& pos, int64_t& ms);

// A line to a record: false (a junk line) when it holds none. Fills time, kind, text and op.
bool ParseLine(const std::string& line, TraceRecord& record);

// The state of one run while its records are read.
struct Run {
  int index = 0;
  size_t firstLine = 0, lastLine = 0;
  bool startSeen = false;
  Phase phase = Phase::kUnknown;  // the furthest phase reached
  bool anyRecord = false;
  bool hasLastTime = false;
  int64_t lastTimeMs = 0;

  // The ESC command in progress and its attempts.
  std::string escOp;
  int escAttempt = 0;
  bool escDone = true;
  bool attemptOpen = false;  // its command went out and the attempt has not failed yet
  bool escSinceGreeting = true;
  // The greeting (05) in progress.
  int greeting = 0;
  int greetingLimit = kBootMonitorGreetings;
  bool greetingDone = true;
  bool greetingInSpeedChange = false;
  uint8_t greetingExpected = 0x03;
  bool lastActiveIsGreeting = false;
  bool loaderRunning = false;  // "[GoTransfer] ILoader send success" seen
  // The speed change.
  bool echoNext = false;
  uint8_t speedCode = 0;
  // Banks.
  int bank = -1;
  char bankFailCode = 0;  // the failure code of the last attempt's "E" answer, 0 when none
  bool finalWriteDone = false;
  bool finalReset = false;
  bool resetAcknowledged = false;
  // Port time-outs in force.
  long long readTimeoutMs = -1, writeTimeoutMs = -1;
  // Files.
  enum class FileStep { kNone, kLoaderFile, kDownloadFile } fileStep = FileStep::kNone;
  int filesNamed = 0;
  // Identification.
  bool hasIdentification = false;
  std::string identification;
  bool machineNoOk = false;
  bool imagesResolved = false;
  bool resetAfterIdentification = false;
  // A verdict recorded by the engine (model, library, image checks, core type).
  bool hasVerdict = false;
  Cause verdict = Cause::kIncompleteTrace;
  std::string verdictStep;
  Phase verdictPhase = Phase::kUnknown;
  // The end.
  bool hasResult = false;
  long long result = 0;
  bool ended = false;  // the run's end record was read: `end` says which
  RunEnd end = RunEnd::kEnd;
  bool powerStatusError = false;
  bool promptLineLost = false;  // a prompt could not read CTS (its own record)
  size_t lost = 0;
  // Identification only (--identify): its own record, or an older trace's shape.
  bool identifyOnly = false;
  // The port itself failed (a read or write error, not a time-out) since the last answer.
  bool lineError = false;
  // Bank answers other than 06 1A (NAKs) in the attempts of the current bank.
  int bankNaks = 0;
  // What calvera-cli saw on the line as the port closed (kLineHeld, ...; "" when nothing).
  std::string lineFault;
  // A host tool stopped by a signal.
  int signal = 0;
  std::string signalName;
};

// Words for one record; updates the run.
std::string Decode(Run& run, const std::string& op, const std::string& text);
// The run's explanation from its state.
RunExplanation Explain(const Run& run);

}  // namespace detail
}  // namespace calvera_decode
