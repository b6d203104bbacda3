// Who else hears of a run's progress besides its log: the terminal's status line below the log,
// the bench (a member's marked lines, bench_protocol.h) and --progress json. The terminal's
// dialog (terminal_bridge.h) writes the log and tells each reporter it was given what happened;
// mode_recover.cpp picks the reporters once, from the options and the terminal.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "bank_progress.h"
#include "bench_protocol.h"

// What the run has reached so far, as the dialog knows it; every reporter reads it.
struct RunSoFar {
  std::string port;
  CBankProgress progress;       // the banks going out (Active once the first began)
  bool hasPhase = false;        // false before the first phase
  BenchPhase phase = BenchPhase::kConnecting;
  int banksAcknowledged = 0;    // banks 0 .. this - 1 are written in the panel's flash
  int engineBankCount = 0;      // the engine's count, from the first bank on (0 before)
  const std::atomic<uint64_t>* wireCounter = nullptr;  // the port's count of bytes written

  // The banks of the run (before the first bank: those of the images the locator named).
  int BankCount() const { return engineBankCount > 0 ? engineBankCount : progress.BankCount(); }
  uint64_t WireBytes() const { return wireCounter != nullptr ? wireCounter->load() : 0; }
  const char* PhaseWord() const { return hasPhase ? BenchPhaseWord(phase) : ""; }
};

class IRunReporter {
 public:
  virtual ~IRunReporter() = default;
  // The log: a progress dot came, `count` dots were taken back, a log line is about to be written
  // and has been written (to the dialog's output).
  virtual void OnDot(const RunSoFar&) {}
  virtual void OnDotsTaken(int) {}
  virtual void BeforeLogLine(const RunSoFar&) {}
  virtual void AfterLogLine(const RunSoFar&) {}
  // The panel's identification (printable); the images named for it.
  virtual void OnIdentification(const std::string&) {}
  virtual void OnImageFiles(const std::string&, const std::string&) {}
  // The phase changed (run.phase); a bank began (run.progress), its data went out in part, the
  // panel acknowledged a bank or every bank (the reset comes next).
  virtual void OnPhase(const RunSoFar&) {}
  virtual void OnBankStarted(int, const RunSoFar&) {}
  virtual void OnBankDataSent(const RunSoFar&) {}
  virtual void OnBankWritten(const RunSoFar&) {}
  virtual void OnReachedReset(const RunSoFar&) {}
  // The run is over: nothing more is drawn.
  virtual void OnRunEnd() {}
};

// The clock the reporters pace themselves by (ms, any origin).
using ReporterClock = std::function<uint64_t()>;
// The steady clock in ms: the reporters' clock in a run.
inline uint64_t SteadyClockMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// On a terminal: progress dots that come and go and the status line below the log while the banks
// go out (run_reporter_terminal.cpp). `out` is the terminal the log goes to.
std::unique_ptr<IRunReporter> MakeTerminalStatusReporter(std::FILE* out, ReporterClock clock);
// A member of the bench: the marked lines on `out` (its stdout), the status and the bytes on the
// wire at most four times a second (run_reporter_bench.cpp).
std::unique_ptr<IRunReporter> MakeBenchMemberReporter(std::FILE* out, ReporterClock clock);
// --progress json: one JSON object a line on `out` per event, "bytes" at most four a second
// (run_reporter_json.cpp).
std::unique_ptr<IRunReporter> MakeProgressJsonReporter(std::FILE* out, ReporterClock clock);

// How often the bench and --progress json hear of the bytes: at most four times a second.
constexpr uint64_t kReportEveryMs = 250;
