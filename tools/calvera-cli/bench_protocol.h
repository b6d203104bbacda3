// What a run of the bench tells the bench besides its log lines. Each run is a calvera-cli of its
// own (--bench-member) whose stdout is a pipe to the bench: its log lines as usual, and between
// them lines that begin with kBenchMark, a byte no log line holds, then a letter and a blank:
//   <mark>I <identification>      the panel's identification, once known (printable)
//   <mark>P <phase>               connecting | prompt | banks | reset
//   <mark>S <status>              the bank status line ("bank 2 of 0-4  ...  0:16 left")
//   <mark>B <bank>                a bank's send begins (numbered from 0)
//   <mark>W <bytes>               the bytes written to the line so far (at most four a second)
//   <mark>F <loader>\t<core>      the image files named for the panel
//   <mark>H <held>\t<banks>\t<wire> after each bank the panel acknowledged: banks it holds
//                                 (0 .. held - 1), banks of the run, bytes written to the line
//   <mark>E <facts>               at the end: exit status, outcome, cause, wire bytes, seconds,
//                                 identification, result code, banks held and banks, separated by
//                                 tabs (the bench's table)
//   <mark>R <record>              at the end: the run's record, one JSON object (run_record.h)
// A run that ends without its R line (killed, crashed) is recorded by the bench from what it
// reported (identification, images, banks held, bytes on the wire).
//
// Each message is a struct here; FormatBenchMessage writes one as its line and ParseBenchLine
// reads a line back, the only two places that know the letters, the fields and their order.
//
// Text fields (paths, identification, outcome, cause, status, record) are escaped so that no
// field can end a line or split a message: a tab, line feed, carriage return or the mark itself
// inside a field is written as the mark and 't', 'n', 'r' or 'e'. Every other byte, the
// backslashes of a Windows path among them, stands as it is, so a line without such bytes is the
// same as before escaping existed. Numbers are plain decimals. The parser takes the member's
// output as untrusted: a line with the mark that is not a whole, well-formed message (a missing or
// extra field, a raw tab in a one-field message, a number that is no number or out of range, an
// unknown letter or phase, a bad escape) is refused, never taken in part.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

constexpr char kBenchMark = '\x1e';

// Where a run is, as the bench shows it; one word each (BenchPhaseWord).
enum class BenchPhase { kConnecting, kPrompt, kBanks, kReset };
// "connecting", "prompt", "banks", "reset".
const char* BenchPhaseWord(BenchPhase phase);
// The phase of a word; false for any other word.
bool BenchPhaseOfWord(const std::string& word, BenchPhase& phase);

struct BenchIdentification {  // I
  std::string identification;
};
struct BenchPhaseReport {  // P
  BenchPhase phase = BenchPhase::kConnecting;
};
struct BenchStatus {  // S
  std::string line;
};
struct BenchBankStarted {  // B
  int bank = 0;  // 0 .. kBenchMaxBanks - 1
};
struct BenchWireBytes {  // W
  uint64_t bytes = 0;
};
struct BenchImageFiles {  // F
  std::string loaderPath;
  std::string corePath;
};
struct BenchHeld {  // H
  int banksHeld = 0;
  int banks = 0;
  uint64_t wireBytes = 0;
};
struct BenchEnd {  // E
  int exitStatus = 0;
  std::string outcome;
  std::string cause;
  uint64_t wireBytes = 0;
  double seconds = 0;  // written with one decimal (0 .. kBenchMaxSeconds)
  std::string identification;
  // The run's result and banks: false in the older end line of six fields, which lacks them.
  bool hasResult = true;
  int result = 0;
  int banksHeld = 0;
  int banks = 0;
};
struct BenchRecord {  // R
  std::string json;  // one JSON object
};

using BenchMessage = std::variant<BenchIdentification, BenchPhaseReport, BenchStatus, BenchBankStarted, BenchWireBytes,
                                  BenchImageFiles, BenchHeld, BenchEnd, BenchRecord>;

// The most banks a message may name: a bank number is below it (what two images of 4 GiB hold in
// 64 KiB banks, with room to spare).
constexpr int kBenchMaxBanks = 1 << 20;

// The longest duration an end line holds (a year); a longer one is written as this.
constexpr double kBenchMaxSeconds = 366.0 * 24 * 3600;

// The message as its line, without the line break.
std::string FormatBenchMessage(const BenchMessage& message);

enum class BenchLineKind {
  kLogLine,  // no mark in front: a log line of the run, to be shown
  kMessage,  // a whole message: `message` holds it
  kRefused,  // the mark in front but no well-formed message: neither shown nor taken
};
// A line of a member's stdout (without its line break).
BenchLineKind ParseBenchLine(const std::string& line, BenchMessage& message);
