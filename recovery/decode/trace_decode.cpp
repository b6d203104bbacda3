// Lines to records, records to words, runs to explanations. One pass, no look-back beyond the
// current run's state: the work per line is bounded by kMaxLineBytes.
#include "trace_decode.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>

namespace calvera_decode {

namespace {

using Bytes = std::vector<uint8_t>;

// Prefix that marks a record embedded in a longer line; AddLine needs at least one digit and then
// ':' after it, and takes everything after the colon as the record text.
constexpr char kPrefix[] = "_QTRACE_ID_";
// Marks a record the viewer could not read; AddLine finds it anywhere after the time stamp, counts
// it in the run's lost total and decodes nothing else from that line.
constexpr char kLostMark[] = "(record lost";
// Only shown in the "attempt N of M" words; no code stops counting attempts at this limit.
constexpr int kEscAttempts = 4;
// The greeting limits also appear only in the decoded words: 30 for the boot monitor's greeting
// series, 10 for a series inside a speed change or after the initial loader runs.
constexpr int kBootMonitorGreetings = 30;
constexpr int kOtherGreetings = 10;
// A dated time is its day count times this plus the time of day, so a time at or above this value
// carries a date; undated clock times always stay below it.
constexpr int64_t kDayMs = 86400000;

// Phases in the order a run passes them.
const char* const kPhases[] = {"port", "prompt", "boot-monitor", "initial-loader", "download", "reset"};
// The values index kPhases and must keep the same order, because RaisePhase compares them and a
// run's phase only moves forward.
enum Phase { kPort = 0, kPrompt, kBootMonitor, kInitialLoader, kDownload, kReset };

// A bare "[op]" line whose op is not listed here is junk; a record found after the prefix with an
// unlisted op is decoded as "operation unknown".
const char* const kKnownOps[] = {
    "CWinTransMainProc", "GetComPortParameter", "GetBaudrateParameter", "InitializeComPort", "SetCom",
    "SetComTim", "RcvCom", "SndCom", "ErrCloseFree", "ConfirmTargetOff", "ConfirmTargetOn", "GoTransfer",
    "GoTransROM", "GoHandshake", "GoComBoundrate", "GoMachineNo", "GetIloaderAndOsCoreFileName",
    "CheckSourceFiles", "GoOSLoader", "GoOSloaderDown", "GoOSloaderRun", "GetOSCoreType", "GoFileDownload",
    "FileDownload", "SendFileDownloadBank", "SendFileDownloadBankWrite", "GoReset"};

// Linear scan over the listed names, done for each bare line and again when Decode falls through
// to the port records.
bool KnownOp(const std::string& op) {
  for (const char* known : kKnownOps)
    if (op == known) return true;
  return false;
}

// A string shorter than the prefix compares unequal and yields false rather than throwing.
bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// The format attribute lets the compiler check each call's arguments against its format string;
// the definition follows.
std::string Format(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
std::string Format(const char* format, ...) {
  char text[600];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// Either letter case is accepted; -1 is the signal every caller uses to stop reading or reject a
// field.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The number after `key` ("Baud[" etc.) up to its ']'; false when there is none.
bool NumberAfter(const std::string& text, const char* key, long long& value) {
  // Only the first occurrence of key is read.
  size_t at = text.find(key);
  if (at == std::string::npos) return false;
  size_t i = at + std::strlen(key);
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  size_t digits = 0;
  long long v = 0;
  // At most 12 digits are read, so v stays well within long long; the number ends at the first
  // non-digit whether or not ']' follows, so "Baud[115200]" gives 115200 and "x[-5y" gives -5.
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 12) {
    v = v * 10 + (text[i] - '0');
    ++i;
    ++digits;
  }
  // A key with no digit after it, such as "Baud[]" or "Baud[-]", counts as missing and leaves
  // value untouched.
  if (digits == 0) return false;
  value = negative ? -v : v;
  return true;
}

// The same reading in hex with at most 8 digits, e.g. "digit[33]" gives 0x33; -1 means the key is
// missing or no hex digit follows it, so callers take any negative value as absent.
long long HexNumberAfter(const std::string& text, const char* key) {
  size_t at = text.find(key);
  if (at == std::string::npos) return -1;
  long long v = 0;
  size_t digits = 0;
  for (size_t i = at + std::strlen(key); i < text.size() && HexDigit(text[i]) >= 0 && digits < 8; ++i, ++digits)
    v = v * 16 + HexDigit(text[i]);
  return digits == 0 ? -1 : v;
}

// The text inside `key`'s brackets ("FileName [" ... "]").
std::string Bracketed(const std::string& text, const char* key) {
  size_t at = text.find(key);
  if (at == std::string::npos) return std::string();
  size_t start = at + std::strlen(key);
  // The end is the last ']' in the whole text, not the first after the key, so a name holding ']'
  // stays whole; when no ']' lies after the key, the rest of the text is returned. E.g.
  // "[FileDownload] FileName [dir\core.bin]" gives "dir\core.bin".
  size_t end = text.rfind(']');
  if (end == std::string::npos || end < start) return text.substr(start);
  return text.substr(start, end - start);
}

// The bytes of "Cmd[hex]" / "Rsp[hex]"; false when the field is missing or not whole hex pairs.
bool HexField(const std::string& text, const char* key, Bytes& bytes) {
  size_t at = text.find(key);
  if (at == std::string::npos) return false;
  // Cleared first, so after a false return bytes may still hold the whole pairs read before the
  // stop.
  bytes.clear();
  size_t i = at + std::strlen(key);
  // Reads whole pairs: "Cmd[1B4F]" gives 1B 4F and true; an odd number of digits or any other
  // character before ']' stops the loop short of ']' and the result is false.
  while (i + 1 < text.size() && HexDigit(text[i]) >= 0 && HexDigit(text[i + 1]) >= 0) {
    bytes.push_back(static_cast<uint8_t>(HexDigit(text[i]) * 16 + HexDigit(text[i + 1])));
    i += 2;
  }
  return i < text.size() && text[i] == ']';
}

uint8_t SumOf(const Bytes& b, size_t from, size_t to) {
  // The cast at the end wraps the sum modulo 256, e.g. 0x4D + 0x49 + 0x44 = 0xDA; `to` is also
  // clamped to the buffer's size.
  unsigned sum = 0;
  for (size_t i = from; i < to && i < b.size(); ++i) sum += b[i];
  return static_cast<uint8_t>(sum);
}

std::string SumText(uint8_t sum) { return Format("%02X", sum); }

// The frame sum at b[at], b[at + 1] over b[from..at): "" when right, else what is wrong.
std::string SumProblem(const Bytes& b, size_t from, size_t at) {
  // A frame too short to hold both sum characters is not judged and counts as right.
  if (b.size() < at + 2) return std::string();
  // The sum travels as two upper-case hex characters, so "DA" matches while "da" is reported as
  // wrong; received characters that are not printable are shown as '?'.
  const std::string want = SumText(SumOf(b, from, at));
  const std::string got(reinterpret_cast<const char*>(&b[at]), 2);
  if (got == want) return std::string();
  std::string shown;
  for (char c : got) shown += (c >= 0x20 && c < 0x7F) ? c : '?';
  return "sum " + shown + " wrong, should be " + want;
}

// Bytes outside printable ASCII become '.', and the range is clamped to the buffer, so a short
// frame gives a shorter string instead of reading past its end.
std::string Printable(const Bytes& b, size_t from, size_t to) {
  std::string s;
  for (size_t i = from; i < to && i < b.size(); ++i) s += (b[i] >= 0x20 && b[i] < 0x7F) ? static_cast<char>(b[i]) : '.';
  return s;
}

// Only the first three bytes are compared; a frame shorter than three bytes never matches.
bool Letters(const Bytes& b, const char* letters) { return b.size() >= 3 && std::memcmp(b.data(), letters, 3) == 0; }

// Maps the code character of the speed command to its rate in bit/s; any other code shows as "?".
const char* SpeedOfCode(uint8_t code) {
  switch (code) {
    case '1': return "19200";
    case '2': return "38400";
    case '3': return "57600";
    case '4': return "115200";
    case '0': return "9600";
    default: return "?";
  }
}

// The base name of a path written by Windows or POSIX code.
std::string BaseName(const std::string& path) {
  // Either separator counts, so "a\b/c.bin" and "a/b\c.bin" both give "c.bin"; a name without one
  // comes back unchanged.
  size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Words only; DecodePortRecord separately turns error 1 into image-missing and 0, 2, 3 and 23 into
// image-broken, and only while a file is being read.
const char* ErrCloseFreeMeaning(long long id) {
  switch (id) {
    case 0: return "file closed (end of file, or a failure)";
    case 1: return "file could not be opened";
    case 2: return "file position could not be set";
    case 3: return "file read failed or came short";
    case 5: return "no memory for the transfer buffers";
    case 23: return "header magic or header CRC wrong";
    default: return "unknown error number";
  }
}

// "YYYY-MM-DD HH:MM:SS.mmm" or "HH:MM:SS.mmm" at the start of `s` (after blanks); the position
// after it in `end`.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counting years from March puts the leap day last in its year; the result is 0 on the epoch's
  // first day, grows by one per day and is negative before it.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool Digits(const std::string& s, size_t at, size_t count, int& value) {
  // Fails without reading past the end of s, or on any non-digit among the `count` characters.
  if (at + count > s.size()) return false;
  value = 0;
  for (size_t i = 0; i < count; ++i) {
    char c = s[at + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

bool ParseTime(const std::string& s, size_t& pos, int64_t& ms) {
  size_t i = pos;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  int64_t days = 0;
  bool date = false;
  int y, mo, d;
  // The date is optional: four digits, '-', two digits, '-', two digits and a blank; the i + 10
  // test keeps s[i + 10] inside the string.
  if (Digits(s, i, 4, y) && i + 10 < s.size() && s[i + 4] == '-' && Digits(s, i + 5, 2, mo) && s[i + 7] == '-' &&
      Digits(s, i + 8, 2, d) && s[i + 10] == ' ') {
    // A month or day out of range rejects the whole time rather than falling back to reading only
    // the clock.
    if (mo < 1 || mo > 12 || d < 1 || d > 31) return false;
    days = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    date = true;
    i += 11;
  }
  int h, mi, sec, milli;
  // The clock is required as "HH:MM:SS.mmm"; a second of 60 is let through.
  if (!(Digits(s, i, 2, h) && i + 8 < s.size() && s[i + 2] == ':' && Digits(s, i + 3, 2, mi) && s[i + 5] == ':' &&
        Digits(s, i + 6, 2, sec) && s[i + 8] == '.' && Digits(s, i + 9, 3, milli)))
    return false;
  if (h > 23 || mi > 59 || sec > 60) return false;
  // Example: " 12:34:56.789 [..." gives ((12 * 60 + 34) * 60 + 56) * 1000 + 789 = 45296789 ms and
  // pos just after the milliseconds; with a date, days * kDayMs is added on top.
  ms = (date ? days * kDayMs : 0) + ((h * 60 + mi) * 60 + sec) * 1000LL + milli;
  pos = i + 12;
  return true;
}

// The state of one run while its records are read.
struct Run {
  // index counts runs from 1 within one decoder; firstLine and lastLine are physical line numbers,
  // junk lines included.
  int index = 0;
  size_t firstLine = 0, lastLine = 0;
  bool startSeen = false;
  // -1 until a record raises it; a run opened by the start record begins at kPort.
  int phase = -1;
  bool anyRecord = false;
  bool hasLastTime = false;
  int64_t lastTimeMs = 0;

  // The ESC command in progress and its attempts.
  std::string escOp;
  // escDone true means no ESC command is pending, so the next command starts its count at 1.
  int escAttempt = 0;
  bool escDone = true;
  bool attemptOpen = false;  // its command went out and the attempt has not failed yet
  // Starting true makes the first greeting command of a run open a fresh greeting series.
  bool escSinceGreeting = true;
  // The greeting (05) in progress.
  int greeting = 0;
  int greetingLimit = kBootMonitorGreetings;
  bool greetingDone = true;
  bool greetingInSpeedChange = false;
  // The first answer byte accepted as a greeting; DecodeGreeting switches it to 0x02 once the
  // loader is running.
  uint8_t greetingExpected = 0x03;
  // Set by a greeting command and cleared by any ESC command, so a failure is laid to whichever of
  // the two went out last.
  bool lastActiveIsGreeting = false;
  bool loaderRunning = false;  // "[GoTransfer] ILoader send success" seen
  // The speed change.
  bool echoNext = false;
  uint8_t speedCode = 0;
  // Banks.
  int bank = -1;
  char bankFailCode = 0;  // the failure code of the last attempt's "E" answer, 0 when none
  // finalWriteDone follows an E0 answer to the final write, finalReset is a reset sent after it
  // and resetAcknowledged its RST0 answer; Explain needs all three for a run without a Result to
  // count as completed.
  bool finalWriteDone = false;
  bool finalReset = false;
  bool resetAcknowledged = false;
  // Port time-outs in force.
  long long readTimeoutMs = -1, writeTimeoutMs = -1;
  // Files.
  enum class FileStep { kNone, kLoaderFile, kDownloadFile } fileStep = FileStep::kNone;
  // The first FileName record of a run is taken as the core image and any later one as an
  // initial-loader image.
  int filesNamed = 0;
  // Identification.
  bool hasIdentification = false;
  std::string identification;
  bool machineNoOk = false;
  bool imagesResolved = false;
  // A reset sent after identification but before the images were resolved; Explain uses it when a
  // trace holds no verdict.
  bool resetAfterIdentification = false;
  // A verdict recorded by the engine (model, library, image checks, core type).
  std::string verdict, verdictStep;
  // The phase the verdict is shown under, fixed when the verdict is set.
  int verdictPhase = -1;
  // The end.
  bool hasResult = false;
  long long result = 0;
  std::string end;  // "" while open; else the end record's kind
  bool powerStatusError = false;
  // Lost records of this run, shown as a warning in the explanation.
  size_t lost = 0;
};

// A late record of an earlier phase never lowers the phase.
void RaisePhase(Run& run, int phase) {
  if (phase > run.phase) run.phase = phase;
}

void SetVerdict(Run& run, const char* cause, const char* step) {
  // The first verdict wins and later ones are ignored, so the earliest problem found is the one
  // explained.
  if (!run.verdict.empty()) return;
  run.verdict = cause;
  run.verdictStep = step;
  // The early image check belongs to phase 1, whatever its records followed.
  run.verdictPhase = std::strcmp(step, "CheckSourceFiles") == 0 ? kBootMonitor : run.phase;
}

std::string AttemptText(int attempt, int limit) { return Format("attempt %d of %d", attempt, limit); }

// An ESC command went out: counts its attempt.
void EscCommand(Run& run, const std::string& op) {
  // A command for another op, or one after the previous command finished, starts a new count;
  // repeating the same unfinished command adds one. E.g. MID, MID, then RST gives attempts 1, 2
  // and 1.
  if (op != run.escOp || run.escDone) {
    run.escOp = op;
    run.escAttempt = 0;
    run.escDone = false;
  }
  ++run.escAttempt;
  // Marks that this attempt's command was traced, so a following write failure belongs to it
  // instead of counting as a new attempt.
  run.attemptOpen = true;
  run.escSinceGreeting = true;
  run.lastActiveIsGreeting = false;
}

std::string DecodeGreeting(Run& run, const std::string& text) {
  Bytes b;
  if (StartsWith(text, "[GoHandshake] Cmd[")) {
    // A new series begins when the previous one was answered or an ESC command went out since;
    // otherwise the 05 is a retry and only the count grows.
    if (run.greetingDone || run.escSinceGreeting) {
      run.greeting = 0;
      run.greetingDone = false;
      run.escSinceGreeting = false;
      // A greeting sent while the speed command is still pending belongs to the speed change, and
      // ActiveFailure then blames the speed change rather than the greeting.
      run.greetingInSpeedChange = run.escOp == "GoComBoundrate" && !run.escDone;
      run.greetingLimit = (run.greetingInSpeedChange || run.loaderRunning) ? kOtherGreetings : kBootMonitorGreetings;
      run.greetingExpected = run.loaderRunning ? 0x02 : 0x03;
    }
    ++run.greeting;
    run.lastActiveIsGreeting = true;
    RaisePhase(run, run.loaderRunning ? kInitialLoader : kBootMonitor);
    return Format("greeting %d of %d to the %s: 05 sent", run.greeting, run.greetingLimit,
                  run.loaderRunning ? "initial loader" : "boot monitor");
  }
  // A greeting answer is two bytes, the expected byte then 0A; any other two bytes are reported
  // but leave the series open.
  if (HexField(text, "Rsp[", b) && b.size() == 2) {
    if (b[0] == run.greetingExpected && b[1] == 0x0A) {
      run.greetingDone = true;
      return Format("greeted: %02X 0A from the %s", b[0], run.loaderRunning ? "initial loader" : "boot monitor");
    }
    return Format("answer %02X %02X is no greeting (expected %02X 0A)", b[0], b[1], run.greetingExpected);
  }
  return "greeting record not understood";
}

std::string DecodeSpeedChange(Run& run, const std::string& text) {
  Bytes b;
  if (text == "[GoComBoundrate] Command created") return "speed command built";
  if (text == "[GoComBoundrate] receive checksum OK") return "the answer's sum is right";
  if (text == "[GoComBoundrate] setting change") {
    run.echoNext = true;
    return Format("PC at %s bit/s; echo awaited", SpeedOfCode(run.speedCode));
  }
  if (text == "[GoComBoundrate] communication NG") return "the echo does not repeat the command: attempt failed";
  if (HexField(text, "Cmd[", b)) {
    EscCommand(run, "GoComBoundrate");
    run.echoNext = false;
    // The speed code is the command's sixth byte; a shorter command keeps the code of the previous
    // one.
    if (b.size() >= 6) run.speedCode = b[5];
    return Format("COM2: %s bit/s (code %c), %s", SpeedOfCode(run.speedCode),
                  run.speedCode >= 0x20 && run.speedCode < 0x7F ? run.speedCode : '?',
                  AttemptText(run.escAttempt, kEscAttempts).c_str());
  }
  if (HexField(text, "Rsp[", b)) {
    // Every speed answer, echo or not, must be 8 bytes; any other length is reported as cut and
    // leaves echoNext unchanged.
    if (b.size() != 8) return Format("answer of %zu bytes (8 expected): record cut", b.size());
    if (run.echoNext) {
      run.echoNext = false;
      const std::string sum = SumProblem(b, 0, 5);
      // The echo must repeat "COM2" and the code sent, with a right sum over its first five bytes
      // at b[5]; only then is the speed change finished.
      if (Letters(b, "COM") && b[3] == '2' && b[4] == run.speedCode && sum.empty()) {
        run.escDone = true;
        return Format("echo: %s bit/s confirmed", SpeedOfCode(b[4]));
      }
      return Format("echo %s differs from the command%s%s", Printable(b, 0, 5).c_str(), sum.empty() ? "" : ", ",
                    sum.c_str());
    }
    // The first answer, still at the old speed, carries its sum over four bytes at b[4]; "COM0"
    // accepts the change, which finishes only once the echo matches.
    const std::string sum = SumProblem(b, 0, 4);
    if (!sum.empty()) return "speed answer: " + sum;
    if (!Letters(b, "COM") || b[3] != '0') return "speed answer refused: " + Printable(b, 0, 4);
    return "speed accepted (COM0) at the old speed";
  }
  return "speed-change record not understood";
}

std::string DecodeMachineNo(Run& run, const std::string& text) {
  Bytes b;
  if (HexField(text, "Cmd[", b)) {
    EscCommand(run, "GoMachineNo");
    RaisePhase(run, kBootMonitor);
    // The command's sum covers bytes 1 to 3 and sits at b[4]; it is checked only for a 7-byte
    // command.
    std::string sum = b.size() == 7 ? SumProblem(b, 1, 4) : "";
    return "MID: identification, " + AttemptText(run.escAttempt, kEscAttempts) + (sum.empty() ? "" : ", " + sum);
  }
  if (HexField(text, "Rsp[", b)) {
    // Answer layout: "MID", status at b[3], identification in b[4..11], sum over b[0..11] at
    // b[12], then CR LF.
    if (b.size() != 16) return Format("answer of %zu bytes (16 expected): record cut", b.size());
    const std::string sum = SumProblem(b, 0, 12);
    std::string id;
    // The stored identification ends at the first zero byte, while the shown form keeps all eight
    // bytes with '.' for non-printables.
    for (size_t i = 4; i < 12 && b[i] != 0; ++i) id += static_cast<char>(b[i]);
    if (!sum.empty()) return "id " + Printable(b, 4, 12) + ": " + sum;
    if (!Letters(b, "MID") || b[3] != '0' || b[14] != 0x0D || b[15] != 0x0A)
      return "answer refused: " + Printable(b, 0, 4);
    run.escDone = true;
    run.hasIdentification = true;
    run.identification = id;
    // The model digit is the eighth identification byte; Explain reads the same position from the
    // stored identification, but only when none of the eight bytes was zero.
    const char digit = b[11];
    return "identification " + Printable(b, 4, 12) + " (model digit " +
           (digit >= 0x20 && digit < 0x7F ? std::string(1, digit) : Format("%02x", static_cast<uint8_t>(digit))) + ")";
  }
  return "identification record not understood";
}

std::string DecodeCoreType(Run& run, const std::string& text) {
  Bytes b;
  // Any core type record, even one not understood, lifts the run to the initial-loader phase.
  RaisePhase(run, kInitialLoader);
  if (HexField(text, "Cmd[", b)) {
    EscCommand(run, "GetOSCoreType");
    std::string sum = b.size() == 7 ? SumProblem(b, 1, 4) : "";
    return "OTN: core type, " + AttemptText(run.escAttempt, kEscAttempts) + (sum.empty() ? "" : ", " + sum);
  }
  if (StartsWith(text, "[GetOSCoreType] Type[")) {
    std::string type = Bracketed(text, "Type[");
    run.escDone = true;
    std::string lower;
    // Compared in lower case, so any letter case of the name gives the foreign-core verdict.
    for (char c : type) lower += static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    if (lower == "scrivel") {
      SetVerdict(run, "foreign-core", "GetOSCoreType");
      return "core type \"" + type + "\": another product's core";
    }
    return "core type \"" + type + "\"";
  }
  // Answer layout: "OTN", status, two hex characters giving the length of the text that follows,
  // sum over bytes 0 to 5 at b[6]; e.g. a length of "1A" gives 26 characters.
  if (HexField(text, "Rsp[", b)) {
    if (b.size() != 8) return Format("answer of %zu bytes (8 expected): record cut", b.size());
    const std::string sum = SumProblem(b, 0, 6);
    if (!sum.empty()) return "core type answer: " + sum;
    if (!Letters(b, "OTN")) return "answer refused: " + Printable(b, 0, 4);
    // A status other than '0' finishes the command, since no type text will follow.
    if (b[3] != '0') {
      run.escDone = true;
      return "the target holds no core type text";
    }
    int high = HexDigit(static_cast<char>(b[4])), low = HexDigit(static_cast<char>(b[5]));
    if (high < 0 || low < 0) return "type length " + Printable(b, 4, 6) + " is not hex";
    return Format("a type text of %d characters follows", high * 16 + low);
  }
  return "core type record not understood";
}

std::string DecodeReset(Run& run, const std::string& text) {
  Bytes b;
  if (HexField(text, "Cmd[", b)) {
    EscCommand(run, "GoReset");
    // A reset after the final write is the run's last step; one after identification with the
    // images not resolved is remembered for Explain's fallback; any other reset is only counted.
    if (run.finalWriteDone) {
      run.finalReset = true;
      RaisePhase(run, kReset);
    } else if (run.machineNoOk && !run.imagesResolved) {
      run.resetAfterIdentification = true;
    }
    std::string sum = b.size() == 7 ? SumProblem(b, 1, 4) : "";
    return std::string("RST: reset") + (run.finalReset ? "" : " after the failure") + ", " +
           AttemptText(run.escAttempt, kEscAttempts) + (sum.empty() ? "" : ", " + sum);
  }
  if (HexField(text, "Rsp[", b)) {
    if (b.size() != 8) return Format("answer of %zu bytes (8 expected): record cut", b.size());
    // All eight bytes must match this fixed answer; nothing is parsed field by field, so any
    // differing byte is refused.
    static const uint8_t kAccepted[8] = {'R', 'S', 'T', '0', '2', '9', 0x0D, 0x0A};
    if (std::memcmp(b.data(), kAccepted, 8) == 0) {
      run.escDone = true;
      if (run.finalReset) run.resetAcknowledged = true;
      return "reset confirmed (RST0)";
    }
    return "reset answer refused: " + Printable(b, 0, 6);
  }
  return "reset record not understood";
}

// PDL / PGO answers: letters, status '0', sum over 0-3, CR LF.
std::string LoaderAnswer(Run& run, const Bytes& b, const char* letters, const char* accepted) {
  if (b.size() != 8) return Format("answer of %zu bytes (8 expected): record cut", b.size());
  // Checks in order: length, sum, letters, status, CR LF; the first problem found is reported and
  // only a wholly right answer finishes the command.
  const std::string sum = SumProblem(b, 0, 4);
  if (!sum.empty()) return std::string(letters) + " answer: " + sum;
  if (!Letters(b, letters)) return "answer refused: " + Printable(b, 0, 4);
  if (b[3] != '0') return Format("%s refused with status %c", letters, b[3] >= 0x20 && b[3] < 0x7F ? b[3] : '?');
  if (b[6] != 0x0D || b[7] != 0x0A) return "answer refused: no CR LF";
  run.escDone = true;
  return accepted;
}

std::string DecodeLoader(Run& run, const std::string& op, const std::string& text) {
  Bytes b;
  RaisePhase(run, kInitialLoader);
  if (op == "GoOSLoader") {
    if (text == "[GoOSLoader] SetComTim OK") {
      // From here until "Source file is OK", an ErrCloseFree error is laid to reading the loader
      // file.
      run.fileStep = Run::FileStep::kLoaderFile;
      return "the initial loader goes out next";
    }
    if (text == "[GoOSLoader] GoOSloaderDown OK") return "initial loader sent";
    if (text == "[GoOSLoader] GoOSloaderRun OK") return "initial loader started";
    return "loader record not understood";
  }
  if (op == "GoOSloaderDown") {
    if (text == "[GoOSloaderDown] Source file is OK") {
      run.fileStep = Run::FileStep::kNone;
      return "loader file read, header sound";
    }
    if (HexField(text, "Cmd[", b)) {
      EscCommand(run, "GoOSloaderDown");
      return "PDL: initial loader, " + AttemptText(run.escAttempt, kEscAttempts);
    }
    if (HexField(text, "Rsp[", b)) return LoaderAnswer(run, b, "PDL", "initial loader accepted (PDL0)");
    return "loader record not understood";
  }
  // GoOSloaderRun
  if (HexField(text, "Cmd[", b)) {
    EscCommand(run, "GoOSloaderRun");
    // The start address shows the three characters at b[4..6] followed by x's; the rest of the
    // address is not taken from the record.
    return "PGO: start at " + Printable(b, 4, 7) + "xxxxx, " + AttemptText(run.escAttempt, kEscAttempts);
  }
  if (HexField(text, "Rsp[", b)) return LoaderAnswer(run, b, "PGO", "loader start confirmed (PGO0)");
  return "loader record not understood";
}

// Progress answers of a bank and of the final command: "OPD", state, code.
std::string Progress(Run& run, const Bytes& b, bool final) {
  // Answer layout: "OPD", state at b[3], code at b[4], two more bytes; only 7-byte answers are
  // read.
  if (b.size() != 7) return Format("answer of %zu bytes (7 expected): record cut", b.size());
  if (!Letters(b, "OPD")) return "answer is no OPD progress: " + Printable(b, 0, 5);
  const char code = static_cast<char>(b[4]);
  const std::string what = final ? "final write" : Format("bank %d", run.bank);
  // State 'E' ends the step: code '0' is success and any other code a refusal that closes the
  // attempt; other states are progress and change nothing.
  if (b[3] == 'E') {
    if (code == '0') {
      run.escDone = true;
      if (final) run.finalWriteDone = true;
      return what + " finished (E0)";
    }
    // A zero code is stored as '?' because zero means no refusal, and ActiveFailure must still see
    // this one.
    run.bankFailCode = code != 0 ? code : '?';
    run.attemptOpen = false;
    return what + Format(" failed: finished with code %c", code >= 0x20 && code < 0x7F ? code : '?');
  }
  // Code '1' reads as erasing; any other code while not finished reads as writing.
  return what + (code == '1' ? ": erasing" : ": writing");
}

std::string DecodeDownload(Run& run, const std::string& op, const std::string& text) {
  Bytes b;
  // Every download record, understood or not, lifts the run to the download phase.
  RaisePhase(run, kDownload);
  long long n = 0;
  if (op == "GoFileDownload") {
    if (NumberAfter(text, "Banks[", n)) {
      // The presence of the "Banks[" record alone gives the verdict; the number is only shown.
      SetVerdict(run, "image-too-large", "GoFileDownload");
      return Format("%lld banks: more than the 256 a bank number can count", n);
    }
    if (StartsWith(text, "[GoFileDownload] Coder ")) {
      const std::string coder = text.substr(std::strlen("[GoFileDownload] Coder "));
      return coder == "optimal" ? "banks packed by the optimal-parse coder" : "banks packed by the " + coder + " coder";
    }
    return "download record not understood";
  }
  if (op == "FileDownload") {
    if (StartsWith(text, "[FileDownload] FileName [")) {
      ++run.filesNamed;
      run.fileStep = Run::FileStep::kDownloadFile;
      return std::string(run.filesNamed == 1 ? "core image " : "initial-loader image ") +
             BaseName(Bracketed(text, "FileName ["));
    }
    if (NumberAfter(text, "Bank[", n)) {
      run.fileStep = Run::FileStep::kNone;
      run.bank = static_cast<int>(n);
      // Makes the first command of the new bank count as attempt 1.
      run.escDone = true;  // a new bank: its attempts count from 1
      return Format("bank %lld goes out", n);
    }
    if (text == "[FileDownload] File send OK") return "file sent";
    return "download record not understood";
  }
  if (op == "SendFileDownloadBank") {
    if (text == "[SendFileDownloadBank] ESC recv NG")
      return Format("no progress answer within %lld ms", run.readTimeoutMs);
    if (text == "[SendFileDownloadBank] Command format NG") {
      run.attemptOpen = false;
      return "the answer is no OPD progress answer";
    }
    if (HexField(text, "Cmd[", b)) {
      // The command carries the bank number as two hex characters at b[4] and b[5], modulo 256;
      // only when they differ from the tracked bank modulo 256 is the number taken over and the
      // count restarted. E.g. bank 300 and "2C" agree, as 300 mod 256 = 44 = 0x2C.
      if (b.size() >= 6) {
        int high = HexDigit(static_cast<char>(b[4])), low = HexDigit(static_cast<char>(b[5]));
        if (high >= 0 && low >= 0 && high * 16 + low != run.bank % 256) {
          run.bank = high * 16 + low;
          run.escDone = true;
        }
      }
      EscCommand(run, "SendFileDownloadBank");
      run.bankFailCode = 0;
      // 'K' at b[3] marks a plain bank, anything else a packed one; of the length only the
      // character at b[6] is shown, followed by x's.
      const bool plain = b.size() > 3 && b[3] == 'K';
      std::string length = b.size() > 6 ? Printable(b, 6, 7) + "xxxx" : "?";
      return Format("%s bank %d, %s, 0x%s bytes, ", plain ? "OPK" : "OPD", run.bank, plain ? "plain" : "packed",
                    length.c_str()) +
             AttemptText(run.escAttempt, kEscAttempts);
    }
    if (HexField(text, "Rsp[", b)) return Progress(run, b, false);
    return "bank record not understood";
  }
  // SendFileDownloadBankWrite
  if (HexField(text, "Cmd[", b)) {
    EscCommand(run, "SendFileDownloadBankWrite");
    // The final command's sum covers bytes 1 to 5 and sits at b[6]; it is checked only for a
    // 9-byte command.
    std::string sum = b.size() == 9 ? SumProblem(b, 1, 6) : "";
    return "OPD$$: final write, " + AttemptText(run.escAttempt, kEscAttempts) + (sum.empty() ? "" : ", " + sum);
  }
  if (HexField(text, "Rsp[", b)) return Progress(run, b, true);
  return "final command record not understood";
}

std::string DecodeImageCheck(Run& run, const std::string& text) {
  RaisePhase(run, kBootMonitor);
  long long n = 0;
  const bool core = StartsWith(text, "[CheckSourceFiles] OSCore[");
  if (core || StartsWith(text, "[CheckSourceFiles] ILoader[")) {
    // "[CheckSourceFiles] OSCore[PATH] state": the path ends at the last "] ".
    const size_t open = text.find('[', 1) + 1;
    const size_t close = text.rfind("] ");
    if (close == std::string::npos || close < open) return "image check record not understood";
    const std::string shown = (core ? "core image " : "initial-loader image ") + BaseName(text.substr(open, close - open));
    const std::string state = text.substr(close + 2);
    if (StartsWith(state, "ok") && NumberAfter(state, "banks[", n)) return shown + Format(": sound, %lld banks", n);
    // Only "not found" and "broken" give verdicts; any other state is shown as written.
    if (state == "not found") SetVerdict(run, "image-missing", "CheckSourceFiles");
    if (state == "broken") SetVerdict(run, "image-broken", "CheckSourceFiles");
    return shown + ": " + state;
  }
  if (NumberAfter(text, "Banks[", n)) {
    SetVerdict(run, "image-too-large", "CheckSourceFiles");
    return Format("%lld banks in all: more than 256", n);
  }
  // A Result of 0 means both files passed; any other number gives the broken-image verdict.
  if (NumberAfter(text, "Result[", n)) {
    if (n == 0) return "both image files sound";
    SetVerdict(run, "image-broken", "CheckSourceFiles");
    return Format("image check failed (%lld)", n);
  }
  return "image check record not understood";
}

std::string DecodeMainProc(Run& run, const std::string& text) {
  long long n = 0;
  if (text == "[CWinTransMainProc] WinTransMain start") return "run starts";
  if (text == "[CWinTransMainProc] Start transfer") {
    RaisePhase(run, kBootMonitor);
    return "both prompts done; the transfer starts";
  }
  // The error is reported, but no end is set, so the run stays open until its end record.
  if (NumberAfter(text, "[CWinTransMainProc] COM open system error[", n))
    return Format("the port did not open: system error %lld", n);  // errno, or GetLastError on Windows
  // The Result is stored and outranks the end record in Explain: 0 makes the run completed
  // whatever else was traced.
  if (NumberAfter(text, "[CWinTransMainProc] Result[", n)) {
    run.hasResult = true;
    run.result = n;
    return Format("the run's result: %lld", n);
  }
  struct End {
    const char* text;
    const char* kind;
    const char* words;
  };
  // Texts must match in full; setting run.end makes AddLine close the run right after this record.
  static const End kEnds[] = {
      {"[CWinTransMainProc] WinTransMain end", "end", "run ends"},
      {"[CWinTransMainProc] Getting COM parameter Error", "com-parameter", "run ends: port name unreadable"},
      {"[CWinTransMainProc] Getting Baud parameter Error", "baud-parameter", "run ends: speed unreadable"},
      {"[CWinTransMainProc] COM open Error", "open", "run ends: the port could not be opened"},
      {"[CWinTransMainProc] Initialize Com port Error", "initialize", "run ends: port set-up refused"},
      {"[CWinTransMainProc] COM control Error", "control", "run ends at the power-off prompt"},
      {"[CWinTransMainProc] COM control2 Error", "control2", "run ends at the power-on prompt"},
  };
  for (const End& end : kEnds) {
    if (text == end.text) {
      run.end = end.kind;
      return end.words;
    }
  }
  return "record not understood";
}

std::string DecodePortRecord(Run& run, const std::string& op, const std::string& text) {
  long long a = 0, b = 0;
  // Both RD[ and WR[ must be present for the stored time-outs to change.
  if (op == "SetComTim" && NumberAfter(text, "RD[", a) && NumberAfter(text, "WR[", b)) {
    run.readTimeoutMs = a;
    run.writeTimeoutMs = b;
    return Format("time-outs now: read %lld ms, write %lld ms", a, b);
  }
  if (op == "SetCom" && NumberAfter(text, "Baud[", a)) return Format("port set to %lld bit/s, 8N1, RTS/CTS", a);
  if (op == "InitializeComPort") {
    RaisePhase(run, kPort);
    return "port initialised at 9600 bit/s";
  }
  // Buff is the byte count asked for and Recv what arrived; each such record ends the open
  // attempt.
  if (op == "RcvCom" && NumberAfter(text, "Buff[", a) && NumberAfter(text, "Recv[", b)) {
    std::string within = run.readTimeoutMs >= 0 ? Format(" within %lld ms", run.readTimeoutMs) : std::string();
    run.attemptOpen = false;
    // While a bank command is pending and no greeting went out last, a 2-byte read is the bank's
    // acknowledgement that did not come.
    if (run.escOp == "SendFileDownloadBank" && !run.escDone && a == 2 && !run.lastActiveIsGreeting)
      return Format("no acknowledgement 06 1A: %lld of 2 bytes", b) + within;
    if (a == 1 && b == 0) return "no answer" + within;
    return Format("read %lld of %lld bytes", b, a) + within + " (time-out)";
  }
  if (op == "SndCom") {
    // The written count is the hex number after the record's last '[', e.g. "...[1F]" gives 31.
    const long long written = HexNumberAfter(text.substr(text.rfind('[')), "[");
    if (text.find("BufferSize changed") != std::string::npos)
      return Format("driver took %lld bytes of a chunk; smaller chunks now", written);
    // A write that fails before its command was traced is an attempt of its own.
    if (!run.escDone && !run.escOp.empty() && !run.lastActiveIsGreeting) {
      if (run.attemptOpen) {
        run.attemptOpen = false;
      } else {
        ++run.escAttempt;
        return Format("write failed after %lld bytes: ", written) + AttemptText(run.escAttempt, kEscAttempts);
      }
    }
    return Format("write failed after %lld bytes", written);
  }
  if (op == "ErrCloseFree" && NumberAfter(text, "Error ID [", a)) {
    // Errors become verdicts only while a file is being read; error 5 and unlisted numbers never
    // do.
    if (run.fileStep == Run::FileStep::kLoaderFile || run.fileStep == Run::FileStep::kDownloadFile) {
      const char* step = run.fileStep == Run::FileStep::kLoaderFile ? "GoOSloaderDown" : "FileDownload";
      if (a == 1) SetVerdict(run, "image-missing", step);
      else if (a == 0 || a == 3 || a == 23 || a == 2) SetVerdict(run, "image-broken", step);
    }
    return Format("error %lld: %s", a, ErrCloseFreeMeaning(a));
  }
  // The appended ']' is the last one in the text, so Bracketed returns everything after the key to
  // the end of the record.
  if (op == "GetComPortParameter") return "port " + Bracketed(text + "]", "Port is ");
  if (op == "GetBaudrateParameter") return "speed box " + Bracketed(text + "]", "Baudrate is ");
  if (op == "ConfirmTargetOff") {
    RaisePhase(run, kPrompt);
    // Any other ConfirmTargetOff record marks the modem-status problem, which Explain uses to tell
    // a cancelled prompt from a line that could not be read.
    if (text.find("Already Power off") != std::string::npos) return "target already off: no power-off prompt";
    run.powerStatusError = true;
    return "the CTS line could not be read";
  }
  return "record not understood";
}

std::string DecodeSequence(Run& run, const std::string& op, const std::string& text) {
  long long n = 0;
  if (op == "GoTransfer") {
    // From here later greetings expect the loader's answer and carry the limit of 10.
    run.loaderRunning = true;
    RaisePhase(run, kInitialLoader);
    return "the initial loader runs; phase 2 starts";
  }
  if (op == "GetIloaderAndOsCoreFileName") {
    RaisePhase(run, kBootMonitor);
    if (NumberAfter(text, "Result[", n)) {
      if (n == 0) {
        run.imagesResolved = true;
        return "image files resolved";
      }
      // -7 is the only result told apart; Explain maps a run Result of -7 to the same cause and
      // step.
      if (n == -7) {
        SetVerdict(run, "not-supported", "GetIloaderAndOsCoreFileName");
        return "no image files for this target (-7)";
      }
      SetVerdict(run, "image-missing", "GetIloaderAndOsCoreFileName");
      return Format("image files not resolved (%lld)", n);
    }
    return "record not understood";
  }
  // GoTransROM milestones.
  RaisePhase(run, kBootMonitor);
  if (text == "[GoTransROM] GoHandshake OK") {
    run.greetingDone = true;
    return "boot monitor greeted";
  }
  if (text == "[GoTransROM] GoComBoundrate OK") {
    run.escDone = true;
    return "transfer speed in force on both ends";
  }
  if (text == "[GoTransROM] GoMachineNo OK") {
    run.machineNoOk = true;
    return "identification read";
  }
  if (text == "[GoTransROM] GetIloaderAndOsCoreFileName OK") {
    run.imagesResolved = true;
    return "image files resolved";
  }
  if (text == "[GoTransROM] GoOSLoader OK") return "initial loader sent and started";
  // The digit is read in hex and the marker as a decimal flag; a refusal also clears
  // imagesResolved and sets the model-refused verdict.
  if (StartsWith(text, "[GoTransROM] Model check")) {
    long long marker = 0;
    const long long digit = HexNumberAfter(text, "digit[");
    NumberAfter(text, "marker[", marker);
    const bool refused = text.find("refused") != std::string::npos;
    if (refused) {
      run.imagesResolved = false;
      SetVerdict(run, "model-refused", "GoTransROM");
    }
    // A digit missing from the record reads as -1 and is shown as 0x00.
    const std::string shown = digit >= 0x20 && digit < 0x7F ? Format("'%c'", static_cast<char>(digit))
                                                            : Format("0x%02llx", digit < 0 ? 0 : digit);
    return Format("model digit %s %s (%s)", shown.c_str(), refused ? "refused" : "accepted",
                  marker != 0 ? "marker file present: only '3' passes" : "no marker file: '1' to '7' refused");
  }
  return "record not understood";
}

// Words for one record; updates the run.
std::string Decode(Run& run, const std::string& op, const std::string& text) {
  // Each decoder returns the words and updates the run; the order of tests matters only in that
  // every op named here is caught before DecodePortRecord.
  if (op == "CWinTransMainProc") return DecodeMainProc(run, text);
  if (op == "GoHandshake") return DecodeGreeting(run, text);
  // Raised here so that even a speed record that is not understood lifts the phase.
  if (op == "GoComBoundrate") {
    RaisePhase(run, kBootMonitor);
    return DecodeSpeedChange(run, text);
  }
  if (op == "GoMachineNo") return DecodeMachineNo(run, text);
  if (op == "GetOSCoreType") return DecodeCoreType(run, text);
  if (op == "GoReset") return DecodeReset(run, text);
  if (op == "GoOSLoader" || op == "GoOSloaderDown" || op == "GoOSloaderRun") return DecodeLoader(run, op, text);
  if (op == "GoFileDownload" || op == "FileDownload" || op == "SendFileDownloadBank" ||
      op == "SendFileDownloadBankWrite")
    return DecodeDownload(run, op, text);
  if (op == "CheckSourceFiles") return DecodeImageCheck(run, text);
  if (op == "GoTransfer" || op == "GoTransROM" || op == "GetIloaderAndOsCoreFileName")
    return DecodeSequence(run, op, text);
  if (op == "ConfirmTargetOn") {
    RaisePhase(run, kPrompt);
    return "power-on prompt";
  }
  // An empty op comes from a text that does not start with '[' or whose ']' lies beyond the first
  // 64 characters.
  if (op.empty()) return "no operation named: not a record of this program";
  // Only known ops without their own decoder reach DecodePortRecord.
  if (!KnownOp(op)) return "operation unknown to this decoder";
  return DecodePortRecord(run, op, text);
}

// ---- explanation ----

struct Failure {
  // cause is a cause name and step an op name; -1 numbers mean not known and print as null in
  // JSON.
  std::string cause, step;
  int phase = -1, bank = -1, attempts = -1;
};

// The command in progress when the run ended, as a cause.
bool ActiveFailure(const Run& run, Failure& f) {
  f.phase = run.phase;
  // An unanswered greeting sent last outranks a pending ESC command; attempts then counts
  // greetings, unless the greeting belonged to the speed change.
  if (run.lastActiveIsGreeting && !run.greetingDone) {
    if (run.greetingInSpeedChange) {
      f.cause = "speed-change";
      f.step = "GoComBoundrate";
      f.attempts = run.escAttempt;
    } else {
      f.cause = run.loaderRunning ? "loader-greeting" : "no-greeting";
      f.step = "GoHandshake";
      f.attempts = run.greeting;
    }
    return true;
  }
  // With no pending command there is nothing to blame.
  if (run.escOp.empty() || run.escDone) return false;
  static const struct {
    const char* op;
    const char* cause;
  } kCauses[] = {{"GoComBoundrate", "speed-change"},       {"GoMachineNo", "machine-id"},
                 {"GoOSloaderDown", "loader-refused"},     {"GoOSloaderRun", "loader-start"},
                 {"GetOSCoreType", "core-type"},           {"SendFileDownloadBank", "bank-no-answer"},
                 {"SendFileDownloadBankWrite", "final-write"}, {"GoReset", "reset"}};
  for (const auto& row : kCauses) {
    if (run.escOp == row.op) {
      f.cause = row.cause;
      f.step = row.op;
      f.attempts = run.escAttempt;
      // A bank with a recorded failure code was refused; one without got no answer.
      if (run.escOp == "SendFileDownloadBank") {
        f.bank = run.bank;
        if (run.bankFailCode != 0) f.cause = "bank-refused";
      }
      return true;
    }
  }
  return false;
}

RunExplanation Explain(const Run& run) {
  RunExplanation e;
  e.index = run.index;
  e.firstLine = run.firstLine;
  e.lastLine = run.lastLine;
  e.startSeen = run.startSeen;
  e.hasResult = run.hasResult;
  e.result = static_cast<int>(run.result);
  e.hasIdentification = run.hasIdentification;
  e.identification = run.identification;
  e.lostRecords = run.lost;

  Failure f;
  f.phase = run.phase;
  // Completed when the Result is 0, or, with no Result, when the run ended normally after the
  // final write and an acknowledged final reset.
  const bool completed =
      (run.hasResult && run.result == 0) ||
      (!run.hasResult && run.end == "end" && run.finalReset && run.resetAcknowledged && run.finalWriteDone);
  // The order of tests is the order of priority: an open run, completion, port and prompt ends, a
  // recorded verdict, known Result codes, the reset fallback, then the command in progress.
  if (run.end.empty()) {
    f.cause = "incomplete-trace";
    Failure active;
    if (ActiveFailure(run, active)) {
      f.step = active.step;
      f.bank = active.bank;
      f.attempts = active.attempts;
    }
    // A run cut off while downloading names the bank it was on even with no pending command.
    if (f.bank < 0 && run.phase == kDownload) f.bank = run.bank;
  } else if (completed) {
    f.cause = "completed";
  } else if (run.end == "com-parameter" || run.end == "baud-parameter") {
    f = Failure{"port-setup", run.end == "com-parameter" ? "GetComPortParameter" : "GetBaudrateParameter", kPort};
  } else if (run.end == "open") {
    f = Failure{"port-open", "CWinTransMainProc", kPort};
  } else if (run.end == "initialize") {
    f = Failure{"port-setup", "InitializeComPort", kPort};
  } else if (run.end == "control" || run.end == "control2") {
    // With a Result only -32768 counts as cancelled; without one, a prompt end counts as cancelled
    // unless the CTS line could not be read.
    const bool cancelled = run.hasResult ? run.result == -32768 : !run.powerStatusError;
    f = Failure{cancelled ? "cancelled" : "modem-status", run.end == "control" ? "ConfirmTargetOff" : "ConfirmTargetOn",
                kPrompt};
  } else if (!run.verdict.empty()) {
    // The aggregate leaves bank and attempts at -1.
    f = Failure{run.verdict, run.verdictStep, run.verdictPhase};
  } else if (run.hasResult && (run.result == -5 || run.result == -6 || run.result == -7 || run.result == -8 ||
                               run.result == -3 || run.result == -32768)) {
    // -8 and -32768 leave the step empty and keep the run's phase.
    switch (run.result) {
      case -5: f.cause = "foreign-core"; f.step = "GetOSCoreType"; break;
      case -6: f.cause = "model-refused"; f.step = "GoTransROM"; break;
      case -7: f.cause = "not-supported"; f.step = "GetIloaderAndOsCoreFileName"; break;
      case -8: f.cause = "image-broken"; break;
      case -3: f.cause = "port-setup"; f.step = "GetBaudrateParameter"; break;
      default: f.cause = "cancelled"; break;
    }
  } else if (run.machineNoOk && !run.imagesResolved && run.resetAfterIdentification) {
    // Older traces: model check, library and image resolution all end the same way. A model digit
    // from '1' to '7' other than '3' is refused with and without the marker file.
    const char digit = run.identification.size() == 8 ? run.identification[7] : '\0';
    f.cause = (digit >= '1' && digit <= '7' && digit != '3') ? "model-refused" : "not-supported";
    f.step = f.cause == "model-refused" ? "GoTransROM" : "GetIloaderAndOsCoreFileName";
    f.phase = kBootMonitor;
  } else if (!ActiveFailure(run, f)) {
    // Every command that ran went through: a port setting that the trace does not show failed.
    f.cause = "port-setup";
  }

  e.cause = f.cause;
  e.step = f.step;
  // An empty phase prints as nothing in the text and as null in JSON.
  e.phase = f.phase >= 0 ? kPhases[f.phase] : "";
  // A reset that fails after the final write is shown in the reset phase whatever phase the
  // failure carried.
  if (f.cause == "reset" && run.finalReset) e.phase = kPhases[kReset];
  e.bank = f.bank;
  e.attempts = f.attempts;
  if (f.cause == "completed") e.outcome = "completed";
  else if (f.cause == "cancelled") e.outcome = "cancelled";
  else if (f.cause == "incomplete-trace") e.outcome = "incomplete";
  else e.outcome = "failed";
  // An unlisted cause leaves summary and advice empty.
  const CauseInfo* info = FindCause(f.cause);
  e.summary = info != nullptr ? info->summary : "";
  e.advice = info != nullptr ? info->advice : "";
  return e;
}

}  // namespace

// Decoder state behind the pointer: lines counts every line given, junk those that were no record,
// runs numbers the runs, and ended queues explanations of closed runs until TakeEndedRun takes
// them.
struct CTraceDecoder::State {
  size_t lines = 0;
  size_t junk = 0;
  Run run;
  bool runOpen = false;
  int runs = 0;
  std::deque<RunExplanation> ended;
};

CTraceDecoder::CTraceDecoder() : state_(new State) {}
CTraceDecoder::~CTraceDecoder() { delete state_; }
size_t CTraceDecoder::Lines() const { return state_->lines; }
size_t CTraceDecoder::JunkLines() const { return state_->junk; }

namespace {

// Does nothing when no run is open, so a start on the first line closes nothing.
void CloseRun(std::deque<RunExplanation>& ended, Run& run, bool& open) {
  if (!open) return;
  ended.push_back(Explain(run));
  open = false;
}

}  // namespace

bool CTraceDecoder::AddLine(const std::string& rawLine, TraceRecord& record) {
  State& s = *state_;
  ++s.lines;
  // Cut before any parsing; trailing CR and LF are then removed, so both line endings give the
  // same text.
  std::string line = rawLine.size() > kMaxLineBytes ? rawLine.substr(0, kMaxLineBytes) : rawLine;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();

  // Reset so a rejected line keeps nothing of the previous record; the line number counts junk
  // lines as well.
  record = TraceRecord();
  record.line = s.lines;
  size_t pos = 0;
  int64_t ms = 0;
  if (ParseTime(line, pos, ms)) {
    record.hasTime = true;
    record.timeMs = ms;
  } else {
    // Without a valid time the search starts at column 0, so a malformed stamp is searched for the
    // prefix like any other text.
    pos = 0;
  }
  std::string text;
  const size_t prefix = line.find(kPrefix, pos);
  if (prefix != std::string::npos) {
    size_t i = prefix + std::strlen(kPrefix);
    const size_t digits = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    // The prefix needs one or more digits and then ':'; otherwise the line is junk even if a
    // record follows it.
    if (i == digits || i >= line.size() || line[i] != ':') {
      ++s.junk;
      return false;
    }
    text = line.substr(i + 1);
  } else {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    // A lost mark anywhere after the time makes a lost record, whatever comes before it.
    const size_t lost = line.find(kLostMark, pos);
    if (lost != std::string::npos) {
      record.kind = RecordKind::kLost;
      text = line.substr(lost);
    } else if (pos < line.size() && line[pos] == '[') {
      size_t close = line.find(']', pos);
      // A bare record must open with "[op]" naming a known op; other lines count as junk.
      if (close == std::string::npos || !KnownOp(line.substr(pos + 1, close - pos - 1))) {
        ++s.junk;
        return false;
      }
      text = line.substr(pos);
    } else {
      ++s.junk;
      return false;
    }
  }
  record.text = text;
  if (record.kind == RecordKind::kRecord && !text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    // The op is taken only when its ']' lies within the first 64 characters; otherwise it stays
    // empty.
    if (close != std::string::npos && close < 64) record.op = text.substr(1, close - 1);
  }

  // Runs: a start closes the open one; records before any start make a run of their own.
  const bool start = text == "[CWinTransMainProc] WinTransMain start";
  // A start closes the open run first, so the start record opens a new run with startSeen true.
  if (start) CloseRun(s.ended, s.run, s.runOpen);
  // Records before any start, or after an end record closed the previous run, open a run with
  // startSeen false.
  if (!s.runOpen) {
    s.run = Run();
    s.run.index = ++s.runs;
    s.run.firstLine = record.line;
    s.run.startSeen = start;
    s.runOpen = true;
    if (!start) s.run.phase = -1;
    else s.run.phase = kPort;
  }
  Run& run = s.run;
  run.lastLine = record.line;
  if (record.hasTime) {
    // Gaps are per run, so a run's first timed record has none. A negative gap between two undated
    // clock times is taken as passing midnight: 23:59:59.900 then 00:00:00.100 gives -86399800 +
    // 86400000 = 200 ms.
    if (run.hasLastTime) {
      record.hasGap = true;
      record.gapMs = record.timeMs - run.lastTimeMs;
      if (record.gapMs < 0 && !(record.timeMs >= kDayMs || run.lastTimeMs >= kDayMs)) record.gapMs += kDayMs;
    }
    run.hasLastTime = true;
    run.lastTimeMs = record.timeMs;
  }
  // Lost records count against the run but are not decoded and cannot close it.
  if (record.kind == RecordKind::kLost) {
    ++run.lost;
    record.decoded = "record lost: the viewer could not read it";
    return true;
  }
  record.decoded = Decode(run, record.op, text);
  // An end record closes the run at once; its explanation waits in ended until TakeEndedRun.
  if (!run.end.empty()) CloseRun(s.ended, run, s.runOpen);
  return true;
}

bool CTraceDecoder::AddRecord(const std::string& record, TraceRecord& decoded) {
  return AddLine(record, decoded);
}

// Explanations come out in the order their runs closed.
bool CTraceDecoder::TakeEndedRun(RunExplanation& explanation) {
  if (state_->ended.empty()) return false;
  explanation = state_->ended.front();
  state_->ended.pop_front();
  return true;
}

// Explains the run still open at the end of the input and closes it; a second call returns false.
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
  // Gives the run the pending records from its first line on and empties the list; records with
  // earlier line numbers are dropped.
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
  // Lines split at '\n'; the last line counts even without one, and nothing after a final '\n'
  // makes an extra line.
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    const size_t length = end - start;
    // Cut here before AddLine cuts again, so no copy is longer than kMaxLineBytes.
    std::string line = bytes.substr(start, length < kMaxLineBytes ? length : kMaxLineBytes);
    start = end + 1;
    // A record that starts a run closes the open one before it is kept.
    TraceRecord record;
    const bool isRecord = decoder.AddLine(line, record);
    RunExplanation e;
    if (isRecord && record.text == "[CWinTransMainProc] WinTransMain start") {
      // The previous run (if any) ended with this line; it does not own this record.
      while (decoder.TakeEndedRun(e)) flush(e);
      pending.push_back(record);
      continue;
    }
    // Junk lines are counted by the decoder but kept in no run.
    if (isRecord) pending.push_back(record);
    while (decoder.TakeEndedRun(e)) flush(e);
  }
  RunExplanation e;
  // The run still open at the end gets the remaining records.
  if (decoder.Finish(e)) flush(e);
  out.lines = decoder.Lines();
  out.junkLines = decoder.JunkLines();
  return out;
}

// ---- output ----

namespace {

// Long lines keep columns - 3 characters plus "...", e.g. 85 characters at 80 columns become 77
// and "...".
std::string FitColumns(std::string line, size_t columns) {
  if (line.size() <= columns) return line;
  line.resize(columns - 3);
  return line + "...";
}

std::string ClockText(int64_t ms) {
  // Only the time of day is shown: a dated time loses its date, and a negative value wraps into
  // the day.
  int64_t day = ms % kDayMs;
  if (day < 0) day += kDayMs;
  return Format("%02d:%02d:%02d.%03d", static_cast<int>(day / 3600000), static_cast<int>(day / 60000 % 60),
                static_cast<int>(day / 1000 % 60), static_cast<int>(day % 1000));
}

std::string GapText(const TraceRecord& r) {
  if (!r.hasGap) return std::string(6, ' ');
  // Width by size: 1234 gives "+1.234", 12345 gives "+12.3", 1234567 gives "+1234s" and a negative
  // gap "-", each padded on the left to six characters.
  const int64_t g = r.gapMs;
  std::string t;
  if (g < 0) t = "-";
  else if (g < 10000) t = Format("+%d.%03d", static_cast<int>(g / 1000), static_cast<int>(g % 1000));
  else if (g < 1000000) t = Format("+%d.%d", static_cast<int>(g / 1000), static_cast<int>(g % 1000 / 100));
  else t = Format("+%llds", static_cast<long long>(g / 1000));
  if (t.size() < 6) t = std::string(6 - t.size(), ' ') + t;
  return t;
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      out += Format("\\u%04x", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Absent values print as JSON null.
std::string JsonOrNull(const std::string& s, bool present) { return present ? JsonString(s) : "null"; }
std::string JsonNumber(int v, bool present) { return present ? std::to_string(v) : "null"; }

// Printable form of an identification for text output.
std::string Shown(const std::string& s) {
  std::string out;
  for (unsigned char c : s) out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  return out;
}

// Words wrapped at `columns`.
std::string Wrap(const std::string& text, size_t columns, const std::string& indent) {
  std::string out, line;
  size_t i = 0;
  while (i < text.size()) {
    // Words split on single spaces, so a run of spaces gives empty words; a word wider than the
    // line is never split, and each continuation line starts with indent, which counts toward the
    // width.
    size_t space = text.find(' ', i);
    std::string word = text.substr(i, space == std::string::npos ? std::string::npos : space - i);
    i = space == std::string::npos ? text.size() : space + 1;
    if (!line.empty() && line.size() + 1 + word.size() > columns) {
      out += line + "\n";
      line = indent;
    }
    // No space goes between the indent and the first word of a continuation line.
    if (!line.empty() && line != indent) line += ' ';
    line += word;
  }
  if (!line.empty() && line != indent) out += line + "\n";
  return out;
}

}  // namespace

std::string TimelineLine(const TraceRecord& r) {
  std::string line;
  // Layout: clock, six-wide gap column, op and the decoded words; an untimed record starts at the
  // op.
  if (r.hasTime) line = ClockText(r.timeMs) + " " + GapText(r) + " ";
  if (!r.op.empty()) line += r.op + ": ";
  line += r.decoded;
  std::string printable;
  // Non-printable bytes become '?' before the line is cut to 80 columns.
  for (unsigned char c : line) printable += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  return FitColumns(printable, 80);
}

std::string RunTimeline(const DecodedRun& run) {
  const RunExplanation& e = run.explanation;
  // A header naming the run and a footer with its outcome and cause frame the timeline lines.
  std::string text = Format("--- run %d%s\n", e.index, e.startSeen ? "" : " (its start is not in the trace)");
  for (const TraceRecord& r : run.records) text += TimelineLine(r) + "\n";
  return text + "--- " + e.outcome + ": " + e.cause + "\n";
}

std::string ExplainText(const RunExplanation& e) {
  std::string where;
  if (!e.phase.empty()) where += " in the " + e.phase + " phase";
  if (!e.step.empty()) where += ", step " + e.step;
  if (e.bank >= 0) where += Format(", bank %d", e.bank);
  if (e.attempts > 0) where += Format(", after %d attempt%s", e.attempts, e.attempts == 1 ? "" : "s");
  // Lines are the physical lines of the trace, junk lines included.
  std::string text = Format("Run %d (lines %zu-%zu%s): ", e.index, e.firstLine, e.lastLine,
                            e.startSeen ? "" : ", its start is not in the trace");
  if (e.outcome == "completed") text += "completed";
  else if (e.outcome == "cancelled") text += "cancelled";
  else if (e.outcome == "incomplete") text += "the trace ends while the run goes on";
  else text += "failed";
  if (e.hasResult) text += Format(" with result %d", e.result);
  // Where the run stopped is given only for runs that did not complete.
  if (e.outcome != "completed") text += where;
  text += ".";
  if (e.hasIdentification) text += " Target " + Shown(e.identification) + ".";
  text += " Cause " + e.cause + ": " + e.summary;
  if (e.outcome != "completed") text += " Advice: " + e.advice;
  // Lost records may hide a step, so the explanation says how many there were.
  if (e.lostRecords > 0)
    text += Format(" %zu record%s lost: a step may be missing.", e.lostRecords, e.lostRecords == 1 ? " was" : "s were");
  return Wrap(text, 80, "  ");
}

std::string ExplainJson(const RunExplanation& e) {
  // Keys come in a fixed order; result, phase, step, bank, attempts and identification print as
  // null when absent, and the summary is left out.
  return "{\"outcome\":" + JsonString(e.outcome) + ",\"result\":" + JsonNumber(e.result, e.hasResult) +
         ",\"phase\":" + JsonOrNull(e.phase, !e.phase.empty()) + ",\"step\":" + JsonOrNull(e.step, !e.step.empty()) +
         ",\"bank\":" + JsonNumber(e.bank, e.bank >= 0) + ",\"attempts\":" + JsonNumber(e.attempts, e.attempts > 0) +
         ",\"identification\":" + JsonOrNull(e.identification, e.hasIdentification) +
         ",\"cause\":" + JsonString(e.cause) + ",\"advice\":" + JsonString(e.advice) + "}";
}

// Two lines: the cause with where it happened, then the advice after "check:".
std::string ExplainBrief(const RunExplanation& e) {
  std::string where;
  if (!e.step.empty()) where += " at " + e.step;
  if (e.bank >= 0) where += Format(", bank %d", e.bank);
  if (e.attempts > 0) where += Format(", %d attempt%s", e.attempts, e.attempts == 1 ? "" : "s");
  if (!e.phase.empty()) where += " (" + e.phase + " phase)";
  return "cause " + e.cause + where + ": " + e.summary + "\ncheck: " + e.advice + "\n";
}

}  // namespace calvera_decode
