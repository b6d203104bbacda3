// Helpers shared by the engine tests: the trace capture and the recording bridge (tests/support),
// a scripted port.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "dialog_bridge.h"
#include "serial_port.h"
#include "trace.h"
#include "recording_bridge.h"
#include "trace_capture.h"

// A port whose every answer the test decides. Reads take what is queued (fewer bytes than asked
// is how a time-out shows); writes succeed unless a scripted result says otherwise.
class ScriptedPort : public ISerialPort {
 public:
  struct WriteResult {
    bool ok;
    int32_t moved;  // bytes the driver takes; -1 for all
  };

  bool SetupQueues(uint32_t, uint32_t) override { return true; }
  bool GetLineSettings(SerialLineSettings& s) override {
    s = settings;
    return true;
  }
  bool SetLineSettings(const SerialLineSettings& s) override {
    settings = s;
    return true;
  }
  bool GetTimeouts(SerialTimeouts& t) override {
    t = timeouts;
    return true;
  }
  bool SetTimeouts(const SerialTimeouts& t) override {
    timeouts = t;
    return true;
  }
  bool Read(void* buffer, uint32_t count, uint32_t& received) override {
    ++reads;
    received = 0;
    if (readFails) return false;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    while (received < count && !input.empty()) {
      out[received++] = input.front();
      input.pop_front();
    }
    return true;
  }
  bool Write(const void* buffer, uint32_t count, uint32_t& written) override {
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    WriteResult r{true, -1};
    if (!writeResults.empty()) {
      r = writeResults.front();
      writeResults.pop_front();
    }
    written = r.moved < 0 ? count : static_cast<uint32_t>(r.moved);
    writeSizes.push_back(count);
    sent.insert(sent.end(), in, in + written);
    if (onWrite) onWrite(std::vector<uint8_t>(in, in + written));
    return r.ok;
  }
  bool ClearError(uint32_t& inputQueue, uint32_t& outputQueue) override {
    ++clearErrors;
    inputQueue = static_cast<uint32_t>(input.size()) + phantomInput;
    outputQueue = 0;
    if (pendingOutputChecks > 0) {
      --pendingOutputChecks;
      outputQueue = 1;
    }
    if (outputNeverDrains) outputQueue = 7;
    return !clearErrorFails;
  }
  bool GetModemStatus(uint32_t& status) override {
    status = modemStatus;
    return !modemStatusFails;
  }
  void PauseMs(uint32_t milliseconds) override {
    ++pauses;
    pausedMs += milliseconds;
  }
  void Close() override {}
  uint32_t LastError() const override { return 0; }

  void Queue(const std::string& bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }

  SerialLineSettings settings;
  SerialTimeouts timeouts;
  std::deque<uint8_t> input;
  std::deque<WriteResult> writeResults;
  std::function<void(const std::vector<uint8_t>&)> onWrite;
  std::vector<uint8_t> sent;
  std::vector<uint32_t> writeSizes;
  bool readFails = false;
  bool clearErrorFails = false;
  bool outputNeverDrains = false;
  int pendingOutputChecks = 0;   // ClearError reports a busy output queue this many times
  uint32_t phantomInput = 0;     // input bytes ClearError reports that no read can fetch
  bool modemStatusFails = false;
  uint32_t modemStatus = 0;
  int reads = 0;
  int clearErrors = 0;
  int pauses = 0;
  uint64_t pausedMs = 0;
};

inline std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

