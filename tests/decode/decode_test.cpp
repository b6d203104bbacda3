// The decoder on written and committed traces: the forms it reads, what a record is decoded to
// (a few lines in full), the engine's decision records, and input that is no trace at all.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "trace_decode.h"

namespace {

using namespace calvera_decode;

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(DECODE_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Json(const DecodedTrace& trace) {
  std::vector<std::string> lines;
  for (const DecodedRun& run : trace.runs) lines.push_back(ExplainJson(run.explanation));
  return lines;
}

// Records of one run written as bare records.
std::string Bare(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) out += "_QTRACE_ID_40000:" + t + "\r\n";
  return out;
}

TEST(DecodeSaved, ViewerFileOfTwoFailedRuns) {
  const DecodedTrace trace = DecodeTrace(Fixture("viewer_saved_two_runs.txt"));
  ASSERT_EQ(trace.runs.size(), 2u);
  EXPECT_EQ(trace.junkLines, 0u);
  EXPECT_EQ(Json(trace),
            (std::vector<std::string>{
                "{\"outcome\":\"failed\",\"result\":null,\"phase\":\"boot-monitor\",\"step\":\"GoMachineNo\",\"bank\":"
                "null,\"attempts\":4,\"identification\":null,\"cause\":\"machine-id\",\"advice\":\"Check the cable and "
                "try a lower speed.\"}",
                "{\"outcome\":\"failed\",\"result\":null,\"phase\":\"initial-loader\",\"step\":\"GoOSloaderRun\","
                "\"bank\":null,\"attempts\":4,\"identification\":\"QRV50008\",\"cause\":\"loader-start\",\"advice\":"
                "\"Switch the target off and on and try again; try a lower speed.\"}"}));

  // A few records in full: time, gap, operation, words (sums checked, attempts counted).
  const std::vector<TraceRecord>& r = trace.runs[0].records;
  ASSERT_EQ(r.size(), 29u);
  EXPECT_EQ(TimelineLine(r[9]), "16:23:02.241 +0.008 GoHandshake: greeted: 03 0A from the boot monitor");
  EXPECT_EQ(TimelineLine(r[13]), "16:23:02.241 +0.000 GoComBoundrate: COM2: 115200 bit/s (code 4), attempt 1 of 4");
  EXPECT_EQ(TimelineLine(r[25]),
            "16:23:02.271 +0.011 GoMachineNo: id QRV50008: sum 01 wrong, should be 00");
  EXPECT_EQ(TimelineLine(r[26]), "16:23:02.271 +0.000 GoMachineNo: MID: identification, attempt 4 of 4");
  for (const DecodedRun& run : trace.runs)
    for (const TraceRecord& record : run.records) EXPECT_LE(TimelineLine(record).size(), 80u) << record.text;
}

TEST(DecodeSaved, EngineDecisionRecordsAndTheirOlderForm) {
  const DecodedTrace trace = DecodeTrace(Fixture("bare_engine_decisions.txt"));
  struct Expected {
    const char* cause;
    const char* step;
    bool hasResult;
    int result;
    const char* identification;
  };
  const Expected expected[] = {
      {"model-refused", "GoTransROM", true, -6, "QRV50008"},  // digit 8 refused: the marker file is there
      {"not-supported", "GetIloaderAndOsCoreFileName", true, -7, "QRV50008"},
      {"image-broken", "CheckSourceFiles", true, -8, "QRV50008"},
      {"image-too-large", "CheckSourceFiles", true, -8, "QRV50008"},
      {"model-refused", "GoTransROM", false, 0, "QRV50005"},  // no decision records: digit 5 is refused anyway
  };
  ASSERT_EQ(trace.runs.size(), std::size(expected));
  for (size_t i = 0; i < trace.runs.size(); ++i) {
    const RunExplanation& e = trace.runs[i].explanation;
    SCOPED_TRACE(ExplainJson(e));
    EXPECT_EQ(e.cause, expected[i].cause);
    EXPECT_EQ(e.step, expected[i].step);
    EXPECT_EQ(e.phase, "boot-monitor");
    EXPECT_EQ(e.hasResult, expected[i].hasResult);
    if (e.hasResult) {
      EXPECT_EQ(e.result, expected[i].result);
    }
    EXPECT_EQ(e.identification, expected[i].identification);
    EXPECT_EQ(e.outcome, "failed");
  }
  EXPECT_EQ(TimelineLine(trace.runs[0].records[23]),
            "GoTransROM: model digit '8' refused (marker file present: only '3' passes)");
  CTraceDecoder decoder;
  TraceRecord coder;
  ASSERT_TRUE(decoder.AddRecord("_QTRACE_ID_40000:[GoFileDownload] Coder optimal\r\n", coder));
  EXPECT_EQ(TimelineLine(coder), "GoFileDownload: banks packed by the optimal-parse coder");
  TraceRecord open;
  ASSERT_TRUE(decoder.AddRecord("_QTRACE_ID_40000:[CWinTransMainProc] COM open system error[13]\r\n", open));
  EXPECT_EQ(TimelineLine(open), "CWinTransMainProc: the port did not open: system error 13");
}

TEST(DecodeForms, EveryLineFormGivesTheSameRecord) {
  const std::string text = "[GoReset] Rsp[5253543032390d0a]";
  const std::vector<std::string> lines = {
      "2026-12-12 10:00:00.250\t_QTRACE_ID_40000:" + text + "\r\n",  // viewer Save, calvera-cli --trace
      "10:00:00.250  _QTRACE_ID_40000:" + text,                      // a copy of the viewer's list
      "_QTRACE_ID_40000:" + text + "\n",                             // bare
      text,                                                          // without prefix
  };
  for (const std::string& line : lines) {
    CTraceDecoder decoder;
    TraceRecord record;
    ASSERT_TRUE(decoder.AddLine(line, record)) << line;
    EXPECT_EQ(record.op, "GoReset");
    EXPECT_EQ(record.text, text);
    EXPECT_EQ(record.decoded, "reset confirmed (RST0)");
    EXPECT_EQ(record.hasTime, line[0] == '1' || line[0] == '2') << line;
  }
}

TEST(DecodeForms, TheOldMachineRefusalRuleOnlyNamesTheModelWhenItIsCertain) {
  // Without the engine's decision records a refused digit, an unknown target and an unresolved
  // image end alike; only digits refused with and without the marker file name the model.
  auto run = [](char digit) {
    std::string body = std::string("MID0QRV5000") + digit;
    unsigned sum = 0;
    for (char ch : body) sum += static_cast<unsigned char>(ch);
    char hex[80];
    std::string rsp;
    for (char ch : body) {
      std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(ch));
      rsp += hex;
    }
    std::snprintf(hex, sizeof hex, "%02x%02x0d0a", "0123456789ABCDEF"[(sum >> 4) & 15], "0123456789ABCDEF"[sum & 15]);
    rsp += hex;
    return DecodeTrace(Bare({"[CWinTransMainProc] WinTransMain start", "[CWinTransMainProc] Start transfer",
                             "[GoMachineNo] Cmd[1b4d494444410d]", "[GoMachineNo] Rsp[" + rsp + "]",
                             "[GoTransROM] GoMachineNo OK", "[GoReset] Cmd[1b52535446390d]",
                             "[GoReset] Rsp[5253543032390d0a]", "[CWinTransMainProc] WinTransMain end"}));
  };
  EXPECT_EQ(run('5').runs.at(0).explanation.cause, "model-refused");
  EXPECT_EQ(run('3').runs.at(0).explanation.cause, "not-supported");
  EXPECT_EQ(run('8').runs.at(0).explanation.cause, "not-supported");
}

