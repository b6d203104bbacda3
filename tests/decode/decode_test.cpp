// The decoder on written and committed traces: the forms it reads, what a record is decoded to
// (a few lines in full), the engine's decision records, and input that is no trace at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "json_string.h"
#include "text_format.h"
#include "records_csv.h"
#include "protocol_facts.h"
#include "trace_decode.h"

namespace {

using namespace calvera_decode;

// Reads a fixture whole from the DECODE_FIXTURES directory. Binary mode keeps the CR LF endings
// the decoder has to handle. A missing file is recorded as a test failure rather than aborting the
// helper, so the caller then decodes an empty string.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(DECODE_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Produces one JSON explanation per run, in the order the decoder found the runs. This lets a
// whole trace be compared against a single vector of expected lines.
std::vector<std::string> Json(const DecodedTrace& trace) {
  std::vector<std::string> lines;
  for (const DecodedRun& run : trace.runs) lines.push_back(ExplainJson(run.explanation));
  return lines;
}

// Records of one run written as bare records.
std::string Bare(const std::vector<std::string>& texts) {
  // Each text gets the bare record prefix and a CR LF ending, so hand-written runs take the same
  // path through DecodeTrace as committed traces do.
  std::string out;
  for (const std::string& t : texts) out += "_QTRACE_ID_40000:" + t + "\r\n";
  return out;
}

// A saved viewer file with two runs that both failed. No line may count as junk, and each run's
// JSON must match exactly, with the fields in their fixed order.
TEST(DecodeSaved, ViewerFileOfTwoFailedRuns) {
  const DecodedTrace trace = DecodeTrace(Fixture("viewer_saved_two_runs.txt"));
  ASSERT_EQ(trace.runs.size(), 2u);
  EXPECT_EQ(trace.junkLines, 0u);
  // The first run ends with no identification and a null bank, while the second carries the
  // identification it read. Both counted 4 attempts, and each run's cause selects its own advice
  // text.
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
  // The run has 29 records, so that the indexed records below point at the lines they are meant to
  // test.
  ASSERT_EQ(r.size(), 29u);
  // Each timeline line holds the clock time, the gap since the previous record in seconds, the
  // operation, and then the decoded words.
  EXPECT_EQ(TimelineLine(r[9]), "16:23:02.241 +0.008 GoHandshake: greeted: 03 0A from the boot monitor");
  EXPECT_EQ(TimelineLine(r[13]), "16:23:02.241 +0.000 GoComBoundrate: COM2: 115200 bit/s (code 4), attempt 1 of 4");
  // This record's sum is checked against the expected value and shows both values when they
  // differ.
  EXPECT_EQ(TimelineLine(r[25]),
            "16:23:02.271 +0.011 GoMachineNo: id QRV50008: sum 01 wrong, should be 00");
  // The decoder numbers the attempts itself, and here the last of the 4 is the one reported.
  EXPECT_EQ(TimelineLine(r[26]), "16:23:02.271 +0.000 GoMachineNo: MID: identification, attempt 4 of 4");
  // Every timeline line of every run, not just the sampled ones, must fit in 80 columns. The raw
  // record text is printed when a line fails.
  for (const DecodedRun& run : trace.runs)
    for (const TraceRecord& record : run.records) EXPECT_LE(TimelineLine(record).size(), 80u) << record.text;
}

// Engine decision records select the cause and step for each run. When those records are absent,
// the last run shows the cause being inferred from the model digit alone.
TEST(DecodeSaved, EngineDecisionRecordsAndTheirOlderForm) {
  const DecodedTrace trace = DecodeTrace(Fixture("bare_engine_decisions.txt"));
  // One expected explanation per run. The result is only meaningful when hasResult is set.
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
  // The fixture holds exactly one run per row of the expected array, so the loop below pairs them
  // by index.
  ASSERT_EQ(trace.runs.size(), std::size(expected));
  for (size_t i = 0; i < trace.runs.size(); ++i) {
    const RunExplanation& e = trace.runs[i].explanation;
    // Every failure inside the loop prints the whole JSON of the run being checked.
    SCOPED_TRACE(ExplainJson(e));
    EXPECT_EQ(e.cause, expected[i].cause);
    EXPECT_EQ(e.step, expected[i].step);
    EXPECT_EQ(e.phase, "boot-monitor");
    EXPECT_EQ(e.hasResult, expected[i].hasResult);
    // Rows without a result still store 0 there, but the value is never compared in that case.
    if (e.hasResult) {
      EXPECT_EQ(e.result, expected[i].result);
    }
    EXPECT_EQ(e.identification, expected[i].identification);
    EXPECT_EQ(e.outcome, "failed");
  }
  // Record 23 of the first run is the engine's refusal record, which the decoder turns into a
  // sentence naming both the refused digit and the digit that passes.
  EXPECT_EQ(TimelineLine(trace.runs[0].records[23]),
            "GoTransROM: model digit '8' refused (marker file present: only '3' passes)");
  // AddRecord decodes a single bare record, prefix and CR LF included, without building a run.
  // Each call fills the TraceRecord it is given and returns whether it could read the record.
  CTraceDecoder decoder;
  TraceRecord coder;
  ASSERT_TRUE(decoder.AddRecord("_QTRACE_ID_40000:[GoFileDownload] Coder optimal\r\n", coder));
  EXPECT_EQ(TimelineLine(coder), "GoFileDownload: banks packed by the optimal-parse coder");
  TraceRecord open;
  ASSERT_TRUE(decoder.AddRecord("_QTRACE_ID_40000:[CWinTransMainProc] COM open system error[13]\r\n", open));
  // The number in brackets is carried into the sentence as the system error.
  EXPECT_EQ(TimelineLine(open), "CWinTransMainProc: the port did not open: system error 13");
}

// The same record is written in each line form the decoder accepts. Every form must give the same
// operation, record text and decoded words. Only the forms that carry a clock time set hasTime.
TEST(DecodeForms, EveryLineFormGivesTheSameRecord) {
  const std::string text = "[GoReset] Rsp[5253543032390d0a]";
  const std::vector<std::string> lines = {
      "2026-12-12 10:00:00.250\t_QTRACE_ID_40000:" + text + "\r\n",  // viewer Save, calvera-cli --trace
      "10:00:00.250  _QTRACE_ID_40000:" + text,                      // a copy of the viewer's list
      "_QTRACE_ID_40000:" + text + "\n",                             // bare
      text,                                                          // without prefix
  };
  for (const std::string& line : lines) {
    // A fresh decoder for each line means that no state carried over from an earlier form can make
    // a later form pass.
    CTraceDecoder decoder;
    TraceRecord record;
    ASSERT_TRUE(decoder.AddLine(line, record)) << line;
    EXPECT_EQ(record.op, "GoReset");
    EXPECT_EQ(record.text, text);
    EXPECT_EQ(record.decoded, "reset confirmed (RST0)");
    // The first two forms start with a date or a time, so their first character is '1' or '2'. The
    // bare form and the unprefixed form start with '_' and '[' respectively, so they have no time.
    EXPECT_EQ(record.hasTime, line[0] == '1' || line[0] == '2') << line;
  }
}

// Runs that differ only in the model digit, with no engine decision records, show which digits let
// the decoder name the model.
TEST(DecodeForms, TheOldMachineRefusalRuleOnlyNamesTheModelWhenItIsCertain) {
  // Without the engine's decision records a refused digit, an unknown target and an unresolved
  // image end alike; only digits refused with and without the marker file name the model.
  auto run = [](char digit) {
    // The body of the machine-id answer, with the chosen digit last. The sum covers every byte of
    // the body.
    std::string body = std::string("MID0QRV5000") + digit;
    unsigned sum = 0;
    for (char ch : body) sum += static_cast<unsigned char>(ch);
    char hex[80];
    std::string rsp;
    // The answer is hex-encoded the way the trace writes answers, two lowercase hex digits per
    // byte.
    for (char ch : body) {
      std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(ch));
      rsp += hex;
    }
    // The checksum is appended as two ASCII hex characters of the sum's low byte, written as their
    // own hex codes, and followed by CR LF. For example, for digit '5' the bytes sum to 765
    // (0x2FD), so the characters are 'F' and 'D' and the line gains "4644" then "0d0a".
    std::snprintf(hex, sizeof hex, "%02x%02x0d0a", "0123456789ABCDEF"[(sum >> 4) & 15], "0123456789ABCDEF"[sum & 15]);
    rsp += hex;
    // After the identification the run resets and ends without a result record, so the model digit
    // is the only thing that differs between the runs.
    return DecodeTrace(Bare({"[CWinTransMainProc] WinTransMain start", "[CWinTransMainProc] Start transfer",
                             "[GoMachineNo] Cmd[1b4d494444410d]", "[GoMachineNo] Rsp[" + rsp + "]",
                             "[GoTransROM] GoMachineNo OK", "[GoReset] Cmd[1b52535446390d]",
                             "[GoReset] Rsp[5253543032390d0a]", "[CWinTransMainProc] WinTransMain end"}));
  };
  // Only digit 5 is named as refused. Digits 3 and 8 fall back to the general not-supported cause.
  EXPECT_EQ(run('5').runs.at(0).explanation.cause, "model-refused");
  EXPECT_EQ(run('3').runs.at(0).explanation.cause, "not-supported");
  EXPECT_EQ(run('8').runs.at(0).explanation.cause, "not-supported");
}

