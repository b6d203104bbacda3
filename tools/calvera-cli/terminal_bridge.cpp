// The terminal's dialog (see terminal_bridge.h).
#include "terminal_bridge.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "bench_protocol.h"
#include "binary_file.h"
#include "console.h"
#include "folder_facts.h"
#include "interruptible_port.h"
#include "json_writer.h"
#include "image_check.h"
#include "operator_messages.h"
#include "result_codes.h"
#include "serial_port.h"
#include "source_file_locator.h"

namespace {

constexpr uint32_t kLineWatchMs = 1;
constexpr uint64_t kBenchStatusMs = 250;  // the bench's status of a run: at most four a second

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
      terminal_(StdoutIsTerminal()), clock_(NowMs) {}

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
    // Progress dots come and go; only a terminal can take them back. While the status line stands
    // below the log it shows the progress instead.
    ++dots_;
    TellWire(false);
    if (terminal_ && !statusShown_) {
      ++dotsShown_;
      std::fputs(".", out_);
      std::fflush(out_);
    }
    return;
  }
  // After an interrupt the engine runs out its remaining attempts without the port: their lines
  // ("Sending Data No. 1" again) would tell of frames that never go out. The run's last line stays.
  if (InterruptNumber() != 0 && std::strcmp(text, kLogTransferFailed) != 0 && std::strcmp(text, kLogTransferCanceled) != 0)
    return;
  const std::string line = Lines(text);
  TellWire(false);
  EraseStatus();
  std::fputs(line.c_str(), out_);
  DrawStatus();
  std::fflush(out_);
}

void CTerminalBridge::TrimLog(int count) {
  int n = count < dots_ ? count : dots_;
  dots_ -= n;
  int shown = n < dotsShown_ ? n : dotsShown_;
  dotsShown_ -= shown;
  if (!terminal_) return;
  for (int i = 0; i < shown; ++i) std::fputs("\b \b", out_);
  std::fflush(out_);
}

void CTerminalBridge::OnBankWritten(int bank) {
  // Only the target's acknowledgement counts: a bank whose data went out may still be unwritten.
  if (bank + 1 > banksAcknowledged_) banksAcknowledged_ = bank + 1;
  TellHeld();
  Progress("bank-written");
}

void CTerminalBridge::OnBankStarted(int bank, int bankCount, uint32_t dataBytes) {
  bankCount_ = bankCount;
  progress_.OnBankStarted(bank, dataBytes, NowMs());
  Tell('B', std::to_string(bank));
  Phase("banks");
  TellStatus(true);
  Progress("bank-started");
}

void CTerminalBridge::OnBankDataSent(uint32_t sentBytes) {
  progress_.OnBankDataSent(sentBytes);
  TellStatus(false);
  Progress("bytes");
  if (terminal_ && statusShown_) {
    DrawStatus();
    std::fflush(out_);
  }
}

void CTerminalBridge::EndOfRun() {
  statusDone_ = true;
  EraseStatus();
  std::fflush(out_);
}

int CTerminalBridge::PromptPowerOff() { return Prompt(kStrPromptPowerOff, false); }
int CTerminalBridge::PromptConnect() { return Prompt(kStrPromptConnect, true); }

int CTerminalBridge::ResolveImageFiles(const char* machineId, std::string& initialLoaderPath,
                                       std::string& osCorePath) {
  identification_ = PrintableId(machineId);
  Tell('I', identification_);
  const int result = locator_.ResolveImageFiles(machineId, initialLoaderPath, osCorePath);
  if (result == 0) {
    loaderPath_ = initialLoaderPath;
    corePath_ = osCorePath;
    Tell('F', initialLoaderPath + "\t" + osCorePath);
    progress_.SetImages(ImageSize(osCorePath), ImageSize(initialLoaderPath));
  }
  return result;
}

