// A bench day's page: the --record lines of calvera-cli (one JSON object a line, as many bench
// runs as the file holds) as one self-contained HTML file: runs over time per port, outcomes and
// causes per port and per identification, durations against the time the images need at the
// line's speed, and the failed and interrupted runs with their advice and trace files.
//
// Keys are read tolerantly: unknown keys are ignored, missing ones shown as unknown, and a line
// that is not a JSON object is counted and named by its number, never fatal. The memory stays
// bounded whatever the file's size (runs beyond BenchLimits are counted, not kept).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace calvera_decode {

struct BenchLimits {
  size_t runs = 5000;        // runs kept for the charts and tables; further ones only counted
  size_t problems = 500;     // rows of the table of failed and interrupted runs
  size_t keys = 100;         // ports and identifications told apart; further ones as "other"
  size_t badLinesNamed = 50; // lines that do not parse, named one by one
};

// What one --record line tells of its run, for the run's page (calvera-decode --html OUT --records
// RECORDS TRACE...): the facts a trace does not hold.
struct RecordImage {
  std::string role, path, sha256;
  int64_t size = -1;  // -1: not read
};
struct RecordFacts {
  std::string trace;        // the trace file the run wrote, as recorded
  std::string start;        // UTC, as recorded
  std::string tableLine;    // the line of targets.txt that matched, with its number
  std::string coder;
  std::string outcome, cause;
  int64_t durationMs = -1;
  std::vector<RecordImage> images;
};
// False when the line is not a JSON object (blank lines too).
bool ParseRecordLine(const std::string& line, RecordFacts& facts);

// The line rate assumed when a record does not name its speed (calvera-cli's default).
constexpr int64_t kDefaultBenchSpeed = 115200;

class CBenchPage {
 public:
  explicit CBenchPage(const BenchLimits& limits = BenchLimits());
  ~CBenchPage();
  CBenchPage(const CBenchPage&) = delete;
  CBenchPage& operator=(const CBenchPage&) = delete;

  // The records file's name as the user gave it (shown on the page).
  void SetName(const std::string& name);
  // One line of the file (without its line break); lines are numbered from 1 in the order given.
  void AddLine(const std::string& line);
  size_t Records() const;     // lines that held a record
  size_t BadLines() const;    // lines that did not (blank lines are neither)
  std::string Page() const;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace calvera_decode