TEST(DecodeForms, PromptEndsTellCancelFromAPortWithoutModemLines) {
  const std::vector<std::string> start = {"[CWinTransMainProc] WinTransMain start", "[GetComPortParameter] Port is COM1",
                                          "[GetBaudrateParameter] Baudrate is 115200",
                                          "[InitializeComPort]Initialize COM port Successfully!"};
  // The given tail is appended to the port setup records, and the function returns "cause/outcome"
  // for the single run. This allows one string comparison per case.
  auto cause = [&](std::vector<std::string> tail) {
    std::vector<std::string> all = start;
    all.insert(all.end(), tail.begin(), tail.end());
    const DecodedTrace t = DecodeTrace(Bare(all));
    return t.runs.at(0).explanation.cause + "/" + t.runs.at(0).explanation.outcome;
  };
  // "COM control2 Error" on its own reads as the operator cancelling at a prompt.
  EXPECT_EQ(cause({"[CWinTransMainProc] COM control2 Error"}), "cancelled/cancelled");
  // A failed power-status read before the control error turns the ending into a modem-status
  // failure rather than a cancel.
  EXPECT_EQ(cause({"[ConfirmTargetOff] GetTargetPowerStatus Error", "[CWinTransMainProc] COM control Error"}),
            "modem-status/failed");
  // -2 without a CTS record: the prompt itself could not be shown; the CTS line was never read.
  EXPECT_EQ(cause({"[CWinTransMainProc] Result[-2]", "[CWinTransMainProc] COM control2 Error"}), "prompt-failed/failed");
  // CTS unreadable while a prompt waited (adapter pulled): the modem status, never a cancel.
  EXPECT_EQ(cause({"[ConfirmTargetOff] CTS unreadable at the prompt", "[CWinTransMainProc] Result[-2]",
                   "[CWinTransMainProc] COM control Error"}),
            "modem-status/failed");
  // The same holds at the power-on prompt: an unreadable CTS outweighs both the -2 result and the
  // control2 record.
  EXPECT_EQ(cause({"[ConfirmTargetOn] CTS unreadable at the prompt", "[CWinTransMainProc] Result[-2]",
                   "[CWinTransMainProc] COM control2 Error"}),
            "modem-status/failed");
  // The result -32768 marks a cancel even when it is followed by the plain control error.
  EXPECT_EQ(cause({"[CWinTransMainProc] Result[-32768]", "[CWinTransMainProc] COM control Error"}),
            "cancelled/cancelled");
}