// 1: the step is done; 2: cancelled (Ctrl-C, end of input) or the line could not be read.
int CTerminalBridge::Prompt(int stringId, bool awaitCtsOn) {
  if (mode_ == PromptMode::kNone) return kResultGoOn;
  if (Interrupted()) return kResultPromptCancelled;
  Phase("prompt");
  inPrompt_ = true;
  std::fprintf(out_, "%s\n", Lines(OperatorString(stringId)).c_str());
  int result = mode_ == PromptMode::kEnter ? WaitForEnter() : WatchCts(awaitCtsOn);
  inPrompt_ = false;
  Phase("connecting");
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

// The status line stands on the line below the log; the cursor stays at its start's line.
void CTerminalBridge::DrawStatus() {
  if (!terminal_ || statusDone_ || !progress_.Active()) return;
  std::fputs("\r", out_);
  // Never as wide as the terminal: a line that fills the last column wraps on some terminals.
  const int columns = TerminalColumns();
  std::fputs(FitFields(progress_.StatusLine(NowMs()), static_cast<size_t>(columns > 1 ? columns - 1 : 1)).c_str(), out_);
  EraseToLineEnd();
  statusShown_ = true;
}

void CTerminalBridge::EraseStatus() {
  if (!statusShown_) return;
  std::fputs("\r", out_);
  EraseToLineEnd();
  statusShown_ = false;
}

void CTerminalBridge::OnImagesVerified(const VerifiedImageFacts& osCore, const VerifiedImageFacts& initialLoader) {
  imagesVerified_ = true;
  verifiedCore_ = osCore;
  verifiedLoader_ = initialLoader;
  progress_.SetImages(osCore.size, initialLoader.size);
}

void CTerminalBridge::OnRunReachedReset() {
  statusDone_ = true;  // the banks are all out
  reachedReset_ = true;
  if (bankCount_ > 0) banksAcknowledged_ = bankCount_;
  TellHeld();
  Phase("reset");
}

void CTerminalBridge::Tell(char kind, const std::string& text) {
  if (!bench_) return;
  std::printf("%c%c %s\n", kBenchMark, kind, text.c_str());
  std::fflush(stdout);
}

void CTerminalBridge::Phase(const char* phase) {
  if (std::strcmp(phase, phase_) == 0) return;
  phase_ = phase;
  Tell('P', phase);
  Progress("phase");
}

// The bytes written to the line so far, at most four times a second unless `always`: a member
// killed on the way is recorded with them.
void CTerminalBridge::TellWire(bool always) {
  if (!bench_ || wireBytes_ == nullptr) return;
  const uint64_t now = NowMs();
  if (!always && now - wireToldMs_ < kBenchStatusMs) return;
  wireToldMs_ = now;
  Tell('W', std::to_string(wireBytes_->load()));
}

// What the panel holds and what went out so far: a member killed later is recorded from it.
void CTerminalBridge::TellHeld() {
  const uint64_t wire = wireBytes_ != nullptr ? wireBytes_->load() : 0;
  Tell('H', std::to_string(banksAcknowledged_) + "\t" + std::to_string(BankCount()) + "\t" + std::to_string(wire));
}

// {"event":"bank-started","port":"/dev/ttyUSB0","phase":"banks","bank":2,"banks":6,"banks_held":2,"bytes":131072,
// "total_bytes":290208,"rate_bps":11520.0,"seconds_left":14}; "bytes" events at most four a second.
void CTerminalBridge::Progress(const char* event) {
  if (progressJson_ == nullptr) return;
  const uint64_t now = clock_();
  const bool bytes = std::strcmp(event, "bytes") == 0;
  if (bytes && now - progressToldMs_ < kBenchStatusMs) return;
  progressToldMs_ = now;
  CJsonObject o;
  o.Str("event", event).Str("port", port_).Str("phase", phase_);
  if (progress_.Active()) {
    const uint64_t steady = NowMs();
    o.Int("bank", progress_.Bank())
        .Int("banks", BankCount())
        .Int("banks_held", banksAcknowledged_)
        .UInt("bytes", progress_.SentBytes())
        .UInt("total_bytes", progress_.TotalBytes())
        .Num("rate_bps", progress_.BytesPerSecond(steady), 1);
    const int64_t left = progress_.SecondsLeft(steady);
    if (left >= 0) o.Int("seconds_left", left);
    else o.Null("seconds_left");
  }
  if (wireBytes_ != nullptr) o.UInt("wire_bytes", wireBytes_->load());
  std::fprintf(progressJson_, "%s\n", o.Text().c_str());
  std::fflush(progressJson_);
}

void CTerminalBridge::TellStatus(bool always) {
  if (!bench_ || !progress_.Active()) return;
  const uint64_t now = NowMs();
  if (!always && now - statusToldMs_ < kBenchStatusMs) return;
  statusToldMs_ = now;
  Tell('S', progress_.StatusLine(now));
  TellWire(true);
}
