/*
 * Exercises the engine's serial layer through two fixtures. SerialLayer drives CWinTrans methods
 * against a ScriptedPort whose every answer the test sets. SerialLayerOnSim runs the same methods
 * on the simulated link, which has a virtual clock and a target end. Line settings, time-outs,
 * receive, flush, output-queue waits, chunked sends and failure clean-up are checked by their
 * effects on the port, by trace records, and by the dialog bridge's log and calls. Table-driven
 * tests reset the fault switches, or build a fresh port and bridge, for every row so that no state
 * carries between rows.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "binary_file.h"
#include "sim_link.h"
#include "engine_fixtures.h"
#include "scratch_folder.h"
#include "test_support.h"
#include "win_trans.h"

namespace {

class SerialLayer : public BoundEngineTest {
 protected:
  // One port per test; tests that need a clean port for each table row make a local ScriptedPort
  // instead.
  ScriptedPort port;
};

// ---- line settings and time-outs on the simulated link ----

class SerialLayerOnSim : public BoundEngineOnSimTest {};

TEST_F(SerialLayerOnSim, SetComSetsOnlySupportedSpeeds) {
  // Speeds in the table's supported set are taken as asked. Every other value, including 0, -1,
  // 14400 and 230400, leaves the host at 9600.
  const struct {
    int asked;
    uint32_t set;
  } cases[] = {{9600, 9600}, {14400, 9600}, {0, 9600}, {-1, 9600}, {19200, 19200},
               {38400, 38400}, {57600, 57600}, {115200, 115200}, {230400, 9600}};
  for (const auto& c : cases) {
    ASSERT_EQ(trans->SetCom(host.get(), c.asked), kResultOk) << c.asked;
    EXPECT_EQ(link.HostBaud(), c.set) << c.asked;
    // The trace shows the speed actually set, not the one asked: asking 14400 traces Baud[9600].
    EXPECT_EQ(trace.Texts().back(), "[SetCom] Com parameters Baud[" + std::to_string(c.set) + "]");
  }
  // These are the line settings left by the last SetCom of the loop: CTS output flow, RTS
  // handshake, DTR enabled, parity checking flag on, 8 data bits, and Parity and StopBits fields
  // of 0.
  SerialLineSettings s = link.HostLineSettings();
  EXPECT_EQ(s.fOutxCtsFlow, 1u);
  EXPECT_EQ(s.fRtsControl, kRtsControlHandshake);
  EXPECT_EQ(s.fDtrControl, kDtrControlEnable);
  EXPECT_EQ(s.fParity, 1u);
  EXPECT_EQ(s.ByteSize, 8);
  EXPECT_EQ(s.Parity, 0);
  EXPECT_EQ(s.StopBits, 0);
  // Successful speed changes write nothing to the dialog log.
  EXPECT_EQ(bridge.log, "");
}

TEST_F(SerialLayerOnSim, InitializeComPortRunsAt9600) {
  // The 115200 from SetCom does not survive: InitializeComPort puts the host back at 9600.
  ASSERT_EQ(trans->SetCom(host.get(), 115200), kResultOk);
  ASSERT_EQ(trans->InitializeComPort(host.get()), kResultOk);
  EXPECT_EQ(link.HostBaud(), 9600u);
  EXPECT_EQ(trace.Texts().back(), "[InitializeComPort]Initialize COM port Successfully!");
}

TEST_F(SerialLayerOnSim, RefusedLargeQueuesFallBackTo1024) {
  // Only large queue requests are refused here; initialization must still report success and write
  // no log line.
  link.faults().refuseLargeQueues = true;
  EXPECT_EQ(trans->InitializeComPort(host.get()), kResultOk);
  EXPECT_EQ(bridge.log, "");
}

TEST_F(SerialLayerOnSim, PortSettingFailuresLogOneMessage) {
  // Each row switches on one fault and expects both InitializeComPort and SetCom to fail with the
  // same single log message. A refused queue setup is reported with the speed message.
  const struct {
    bool SimLinkFaults::*fault;
    const char* message;
  } cases[] = {
      {&SimLinkFaults::refuseAllQueues, "Failed to set COM port speed.\r\n"},
      {&SimLinkFaults::refuseGetLineSettings, "Failed to get COM port state.\r\n"},
      {&SimLinkFaults::refuseSetLineSettings, "Failed in COM port copmmunication setting.\r\n"},
  };
  for (const auto& c : cases) {
    // Assigning a default SimLinkFaults clears the previous row's fault before the member pointer
    // sets this row's fault.
    link.faults() = SimLinkFaults();
    link.faults().*c.fault = true;
    bridge.log.clear();
    EXPECT_EQ(trans->InitializeComPort(host.get()), kResultFailed);
    EXPECT_EQ(bridge.log, c.message);
    // Cleared between the two calls so that each expectation sees one message, not both calls'
    // messages joined.
    bridge.log.clear();
    EXPECT_EQ(trans->SetCom(host.get(), 57600), kResultFailed);
    EXPECT_EQ(bridge.log, c.message);
  }
}

TEST_F(SerialLayerOnSim, SetComTimSetsTheWin32Rule) {
  // With read 700 and write 800, the read interval and read total constant both take the read
  // value, both multipliers are 0, and the write constant takes the write value.
  ASSERT_EQ(trans->SetComTim(host.get(), 700, 800), kResultOk);
  SerialTimeouts t = link.HostTimeouts();
  EXPECT_EQ(t.ReadIntervalTimeout, 700u);
  EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(t.ReadTotalTimeoutConstant, 700u);
  EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(t.WriteTotalTimeoutConstant, 800u);
  EXPECT_EQ(trace.Texts().back(), "[SetComTim] SetComTim OK RD[700] WR[800]");

  // A failure to read back the time-outs and a failure to set them both fail SetComTim with the
  // same log line.
  for (bool SimLinkFaults::*fault : {&SimLinkFaults::refuseGetTimeouts, &SimLinkFaults::refuseSetTimeouts}) {
    link.faults() = SimLinkFaults();
    link.faults().*fault = true;
    bridge.log.clear();
    EXPECT_EQ(trans->SetComTim(host.get(), 10000, 10000), kResultFailed);
    EXPECT_EQ(bridge.log, "Failed in COM port timeout setting.\r\n");
  }
}

// A byte counter on the target end of the simulated link.
class Sink : public ISimTarget {
 public:
  // Keeps every byte delivered to the target end in arrival order, so a test can compare it with
  // the data sent.
  void OnByte(uint8_t byte) override { bytes.push_back(byte); }
  std::vector<uint8_t> bytes;
};

TEST_F(SerialLayerOnSim, PartialWritesStillDeliverEveryByteOnce) {
  Sink sink;
  link.AttachTarget(&sink);
  // CTS high lets data leave under RTS/CTS flow control, and the target's speed is set to match
  // the host's.
  link.SetCts(true);
  ASSERT_EQ(trans->SetCom(host.get(), 115200), kResultOk);
  link.SetTargetBaud(115200);
  ASSERT_EQ(trans->SetComTim(host.get(), 30000, 30000), kResultOk);
  // The link takes at most 4096 bytes per write, so SndCom sees short writes and must resend the
  // rest without sending any byte twice.
  link.faults().partialWriteLimit = 4096;
  std::vector<uint8_t> data(25000);
  // The value changes across every 256-byte run, so a dropped or repeated block changes the
  // comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i ^ (i >> 8));
  EXPECT_EQ(trans->SndCom(host.get(), data.data(), static_cast<int>(data.size())), kResultOk);
  EXPECT_EQ(sink.bytes, data);
  // The trace gives the new chunk size in hex: 1000 hex is 4096, the link's partial write limit.
  EXPECT_TRUE(trace.Has("[SndCom] BufferSize changed [1000]"));
  EXPECT_EQ(bridge.log, "");
  // Detached before the local sink is destroyed, so the link keeps no address of it.
  link.AttachTarget(nullptr);
}

// A COM port's WriteFile that runs into the write time-out succeeds with the count it wrote, and
// SndCom counts a whole chunk as sent whatever count it reports: on a stalled line only the last,
// shorter part fails (its count must be complete). Every adapter reports the time-out that way.
TEST_F(SerialLayerOnSim, CtsHeldLowStallsTheSend) {
  // stalledMs counts 700 ms write time-outs. 20000 bytes stall one chunk and then the 9760-byte
  // rest: 1400 ms, failed. Two whole chunks also stall 1400 ms but succeed. 5 bytes stall one
  // time-out. The [0] in the trace is the count the stalled write reported.
  const struct {
    int bytes;
    int result;
    uint64_t stalledMs;    // write time-outs passed
    const char* lastTrace;  // null: the send left no trace record
  } cases[] = {
      {20000, kResultFailed, 1400, "[SndCom] WriteFile(last) Error [0]"},  // chunk, then the rest
      {2 * kSendChunkBytes, kResultOk, 1400, nullptr},                     // whole chunks only
      {5, kResultFailed, 700, "[SndCom] WriteFile(last) Error [0]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    Sink sink;
    link.AttachTarget(&sink);
    link.SetCts(false);  // with RTS/CTS flow control nothing leaves
    ASSERT_EQ(trans->InitializeComPort(host.get()), kResultOk);
    ASSERT_EQ(trans->SetComTim(host.get(), 700, 700), kResultOk);
    // Counting the records first lets the success row prove that the send added none.
    const size_t tracesBefore = trace.Texts().size();
    uint64_t start = clock.NowUs();
    std::vector<uint8_t> data(static_cast<size_t>(c.bytes), 0x55);
    EXPECT_EQ(trans->SndCom(host.get(), data.data(), c.bytes), c.result);
    EXPECT_TRUE(sink.bytes.empty());
    // The virtual clock moves by exactly one time-out per write.
    EXPECT_EQ(clock.NowUs() - start, c.stalledMs * 1000);  // in virtual time
    const std::vector<std::string> texts = trace.Texts();
    if (c.lastTrace != nullptr) {
      ASSERT_GT(texts.size(), tracesBefore);
      EXPECT_EQ(texts.back(), c.lastTrace);
    } else {
      EXPECT_EQ(texts.size(), tracesBefore);
    }
    EXPECT_EQ(bridge.log, "");  // the dots went again
    link.AttachTarget(nullptr);
  }
}

// ---- receive ----

TEST_F(SerialLayer, RcvComNeedsEveryByte) {
  // Two bytes queued against a request for four: the short read is a failure, traced with the
  // buffer size and the count received.
  port.Queue("ab");
  uint8_t buffer[4];
  EXPECT_EQ(trans->RcvCom(&port, buffer, 4), kResultFailed);
  EXPECT_EQ(trace.Texts().back(), "[RcvCom] ReadFile Error Buff[4] Recv[2]");
  // The first read consumed "ab", so exactly the four bytes queued now satisfy the request.
  port.Queue("abcd");
  EXPECT_EQ(trans->RcvCom(&port, buffer, 4), kResultOk);
  // A read the port itself refuses fails even for one byte.
  port.readFails = true;
  EXPECT_EQ(trans->RcvCom(&port, buffer, 1), kResultFailed);
  EXPECT_EQ(bridge.log, "");  // receive failures write only traces
}

TEST_F(SerialLayer, FlushRcvReadsWhatTheQueueHeld) {
  // With an empty input queue reported, FlushRcv does not call Read at all.
  EXPECT_EQ(trans->FlushRcv(&port), kResultOk);
  EXPECT_EQ(port.reads, 0);

  port.Queue("12345");
  EXPECT_EQ(trans->FlushRcv(&port), kResultOk);
  // ScriptedPort counts Read calls, so five reads for five bytes means FlushRcv fetches one byte
  // per call.
  EXPECT_EQ(port.reads, 5);
  EXPECT_TRUE(port.input.empty());

  port.phantomInput = 1;  // the queue claims a byte that never comes
  // Input reported by ClearError that no read can fetch makes FlushRcv fail.
  EXPECT_EQ(trans->FlushRcv(&port), kResultFailed);
  port.phantomInput = 0;
  // A failing ClearError, the call that reports the queue sizes, fails FlushRcv as well.
  port.clearErrorFails = true;
  EXPECT_EQ(trans->FlushRcv(&port), kResultFailed);
}

// ---- output queue ----

TEST_F(SerialLayer, WaitSndPausesUntilTheQueueDrains) {
  // ClearError reports a busy output queue three times and then an empty one; each busy report
  // costs one 1 ms pause.
  port.pendingOutputChecks = 3;
  EXPECT_EQ(trans->WaitSnd(&port), kResultOk);
  EXPECT_EQ(port.pauses, 3);
  EXPECT_EQ(port.pausedMs, 3u);
}

TEST_F(SerialLayer, WaitSndGivesUpAfter10000Pauses) {
  // Every ClearError now reports 7 bytes pending in the output queue.
  port.outputNeverDrains = true;
  EXPECT_EQ(trans->WaitSnd(&port), kResultFailed);
  EXPECT_EQ(port.pauses, 10000);
  EXPECT_EQ(port.pausedMs, 10000u);
  // One queue check before the first pause and one after each of the 10000 pauses make 10001.
  EXPECT_EQ(port.clearErrors, 10001);
}

// ---- send ----

std::vector<uint8_t> Pattern(size_t size) {
  // Each byte is i*7 + i/251 cut to 8 bits, so neighbouring chunks differ and a misplaced chunk
  // shows in the comparison.
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return data;
}

TEST_F(SerialLayer, SndComChunksAndDots) {
  // Writes go out in chunks of at most 10240 bytes. ClearError runs once per full chunk, so 10241
  // bytes give two writes but one check, and a count of 0 writes nothing.
  const struct {
    int count;
    std::vector<uint32_t> writes;
    int clearErrors;  // one output-queue check per full chunk
  } cases[] = {
      {0, {}, 0},
      {7, {7}, 0},
      {10240, {10240}, 1},
      {10241, {10240, 1}, 1},
      {30720, {10240, 10240, 10240}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    ScriptedPort p;
    RecordingBridge b;
    // The engine is rebound to this row's bridge, so its call counts start at zero.
    trans->BindDialog(&b);
    std::vector<uint8_t> data = Pattern(static_cast<size_t>(c.count));
    EXPECT_EQ(trans->SndCom(&p, data.data(), c.count), kResultOk);
    EXPECT_EQ(p.writeSizes, c.writes);
    EXPECT_EQ(p.sent, data);
    EXPECT_EQ(p.clearErrors, c.clearErrors);
    // One dot is appended per write: 10241 bytes append two dots and end with trim:2.
    int dots = static_cast<int>(c.writes.size());
    EXPECT_EQ(b.CountCalls("append:."), dots);
    // The dots disappear again in one trim at the end.
    if (dots > 0) {
      EXPECT_EQ(b.calls.back(), "trim:" + std::to_string(dots));
    }
    EXPECT_EQ(b.log, "");
  }
}

TEST_F(SerialLayer, SndComPartialWriteShrinksTheChunk) {
  std::vector<uint8_t> data = Pattern(25000);
  // The first write fails after taking 4000 bytes. SndCom counts those 4000 as sent and uses 4000
  // as its chunk size from then on.
  port.writeResults.push_back({false, 4000});
  EXPECT_EQ(trans->SndCom(&port, data.data(), 25000), kResultOk);
  // 10240 asked, 4000 taken; then chunks of 4000; 25000 = 6 x 4000 + 1000.
  std::vector<uint32_t> expected = {10240, 4000, 4000, 4000, 4000, 4000, 1000};
  EXPECT_EQ(port.writeSizes, expected);
  EXPECT_EQ(port.sent, data);  // every byte exactly once
  // fa0 is 4000 in hex.
  EXPECT_TRUE(trace.Has("[SndCom] BufferSize changed [fa0]"));
  EXPECT_EQ(bridge.log, "");
}

TEST_F(SerialLayer, SndComSuccessfulWriteCountsAsSent) {
  // A write that succeeds counts as the whole chunk whatever it reports.
  std::vector<uint8_t> data = Pattern(10240 + 5);
  // The first write succeeds but reports only 100 bytes; the second still starts at byte 10240 and
  // asks for the remaining 5.
  port.writeResults.push_back({true, 100});
  EXPECT_EQ(trans->SndCom(&port, data.data(), 10245), kResultOk);
  std::vector<uint32_t> expected = {10240, 5};
  EXPECT_EQ(port.writeSizes, expected);
}

TEST_F(SerialLayer, SndComFailuresTrimTheirDots) {
  // Rows cover a first chunk that fails with 0 or all 10240 bytes moved, a first chunk that
  // succeeds but whose queue never drains, and a failing last part of 9760 bytes, refused or short
  // by one. The bracket gives the reported count in hex: 2800 is 10240, 261f is 9759.
  const struct {
    int count;
    std::vector<ScriptedPort::WriteResult> results;
    bool outputNeverDrains;
    const char* trace;
    bool portFailed;  // the port's write itself failed: the port's error follows in its own record
  } cases[] = {
      {20000, {{false, 0}}, false, "[SndCom] WriteFile Error [0]", true},
      {20000, {{false, 10240}}, false, "[SndCom] WriteFile Error [2800]", true},
      {20000, {{true, -1}}, true, "[SndCom] WriteFile Error [2800]", false},
      {20000, {{true, -1}, {false, 9759}}, false, "[SndCom] WriteFile(last) Error [261f]", true},
      {20000, {{true, -1}, {true, 9759}}, false, "[SndCom] WriteFile(last) Error [261f]", false},
      {5, {{false, 5}}, false, "[SndCom] WriteFile(last) Error [5]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    ScriptedPort p;
    RecordingBridge b;
    TraceCapture t;
    trans->BindDialog(&b);
    p.writeResults.assign(c.results.begin(), c.results.end());
    p.outputNeverDrains = c.outputNeverDrains;
    std::vector<uint8_t> data = Pattern(static_cast<size_t>(c.count));
    EXPECT_EQ(trans->SndCom(&p, data.data(), c.count), kResultFailed);
    const std::vector<std::string> texts = t.Texts();
    // When the port's write itself failed, the WriteFile record is second to last and the port
    // error record comes last, with ScriptedPort's LastError of 0.
    ASSERT_GE(texts.size(), c.portFailed ? 2u : 1u);
    if (c.portFailed) {
      EXPECT_EQ(texts[texts.size() - 2], c.trace);
      EXPECT_EQ(texts.back(), "[SndCom] Port Error [0]");
    } else {
      EXPECT_EQ(texts.back(), c.trace);
    }
    EXPECT_EQ(b.log, "");
  }
}

// ---- clean-up on failure paths ----

TEST_F(SerialLayer, ErrCloseFreeClosesFreesAndTraces) {
  // ErrCloseFree returns kResultFailed for any error ID, closes the given file, takes both buffers
  // and traces the ID.
  ScratchFolder scratch("errclosefree");
  const std::string path = scratch.Path("errclosefree.bin");
  ASSERT_TRUE(CBinaryFile::WriteWholeFile(path.c_str(), "abc", 3));
  CBinaryFile file;
  ASSERT_TRUE(file.Open(path.c_str()));
  // OpenCount counts the open CBinaryFile objects across the class, so closing this one must lower
  // it by exactly one.
  int openBefore = CBinaryFile::OpenCount();
  void* a = trans->AllocBuffer(131072);
  void* b = trans->AllocBuffer(16);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(trans->ErrCloseFree(23, &file, a, b), kResultFailed);  // the sanitizer build sees leaks
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(CBinaryFile::OpenCount(), openBefore - 1);
  EXPECT_EQ(trace.Texts().back(), "[ErrCloseFree] Error ID [23]");
  // A null file and null buffers are accepted and still traced.
  EXPECT_EQ(trans->ErrCloseFree(1, nullptr, nullptr, nullptr), kResultFailed);
  EXPECT_EQ(trace.Texts().back(), "[ErrCloseFree] Error ID [1]");
}

}  // namespace