// An empty input gives no runs. Lines that are not records give no runs either, and each of them
// is counted as junk.
TEST(DecodeForms, InputWithoutRunsAndOverlongLines) {
  EXPECT_TRUE(DecodeTrace("").runs.empty());
  // The explicit length makes the string go past the embedded NUL byte, which the pointer-only
  // constructor would stop at, so the NUL byte and the 0xFF byte both reach the decoder.
  const DecodedTrace junk = DecodeTrace(std::string("hello\n[not an operation] x\n_QTRACE_ID_:\n\x00\xff\n", 42));
  EXPECT_TRUE(junk.runs.empty());
  EXPECT_EQ(junk.junkLines, 4u);
  // A line far beyond the longest record is cut, not kept whole; the next line still counts.
  const std::string longLine = "_QTRACE_ID_40000:[FileDownload] FileName [" + std::string(100000, 'a') + "]\n";
  // The cut record forms a run of its own without a start. The start record that follows opens a
  // second run, which never ends and so is reported as an incomplete trace.
  const DecodedTrace cut = DecodeTrace(longLine + "_QTRACE_ID_40000:[CWinTransMainProc] WinTransMain start\n");
  ASSERT_EQ(cut.runs.size(), 2u);
  ASSERT_EQ(cut.runs[0].records.size(), 1u);
  // The stored text is cut to at most kMaxLineBytes instead of holding all 100000 letters.
  EXPECT_LE(cut.runs[0].records[0].text.size(), kMaxLineBytes);
  EXPECT_FALSE(cut.runs[0].explanation.startSeen);
  EXPECT_EQ(cut.runs[1].explanation.cause, "incomplete-trace");
}

TEST(DecodeForms, EveryCauseHasWordsAndAdvice) {
  // Every cause id the decoder can report. With the size check below, this also proves that the
  // table holds no cause left out of this list.
  const char* const ids[] = {"completed", "identified", "cancelled", "port-open", "port-setup", "modem-status",
                             "prompt-failed", "line-lost", "no-greeting", "speed-change", "machine-id",
                             "model-refused", "not-supported", "image-missing", "image-broken", "image-not-file",
                             "image-changed", "image-too-large", "no-memory", "loader-refused", "loader-start",
                             "loader-greeting", "core-type", "foreign-core", "bank-refused", "bank-rejected",
                             "bank-no-answer", "final-write", "reset", "line-held", "adapter-removed",
                             "incomplete-trace"};
  ASSERT_EQ(CauseTable().size(), std::size(ids));
  for (const char* id : ids) {
    // Each id must be found by name and must carry a summary and advice longer than 10 characters,
    // so that no row is left empty.
    const CauseInfo* cause = FindCause(id);
    ASSERT_NE(cause, nullptr) << id;
    EXPECT_GT(std::string(cause->summary).size(), 10u) << id;
    EXPECT_GT(std::string(cause->advice).size(), 10u) << id;
    // The enum and the table agree: each row sits where its enum value points.
    EXPECT_EQ(&CauseRow(cause->cause), cause) << id;
    // The name looked up from the row's enum value gives back the same id, so that name-to-row and
    // enum-to-name lookups round-trip.
    EXPECT_STREQ(CauseName(cause->cause), id);
  }
}

// Hand-written runs for the endings the engine's newer records tell apart, and for the older
// records that must now be read by their meaning. Each row: the records after the port is set up,
// and what the explanation says.
struct EndingCase {
  // A label printed with each failure to identify the case.
  const char* name;
  // The whole run, port setup included, as record texts without the prefix. Bare adds the prefix.
  std::vector<std::string> records;
  const char* outcome;
  const char* cause;
  const char* phase;
  // The cases use -1 where the explanation names no bank, and -1 for attempts where it counts
  // none.
  int bank;
  int attempts;
};

// Records from the first greeting at 9600 bit/s through the confirmed change to 115200 bit/s.
// These make the boot monitor phase's earlier steps succeed, so that a case's own records decide
// its ending.
const std::vector<std::string> kGreeted = {
    "[SetCom] Com parameters Baud[9600]", "[SetComTim] SetComTim OK RD[700] WR[700]", "[GoHandshake] Cmd[05]",
    "[GoHandshake] Rsp[030a]", "[GoTransROM] GoHandshake OK", "[SetComTim] SetComTim OK RD[10000] WR[10000]",
    "[GoComBoundrate] Command created", "[GoComBoundrate] Cmd[1b434f4d3234]", "[GoComBoundrate] Rsp[434f4d3044330d0a]",
    "[GoComBoundrate] receive checksum OK", "[SetCom] Com parameters Baud[115200]", "[GoComBoundrate] setting change",
    "[GoComBoundrate] Rsp[434f4d3234394e0d]", "[GoTransROM] GoComBoundrate OK"};
