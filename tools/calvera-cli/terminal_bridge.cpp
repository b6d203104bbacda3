// The terminal's dialog (see terminal_bridge.h).
#include "terminal_bridge.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "binary_file.h"
#include "console.h"
#include "folder_facts.h"
#include "interruptible_port.h"
#include "image_check.h"
#include "operator_messages.h"
#include "result_codes.h"
#include "serial_port.h"
#include "source_file_locator.h"

namespace {

constexpr uint32_t kLineWatchMs = 1;

// The bytes the engine sends of an image: the total size in its header; 0 when unreadable (the
// engine then refuses the file itself).
// Opened as the engine opens it: a FIFO or a device is refused at once, never waited on.
uint64_t ImageSize(const std::string& path) {
  CBinaryFile file;
  uint8_t bytes[kImageHeaderSize];
  size_t received = 0;
  if (!file.Open(path.c_str()) || !file.Read(bytes, sizeof bytes, received) || received != sizeof bytes) return 0;
  return ImageHeader::Parse(bytes).total_size;
}

}  // namespace

std::string Lines(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

CTerminalBridge::CTerminalBridge(std::string port, std::string speed, PromptMode mode, CSourceFileLocator& locator,
                                 const volatile std::sig_atomic_t* interrupted)
    : port_(std::move(port)), speed_(std::move(speed)), mode_(mode), locator_(locator), interrupted_(interrupted),
      clock_(SteadyClockMs) {
  run_.port = port_;
}

bool CTerminalBridge::Interrupted() {
  if (interruption_ != nullptr) return interruption_->Check() != 0;  // records it at this safe point
  return InterruptNumber() != 0;
}

int CTerminalBridge::InterruptNumber() const {
  if (interruption_ != nullptr) return interruption_->Number();
  return interrupted_ != nullptr ? static_cast<int>(*interrupted_) : 0;
}

void CTerminalBridge::AppendLog(const char* text) {
  if (std::strcmp(text, kLogProgressDot) == 0) {
    // Progress dots come and go: only a terminal shows them (its reporter), and can take them back.
    ++dots_;
    Tell([this](IRunReporter& r) { r.OnDot(run_); });
    return;
  }
  // After an interrupt the engine runs out its remaining attempts without the port: their lines
  // ("Sending Data No. 1" again) would tell of frames that never go out. The run's last line stays.
  if (InterruptNumber() != 0 && std::strcmp(text, kLogTransferFailed) != 0 && std::strcmp(text, kLogTransferCanceled) != 0)
    return;
  const std::string line = Lines(text);
  Tell([this](IRunReporter& r) { r.BeforeLogLine(run_); });
  std::fputs(line.c_str(), out_);
  Tell([this](IRunReporter& r) { r.AfterLogLine(run_); });
  std::fflush(out_);
}

void CTerminalBridge::TrimLog(int count) {
  const int n = count < dots_ ? count : dots_;
  dots_ -= n;
  Tell([n](IRunReporter& r) { r.OnDotsTaken(n); });
}

void CTerminalBridge::OnBankWritten(int bank) {
  // Only the target's acknowledgement counts: a bank whose data went out may still be unwritten.
  if (bank + 1 > run_.banksAcknowledged) run_.banksAcknowledged = bank + 1;
  Tell([this](IRunReporter& r) { r.OnBankWritten(run_); });
}

void CTerminalBridge::OnBankStarted(int bank, int bankCount, uint32_t dataBytes) {
  run_.engineBankCount = bankCount;
  run_.progress.OnBankStarted(bank, dataBytes, clock_());
  Phase(BenchPhase::kBanks);
  Tell([this, bank](IRunReporter& r) { r.OnBankStarted(bank, run_); });
}

void CTerminalBridge::OnBankDataSent(uint32_t sentBytes) {
  run_.progress.OnBankDataSent(sentBytes);
  Tell([this](IRunReporter& r) { r.OnBankDataSent(run_); });
}

void CTerminalBridge::EndOfRun() {
  Tell([](IRunReporter& r) { r.OnRunEnd(); });
  std::fflush(out_);
}

int CTerminalBridge::PromptPowerOff() { return Prompt(kStrPromptPowerOff, false); }
int CTerminalBridge::PromptConnect() { return Prompt(kStrPromptConnect, true); }

int CTerminalBridge::ResolveImageFiles(const char* machineId, std::string& initialLoaderPath,
                                       std::string& osCorePath) {
  identification_ = PrintableId(machineId);
  Tell([this](IRunReporter& r) { r.OnIdentification(identification_); });
  const int result = locator_.ResolveImageFiles(machineId, initialLoaderPath, osCorePath);
  if (result == 0) {
    loaderPath_ = initialLoaderPath;
    corePath_ = osCorePath;
    Tell([this](IRunReporter& r) { r.OnImageFiles(loaderPath_, corePath_); });
    run_.progress.SetImages(ImageSize(osCorePath), ImageSize(initialLoaderPath));
  }
  return result;
}

// 1: the step is done; 2: cancelled (Ctrl-C, end of input) or the line could not be read.
int CTerminalBridge::Prompt(int stringId, bool awaitCtsOn) {
  if (mode_ == PromptMode::kNone) return kResultGoOn;
  if (Interrupted()) return kResultPromptCancelled;
  Phase(BenchPhase::kPrompt);
  inPrompt_ = true;
  std::fprintf(out_, "%s\n", Lines(OperatorString(stringId)).c_str());
  int result = mode_ == PromptMode::kEnter ? WaitForEnter() : WatchCts(awaitCtsOn);
  inPrompt_ = false;
  Phase(BenchPhase::kConnecting);
  return result;
}

int CTerminalBridge::WatchCts(bool awaitCtsOn) {
  std::fflush(out_);
  if (promptPort_ == nullptr) return kResultPromptCancelled;
  const uint64_t start = clock_();
  bool hinted = false;
  for (;;) {
    if (Interrupted()) return kResultPromptCancelled;
    uint32_t status = 0;
    if (!promptPort_->GetModemStatus(status)) {
      if (Interrupted()) return kResultPromptCancelled;
      // The line could not be read (adapter pulled out): not the operator's cancel.
      promptLineLost_ = true;
      return kResultPromptLineLost;
    }
    if (((status & kModemStatusCtsOn) != 0) == awaitCtsOn) return kResultGoOn;
    if (!hinted && clock_() - start > kPromptHintMs) {
      hinted = true;
      std::fprintf(out_,
                   "calvera-cli: still waiting for CTS to go %s (the panel switched %s); Ctrl-C ends the run; "
                   "for a cable without CTS use --power-prompts enter\n",
                   awaitCtsOn ? "on" : "off", awaitCtsOn ? "on" : "off");
      std::fflush(out_);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kLineWatchMs));
  }
}

