// What the bench knows of one member (a calvera-cli --bench-member on one port): its process, and
// what it has reported so far (bench_protocol.h), from which the status block, the summary and the
// record of a member that died without its own are made.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "bench_protocol.h"
#include "child_process.h"

struct BenchMember {
  std::string port;
  std::string tag;
  std::unique_ptr<IChildProcess> child;
  std::string startError;  // the member could not be started
  std::chrono::system_clock::time_point start;
  std::chrono::steady_clock::time_point began;
  int streamsOpen = 2;  // its stdout and stderr, until both have ended
  bool ended = false;
  int exitStatus = 0;   // as the process ended (128 + the signal that ended it)
  int signal = 0;
  double seconds = 0;

  // From its reports on the way: what a member that dies is recorded with.
  std::string identification;
  BenchPhase phase = BenchPhase::kConnecting;
  std::string status;       // the bank status line
  int banksStarted = 0;
  int banksHeld = 0;
  int bankCount = 0;
  uint64_t wireBytes = 0;
  std::string loaderPath;
  std::string corePath;
  // From its end line; haveEnd false when it died without one.
  bool haveEnd = false;
  std::string outcome;
  std::string cause;
  bool haveResult = false;
  int result = 0;
  std::string record;  // the member's record line

  bool bankAwaitsStatus = false;  // a bank began and its first status has not come yet
};

// Takes one of the member's messages in. True when the status block should show it at once (a new
// phase, the first status of a bank): the block never skips a bank or a phase, however busy the
// machine; the rest (the status within a bank) it shows at its own pace.
bool TakeBenchMessage(BenchMember& member, const BenchMessage& message);

// What the status block and the summary call a run's result: "completed", "flash-complete",
// the outcome of a failed run, "killed" (no end line), "not started".
std::string ResultWord(const BenchMember& member);