// Records from the initial loader being sent through the core type to bank 0 answered and bank 1
// started. Cases that append to this one fail, or finish, in the download phase with bank 1
// current.
const std::vector<std::string> kInBank1 = {
    "[GoTransfer] ILoader send success", "[GoHandshake] Cmd[05]", "[GoHandshake] Rsp[020a]",
    "[GetOSCoreType] Cmd[1b4f544e4631]", "[GetOSCoreType] Rsp[4f544e3130460d0a]", "[GetOSCoreType] Type[Calvera]",
    "[SetComTim] SetComTim OK RD[30000] WR[30000]", "[FileDownload] FileName [/p/SYSTEM/OSCORE.BIN]",
    "[FileDownload] Bank[0]", "[SendFileDownloadBank] Cmd[1b4f5044303030]", "[SendFileDownloadBank] Rsp[4f504445300d0a]",
    "[FileDownload] Bank[1]"};

// Puts the port setup and "Start transfer" records in front of the given parts. Every ending case
// therefore starts after a successful port setup.
std::vector<std::string> Join(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all = {"[CWinTransMainProc] WinTransMain start", "[GetComPortParameter] Port is COM1",
                                  "[GetBaudrateParameter] Baudrate is 115200",
                                  "[InitializeComPort]Initialize COM port Successfully!",
                                  "[CWinTransMainProc] Start transfer"};
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Repeats the records of one attempt the given number of times. The count becomes the attempts
// value the decoder is expected to report.
std::vector<std::string> Repeat(const std::vector<std::string>& attempt, int times) {
  std::vector<std::string> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), attempt.begin(), attempt.end());
  return out;
}

// A -2 result followed by the end record, shared by the cases whose ending depends on the records
// before them.
const std::vector<std::string> kFailedEnd = {"[CWinTransMainProc] Result[-2]", "[CWinTransMainProc] WinTransMain end"};