int CTerminalBridge::WaitForEnter() {
  std::fprintf(out_, "Press Enter when done (Ctrl-C cancels).\n");
  std::fflush(out_);
  for (;;) {
    if (Interrupted()) return kResultPromptCancelled;
    char c = 0;
    const OperatorInput input = ReadOperatorChar(100, c);
    if (input == OperatorInput::kEnd) return kResultPromptCancelled;  // no operator any more
    if (input == OperatorInput::kChar && c == '\n') return kResultGoOn;
  }
}

void CTerminalBridge::OnImagesVerified(const VerifiedImageFacts& osCore, const VerifiedImageFacts& initialLoader) {
  imagesVerified_ = true;
  verifiedCore_ = osCore;
  verifiedLoader_ = initialLoader;
  run_.progress.SetImages(osCore.size, initialLoader.size);
}

void CTerminalBridge::OnRunReachedReset() {
  reachedReset_ = true;
  if (run_.engineBankCount > 0) run_.banksAcknowledged = run_.engineBankCount;
  Tell([this](IRunReporter& r) { r.OnReachedReset(run_); });
  Phase(BenchPhase::kReset);
}

void CTerminalBridge::Phase(BenchPhase phase) {
  if (run_.hasPhase && run_.phase == phase) return;
  run_.hasPhase = true;
  run_.phase = phase;
  Tell([this](IRunReporter& r) { r.OnPhase(run_); });
}
