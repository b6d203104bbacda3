// The dialog of the terminal: the engine's log lines on stdout, the progress dots and a status line
// below the log on a terminal only, and the operator's prompts (CTS watched, Enter, or none).
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

#include "bank_progress.h"
#include "dialog_bridge.h"
#include "options.h"

class CSourceFileLocator;
class ISerialPort;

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
  void OnRunReachedReset() override { statusDone_ = true; }  // the banks are all out

  // The end of the run: the status line goes away.
  void EndOfRun();

  void EnableCloseButton(int) override {}
  std::string GetPortBoxText() override { return port_; }
  std::string GetSpeedBoxText() override { return speed_; }
  void SetPromptPort(ISerialPort* port) override { promptPort_ = port; }
  int PromptPowerOff() override;
  int PromptConnect() override;

  int ResolveImageFiles(const char* machineId, std::string& initialLoaderPath, std::string& osCorePath) override;

  bool InPrompt() const { return inPrompt_; }
  // A bank went out: the panel's flash may have been erased.
  bool BanksStarted() const { return banksStarted_; }

 private:
  int Prompt(int stringId, bool awaitCtsOn);
  int WatchCts(bool awaitCtsOn);
  int WaitForEnter();
  void DrawStatus();
  void EraseStatus();

  std::string port_;
  std::string speed_;
  PromptMode mode_;
  CSourceFileLocator& locator_;
  const volatile std::sig_atomic_t* interrupted_;
  bool terminal_;
  int dots_ = 0;
  int dotsShown_ = 0;
  CBankProgress progress_;
  bool statusShown_ = false;
  bool statusDone_ = false;
  ISerialPort* promptPort_ = nullptr;
  bool inPrompt_ = false;
  bool banksStarted_ = false;
};