TEST(DecodeEndings, EachEndingHasItsCause) {
  // The same bank command, repeated once per attempt at bank 1.
  const std::vector<std::string> bankCmd = {"[SendFileDownloadBank] Cmd[1b4f5044303130]"};
  // Each case describes one ending through its records and gives the outcome, cause, phase, bank
  // and attempts the decoder must derive from them.
  const std::vector<EndingCase> cases = {
      {"identify run (its record)",
       Join({kGreeted, {"[GoIdentify] Identification only: the target is reset, nothing is loaded",
                        "[GoMachineNo] Cmd[1b4d49444441]", "[GoMachineNo] Rsp[4d494430515256353030303830300d0a]",
                        "[GoReset] Cmd[1b525354463939]", "[GoReset] Rsp[5253543032390d0a]",
                        "[CWinTransMainProc] Result[0]", "[CWinTransMainProc] WinTransMain end"}}),
       "identified", "identified", "boot-monitor", -1, -1},
      {"identify run (older trace without the record)",
       Join({kGreeted, {"[GoMachineNo] Cmd[1b4d49444441]", "[GoMachineNo] Rsp[4d494430515256353030303830300d0a]",
                        "[GoReset] Cmd[1b525354463939]", "[GoReset] Rsp[5253543032390d0a]",
                        "[CWinTransMainProc] Result[0]", "[CWinTransMainProc] WinTransMain end"}}),
       "identified", "identified", "boot-monitor", -1, -1},
      {"NAK on every attempt of a bank",
       Join({kInBank1, Repeat({bankCmd[0], "[SendFileDownloadBank] Ack[151a]"}, 4),
             {"[ErrCloseFree] Error ID [0]", "[CWinTransMainProc] Result[-2]", "[CWinTransMainProc] WinTransMain end"}}),
       "failed", "bank-rejected", "download", 1, 4},
      {"one NAK, then silence: not every attempt refused",
       Join({kInBank1, {bankCmd[0], "[SendFileDownloadBank] Ack[151a]"},
             Repeat({bankCmd[0], "[RcvCom] ReadFile Error Buff[2] Recv[0]"}, 3),
             {"[ErrCloseFree] Error ID [0]", "[CWinTransMainProc] Result[-2]", "[CWinTransMainProc] WinTransMain end"}}),
       "failed", "bank-no-answer", "download", 1, 4},
      {"the line dropped in a bank (port error record)",
       Join({kInBank1, {bankCmd[0], "[RcvCom] ReadFile Error Buff[2] Recv[0]", "[RcvCom] Port Error [5]"},
             Repeat({"[SndCom] WriteFile Error [0]", "[SndCom] Port Error [5]"}, 3),
             {"[ErrCloseFree] Error ID [0]"}, kFailedEnd}),
       "failed", "line-lost", "download", 1, 4},
      {"the line dropped in a bank (older trace: writes failing)",
       Join({kInBank1, {bankCmd[0], "[SndCom] WriteFile Error [2800]"}, {"[ErrCloseFree] Error ID [0]"}, kFailedEnd}),
       "failed", "line-lost", "download", 1, 1},
      // calvera-cli's look at the line as the port closed, over the target's silence.
      {"CTS off under the handshake: the greetings never left the port",
       Join({{"[SetCom] Com parameters Baud[9600]", "[SetComTim] SetComTim OK RD[700] WR[700]"},
             Repeat({"[GoHandshake] Cmd[05]", "[RcvCom] ReadFile Error Buff[2] Recv[0]"}, 30),
             {"[calvera-cli] Line held: CTS off, handshake on, output queue 30 bytes"}, kFailedEnd}),
       "failed", "line-held", "boot-monitor", -1, 30},
      {"bytes stuck in the output queue while a bank waited for its answer",
       Join({kInBank1, Repeat({bankCmd[0], "[RcvCom] ReadFile Error Buff[2] Recv[0]"}, 4),
             {"[ErrCloseFree] Error ID [0]", "[calvera-cli] Line stuck: CTS on, handshake on, output queue 14 bytes"},
             kFailedEnd}),
       "failed", "line-held", "download", 1, 4},
      {"the adapter removed in a bank",
       Join({kInBank1, {bankCmd[0], "[RcvCom] ReadFile Error Buff[2] Recv[0]", "[RcvCom] Port Error [5]"},
             Repeat({"[SndCom] WriteFile Error [0]", "[SndCom] Port Error [5]"}, 3),
             {"[ErrCloseFree] Error ID [0]", "[calvera-cli] Line removed: CTS unknown, handshake on, output queue unknown"},
             kFailedEnd}),
       "failed", "adapter-removed", "download", 1, 4},
      {"a line that hung up (its other end gone) stays a lost line",
       Join({kInBank1, {bankCmd[0], "[RcvCom] ReadFile Error Buff[2] Recv[0]", "[RcvCom] Port Error [5]"},
             {"[ErrCloseFree] Error ID [0]", "[calvera-cli] Line hung-up: CTS unknown, handshake on, output queue unknown"},
             kFailedEnd}),
       "failed", "line-lost", "download", 1, 1},
      {"a NAK on every attempt is the target's answer, whatever the queue held",
       Join({kInBank1, Repeat({bankCmd[0], "[SendFileDownloadBank] Ack[151a]"}, 4),
             {"[ErrCloseFree] Error ID [0]", "[calvera-cli] Line stuck: CTS on, handshake on, output queue 3 bytes"},
             kFailedEnd}),
       "failed", "bank-rejected", "download", 1, 4},
      {"stopped by a signal in a bank",
       Join({kInBank1, {bankCmd[0], "[calvera-cli] Interrupted by signal 15 (SIGTERM)", "[SndCom] WriteFile Error [0]",
                        "[SndCom] Port Error [4]", "[ErrCloseFree] Error ID [0]"},
             kFailedEnd}),
       "cancelled", "cancelled", "download", 1, 1},
      {"stopped by a signal at a prompt",
       {"[CWinTransMainProc] WinTransMain start", "[GetComPortParameter] Port is COM1",
        "[GetBaudrateParameter] Baudrate is 115200", "[InitializeComPort]Initialize COM port Successfully!",
        "[calvera-cli] Interrupted by signal 2 (SIGINT)", "[CWinTransMainProc] Result[-32768]",
        "[CWinTransMainProc] COM control Error"},
       "cancelled", "cancelled", "prompt", -1, -1},
      {"ErrCloseFree 5: no transfer buffers",
       Join({kInBank1, {"[FileDownload] FileName [/p/SYSTEM/ILOADER.BIN]", "[ErrCloseFree] Error ID [5]"},
             kFailedEnd}),
       "failed", "no-memory", "download", -1, -1},
      {"ErrCloseFree 3 between banks: the image was cut during the run",
       Join({kInBank1, {bankCmd[0], "[SendFileDownloadBank] Rsp[4f504445300d0a]", "[ErrCloseFree] Error ID [3]"},
             kFailedEnd}),
       "failed", "image-broken", "download", -1, -1},
      {"an image changed during the run",
       Join({kInBank1, {bankCmd[0], "[SendFileDownloadBank] Rsp[4f504445300d0a]",
                        "[FileDownload] Source file changed Bank[2] [/p/SYSTEM/OSCORE.BIN]", "[ErrCloseFree] Error ID [0]",
                        "[GoReset] Cmd[1b525354463939]", "[GoReset] Rsp[5253543032390d0a]",
                        "[CWinTransMainProc] Result[-8]", "[CWinTransMainProc] WinTransMain end"}}),
       "failed", "image-changed", "download", -1, -1},
      {"the initial loader changed on disk before it went out",
       Join({kGreeted, {"[GoOSloaderDown] Source file changed Bank[0] [/p/SYSTEM/ILOADER.BIN]",
                        "[GoReset] Cmd[1b525354463939]", "[GoReset] Rsp[5253543032390d0a]",
                        "[CWinTransMainProc] Result[-8]", "[CWinTransMainProc] WinTransMain end"}}),
       "failed", "image-changed", "initial-loader", -1, -1},
      {"a directory named as an image",
       Join({kGreeted, {"[CheckSourceFiles] OSCore[/p/SYSTEM/OSCORE.BIN] not found",
                        "[CheckSourceFiles] OSCore not a regular file: a directory",
                        "[CheckSourceFiles] Result[-8]", "[GoReset] Cmd[1b525354463939]",
                        "[GoReset] Rsp[5253543032390d0a]", "[CWinTransMainProc] Result[-8]",
                        "[CWinTransMainProc] WinTransMain end"}}),
       "failed", "image-not-file", "boot-monitor", -1, -1},
      {"every bank acknowledged, the reset answer late",
       Join({kInBank1, {bankCmd[0], "[SendFileDownloadBank] Rsp[4f504445300d0a]", "[ErrCloseFree] Error ID [0]",
                        "[FileDownload] File send OK", "[SendFileDownloadBankWrite] Cmd[1b4f50442424324230]",
                        "[SendFileDownloadBankWrite] Rsp[4f504445300d0a]"},
             Repeat({"[GoReset] Cmd[1b525354463939]", "[RcvCom] ReadFile Error Buff[1] Recv[0]"}, 4), kFailedEnd}),
       "flash-complete", "reset", "reset", -1, 4},
      // However the reset failed after every bank was acknowledged, the flash is complete.
      {"every bank acknowledged, the reset refused",
       Join({kInBank1, {bankCmd[0], "[SendFileDownloadBank] Rsp[4f504445300d0a]", "[ErrCloseFree] Error ID [0]",
                        "[FileDownload] File send OK", "[SendFileDownloadBankWrite] Cmd[1b4f50442424324230]",
                        "[SendFileDownloadBankWrite] Rsp[4f504445300d0a]"},
             Repeat({"[GoReset] Cmd[1b525354463939]", "[GoReset] Rsp[5253543132390d0a]"}, 4), kFailedEnd}),
       "flash-complete", "reset", "reset", -1, 4},
      {"every bank acknowledged, the line lost at the reset",
       Join({kInBank1, {bankCmd[0], "[SendFileDownloadBank] Rsp[4f504445300d0a]", "[ErrCloseFree] Error ID [0]",
                        "[FileDownload] File send OK", "[SendFileDownloadBankWrite] Cmd[1b4f50442424324230]",
                        "[SendFileDownloadBankWrite] Rsp[4f504445300d0a]", "[GoReset] Cmd[1b525354463939]",
                        "[RcvCom] ReadFile Error Buff[1] Recv[0]", "[RcvCom] Port Error [5]"},
             Repeat({"[SndCom] WriteFile Error [0]", "[SndCom] Port Error [5]"}, 3), kFailedEnd}),
       "flash-complete", "reset", "reset", -1, 4},
      {"the final write refused: the flash is not complete",
       Join({kInBank1, {bankCmd[0], "[SendFileDownloadBank] Rsp[4f504445300d0a]", "[ErrCloseFree] Error ID [0]",
                        "[FileDownload] File send OK"},
             Repeat({"[SendFileDownloadBankWrite] Cmd[1b4f50442424324230]", "[SendFileDownloadBankWrite] Rsp[4f504445310d0a]"}, 4),
             kFailedEnd}),
       "failed", "final-write", "download", -1, 4},
  };
  // Every case must decode to exactly one run. The names stored as strings must match the names
  // derived from the enum ids, so that the text fields and the id fields cannot drift apart.
  for (const EndingCase& c : cases) {
    const DecodedTrace t = DecodeTrace(Bare(c.records));
    ASSERT_EQ(t.runs.size(), 1u) << c.name;
    const RunExplanation& e = t.runs[0].explanation;
    EXPECT_EQ(e.outcome, c.outcome) << c.name;
    EXPECT_EQ(e.cause, c.cause) << c.name;
    EXPECT_EQ(e.phase, c.phase) << c.name;
    EXPECT_EQ(e.bank, c.bank) << c.name;
    EXPECT_EQ(e.attempts, c.attempts) << c.name;
    EXPECT_EQ(e.outcome, OutcomeName(e.outcomeId)) << c.name;
    EXPECT_EQ(e.cause, CauseName(e.causeId)) << c.name;
    EXPECT_EQ(e.phase, PhaseName(e.phaseId)) << c.name;
  }
}

