// A member of the bench: what the run reaches, as the bench's messages on the member's stdout
// (run_reporter.h, bench_protocol.h).
#include <cstdio>

#include "bench_protocol.h"
#include "run_reporter.h"

namespace {

class CBenchMemberReporter : public IRunReporter {
 public:
  CBenchMemberReporter(std::FILE* out, ReporterClock clock) : out_(out), clock_(std::move(clock)) {}

  // The bytes on the wire as the log goes on: a member killed on the way is recorded with them.
  void OnDot(const RunSoFar& run) override { Wire(run, false); }
  void BeforeLogLine(const RunSoFar& run) override { Wire(run, false); }
  void OnIdentification(const std::string& identification) override { Send(BenchIdentification{identification}); }
  void OnImageFiles(const std::string& loader, const std::string& core) override { Send(BenchImageFiles{loader, core}); }
  void OnPhase(const RunSoFar& run) override { Send(BenchPhaseReport{run.phase}); }
  void OnBankStarted(int bank, const RunSoFar& run) override {
    Send(BenchBankStarted{bank});
    Status(run, true);
  }
  void OnBankDataSent(const RunSoFar& run) override { Status(run, false); }
  // What the panel holds and what went out so far: a member killed later is recorded from it.
  void OnBankWritten(const RunSoFar& run) override { Held(run); }
  void OnReachedReset(const RunSoFar& run) override { Held(run); }

 private:
  void Send(const BenchMessage& message) {
    std::fprintf(out_, "%s\n", FormatBenchMessage(message).c_str());
    std::fflush(out_);
  }
  void Status(const RunSoFar& run, bool always) {
    if (!run.progress.Active()) return;
    const uint64_t now = clock_();
    if (!always && now - statusToldMs_ < kReportEveryMs) return;
    statusToldMs_ = now;
    Send(BenchStatus{run.progress.StatusLine(now)});
    Wire(run, true);
  }
  void Wire(const RunSoFar& run, bool always) {
    if (run.wireCounter == nullptr) return;
    const uint64_t now = clock_();
    if (!always && now - wireToldMs_ < kReportEveryMs) return;
    wireToldMs_ = now;
    Send(BenchWireBytes{run.WireBytes()});
  }
  void Held(const RunSoFar& run) {
    BenchHeld held;
    held.banksHeld = run.banksAcknowledged;
    held.banks = run.BankCount();
    held.wireBytes = run.WireBytes();
    Send(held);
  }

  std::FILE* out_;
  ReporterClock clock_;
  uint64_t statusToldMs_ = 0;
  uint64_t wireToldMs_ = 0;
};

}  // namespace

std::unique_ptr<IRunReporter> MakeBenchMemberReporter(std::FILE* out, ReporterClock clock) {
  return std::unique_ptr<IRunReporter>(new CBenchMemberReporter(out, std::move(clock)));
}
