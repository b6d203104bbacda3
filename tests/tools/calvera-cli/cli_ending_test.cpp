// The parts of a run's ending that need no port: the prompt's hint after a long wait (on an
// injected clock, no real waiting), a CTS line that cannot be read at a prompt, a signal at a
// prompt, the interruption's record written once, a trace stream that cannot be written, and the
// line looked at as the port closes.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "console.h"
#include "interruptible_port.h"
#include "result_codes.h"
#include "serial_port.h"
#include "source_file_locator.h"
#include "terminal_bridge.h"
#include "timestamp_trace.h"
#include "trace_capture.h"

namespace {

// A port that only answers the modem status: CTS as scripted per read, then the last value; a read
// may fail.
class StatusPort : public ISerialPort {
 public:
  std::vector<int> cts;  // 1 on, 0 off, -1 the read fails
  size_t reads = 0;
  uint32_t answerBytes = 0;  // what a read returns (0: the target is silent)
  bool writeFails = false;
  SerialLineState line;      // what LineState shows
  bool SetupQueues(uint32_t, uint32_t) override { return true; }
  bool GetLineSettings(SerialLineSettings&) override { return true; }
  bool SetLineSettings(const SerialLineSettings&) override { return true; }
  bool GetTimeouts(SerialTimeouts&) override { return true; }
  bool SetTimeouts(const SerialTimeouts&) override { return true; }
  bool Read(void*, uint32_t count, uint32_t& received) override {
    received = answerBytes < count ? answerBytes : count;
    return true;
  }
  bool Write(const void*, uint32_t count, uint32_t& written) override {
    written = writeFails ? 0 : count;
    return !writeFails;
  }
  SerialLineState LineState() override { return line; }
  bool ClearError(uint32_t& in, uint32_t& out) override {
    in = out = 0;
    return true;
  }
  bool GetModemStatus(uint32_t& status) override {
    const int v = cts.empty() ? 0 : cts[reads < cts.size() ? reads : cts.size() - 1];
    ++reads;
    status = v == 1 ? kModemStatusCtsOn : 0;
    return v >= 0;
  }
  void PauseMs(uint32_t) override {}
  void Close() override {}
  uint32_t LastError() const override { return writeFails ? 5 : 0; }
};

// What the bridge wrote.
std::string Written(std::FILE* f) {
  std::string text;
  std::rewind(f);
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  return text;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(PromptHint, OneLineOnceThePromptHasWaitedTenSeconds) {
  // Each status read is one second on the prompt's clock.
  const struct {
    bool powerOn;      // the power-on prompt (awaits CTS on) or the power-off one
    int secondsWaited; // status reads before CTS changes
    size_t hints;
  } cases[] = {{false, 5, 0}, {false, 10, 0}, {false, 12, 1}, {false, 60, 1}, {true, 3, 0}, {true, 30, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.secondsWaited) + (c.powerOn ? " s, power on" : " s, power off"));
    volatile std::sig_atomic_t flag = 0;
    CSourceFileLocator locator;
    CTerminalBridge bridge("COM1", "115200", PromptMode::kCts, locator, &flag);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    bridge.SetOutput(out);
    StatusPort port;
    // The waited state for `secondsWaited` reads, then the awaited one; the clock follows the reads.
    port.cts.assign(static_cast<size_t>(c.secondsWaited), c.powerOn ? 0 : 1);
    port.cts.push_back(c.powerOn ? 1 : 0);
    bridge.SetPromptPort(&port);
    bridge.SetClock([&] { return static_cast<uint64_t>(port.reads) * 1000; });
    EXPECT_EQ(c.powerOn ? bridge.PromptConnect() : bridge.PromptPowerOff(), kResultGoOn);
    const std::string text = Written(out);
    std::fclose(out);
    EXPECT_EQ(Count(text, "calvera-cli: still waiting for CTS"), c.hints) << text;
    if (c.hints > 0) {
      EXPECT_NE(text.find(std::string("still waiting for CTS to go ") + (c.powerOn ? "on" : "off") +
                          " (the panel switched " + (c.powerOn ? "on" : "off") +
                          "); Ctrl-C ends the run; for a cable without CTS use --power-prompts enter\n"),
                std::string::npos)
          << text;
    }
  }
}

TEST(PromptEnds, AnUnreadableLineIsNoCancelAndASignalIsRecordedOnce) {
  CSourceFileLocator locator;
  {
    // The adapter pulled out while the prompt waits: the line is lost, not cancelled.
    volatile std::sig_atomic_t flag = 0;
    CTerminalBridge bridge("COM1", "115200", PromptMode::kCts, locator, &flag);
    std::FILE* out = std::tmpfile();
    bridge.SetOutput(out);
    StatusPort port;
    port.cts = {1, 1, -1};
    bridge.SetPromptPort(&port);
    EXPECT_EQ(bridge.PromptPowerOff(), kResultPromptLineLost);
    EXPECT_TRUE(bridge.PromptLineLost());
    std::fclose(out);
  }
  {
    // A signal while the prompt waits: cancelled, and the interruption recorded once, whoever
    // looks at it afterwards.
    volatile std::sig_atomic_t flag = 0;
    TraceCapture trace;
    CRunInterruption interruption(&flag);
    CTerminalBridge bridge("COM1", "115200", PromptMode::kCts, locator, &flag);
    bridge.SetInterruption(&interruption);
    std::FILE* out = std::tmpfile();
    bridge.SetOutput(out);
    StatusPort port;
    port.cts = {1};
    bridge.SetPromptPort(&port);
    bridge.SetClock([&] {
      if (port.reads == 3) flag = SIGTERM;
      return static_cast<uint64_t>(0);
    });
    EXPECT_EQ(bridge.PromptPowerOff(), kResultPromptCancelled);
    EXPECT_FALSE(bridge.PromptLineLost());
    EXPECT_EQ(interruption.Check(), SIGTERM);
    EXPECT_EQ(interruption.Check(), SIGTERM);
    EXPECT_EQ(trace.Texts(),
              std::vector<std::string>{"[calvera-cli] Interrupted by signal 15 (" + InterruptName(SIGTERM) + ")"});
    // The engine's lines after the signal are not shown; the run's last line is.
    bridge.AppendLog("Sending Data No. 1\r\n");
    bridge.AppendLog("Transfer canceled.\r\n");
    EXPECT_EQ(Written(out), "Please turn off the Target.\nTransfer canceled.\n");
    std::fclose(out);
  }
}

TEST(InterruptiblePort, NothingGoesOutOnceTheSignalCame) {
  volatile std::sig_atomic_t flag = 0;
  TraceCapture trace;
  CRunInterruption interruption(&flag);
  PortWatch watch;
  watch.interruption = &interruption;
  auto inner = std::unique_ptr<StatusPort>(new StatusPort);
  CInterruptiblePort port(std::move(inner), watch, ModemLines::kFromPort);
  const uint8_t frame[3] = {0x1B, 'R', 'S'};
  uint32_t written = 0;
  EXPECT_TRUE(port.Write(frame, 3, written));
  EXPECT_TRUE(trace.Texts().empty());
  flag = SIGINT;
  EXPECT_FALSE(port.Write(frame, 3, written));
  EXPECT_EQ(written, 0u);
  uint32_t status = 0;
  EXPECT_FALSE(port.GetModemStatus(status));
  EXPECT_EQ(trace.Texts(),
            std::vector<std::string>{"[calvera-cli] Interrupted by signal 2 (" + InterruptName(SIGINT) + ")"});
}

// As the port closes it looks at the line once: a silent target behind CTS off under the handshake
// is told as the line's fault (a record of its own, the report for the ending); a target that
// answered last, or a line that shows nothing, leaves no record; a device gone at a failing write
// is told even when the close sees nothing more.
TEST(InterruptiblePort, TheLineIsLookedAtAsThePortCloses) {
  SerialLineState held;
  held.known = kLineKnowsCts | kLineKnowsOutputQueue | kLineKnowsGone;
  held.handshake = true;
  held.outputQueueBytes = 30;
  SerialLineState removed;
  removed.known = kLineKnowsGone;
  removed.gone = removed.removed = true;
  const struct {
    const char* name;
    SerialLineState line;
    uint32_t answerBytes;
    bool writeFails;
    LineFault fault;
    std::vector<std::string> records;
  } cases[] = {
      {"held, silent target", held, 0, false, LineFault::kHeld,
       {"[calvera-cli] Line held: CTS off, handshake on, output queue 30 bytes"}},
      {"held, but the target answered", held, 2, false, LineFault::kNone, {}},
      {"nothing to tell", SerialLineState(), 0, false, LineFault::kNone, {}},
      {"removed at a failing write", removed, 0, true, LineFault::kRemoved,
       {"[calvera-cli] Line removed: CTS unknown, handshake off, output queue unknown"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TraceCapture trace;
    PortWatch watch;
    auto inner = std::unique_ptr<StatusPort>(new StatusPort);
    StatusPort& raw = *inner;
    raw.line = c.line;
    raw.answerBytes = c.answerBytes;
    raw.writeFails = c.writeFails;
    {
      CInterruptiblePort port(std::move(inner), watch, ModemLines::kFromPort);
      SerialTimeouts t;
      t.ReadTotalTimeoutConstant = 1;
      ASSERT_TRUE(port.SetTimeouts(t));
      const uint8_t greeting = 0x05;
      uint32_t written = 0;
      EXPECT_EQ(port.Write(&greeting, 1, written), !c.writeFails);
      if (c.writeFails) raw.line = SerialLineState();  // the close itself sees nothing any more
      uint8_t answer[2];
      uint32_t received = 0;
      EXPECT_TRUE(port.Read(answer, 2, received));
      port.Close();
      port.Close();  // looked at once
    }
    EXPECT_EQ(watch.line.fault, c.fault);
    EXPECT_EQ(trace.Texts(), c.records);
  }
}

}  // namespace