// Every record the engine or calvera-cli writes for the new endings fits one trace atom (255 bytes
// with its prefix and CR LF) at its longest arguments; none carries a path.
TEST(DecodeEndings, NewRecordsFitOneAtom) {
  // A buffer for the formatted records. The comma expressions below run snprintf first and then
  // yield the buffer as the vector element.
  char text[512];
  // Each new record with its largest arguments: the largest 32-bit unsigned counts, the largest
  // int signal number, and the longest reason text.
  const std::vector<std::string> longest = {
      kRecordIdentifyOnly,
      kRecordPromptOffLineLost,
      kRecordPromptOnLineLost,
      std::string(kTagBankAnswer) + "[151a]",
      (std::snprintf(text, sizeof text, kRecordReadFailedFormat, 4294967295u), text),
      (std::snprintf(text, sizeof text, kRecordWriteFailedFormat, 4294967295u), text),
      (std::snprintf(text, sizeof text, kRecordInterruptedFormat, 2147483647, "log-off or shutdown, the longest"),
       text),
  };
  for (const std::string& record : longest) {
    EXPECT_LE(record.size(), kMaxRecordTextBytes) << record;
    // 17 bytes for the "_QTRACE_ID_40000:" prefix and 2 for CR LF. Together with the text, the
    // whole record must fit within kMaxRecordBytes.
    EXPECT_LE(17 + record.size() + 2, kMaxRecordBytes) << record;
    // Each begins with its operation in brackets, one the decoder knows.
    const DecodedTrace t = DecodeTrace("_QTRACE_ID_40000:" + record + "\r\n");
    ASSERT_EQ(t.runs.size(), 1u) << record;
    ASSERT_EQ(t.runs[0].records.size(), 1u) << record;
    EXPECT_EQ(t.runs[0].records[0].decoded.find("not understood"), std::string::npos) << record;
    EXPECT_EQ(t.runs[0].records[0].decoded.find("unknown"), std::string::npos) << record;
  }
}

