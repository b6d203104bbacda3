// What the engine asks of the window (or of a command-line front end) during a run.
// The Win32 dialog implements each operation as a synchronous message to its own thread;
// calvera-cli and the tests implement it directly.
#pragma once

#include <cstdint>
#include <string>

class ISerialPort;

// One image file as the early check verified it: the path, the number of bytes that go out (the
// header's total size) and their SHA-256 as 64 lowercase hex digits.
struct VerifiedImageFacts { std::string path; uint64_t size = 0; std::string sha256; };

class IDialogBridge {
 public:
  virtual ~IDialogBridge() = default;

  virtual void AppendLog(const char* text) = 0;
  virtual void TrimLog(int count) = 0;
  virtual void EnableCloseButton(int flag) = 0;

  // Texts of the port box and the speed box as the operator left them.
  virtual std::string GetPortBoxText() = 0;
  virtual std::string GetSpeedBoxText() = 0;

  // The port the prompts watch (CTS); null clears it.
  virtual void SetPromptPort(ISerialPort* port) = 0;
  // 1: the awaited CTS change was seen; 2: cancelled, or the modem status could not be read.
  virtual int PromptPowerOff() = 0;
  virtual int PromptConnect() = 0;

  // Fills both full paths for a machine identification: 0, -7 (not supported) or -8.
  virtual int ResolveImageFiles(const char* machineId, std::string& initialLoaderPath,
                                std::string& osCorePath) = 0;

  // ---- progress of the core download: for front ends that show more than the log ----
  // The log lines stay as they are; a bridge that has no use for these keeps the defaults.
  //
  // A bank write begins (each attempt again, right before its "Sending Data No. " line): `bank`
  // numbered from 0 over the core's banks and then the initial loader's, `bankCount` banks in all
  // (0 when not known), `dataBytes` going out on the line for it (compressed or plain). From the
  // first of these on, the target's flash no longer holds what it held.
  virtual void OnBankStarted(int bank, int bankCount, uint32_t dataBytes) {
    (void)bank;
    (void)bankCount;
    (void)dataBytes;
  }
  // Of the current bank's data, `sentBytes` in all have gone to the port (after each chunk).
  virtual void OnBankDataSent(uint32_t sentBytes) { (void)sentBytes; }
  // The target has acknowledged `bank` as written (its answers after the data came); the banks go
  // out in order, so banks 0 to `bank` are in its flash.
  virtual void OnBankWritten(int bank) { (void)bank; }
  // Every bank is written and the final reset follows (right before "QRV is reset.").
  virtual void OnRunReachedReset() {}

  // Both image files passed the early check (once per run, before the initial loader is sent):
  // exactly these bytes are what the run may send. A record of the run names these, never the
  // files as they lie on disk later.
  virtual void OnImagesVerified(const VerifiedImageFacts& osCore, const VerifiedImageFacts& initialLoader) {
    (void)osCore;
    (void)initialLoader;
  }
};

// The log text SndCom appends for each chunk it sends (TrimLog takes them back afterwards).
constexpr char kLogProgressDot[] = ".";
