// The record of a run (--record FILE): one JSON object on one line, appended to FILE in one write
// and flushed to disk, for every run that ends (completed, failed, interrupted; a bench member
// that dies is recorded by the bench from what it reported). The keys are listed in the manual
// page calvera-cli(1), RECORDS AND JSON, and the operator README; kRecordSchema counts their
// changes: a reader that meets a higher number may meet keys it does not know.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "bench_member.h"
#include "modes.h"
#include "run_ending.h"

// 1: the records before the key "schema" (no tag, host, speed, banks_held, flash_complete,
// message, advice). 2: those keys; the trace path absolute.
constexpr int kRecordSchema = 2;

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
  std::string host;   // the machine's name
  std::string tag;    // --tag: a job number or panel serial; "" none
  std::string port;
  uint32_t speed = 0;  // bit/s asked for
  std::string identification;  // "" never read
  std::string modelVerdict;    // "accepted" | "refused" | "" (no identification)
  std::string targetLine;      // the matching targets.txt line's fields; "" none
  unsigned long targetLineNumber = 0;
  std::vector<RecordImage> images;
  std::string coder;  // "standard" | "optimal"
  int banks = 0;
  int banksStarted = 0;
  int banksHeld = 0;  // banks 0 .. banksHeld - 1 written and acknowledged
  bool flashComplete = false;  // every bank written and acknowledged
  uint64_t wireBytes = 0;
  bool hasResult = false;  // false: the run's process ended before it could tell
  int result = 0;
  int exitStatus = 0;
  std::string outcome;  // the decoder's: completed | flash-complete | failed | cancelled | incomplete;
                        // or killed, not-started
  std::string cause;    // the decoder's cause id; "" none
  std::string message;  // what the ending said first (stderr), "" nothing
  std::string advice;   // what it said after that
  std::string trace;    // the trace file, absolute; "" none
  std::string ended;    // "exit", or the signal that ended the run's process ("SIGKILL")
};

std::string UtcIso8601(std::chrono::system_clock::time_point when);

RunRecord RecordOfRun(const Options& options, const ModeContext& context, const PortRun& run, int exitStatus,
                      const RunEnding& ending);
// A path as a whole one (from the current directory), "" kept.
std::string AbsolutePath(const std::string& path);
// The machine's name ("" when it cannot be told). (record_file_posix.cpp / record_file_win32.cpp)
std::string HostName();
// What every record holds first (when, how long, program, machine, tag, port, speed, panel,
// coder): RecordOfRun's start, and the bench's record of a member that gave none.
RunRecord RecordHead(const Options& options, const std::string& port, const std::string& tag,
                     std::chrono::system_clock::time_point start, double seconds, const std::string& identification);
// The record of a bench's member that ended without giving one (killed, crashed, never started):
// what the bench saw of it (bench_member.h).
RunRecord RecordOfLostMember(const Options& options, const BenchMember& member);
// What the panel of such a member holds, from its reports ("" when no bank went out): "the panel
// holds banks 0 to 3 of 6 (written and acknowledged); ...".
std::string LostMemberFlash(const BenchMember& member);
std::string RecordJson(const RunRecord& record);

// Appends `line` and a line break to `path` in one write, flushed to the disk. False with the
// system's reason. (record_file_posix.cpp / record_file_win32.cpp)
bool AppendWholeLine(const std::string& path, const std::string& line, std::string& error);
// Whether `path` can be opened for appending (created when missing); the reason when not.
bool RecordFileWritable(const std::string& path, std::string& error);

// AppendWholeLine, and a line on stderr when it fails.
void AppendRecordOrSay(const std::string& path, const std::string& line);