// A signal record before the cancel names the signal as the canceller. The same run without that
// record is read as a cancel by the operator.
TEST(DecodeEndings, WhoCancelledIsToldInWords) {
  const std::vector<std::string> signal = {
      "[CWinTransMainProc] WinTransMain start", "[GetComPortParameter] Port is COM1",
      "[GetBaudrateParameter] Baudrate is 115200", "[InitializeComPort]Initialize COM port Successfully!",
      "[calvera-cli] Interrupted by signal 1 (SIGHUP)", "[CWinTransMainProc] Result[-32768]",
      "[CWinTransMainProc] COM control Error"};
  // The run sets the signal number and name from the signal record, and both the long and the
  // brief explanation mention them.
  const RunExplanation bySignal = DecodeTrace(Bare(signal)).runs.at(0).explanation;
  EXPECT_EQ(bySignal.cancelledBy, CancelledBy::kSignal);
  EXPECT_EQ(bySignal.signal, 1);
  EXPECT_EQ(bySignal.signalName, "SIGHUP");
  EXPECT_NE(ExplainText(bySignal).find("stopped by a signal"), std::string::npos) << ExplainText(bySignal);
  EXPECT_NE(ExplainBrief(bySignal).find("signal 1 (SIGHUP)"), std::string::npos) << ExplainBrief(bySignal);

  std::vector<std::string> byOperator = signal;
  // Removes the signal record at index 4 and leaves the rest of the run unchanged.
  byOperator.erase(byOperator.begin() + 4);
  const RunExplanation op = DecodeTrace(Bare(byOperator)).runs.at(0).explanation;
  EXPECT_EQ(op.cancelledBy, CancelledBy::kOperator);
  EXPECT_NE(ExplainText(op).find("cancelled by the operator"), std::string::npos) << ExplainText(op);
}

}  // namespace

// ---- printf into a string (the decoder's texts, calvera-cli's run endings) ----

TEST(Format, GivesTheWholeTextHoweverLong) {
  // Format returns the whole printf result as a std::string, and an empty %s gives an empty
  // string.
  EXPECT_EQ(calvera_decode::Format("bank %d of %lu: %s", 3, 7ul, "ok"), "bank 3 of 7: ok");
  EXPECT_EQ(calvera_decode::Format("%s", ""), "");
  // A path far longer than any fixed buffer: nothing is cut (the texts once stopped at 600 or
  // 1024 bytes).
  const std::string path = "/media/" + std::string(5000, 'x') + "/OSCORE.BIN";
  const std::string text = calvera_decode::Format("%s changed on disk (bank %d)", path.c_str(), 2);
  EXPECT_EQ(text, path + " changed on disk (bank 2)");
}

// ---- the tools' one JSON string writer ----

