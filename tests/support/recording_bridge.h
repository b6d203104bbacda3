// The recording dialog bridge the test programs share (engine tests; the recovery rig builds its
// dialog on it).
#pragma once

#include <string>
#include <vector>

#include "dialog_bridge.h"

// A dialog that keeps the log box text and every call in order.
class RecordingBridge : public IDialogBridge {
 public:
  void AppendLog(const char* text) override {
    log += text;
    calls.push_back(std::string("append:") + text);
    ++appends;
  }
  void TrimLog(int count) override {
    log.resize(static_cast<size_t>(count) > log.size() ? 0 : log.size() - static_cast<size_t>(count));
    calls.push_back("trim:" + std::to_string(count));
  }
  void EnableCloseButton(int flag) override { calls.push_back("close:" + std::to_string(flag)); }
  std::string GetPortBoxText() override { return portText; }
  std::string GetSpeedBoxText() override { return speedText; }
  void SetPromptPort(ISerialPort* port) override {
    calls.push_back(port != nullptr ? "promptport:set" : "promptport:null");
  }
  int PromptPowerOff() override {
    calls.push_back("prompt:off");
    return promptResult;
  }
  int PromptConnect() override {
    calls.push_back("prompt:connect");
    return promptResult;
  }
  int ResolveImageFiles(const char* machineId, std::string& iloader, std::string& osCore) override {
    calls.push_back(std::string("resolve:") + machineId);
    if (resolveResult == 0) {
      iloader = "IL.bin";
      osCore = "OS.bin";
    }
    return resolveResult;
  }

  // The log box's lines (without CR LF); the text must end in CR LF for the last one to count.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2) {
      lines.push_back(log.substr(start, end - start));
    }
    return lines;
  }

  // Log lines of the calls so far (the dots included).
  int CountCalls(const std::string& call) const {
    int n = 0;
    for (const std::string& c : calls)
      if (c == call) ++n;
    return n;
  }

  std::string log;
  std::vector<std::string> calls;
  int appends = 0;
  std::string portText = "COM3";
  std::string speedText = "115200";
  int promptResult = 1;
  int resolveResult = 0;
};
