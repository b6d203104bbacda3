// On a terminal: progress dots that come and go, and the status line below the log while the banks
// go out (run_reporter.h).
#include <cstdio>

#include "console.h"
#include "run_reporter.h"

namespace {

class CTerminalStatusReporter : public IRunReporter {
 public:
  CTerminalStatusReporter(std::FILE* out, ReporterClock clock) : out_(out), clock_(std::move(clock)) {}

  // While the status line stands below the log it shows the progress instead of dots.
  void OnDot(const RunSoFar&) override {
    if (statusShown_) return;
    ++dotsShown_;
    std::fputs(".", out_);
    std::fflush(out_);
  }
  void OnDotsTaken(int count) override {
    const int shown = count < dotsShown_ ? count : dotsShown_;
    dotsShown_ -= shown;
    for (int i = 0; i < shown; ++i) std::fputs("\b \b", out_);
    std::fflush(out_);
  }
  void BeforeLogLine(const RunSoFar&) override { EraseStatus(); }
  void AfterLogLine(const RunSoFar& run) override { DrawStatus(run); }
  void OnBankDataSent(const RunSoFar& run) override {
    if (!statusShown_) return;
    DrawStatus(run);
    std::fflush(out_);
  }
  void OnReachedReset(const RunSoFar&) override { statusDone_ = true; }  // the banks are all out
  void OnRunEnd() override {
    statusDone_ = true;
    EraseStatus();
    std::fflush(out_);
  }

 private:
  // The status line stands on the line below the log; the cursor stays at its start's line.
  void DrawStatus(const RunSoFar& run) {
    if (statusDone_ || !run.progress.Active()) return;
    std::fputs("\r", out_);
    // Never as wide as the terminal: a line that fills the last column wraps on some terminals.
    const int columns = TerminalColumns();
    std::fputs(FitFields(run.progress.StatusLine(clock_()), static_cast<size_t>(columns > 1 ? columns - 1 : 1)).c_str(),
               out_);
    EraseToLineEnd();
    statusShown_ = true;
  }
  void EraseStatus() {
    if (!statusShown_) return;
    std::fputs("\r", out_);
    EraseToLineEnd();
    statusShown_ = false;
  }

  std::FILE* out_;
  ReporterClock clock_;
  int dotsShown_ = 0;
  bool statusShown_ = false;
  bool statusDone_ = false;
};

}  // namespace

std::unique_ptr<IRunReporter> MakeTerminalStatusReporter(std::FILE* out, ReporterClock clock) {
  return std::unique_ptr<IRunReporter>(new CTerminalStatusReporter(out, std::move(clock)));
}