TEST(JsonString, AnyByteSequenceGivesValidJsonAndUtf8PassesWhole) {
  const struct {
    const char* name;
    std::string text;
    const char* json;
  } cases[] = {
      {"ascii", "/dev/ttyUSB0", "\"/dev/ttyUSB0\""},
      {"quote and backslash", "C:\\a\"b", "\"C:\\\\a\\\"b\""},
      {"line breaks and tab", "a\nb\rc\td", "\"a\\nb\\rc\\td\""},
      {"control bytes and DEL", std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\\u007f\""},
      {"two-byte UTF-8", "\xc3\x9cnits", "\"\xc3\x9cnits\""},
      {"three-byte UTF-8", "\xe2\x82\xac", "\"\xe2\x82\xac\""},
      {"four-byte UTF-8", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"Latin-1 byte alone", "\xdc" "nits", "\"\\u00dcnits\""},
      {"stray continuation", "a\x80z", "\"a\\u0080z\""},
      {"overlong slash (C0 AF)", "\xc0\xaf", "\"\\u00c0\\u00af\""},
      {"overlong three-byte (E0 80 AF)", "\xe0\x80\xaf", "\"\\u00e0\\u0080\\u00af\""},
      {"overlong four-byte (F0 80 80 AF)", "\xf0\x80\x80\xaf", "\"\\u00f0\\u0080\\u0080\\u00af\""},
      {"encoded surrogate (ED A0 80)", "\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},
      {"above U+10FFFF (F4 90 80 80)", "\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},
      {"F5 and FF", "\xf5\xff", "\"\\u00f5\\u00ff\""},
      {"cut at the end", "ab\xe2\x82", "\"ab\\u00e2\\u0082\""},
      {"cut before ASCII", "\xc3x", "\"\\u00c3x\""},
      {"last code point U+10FFFF", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
  };
  // The name of the failing case is printed with any mismatch.
  for (const auto& c : cases) EXPECT_EQ(calvera_decode::JsonString(c.text), c.json) << c.name;
  // Every single byte value: the output holds nothing but printable ASCII and whole UTF-8.
  for (int b = 0; b < 256; ++b) {
    const std::string out = calvera_decode::JsonString(std::string(1, static_cast<char>(b)));
    for (unsigned char c : out) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << b;
  }
}

// \u0080 to \u00ff in the writer's output can only stand for a byte that is not UTF-8: every
// character U+0080 and above passes as its UTF-8 bytes, and each such byte has its own escape. The
// record readers read both back as text (the byte as its Latin-1 letter).
TEST(JsonString, EscapesAboveAsciiStandForBytesNeverForCharacters) {
  std::string error;
  // Each two-byte character is built from its code point. For example, U+00DC gives 0xC0|3 = C3
  // and 0x80|0x1C = 9C. It must pass unescaped and read back as the same bytes.
  for (uint32_t cp = 0x80; cp < 0x800; ++cp) {  // every two-byte character, U+00FF among them
    const std::string utf8 = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    const std::string json = calvera_decode::JsonString(utf8);
    EXPECT_EQ(json, "\"" + utf8 + "\"") << "U+" << std::hex << cp;
    std::string back;
    size_t at = 0;
    ASSERT_TRUE(calvera_decode::ReadJsonString(json, at, back, error)) << error;
    EXPECT_EQ(back, utf8);
  }
  for (int b = 0x80; b < 0x100; ++b) {  // every byte that cannot start UTF-8 alone
    char escape[16];
    std::snprintf(escape, sizeof escape, "\"\\u%04x\"", b);
    EXPECT_EQ(calvera_decode::JsonString(std::string(1, static_cast<char>(b))), escape) << "byte " << b;
    std::string back;
    size_t at = 0;
    ASSERT_TRUE(calvera_decode::ReadJsonString(escape, at, back, error));
    EXPECT_EQ(back, std::string({static_cast<char>(0xC0 | (b >> 6)), static_cast<char>(0x80 | (b & 0x3F))}))
        << "byte " << b << " reads as its Latin-1 letter";
  }
}

TEST(JsonString, TheReaderUndoesEscapesAndNamesWhatIsWrong) {
  // Each case gives the JSON input and either the text it must read as or the error message the
  // reader must produce.
  const struct {
    std::string json;
    bool read;
    std::string text;  // what is read, or the error
  } cases[] = {
      {"\"plain\" tail", true, "plain"},
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", true, "\"\\/\b\f\n\r\t"},
      {"\"\\u00e9\\u20AC\"", true, "\xc3\xa9\xe2\x82\xac"},
      {"\"\\ud83d\\ude00\"", true, "\xf0\x9f\x98\x80"},           // a surrogate pair
      {"\"\\ud800\\u0041\"", true, "\xef\xbf\xbd" "A"},           // lone high: U+FFFD, the A kept
      {"\"\\udc00x\"", true, "\xef\xbf\xbdx"},                     // lone low
      {"\"\xff raw\"", true, "\xff raw"},                            // bytes as they are
      {"\"\\q\"", false, "a bad escape"},
      {"\"\\u12G4\"", false, "a bad \\u escape"},
      {"\"\\u12", false, "a cut \\u escape"},
      {"\"no end", false, "a string without its end"},
      {"\"ends in a backslash\\", false, "a string without its end"},
  };
  // ReadJsonString starts at offset 0 and moves `at` forward. On failure it sets the error text
  // rather than the output.
  for (const auto& c : cases) {
    std::string out, error;
    size_t at = 0;
    EXPECT_EQ(calvera_decode::ReadJsonString(c.json, at, out, error), c.read) << c.json;
    EXPECT_EQ(c.read ? out : error, c.text) << c.json;
    if (c.read) {
      // A successful read leaves `at` just past the closing quote. Only the "plain" case has text
      // after it, so " tail" is expected there and nothing anywhere else.
      EXPECT_EQ(c.json.substr(at), c.json.compare(0, 7, "\"plain\"") == 0 ? " tail" : "") << c.json;
    }
  }
}

// ---- records as a table (calvera-decode --records FILE --csv OUT) ----

TEST(RecordTable, KeysBecomeColumnsAndFieldsAreQuotedAsRfc4180) {
  // The table collects rows from JSON lines and builds CSV columns from the keys, in the order
  // each key is first seen.
  calvera_decode::CRecordTable table;
  // A record, a killed one with fewer keys and a new one, a blank line, a torn line.
  EXPECT_TRUE(table.AddLine(
      "{\"schema\":2,\"port\":\"/dev/ttyUSB0\",\"tag\":\"Job 7, \\\"A\\\"\",\"images\":[{\"role\":\"os-core\","
      "\"path\":\"/x/\\u00dcbung/OS.BIN\",\"size\":266176}],\"flash_complete\":true,\"result\":-2,"
      "\"message\":\"line one\\nline two\",\"cause\":null}"));
  // A row with fewer keys and one new key. The new key adds a column at the end, and the row's
  // missing keys become empty fields.
  EXPECT_TRUE(table.AddLine("{\"schema\":2,\"port\":\"COM3\",\"ended\":\"SIGKILL\",\"images\":[]}"));
  // A blank line is accepted but adds no row, which is why three accepted lines with content give
  // Rows() == 3.
  EXPECT_TRUE(table.AddLine(""));
  // A torn object, a top-level array and text after the object are all refused and add no row.
  EXPECT_FALSE(table.AddLine("{\"schema\":2,\"port\":\"/dev/tt"));
  EXPECT_FALSE(table.AddLine("[1,2]"));
  EXPECT_FALSE(table.AddLine("{\"a\":1} trailing"));
  // A surrogate pair is read as one UTF-8 character. A list of strings becomes columns keyed by
  // position.
  EXPECT_TRUE(table.AddLine("{\"pair\":\"\\ud83d\\ude00\",\"list\":[\"x\",\"y\"]}"));
  // 100000 nested brackets must be refused instead of being parsed to the end.
  EXPECT_FALSE(table.AddLine("{\"deep\":" + std::string(100000, '[') + std::string(100000, ']') + "}"))
      << "a hostile nesting is refused, the stack kept";
  EXPECT_EQ(table.Rows(), 3u);
  EXPECT_EQ(table.Csv(),
            "schema,port,tag,images.os-core.role,images.os-core.path,images.os-core.size,flash_complete,result,"
            "message,cause,ended,pair,list.0,list.1\r\n"
            "2,/dev/ttyUSB0,\"Job 7, \"\"A\"\"\",os-core,/x/\xc3\x9c" "bung/OS.BIN,266176,true,-2,\"line one\nline two\",,,,,\r\n"
            "2,COM3,,,,,,,,,SIGKILL,,,\r\n"
            ",,,,,,,,,,,\xf0\x9f\x98\x80,x,y\r\n");
}