TEST(DecodeForms, PromptEndsTellCancelFromAPortWithoutModemLines) {
  const std::vector<std::string> start = {"[CWinTransMainProc] WinTransMain start", "[GetComPortParameter] Port is COM1",
                                          "[GetBaudrateParameter] Baudrate is 115200",
                                          "[InitializeComPort]Initialize COM port Successfully!"};
  auto cause = [&](std::vector<std::string> tail) {
    std::vector<std::string> all = start;
    all.insert(all.end(), tail.begin(), tail.end());
    const DecodedTrace t = DecodeTrace(Bare(all));
    return t.runs.at(0).explanation.cause + "/" + t.runs.at(0).explanation.outcome;
  };
  EXPECT_EQ(cause({"[CWinTransMainProc] COM control2 Error"}), "cancelled/cancelled");
  EXPECT_EQ(cause({"[ConfirmTargetOff] GetTargetPowerStatus Error", "[CWinTransMainProc] COM control Error"}),
            "modem-status/failed");
  EXPECT_EQ(cause({"[CWinTransMainProc] Result[-2]", "[CWinTransMainProc] COM control2 Error"}), "modem-status/failed");
  EXPECT_EQ(cause({"[CWinTransMainProc] Result[-32768]", "[CWinTransMainProc] COM control Error"}),
            "cancelled/cancelled");
}

TEST(DecodeForms, InputWithoutRunsAndOverlongLines) {
  EXPECT_TRUE(DecodeTrace("").runs.empty());
  const DecodedTrace junk = DecodeTrace(std::string("hello\n[not an operation] x\n_QTRACE_ID_:\n\x00\xff\n", 42));
  EXPECT_TRUE(junk.runs.empty());
  EXPECT_EQ(junk.junkLines, 4u);
  // A line far beyond the longest record is cut, not kept whole; the next line still counts.
  const std::string longLine = "_QTRACE_ID_40000:[FileDownload] FileName [" + std::string(100000, 'a') + "]\n";
  const DecodedTrace cut = DecodeTrace(longLine + "_QTRACE_ID_40000:[CWinTransMainProc] WinTransMain start\n");
  ASSERT_EQ(cut.runs.size(), 2u);
  ASSERT_EQ(cut.runs[0].records.size(), 1u);
  EXPECT_LE(cut.runs[0].records[0].text.size(), kMaxLineBytes);
  EXPECT_FALSE(cut.runs[0].explanation.startSeen);
  EXPECT_EQ(cut.runs[1].explanation.cause, "incomplete-trace");
}

TEST(DecodeForms, EveryCauseHasWordsAndAdvice) {
  const char* const ids[] = {"completed", "cancelled", "port-open", "port-setup", "modem-status", "no-greeting",
                             "speed-change", "machine-id", "model-refused", "not-supported", "image-missing",
                             "image-broken", "image-too-large", "loader-refused", "loader-start", "loader-greeting",
                             "core-type", "foreign-core", "bank-refused", "bank-no-answer", "final-write", "reset",
                             "incomplete-trace"};
  ASSERT_EQ(CauseTable().size(), std::size(ids));
  for (const char* id : ids) {
    const CauseInfo* cause = FindCause(id);
    ASSERT_NE(cause, nullptr) << id;
    EXPECT_GT(std::string(cause->summary).size(), 10u) << id;
    EXPECT_GT(std::string(cause->advice).size(), 10u) << id;
  }
}

}  // namespace
