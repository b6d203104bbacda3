// The record of a run (--record FILE): one JSON object on one line, appended to FILE in one write
// and flushed to disk, for every run that ends (completed, failed, interrupted; a bench member
// that dies is recorded by the bench). The keys are listed in the operator README.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "modes.h"

struct RecordImage {
  std::string role;  // "initial-loader" | "os-core"
  std::string path;
  bool read = false;  // size and sha256 known
  uint64_t size = 0;
  std::string sha256;
};

struct RunRecord {
  std::string start;  // UTC, ISO 8601 ("2026-12-12T23:04:39.120Z")
  double seconds = 0;
  std::string version;
  std::string port;
  std::string identification;  // "" never read
  std::string modelVerdict;    // "accepted" | "refused" | "" (no identification)
  std::string targetLine;      // the matching targets.txt line's fields; "" none
  unsigned long targetLineNumber = 0;
  std::vector<RecordImage> images;
  std::string coder;  // "standard" | "optimal"
  int banks = 0;
  int banksStarted = 0;
  uint64_t wireBytes = 0;
  bool hasResult = false;  // false: the run's process ended before it could tell
  int result = 0;
  int exitStatus = 0;
  std::string outcome;  // the decoder's: completed | failed | cancelled | incomplete; or killed
  std::string cause;    // the decoder's cause id; "" none
  std::string trace;    // the trace file; "" none
  std::string ended;    // "exit", or the signal that ended the run's process ("SIGKILL")
};

std::string UtcIso8601(std::chrono::system_clock::time_point when);

RunRecord RecordOfRun(const Options& options, const ModeContext& context, const PortRun& run, int exitStatus);
// A run whose process ended without giving its record (a bench member killed, or never started):
// what the bench saw of it.
struct LostRun {
  std::string port;
  std::chrono::system_clock::time_point start;
  double seconds = 0;
  std::string identification;
  int exitStatus = 0;
  int signal = 0;          // the signal that ended the process; 0: it exited
  std::string startError;  // "": it started
  std::string trace;       // its trace file; "" none
};
RunRecord RecordOfLostRun(const Options& options, const LostRun& run);
std::string RecordJson(const RunRecord& record);

// Appends `line` and a line break to `path` in one write, flushed to the disk. False with the
// system's reason. (record_file_posix.cpp / record_file_win32.cpp)
bool AppendWholeLine(const std::string& path, const std::string& line, std::string& error);
// Whether `path` can be opened for appending (created when missing); the reason when not.
bool RecordFileWritable(const std::string& path, std::string& error);

// AppendWholeLine, and a line on stderr when it fails.
void AppendRecordOrSay(const std::string& path, const std::string& line);
