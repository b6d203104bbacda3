// The dialog of the terminal: the engine's log lines on stdout and the operator's prompts (CTS
// watched, Enter, or none); what else shows the run's progress (the status line on a terminal, the
// bench's reports, --progress json) is told to the reporters it is given (run_reporter.h).
#pragma once

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bank_progress.h"
#include "dialog_bridge.h"
#include "options.h"
#include "run_reporter.h"

class CRunInterruption;
class CSourceFileLocator;
class ISerialPort;

// A power prompt that has waited longer than this prints one hint line (what it waits for, how to end it).
constexpr uint64_t kPromptHintMs = 10000;

// "\r\n" as a line break of the terminal.
std::string Lines(const std::string& text);

class CTerminalBridge : public IDialogBridge {
 public:
  // `interrupted`: the flag the interrupt handler sets; a prompt ends as cancelled once it is set.
  CTerminalBridge(std::string port, std::string speed, PromptMode mode, CSourceFileLocator& locator,
                  const volatile std::sig_atomic_t* interrupted);

  void AppendLog(const char* text) override;
  void TrimLog(int count) override;

  // The engine's progress: the status line follows the banks; the log line of each comes next.
  void OnBankStarted(int bank, int, uint32_t dataBytes) override;
  void OnBankDataSent(uint32_t sentBytes) override;
  void OnBankWritten(int bank) override;
  void OnRunReachedReset() override;  // the banks are all out and acknowledged
  // The images as the engine verified them: what the run's record names (never read again).
  void OnImagesVerified(const VerifiedImageFacts& osCore, const VerifiedImageFacts& initialLoader) override;

  // The end of the run: the reporters draw nothing more (the status line goes away).
  void EndOfRun();

  void EnableCloseButton(int) override {}
  std::string GetPortBoxText() override { return port_; }
  std::string GetSpeedBoxText() override { return speed_; }
  void SetPromptPort(ISerialPort* port) override { promptPort_ = port; }
  int PromptPowerOff() override;
  int PromptConnect() override;

  int ResolveImageFiles(const char* machineId, std::string& initialLoaderPath, std::string& osCorePath) override;

  // Who hears of the run's progress besides the log (run_reporter.h: the terminal's status line,
  // the bench, --progress json), in the order given; the reporters outlive the bridge's use.
  void AddReporter(IRunReporter* reporter) { reporters_.push_back(reporter); }
  // The bytes the run has written to the line (the port's count), for the reporters.
  void SetWireCounter(const std::atomic<uint64_t>* wireBytes) { run_.wireCounter = wireBytes; }
  // The identification, once the engine has read it (printable); the bank count of the images.
  const std::string& Identification() const { return identification_; }
  int BanksStartedCount() const { return run_.progress.Bank() + 1; }
  // The image files the locator named for the panel ("" before).
  const std::string& LoaderPath() const { return loaderPath_; }
  const std::string& CorePath() const { return corePath_; }
  // The images as the early check verified them (both, or neither: imagesVerified false).
  bool ImagesVerified() const { return imagesVerified_; }
  const VerifiedImageFacts& VerifiedLoader() const { return verifiedLoader_; }
  const VerifiedImageFacts& VerifiedCore() const { return verifiedCore_; }

  bool InPrompt() const { return inPrompt_; }
  // A bank went out: the panel's flash may have been erased.
  bool BanksStarted() const { return run_.progress.Active(); }
  // Banks the target has acknowledged (written), counted from bank 0, and the banks of the run.
  int BanksAcknowledged() const { return run_.banksAcknowledged; }
  // Every bank and the final write acknowledged: the engine went on to the reset.
  bool ReachedReset() const { return reachedReset_; }
  // (before the first bank: the banks of the images the locator named)
  int BankCount() const { return run_.BankCount(); }
  // A prompt could not read the CTS line (the adapter pulled out while it waited).
  bool PromptLineLost() const { return promptLineLost_; }

  // The run's interruption: the prompts look at it, and once it is set the engine's further log
  // lines (its remaining attempts) are not shown, only the run's last line.
  void SetInterruption(CRunInterruption* interruption) { interruption_ = interruption; }
  // The clock of the prompts and of the banks' progress (ms, any origin; the steady clock unless
  // set), the one the reporters are given too; for tests.
  void SetClock(std::function<uint64_t()> clock) { clock_ = std::move(clock); }
  // Where the log and prompts go (stdout unless set; --json: stderr, stdout then holds the
  // document alone).
  void SetOutput(std::FILE* out) { out_ = out; }

 private:
  int Prompt(int stringId, bool awaitCtsOn);
  int WatchCts(bool awaitCtsOn);
  int WaitForEnter();
  bool Interrupted();            // at a safe point: the interruption is recorded there
  int InterruptNumber() const;   // the interrupt seen so far (0: none), recording nothing
  void Phase(BenchPhase phase);
  template <typename Event>
  void Tell(Event event) {
    for (IRunReporter* reporter : reporters_) event(*reporter);
  }

  std::string port_;
  std::string speed_;
  PromptMode mode_;
  CSourceFileLocator& locator_;
  const volatile std::sig_atomic_t* interrupted_;
  std::FILE* out_ = stdout;
  int dots_ = 0;  // progress dots in the log that may still be taken back
  RunSoFar run_;
  std::vector<IRunReporter*> reporters_;
  ISerialPort* promptPort_ = nullptr;
  bool inPrompt_ = false;
  bool reachedReset_ = false;
  bool promptLineLost_ = false;
  CRunInterruption* interruption_ = nullptr;
  std::function<uint64_t()> clock_;
  std::string identification_;
  std::string loaderPath_;
  std::string corePath_;
  bool imagesVerified_ = false;
  VerifiedImageFacts verifiedLoader_;
  VerifiedImageFacts verifiedCore_;
};
