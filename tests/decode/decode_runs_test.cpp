// Traces recorded from whole runs against the virtual panel (in virtual time), one run per fault
// the panel can inject and per way the sequence can end, read back by the decoder: the
// explanation's cause, phase, bank and attempts must be right, and the same in every form the
// trace can take (saved with times, bare records, with junk lines between, cut, started late).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "recovery_fixture.h"
#include "trace_decode.h"

namespace {

using calvera_decode::DecodeTrace;
using calvera_decode::DecodedTrace;
using calvera_decode::ExplainJson;
using calvera_decode::RunExplanation;

constexpr size_t kBank = 65536;

// The records of a run as the viewer saves them: the receive time (virtual clock), a tab, the record.
class TimedRecorder : public ITraceReceiver {
 public:
  explicit TimedRecorder(VirtualClock& clock) : clock_(clock) { SetTraceReceiver(this); }
  ~TimedRecorder() override { SetTraceReceiver(nullptr); }
  bool IsListening() override { return true; }
  void Deliver(const char* record) override {
    const uint64_t ms = clock_.NowUs() / 1000 + 10 * 3600 * 1000;  // from 10:00 on
    char time[64];
    std::snprintf(time, sizeof time, "2026-12-12 %02d:%02d:%02d.%03d\t", static_cast<int>(ms / 3600000 % 24),
                  static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
    saved.push_back(std::string(time) + record);
    bare.push_back(record);
  }
  std::vector<std::string> saved, bare;

 private:
  VirtualClock& clock_;
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l;
  return text;
}

struct RunCase {
  const char* name;
  std::vector<std::string> faults;
  std::function<void(RecoveryRig&)> arrange;
  const char* cause;
  const char* phase;
  int bank;
  int attempts;
  // Where the run ends when the trace shows the early image check (it moves image faults of the
  // core ahead of the initial loader); null: the same phase.
  const char* phaseWithEarlyCheck = nullptr;
  const char* identification = nullptr;  // the panel's, when not the default
};
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

VirtualPanelConfig ConfigOf(const RunCase& c) {
  VirtualPanelConfig config;
  for (const std::string& spec : c.faults) {
    PanelFault fault;
    std::string error;
    EXPECT_TRUE(ParsePanelFault(spec, fault, error)) << spec << ": " << error;
    config.faults.push_back(fault);
  }
  if (c.identification != nullptr) config.identification = c.identification;
  return config;
}

// A panel of another configuration in the rig.
void ReplacePanel(RecoveryRig& r, const VirtualPanelConfig& config) {
  r.panel.reset();
  r.panel.reset(new VirtualPanel(config, r.link));
  r.dialog.reset(new RecordingDialog(*r.panel, r.locator));
}

struct Recorded {
  int result = 0;
  std::vector<std::string> saved, bare;
};

Recorded Record(const RunCase& c) {
  RecoveryRig rig(ConfigOf(c));
  rig.WriteImages(kBank + 5000, 3000, 0x1u);  // banks 0-1 core, bank 2 loader
  if (c.arrange) c.arrange(rig);
  TimedRecorder recorder(rig.clock);
  Recorded r;
  r.result = rig.Run();
  r.saved = recorder.saved;
  r.bare = recorder.bare;
  return r;
}

bool ShowsEarlyCheck(const std::vector<std::string>& records) {
  for (const std::string& r : records)
    if (r.find("[CheckSourceFiles]") != std::string::npos) return true;
  return false;
}

class RecordedRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(RecordedRun, IsExplainedAlikeInEveryForm) {
  const RunCase& c = GetParam();
  const Recorded rec = Record(c);
  // CALVERA_DECODE_DUMP=DIR keeps each recorded trace for a look with calvera-decode.
  if (const char* dir = std::getenv("CALVERA_DECODE_DUMP")) {
    std::ofstream(std::string(dir) + "/" + c.name + ".txt", std::ios::binary) << Joined(rec.saved);
  }
  const DecodedTrace trace = DecodeTrace(Joined(rec.saved));
  ASSERT_EQ(trace.runs.size(), 1u);
  const RunExplanation& e = trace.runs[0].explanation;
  SCOPED_TRACE(ExplainJson(e));
  EXPECT_EQ(e.cause, c.cause);
  const char* phase = c.phaseWithEarlyCheck != nullptr && ShowsEarlyCheck(rec.bare) ? c.phaseWithEarlyCheck : c.phase;
  EXPECT_EQ(e.phase, phase);
  EXPECT_EQ(e.bank, c.bank);
  EXPECT_EQ(e.attempts, c.attempts);
  EXPECT_TRUE(e.startSeen);
  // A run whose reset alone failed after every bank was acknowledged has a complete flash.
  EXPECT_EQ(e.outcome, rec.result == 0            ? "completed"
                       : rec.result == -32768     ? "cancelled"
                       : std::string(c.cause) == "reset" ? "flash-complete"
                                                  : "failed");
  if (e.hasResult) {
    EXPECT_EQ(e.result, rec.result);
  }
  EXPECT_EQ(trace.junkLines, 0u);

