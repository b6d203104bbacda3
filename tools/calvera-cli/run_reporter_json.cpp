// --progress json: one JSON object a line per progress event (run_reporter.h).
#include <cstdio>

#include "json_writer.h"
#include "run_reporter.h"

namespace {

// Writes one JSON line for each phase change, bank start and bank written; partial-data calls
// become "bytes" lines only when the clock allows.
class CProgressJsonReporter : public IRunReporter {
 public:
  CProgressJsonReporter(std::FILE* out, ReporterClock clock) : out_(out), clock_(std::move(clock)) {}

  void OnPhase(const RunSoFar& run) override { Event("phase", run); }
  void OnBankStarted(int, const RunSoFar& run) override { Event("bank-started", run); }
  void OnBankDataSent(const RunSoFar& run) override {
    // For example, with a bank-started event at 1000 ms, data at 1100 ms is skipped and data at
    // 1250 ms gives a "bytes" line.
    if (clock_() - toldMs_ < kReportEveryMs) return;
    Event("bytes", run);
  }
  void OnBankWritten(const RunSoFar& run) override { Event("bank-written", run); }

 private:
  // {"event":"bank-started","port":"/dev/ttyUSB0","phase":"banks","bank":2,"banks":6,"banks_held":2,
  // "bytes":131072,"total_bytes":290208,"rate_bps":11520.0,"seconds_left":14,"wire_bytes":150000}.
  void Event(const char* event, const RunSoFar& run) {
    toldMs_ = clock_();
    CJsonObject o;
    o.Str("event", event).Str("port", run.port).Str("phase", run.PhaseWord());
    // Before the first bank begins, the line holds only event, port and phase, and the phase is ""
    // before the first phase.
    if (run.progress.Active()) {
      const uint64_t now = clock_();
      o.Int("bank", run.progress.Bank())
          .Int("banks", run.BankCount())
          .Int("banks_held", run.banksAcknowledged)
          .UInt("bytes", run.progress.SentBytes())
          .UInt("total_bytes", run.progress.TotalBytes())
          .Num("rate_bps", run.progress.BytesPerSecond(now), 1);
      const int64_t left = run.progress.SecondsLeft(now);
      // A negative estimate from SecondsLeft is written as null.
      if (left >= 0) o.Int("seconds_left", left);
      else o.Null("seconds_left");
    }
    // Left out entirely when the run has no wire counter.
    if (run.wireCounter != nullptr) o.UInt("wire_bytes", run.WireBytes());
    std::fprintf(out_, "%s\n", o.Text().c_str());
    // Flushed at once so a reader of the pipe sees each event as it happens.
    std::fflush(out_);
  }

  std::FILE* out_;
  ReporterClock clock_;
  uint64_t toldMs_ = 0;  // the last event: "bytes" come at least kReportEveryMs after it
};

}  // namespace

std::unique_ptr<IRunReporter> MakeProgressJsonReporter(std::FILE* out, ReporterClock clock) {
  return std::unique_ptr<IRunReporter>(new CProgressJsonReporter(out, std::move(clock)));
}
