// The terminal's dialog (see terminal_bridge.h).
#include "terminal_bridge.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "binary_file.h"
#include "console.h"
#include "image_check.h"
#include "operator_messages.h"
#include "result_codes.h"
#include "serial_port.h"
#include "source_file_locator.h"

namespace {

constexpr uint32_t kLineWatchMs = 1;

uint64_t NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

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
      terminal_(StdoutIsTerminal()) {}

void CTerminalBridge::AppendLog(const char* text) {
  if (std::strcmp(text, kLogProgressDot) == 0) {
    // Progress dots come and go; only a terminal can take them back. While the status line stands
    // below the log it shows the progress instead.
    ++dots_;
    if (terminal_ && !statusShown_) {
      ++dotsShown_;
      std::fputs(".", stdout);
      std::fflush(stdout);
    }
    return;
  }
  const std::string line = Lines(text);
  EraseStatus();
  std::fputs(line.c_str(), stdout);
  DrawStatus();
  std::fflush(stdout);
}

void CTerminalBridge::TrimLog(int count) {
  int n = count < dots_ ? count : dots_;
  dots_ -= n;
  int shown = n < dotsShown_ ? n : dotsShown_;
  dotsShown_ -= shown;
  if (!terminal_) return;
  for (int i = 0; i < shown; ++i) std::fputs("\b \b", stdout);
  std::fflush(stdout);
}

void CTerminalBridge::OnBankStarted(int bank, int, uint32_t dataBytes) {
  banksStarted_ = true;
  progress_.OnBankStarted(bank, dataBytes, NowMs());
}

void CTerminalBridge::OnBankDataSent(uint32_t sentBytes) {
  progress_.OnBankDataSent(sentBytes);
  if (terminal_ && statusShown_) {
    DrawStatus();
    std::fflush(stdout);
  }
}

void CTerminalBridge::EndOfRun() {
  statusDone_ = true;
  EraseStatus();
  std::fflush(stdout);
}

int CTerminalBridge::PromptPowerOff() { return Prompt(kStrPromptPowerOff, false); }
int CTerminalBridge::PromptConnect() { return Prompt(kStrPromptConnect, true); }

int CTerminalBridge::ResolveImageFiles(const char* machineId, std::string& initialLoaderPath,
                                       std::string& osCorePath) {
  const int result = locator_.ResolveImageFiles(machineId, initialLoaderPath, osCorePath);
  if (result == 0) progress_.SetImages(ImageSize(osCorePath), ImageSize(initialLoaderPath));
  return result;
}

// 1: the step is done; 2: cancelled (Ctrl-C, end of input) or the line could not be read.
int CTerminalBridge::Prompt(int stringId, bool awaitCtsOn) {
  if (mode_ == PromptMode::kNone) return kResultGoOn;
  if (*interrupted_) return kResultPromptCancelled;
  inPrompt_ = true;
  std::printf("%s\n", Lines(OperatorString(stringId)).c_str());
  int result = mode_ == PromptMode::kEnter ? WaitForEnter() : WatchCts(awaitCtsOn);
  inPrompt_ = false;
  return result;
}

int CTerminalBridge::WatchCts(bool awaitCtsOn) {
  std::fflush(stdout);
  if (promptPort_ == nullptr) return kResultPromptCancelled;
  for (;;) {
    if (*interrupted_) return kResultPromptCancelled;
    uint32_t status = 0;
    if (!promptPort_->GetModemStatus(status)) return kResultPromptCancelled;
    if (((status & kModemStatusCtsOn) != 0) == awaitCtsOn) return kResultGoOn;
    std::this_thread::sleep_for(std::chrono::milliseconds(kLineWatchMs));
  }
}

int CTerminalBridge::WaitForEnter() {
  std::printf("Press Enter when done (Ctrl-C cancels).\n");
  std::fflush(stdout);
  for (;;) {
    if (*interrupted_) return kResultPromptCancelled;
    char c = 0;
    const OperatorInput input = ReadOperatorChar(100, c);
    if (input == OperatorInput::kEnd) return kResultPromptCancelled;  // no operator any more
    if (input == OperatorInput::kChar && c == '\n') return kResultGoOn;
  }
}

// The status line stands on the line below the log; the cursor stays at its start's line.
void CTerminalBridge::DrawStatus() {
  if (!terminal_ || statusDone_ || !progress_.Active()) return;
  std::fputs("\r", stdout);
  std::fputs(progress_.StatusLine(NowMs()).c_str(), stdout);
  EraseToLineEnd();
  statusShown_ = true;
}

void CTerminalBridge::EraseStatus() {
  if (!statusShown_) return;
  std::fputs("\r", stdout);
  EraseToLineEnd();
  statusShown_ = false;
}