  // Bare records, and the saved form with junk lines between the records: the same explanation.
  const DecodedTrace bare = DecodeTrace(Joined(rec.bare));
  ASSERT_EQ(bare.runs.size(), 1u);
  EXPECT_EQ(ExplainJson(bare.runs[0].explanation), ExplainJson(e));
  std::string noisy;
  for (const std::string& line : rec.saved) noisy += "Connecting...\r\n" + line + "\x01\xfe junk [x]\n";
  const DecodedTrace withJunk = DecodeTrace(noisy);
  ASSERT_EQ(withJunk.runs.size(), 1u);
  EXPECT_EQ(ExplainJson(withJunk.runs[0].explanation), ExplainJson(e));
  EXPECT_EQ(withJunk.junkLines, rec.saved.size() * 2);
}

// The engine's decision records: the model check, the library's answer, the early image check
// and the run's result before its end record. A trace without them is what an engine before them
// wrote.
bool IsDecisionRecord(const std::string& record, bool imagesSound) {
  if (record.find("[CWinTransMainProc] Result[") != std::string::npos) return true;
  // An engine without the early image check met image faults elsewhere, so a run that ends in
  // that check keeps its records: only the result record is left out there.
  if (!imagesSound) return false;
  for (const char* tag : {"[GoTransROM] Model check ", "[GetIloaderAndOsCoreFileName] Result[", "[CheckSourceFiles] "})
    if (record.find(tag) != std::string::npos) return true;
  return false;
}

std::vector<std::string> WithoutDecisionRecords(const std::vector<std::string>& records, bool imagesSound) {
  std::vector<std::string> out;
  for (const std::string& r : records)
    if (!IsDecisionRecord(r, imagesSound)) out.push_back(r);
  return out;
}

TEST_P(RecordedRun, IsExplainedAlikeWithTheEngineDecisionRecords) {
  const RunCase& c = GetParam();
  const Recorded rec = Record(c);
  const bool imagesSound = std::string(c.cause).compare(0, 6, "image-") != 0;
  const DecodedTrace newer = DecodeTrace(Joined(rec.bare));
  const DecodedTrace older = DecodeTrace(Joined(WithoutDecisionRecords(rec.bare, imagesSound)));
  ASSERT_EQ(older.runs.size(), 1u);
  ASSERT_EQ(newer.runs.size(), 1u);
  RunExplanation e = newer.runs[0].explanation;
  EXPECT_TRUE(e.hasResult);
  EXPECT_EQ(e.result, rec.result);
  e.hasResult = false;
  EXPECT_EQ(ExplainJson(e), ExplainJson(older.runs[0].explanation));
}

void Identified(RecoveryRig& r, const char* id) {
  VirtualPanelConfig config;
  config.identification = id;
  ReplacePanel(r, config);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RecordedRun,
    ::testing::Values(
        RunCase{"Completed", {}, nullptr, "completed", "reset", -1, -1},
        RunCase{"NoiseBeforeEveryAnswer", {"noise"}, nullptr, "completed", "reset", -1, -1},
        RunCase{"SlowAnswers", {"delay:50"}, nullptr, "completed", "reset", -1, -1},
        RunCase{"BankRetriedThenWritten", {"e1:bank=1:times=3"}, nullptr, "completed", "reset", -1, -1},
        RunCase{"BootMonitorSilent", {"no-answer:HSK:times=30"}, nullptr, "no-greeting", "boot-monitor", -1, 30},
        RunCase{"SpeedEchoWrong", {"echo-mismatch:times=4"}, nullptr, "speed-change", "boot-monitor", -1, 4},
        RunCase{"SpeedAnswerSpoilt", {"bad-sum:COM"}, nullptr, "speed-change", "boot-monitor", -1, 1},
        RunCase{"IdentificationBadSum", {"bad-sum:MID:times=4"}, nullptr, "machine-id", "boot-monitor", -1, 4},
        // The sum of this identification's answer has a letter ("0A"), sent as "0a".
        RunCase{"IdentificationLowerCaseSum", {"lower-sum:MID:times=4"}, nullptr, "machine-id", "boot-monitor", -1, 4,
                nullptr, "QRV5000B"},
        RunCase{"IdentificationStrayEsc", {"stray-esc:MID:times=4"}, nullptr, "machine-id", "boot-monitor", -1, 4},
        RunCase{"LoaderRefused", {"status:PDL:times=4"}, nullptr, "loader-refused", "initial-loader", -1, 4},
        RunCase{"LoaderNotStarted", {"status:PGO:times=4"}, nullptr, "loader-start", "initial-loader", -1, 4},
        RunCase{"LoaderSilent", {"silence-after:57"}, nullptr, "loader-greeting", "initial-loader", -1, 10},
        RunCase{"CoreTypeUnanswered", {"no-answer:OTN:times=4"}, nullptr, "core-type", "initial-loader", -1, 4},
        RunCase{"BankNak", {"nak:bank=1:times=4"}, nullptr, "bank-rejected", "download", 1, 4},
        RunCase{"BankUnanswered", {"no-answer:OPD:times=4"}, nullptr, "bank-no-answer", "download", 0, 4},
        RunCase{"BankFailsE1", {"e1:bank=2:always"}, nullptr, "bank-refused", "download", 2, 4},
        RunCase{"CablePulledDuringBanks", {"silence-after:120"}, nullptr, "bank-no-answer", "download", 1, 4},
        RunCase{"CtsDropsDuringBanks", {"cts-drop-after:30000"}, nullptr, "line-lost", "download", 0, 4},
        RunCase{"FinalWriteFails", {"e1:bank=$$:times=4"}, nullptr, "final-write", "download", -1, 4},
        RunCase{"ResetUnanswered", {"no-answer:RST:times=4"}, nullptr, "reset", "reset", -1, 4},
        // Every bank acknowledged; the reset's answer comes after the engine stopped waiting.
        RunCase{"ResetAnswerLate", {"delay:121000:RST"}, nullptr, "reset", "reset", -1, 4},
        RunCase{"ForeignCore", {},
                [](RecoveryRig& r) {
                  VirtualPanelConfig config;
                  config.hasCoreType = true;
                  config.coreType = "SCRIVEL";
                  ReplacePanel(r, config);
                },
                "foreign-core", "initial-loader", -1, -1},
        RunCase{"ModelRefused", {}, [](RecoveryRig& r) { Identified(r, "QRV50005"); }, "model-refused",
                "boot-monitor", -1, -1},
        RunCase{"NotSupported", {}, [](RecoveryRig& r) { r.WriteTargets("QRV4????  IL.BIN  OS.BIN\n"); },
                "not-supported", "boot-monitor", -1, -1},
        RunCase{"CoreMissing", {}, [](RecoveryRig& r) { r.folder.Remove("SYSTEM/OSCORE.BIN"); }, "image-missing",
                "download", -1, -1, "boot-monitor"},
        RunCase{"CoreBroken", {},
                [](RecoveryRig& r) {
                  r.coreFile[100] ^= 0xFF;
                  r.folder.Write("SYSTEM/OSCORE.BIN", r.coreFile);
                },
                "image-broken", "download", -1, -1, "boot-monitor"},
        RunCase{"LoaderMissing", {}, [](RecoveryRig& r) { r.folder.Remove("SYSTEM/ILOADER.BIN"); }, "image-missing",
                "initial-loader", -1, -1, "boot-monitor"},
        RunCase{"LoaderWithCoreMagic", {},
                [](RecoveryRig& r) { r.folder.Write("SYSTEM/ILOADER.BIN", r.coreFile); }, "image-broken",
                "initial-loader", -1, -1, "boot-monitor"},
        RunCase{"PortMissing", {}, [](RecoveryRig& r) { r.dialog->portText = "COM7"; }, "port-open", "port", -1, -1},
        RunCase{"PortSetupRefused", {}, [](RecoveryRig& r) { r.link.faults().refuseGetLineSettings = true; },
                "port-setup", "port", -1, -1},
        RunCase{"NoModemLines", {},
                [](RecoveryRig& r) {
                  VirtualPanelConfig config;
                  config.poweredAtStart = true;
                  ReplacePanel(r, config);
                  r.link.faults().modemStatusFails = true;
                },
                "modem-status", "prompt", -1, -1},
        RunCase{"CancelledAtPowerOn", {}, [](RecoveryRig& r) { r.dialog->connectAnswer = PromptAnswer::kCancel; },
                "cancelled", "prompt", -1, -1}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

// ---- a trace that does not hold the whole run ----

// The saved records of one failing run: bank 2 always ends in E1.
std::vector<std::string> BankFailureRecords() {
  return Record(RunCase{"BankFailsE1", {"e1:bank=2:always"}, nullptr, "", "", -1, -1}).saved;
}

size_t IndexOf(const std::vector<std::string>& records, const std::string& text, size_t nth = 1) {
  for (size_t i = 0; i < records.size(); ++i)
    if (records[i].find(text) != std::string::npos && --nth == 0) return i;
  ADD_FAILURE() << "no record " << text;
  return 0;
}

TEST(PartialTrace, CutInsideARecordIsIncompleteWhereItStops) {
  const std::vector<std::string> records = BankFailureRecords();
  // Up to the second attempt of bank 2, and half of the next record.
  const size_t second = IndexOf(records, "[SendFileDownloadBank] Cmd[1b4f50443032", 2);
  std::vector<std::string> kept(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(second) + 1);
  std::string text = Joined(kept) + records[second + 1].substr(0, records[second + 1].size() / 2);
  const DecodedTrace trace = DecodeTrace(text);
  ASSERT_EQ(trace.runs.size(), 1u);
  EXPECT_EQ(ExplainJson(trace.runs[0].explanation),
            "{\"outcome\":\"incomplete\",\"result\":null,\"phase\":\"download\",\"step\":\"SendFileDownloadBank\","
            "\"bank\":2,\"attempts\":2,\"identification\":\"QRV50008\",\"cause\":\"incomplete-trace\",\"advice\":"
            "\"Save the trace again after the run has ended (or a record was lost).\"}");
}

TEST(PartialTrace, ViewerStartedMidRunStillNamesTheFailingBank) {
  const std::vector<std::string> records = BankFailureRecords();
  const size_t from = IndexOf(records, "[FileDownload] Bank[1]");
  const std::vector<std::string> late(records.begin() + static_cast<std::ptrdiff_t>(from), records.end());
  const DecodedTrace trace = DecodeTrace(Joined(late));
  ASSERT_EQ(trace.runs.size(), 1u);
  const RunExplanation& e = trace.runs[0].explanation;
  EXPECT_FALSE(e.startSeen);
  EXPECT_EQ(e.cause, "bank-refused");
  EXPECT_EQ(e.phase, "download");
  EXPECT_EQ(e.bank, 2);
  EXPECT_EQ(e.attempts, 4);
  EXPECT_FALSE(e.hasIdentification);
}

TEST(PartialTrace, LostRecordsAndSeveralRunsInOneFile) {
  std::vector<std::string> records = BankFailureRecords();
  // The viewer lost two records in the middle of the download.
  const size_t at = IndexOf(records, "[FileDownload] Bank[1]");
  records[at] = "2026-12-12 10:00:05.000\t(record lost: the atom could not be read)\r\n";
  records[at + 1] = "2026-12-12 10:00:05.001\t(record lost: the atom could not be read)\r\n";
  const std::vector<std::string> good = Record(RunCase{"Good", {}, nullptr, "", "", -1, -1}).saved;
  const DecodedTrace trace = DecodeTrace(Joined(records) + Joined(good) + Joined(records));
  ASSERT_EQ(trace.runs.size(), 3u);
  EXPECT_EQ(trace.runs[0].explanation.cause, "bank-refused");
  EXPECT_EQ(trace.runs[0].explanation.bank, 2);
  EXPECT_EQ(trace.runs[0].explanation.lostRecords, 2u);
  EXPECT_EQ(trace.runs[1].explanation.cause, "completed");
  EXPECT_EQ(trace.runs[1].explanation.lostRecords, 0u);
  EXPECT_EQ(trace.runs[2].explanation.index, 3);
  EXPECT_EQ(ExplainJson(trace.runs[2].explanation), ExplainJson(trace.runs[0].explanation));
  // Every record belongs to exactly one run.
  EXPECT_EQ(trace.runs[0].records.size() + trace.runs[1].records.size() + trace.runs[2].records.size(),
            records.size() * 2 + good.size());
}

}  // namespace
