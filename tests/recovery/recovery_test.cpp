// Whole recovery runs against the virtual panel on the simulated link: every outcome of a run,
// the faults the target can show, and the image files that must be refused.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

#include <string>
#include <vector>

#include "binary_file.h"
#include "image_builder.h"
#include "image_check.h"
#include "lzss_optimal.h"
#include "program_marker_probe.h"
#include "operator_messages.h"
#include "recovery_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// Bank size used to size the image files, so a size maps to a bank count by rounding up: 2 * kBank
// + 1 = 131,073 bytes is 3 banks, and 70,000 bytes is 2.
constexpr size_t kBank = 65536;

// Concatenates the line lists in the order given, so an expected log can be built from phase
// pieces.
Lines Join(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The log of phase 1 in a run without faults. Phase 2 opens with a second "Connecting...", kept
// apart because a run can fail right after it.
const Lines kPhase1 = {"Connecting...", "Speed changed to 115200bps.", "Transferring program.", "Executing program."};
const Lines kPhase2Start = {"Connecting..."};

// The log of banks first..last as the default panel answers them (one erasing, one writing answer).
Lines BankLines(int first, int last, bool plain) {
  // Three lines per bank, numbered first..last inclusive. Plain banks carry a trailing space after
  // the number, so BankLines(0, 1, true) gives "Sending Data No. 0 ", "Erasing...", "Writing...",
  // then the same three for bank 1.
  Lines lines;
  for (int b = first; b <= last; ++b) {
    lines.push_back("Sending Data No. " + std::to_string(b) + (plain ? " " : ""));
    lines.push_back("Erasing...");
    lines.push_back("Writing...");
  }
  return lines;
}

// Checks that hold after every run, whatever its outcome.
void ExpectCleanEnd(RecoveryRig& rig) {
  // The close button must be disabled first (0) and enabled last (1). The emptiness check is an
  // ASSERT because front() and back() on an empty vector are undefined.
  EXPECT_FALSE(rig.link.HostPortOpen()) << "the port stays open";
  ASSERT_FALSE(rig.dialog->closeButton.empty());
  EXPECT_EQ(rig.dialog->closeButton.front(), 0);
  EXPECT_EQ(rig.dialog->closeButton.back(), 1);
  EXPECT_EQ(rig.trans->m_dialog, nullptr) << "the dialog stays bound";
  // Counted across all CBinaryFile instances, so any image file left open by any step of the run
  // shows here.
  EXPECT_EQ(CBinaryFile::OpenCount(), 0) << "an image file stays open";
}

// Counts exact matches only, so a plain-bank line with its trailing space does not match the same
// text without it.
int CountLines(const Lines& lines, const std::string& line) {
  int n = 0;
  for (const std::string& l : lines)
    if (l == line) ++n;
  return n;
}

// ---- result 0 ----

struct SuccessCase {
  const char* name;
  size_t coreBytes;
  size_t loaderBytes;
  uint32_t coreFlags;
  bool plain;
  // Expected bank counts for each image. Loader banks are numbered on from the last core bank.
  int coreBanks;
  int loaderBanks;
};
// gtest prints a parameter through this overload, so failures name the case rather than dumping
// its bytes.
void PrintTo(const SuccessCase& c, std::ostream* os) { *os << c.name; }

class RecoverySuccess : public ::testing::TestWithParam<SuccessCase> {};

TEST_P(RecoverySuccess, FlashHoldsBothImagesAndTheLogIsExact) {
  const SuccessCase& c = GetParam();
  RecoveryRig rig;
  rig.WriteImages(c.coreBytes, c.loaderBytes, c.coreFlags);
  ASSERT_EQ(rig.Run(), 0);

  // For CompressedCore this is core banks 0 to 2 (compressed, no trailing space), then loader bank
  // 3. The final "Writing..." follows the last bank and comes before the reset line.
  const Lines expected = Join({kPhase1, kPhase2Start, BankLines(0, c.coreBanks - 1, c.plain),
                               BankLines(c.coreBanks, c.coreBanks + c.loaderBanks - 1, false),
                               {"Writing...", "QRV is reset.", "Transfer completed."}});
  EXPECT_EQ(rig.dialog->Lines(), expected);
  EXPECT_GT(rig.dialog->dotsShown, 0);
  EXPECT_TRUE(rig.FlashHoldsImages());
  // Asserted first so the per-bank loop below runs over exactly the expected set.
  ASSERT_EQ(rig.panel->Banks().size(), static_cast<size_t>(c.coreBanks + c.loaderBanks));
  for (const auto& bank : rig.panel->Banks()) {
    // bank.first is the bank number. Core banks come first, so any number below coreBanks is core.
    // Loader banks always go out compressed, and core banks only when the case is not plain.
    const bool coreBank = bank.first < c.coreBanks;
    EXPECT_EQ(bank.second.compressed, coreBank ? !c.plain : true) << "bank " << bank.first;
    // A run without faults writes each bank once; a retried bank would count more.
    EXPECT_EQ(bank.second.writes, 1) << "bank " << bank.first;
  }
  EXPECT_TRUE(rig.panel->ResetAfterCompleteDownload());
  EXPECT_EQ(rig.panel->LoadAddress(), RecoveryRig::kLoadAddress);
  // The start address is the load address plus the entry offset: 0x8C000000 + 0x100 = 0x8C000100.
  EXPECT_EQ(rig.panel->StartAddress(), RecoveryRig::kLoadAddress + RecoveryRig::kEntryOffset);
  EXPECT_EQ(rig.trace.Count("[CWinTransMainProc] WinTransMain end"), 1);
  EXPECT_EQ(rig.trace.Count("[FileDownload] File send OK"), 2);
  EXPECT_EQ(rig.trace.Count("[ErrCloseFree] Error ID [0]"), 2);  // one per file, on success too
  ExpectCleanEnd(rig);
}

// Bank counts follow from the sizes rounded up to 65,536 bytes. PlainCore's loader is 66,036
// bytes, so 2 banks. PlainWordSumCore's 70,000-byte core is 2 banks and its 1,000-byte loader is
// 1. The last argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Images, RecoverySuccess,
    ::testing::Values(
        // Word-sum core with bit 0 set: compressed banks; the last bank holds a single byte.
        SuccessCase{"CompressedCore", 2 * kBank + 1, 3000, 0x00010001u, false, 3, 1},
        // format_flags low half zero: plain OPK banks; exactly one bank of 65,536 bytes.
        SuccessCase{"PlainCore", kBank, kBank + 500, 0, true, 1, 2},
        // Only the high half set: the word sum decides the check, the banks still go out plain.
        SuccessCase{"PlainWordSumCore", 70000, 1000, 0x00020000u, true, 2, 1}),
    [](const ::testing::TestParamInfo<SuccessCase>& info) { return std::string(info.param.name); });

// The optimal-parse coder through the whole run: the virtual panel expands its banks by the
// target's rule into both images; the run traces the choice once; the default run traces none.
TEST(RecoveryRun, OptimalCoderRecoversWithFewerBytesAndTracesItsName) {
  // Indexed by useOptimal: [0] holds the default coder's byte count, [1] the optimal coder's.
  uint64_t wireBytes[2] = {0, 0};
  for (bool useOptimal : {false, true}) {
    // Declared before the rig, so it is destroyed after the rig that holds it as a raw pointer.
    auto optimal = std::make_unique<CLzssOptimalEncoder>();
    RecoveryRig rig;
    if (useOptimal) rig.bankCoder = optimal.get();
    // 3 * 65,536 + 777 bytes is 4 core banks and 65,541 bytes is 2 loader banks, which gives the 6
    // banks checked below.
    rig.WriteImages(3 * kBank + 777, kBank + 5, 0x00010001u);
    ASSERT_EQ(rig.Run(), 0) << useOptimal;
    EXPECT_TRUE(rig.FlashHoldsImages()) << useOptimal;
    EXPECT_EQ(rig.panel->Banks().size(), 6u);
    EXPECT_EQ(rig.trace.Count("[GoFileDownload] Coder optimal"), useOptimal ? 1 : 0);
    int coderRecords = 0;
    // rfind(prefix, 0) == 0 is a prefix test, so any coder record counts, not only the optimal
    // one.
    for (const std::string& t : rig.trace.Texts()) coderRecords += t.rfind("[GoFileDownload] Coder", 0) == 0;
    EXPECT_EQ(coderRecords, useOptimal ? 1 : 0);
    wireBytes[useOptimal] = rig.link.BytesHostToTarget();
  }
  // The same images must cost fewer host-to-target bytes with the optimal coder.
  EXPECT_LT(wireBytes[1], wireBytes[0]);
}

TEST(RecoveryRun, TargetAlreadyOnIsAskedToSwitchOffFirst) {
  VirtualPanelConfig config;
  // A panel that is on at the start makes the engine show the power-off prompt before the connect
  // prompt.
  config.poweredAtStart = true;
  RecoveryRig rig(config);
  rig.WriteImages(40000, 2000, 0x1u);
  EXPECT_EQ(rig.Run(), 0);
  EXPECT_EQ(rig.dialog->prompts, (Lines{"off", "connect"}));
  EXPECT_TRUE(rig.FlashHoldsImages());
  ExpectCleanEnd(rig);
}

TEST(RecoveryRun, TargetAlreadyOffSkipsThePowerOffPrompt) {
  RecoveryRig rig;
  rig.WriteImages(40000, 2000, 0x1u);
  EXPECT_EQ(rig.Run(), 0);
  // With the default config the panel starts off, so the power-off prompt is skipped.
  EXPECT_EQ(rig.dialog->prompts, (Lines{"connect"}));
  EXPECT_EQ(rig.trace.Count("[ConfirmTargetOff] GetTargetPowerStatus Already Power off"), 1);
}

TEST(RecoveryRun, SecondRunAfterAFailedOneSucceeds) {
  RecoveryRig rig;
  rig.WriteImages(40000, 2000, 0x1u);
  rig.dialog->connectAnswer = PromptAnswer::kCancel;
  // -32768 is the cancel result.
  EXPECT_EQ(rig.Run(), -32768);
  rig.dialog->connectAnswer = PromptAnswer::kSwitchPanel;
  rig.dialog->log.clear();
  rig.panel->PowerOff();
  // Calls the existing engine directly with the same dialog, so whatever the cancelled run left in
  // the engine carries into this run.
  EXPECT_EQ(rig.trans->CWinTransMainProc(rig.dialog.get()), 0);
  EXPECT_TRUE(rig.FlashHoldsImages());
  ExpectCleanEnd(rig);
}

// ---- the failure rows ----

TEST(RecoveryRun, CancelAtEitherPromptEndsWithoutMessageOrReset) {
  // The panel starts powered so both prompts are reached, and each pass cancels at one of them.
  for (bool atPowerOff : {true, false}) {
    SCOPED_TRACE(atPowerOff ? "power-off prompt" : "connect prompt");
    VirtualPanelConfig config;
    config.poweredAtStart = true;
    RecoveryRig rig(config);
    rig.WriteImages(40000, 2000, 0x1u);
    (atPowerOff ? rig.dialog->powerOffAnswer : rig.dialog->connectAnswer) = PromptAnswer::kCancel;
    EXPECT_EQ(rig.Run(), -32768);
    EXPECT_EQ(rig.dialog->Lines(), (Lines{"Transfer canceled."}));
    // The cancel result maps to string id 0: the log holds only "Transfer canceled.", with no
    // result message.
    EXPECT_EQ(ResultStringId(-32768), 0);
    EXPECT_EQ(rig.trace.Count(atPowerOff ? "[CWinTransMainProc] COM control Error"
                                         : "[CWinTransMainProc] COM control2 Error"),
              1);
    // Cancelling before connection must leave the link without a single byte from the host.
    EXPECT_EQ(rig.link.BytesHostToTarget(), 0u);
    EXPECT_FALSE(rig.panel->ResetSeen());
    ExpectCleanEnd(rig);
  }
}

struct PortFailureCase {
  const char* name;
  // Mutates the rig after the images are written and before Run. A case's log is the whole
  // expected dialog log, and endTrace is the record that must appear once.
  std::function<void(RecoveryRig&)> arrange;
  Lines log;
  const char* endTrace;
};
void PrintTo(const PortFailureCase& c, std::ostream* os) { *os << c.name; }

class PortFailure : public ::testing::TestWithParam<PortFailureCase> {};

// Every cause ends with -2 and the check-cable message while the panel is powered and untouched.
TEST_P(PortFailure, EndsWithMinusTwoBeforeAnythingIsSent) {
  const PortFailureCase& c = GetParam();
  VirtualPanelConfig config;
  config.poweredAtStart = true;
  RecoveryRig rig(config);
  rig.WriteImages(40000, 2000, 0x1u);
  c.arrange(rig);
  EXPECT_EQ(rig.Run(), -2);
  EXPECT_EQ(rig.dialog->Lines(), c.log);
  EXPECT_EQ(rig.trace.Count(c.endTrace), 1);
  EXPECT_EQ(rig.link.BytesHostToTarget(), 0u);
  EXPECT_FALSE(rig.panel->ResetSeen());
  EXPECT_EQ(ResultStringId(-2), kStrResultCheckCable);
  ExpectCleanEnd(rig);
}

// The default port text is COM3, as the "busy" log shows. COM7 is a port the link does not offer.
// The two cannot-show cases leave the log empty and differ only in which prompt's trace record
// ends the run.
INSTANTIATE_TEST_SUITE_P(
    Causes, PortFailure,
    ::testing::Values(
        PortFailureCase{"PortMissing", [](RecoveryRig& r) { r.dialog->portText = "COM7"; },
                        {"Failed to open COM7 port."}, "[CWinTransMainProc] COM open Error"},
        PortFailureCase{"PortBusy", [](RecoveryRig& r) { r.link.faults().openFails = true; },
                        {"Failed to open COM3 port."}, "[CWinTransMainProc] COM open Error"},
        PortFailureCase{"PortSetupRefused", [](RecoveryRig& r) { r.link.faults().refuseGetLineSettings = true; },
                        {"Failed to get COM port state."}, "[CWinTransMainProc] Initialize Com port Error"},
        PortFailureCase{"NoModemLines", [](RecoveryRig& r) { r.link.faults().modemStatusFails = true; },
                        {"Failed to get COM port state."}, "[CWinTransMainProc] COM control Error"},
        PortFailureCase{"PromptCannotBeShown",
                        [](RecoveryRig& r) { r.dialog->powerOffAnswer = PromptAnswer::kCannotShow; }, {},
                        "[CWinTransMainProc] COM control Error"},
        PortFailureCase{"ConnectPromptCannotBeShown",
                        [](RecoveryRig& r) { r.dialog->connectAnswer = PromptAnswer::kCannotShow; }, {},
                        "[CWinTransMainProc] COM control2 Error"}),
    [](const ::testing::TestParamInfo<PortFailureCase>& info) { return std::string(info.param.name); });

// The system's reason for a port that did not open stays beside the result and goes into the
// trace just before the run's end records (which stay as they were); a port that opens leaves
// neither, and a run clears what the run before it left.
TEST(RecoveryRun, PortOpenErrorIsKeptBesideTheResultAndTraced) {
  struct Case {
    const char* name;
    std::function<void(RecoveryRig&)> arrange;
    bool openFails;
    uint32_t error;  // the simulated system's codes: 2 no such port, 5 access denied
  };
  // The "opens" case fails later, at the line settings, so it gives the same -2 with no open error
  // beside it.
  const Case cases[] = {
      {"missing", [](RecoveryRig& r) { r.dialog->portText = "COM7"; }, true, 2},
      {"busy", [](RecoveryRig& r) { r.link.faults().openFails = true; }, true, 5},
      {"opens", [](RecoveryRig& r) { r.link.faults().refuseGetLineSettings = true; }, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualPanelConfig config;
    config.poweredAtStart = true;
    RecoveryRig rig(config);
    rig.WriteImages(40000, 2000, 0x1u);
    c.arrange(rig);
    ASSERT_EQ(rig.Run(), -2);
    EXPECT_EQ(rig.trans->PortOpenFailed(), c.openFails);
    EXPECT_EQ(rig.trans->PortOpenError(), c.error);
    const std::string record = "[CWinTransMainProc] Port refused by the system, error number " + std::to_string(c.error);
    const Lines texts = rig.trace.Texts();
    if (c.openFails) {
      // The last three records must be, in this order: the system's reason, the result, and the
      // open error.
      ASSERT_GE(texts.size(), 4u);
      EXPECT_EQ(texts[texts.size() - 3], record);
      EXPECT_EQ(texts[texts.size() - 2], "[CWinTransMainProc] Result[-2]");
      EXPECT_EQ(texts.back(), "[CWinTransMainProc] COM open Error");
    } else {
      EXPECT_EQ(rig.trace.Count(record), 0);
    }

    // The next run opens the port (and stops at its settings): nothing of a failed open is left.
    rig.dialog->portText = "COM3";
    rig.link.faults().openFails = false;
    rig.link.faults().refuseGetLineSettings = true;
    EXPECT_EQ(rig.Run(), -2);
    EXPECT_FALSE(rig.trans->PortOpenFailed());
    EXPECT_EQ(rig.trans->PortOpenError(), 0u);
  }
}

// Builds its own engine around the rig's factory and locator and runs it with no dialog at all.
// The port parameter cannot be read, so the port is never opened.
TEST(RecoveryRun, NoDialogEndsWithMinusTwo) {
  RecoveryRig rig;
  rig.WriteImages(40000, 2000, 0x1u);
  rig.locator.InitImageLibrary();
  // Replaces the engine Run would otherwise use. The marker probe looks at the rig's program path.
  rig.trans.reset(new CWinTrans(CProgramMarkerProbe(rig.folder.ProgramPath())));
  rig.trans->SetPortFactory(rig.factory.get());
  EXPECT_EQ(rig.trans->CWinTransMainProc(nullptr), -2);
  EXPECT_EQ(rig.trace.Count("[CWinTransMainProc] Getting COM parameter Error"), 1);
  EXPECT_FALSE(rig.link.HostPortOpen());
  EXPECT_EQ(rig.link.BytesHostToTarget(), 0u);
}

TEST(RecoveryRun, SpeedUnreadableEndsWithMinusThree) {
  // The dialog goes away between the two reads: the speed cannot be read any more.
  RecoveryRig rig;
  rig.WriteImages(40000, 2000, 0x1u);
  // Unbinds the dialog as soon as the port box has been read, so only the speed read that follows
  // finds no dialog.
  rig.dialog->onPortBoxRead = [&rig] { rig.trans->BindDialog(nullptr); };
  EXPECT_EQ(rig.Run(), -3);
  EXPECT_TRUE(rig.dialog->Lines().empty());
  EXPECT_EQ(rig.trace.Count("[CWinTransMainProc] Getting Baud parameter Error"), 1);
  EXPECT_EQ(rig.link.BytesHostToTarget(), 0u);
  // -3 shares the check-cable message with -2.
  EXPECT_EQ(ResultStringId(-3), kStrResultCheckCable);
  ExpectCleanEnd(rig);
}

// Silence from the very first command: the greeting goes out 30 times and then the run gives up
// without sending the reset command.
TEST(RecoveryRun, SilentBootMonitorIsGreetedThirtyTimesThenFails) {
  VirtualPanelConfig config;
  PanelFault silent;
  silent.kind = PanelFaultKind::kSilenceAfter;
  silent.value = 0;
  config.faults.push_back(silent);
  RecoveryRig rig(config);
  rig.WriteImages(40000, 2000, 0x1u);
  EXPECT_EQ(rig.Run(), -2);
  EXPECT_EQ(rig.dialog->Lines(), (Lines{"Connecting...", "Transfer failed."}));
  EXPECT_EQ(rig.trace.Count("[GoHandshake] Cmd[05]"), 30);
  EXPECT_EQ(rig.trace.Count("[GoReset] Cmd[1b52535446390d]"), 0);
  EXPECT_FALSE(rig.panel->ResetSeen());
  ExpectCleanEnd(rig);
}

// Results that come with a reset of the target.
struct ResetCase {
  const char* name;
  std::function<void(RecoveryRig&)> arrange;
  int result;
  int stringId;
  // The expected log; an empty one means only its last line is checked.
  Lines log;  // the whole log; empty: only the last line is checked
  int resetTimeoutMs;  // the time-outs in force when the reset goes out
};
void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.name; }

// The time-outs last set before the first reset command, from the trace.
int TimeoutsAtReset(const TraceCapture& trace) {
  int timeout = -1;
  const std::string setPrefix = "[SetComTim] SetComTim OK RD[";
  for (const std::string& t : trace.Texts()) {
    if (t == "[GoReset] Cmd[1b52535446390d]") return timeout;
    if (t.compare(0, setPrefix.size(), setPrefix) == 0) timeout = std::stoi(t.substr(setPrefix.size()));
  }
  return -1;
}

class FailureWithReset : public ::testing::TestWithParam<ResetCase> {};

// Every row must send exactly one reset, leave the download incomplete and still reach the end
// record.
TEST_P(FailureWithReset, SendsOneResetAndReports) {
  const ResetCase& c = GetParam();
  RecoveryRig rig;
  rig.WriteImages(40000, 2000, 0x1u);
  c.arrange(rig);
  EXPECT_EQ(rig.Run(), c.result);
  EXPECT_EQ(ResultStringId(c.result), c.stringId);
  if (c.log.empty()) {
    ASSERT_FALSE(rig.dialog->Lines().empty());
    EXPECT_EQ(rig.dialog->Lines().back(), "Transfer failed.");
  } else {
    EXPECT_EQ(rig.dialog->Lines(), c.log);
  }
  EXPECT_TRUE(rig.panel->ResetSeen());
  EXPECT_EQ(rig.trace.Count("[GoReset] Cmd[1b52535446390d]"), 1);
  EXPECT_EQ(TimeoutsAtReset(rig.trace), c.resetTimeoutMs);
  EXPECT_FALSE(rig.panel->DownloadComplete());
  EXPECT_EQ(rig.trace.Count("[CWinTransMainProc] WinTransMain end"), 1);
  ExpectCleanEnd(rig);
}

// A default panel config that answers identification with the given string.
VirtualPanelConfig Identified(const std::string& id) {
  VirtualPanelConfig config;
  config.identification = id;
  return config;
}

// The log of a run refused at identification: phase 2 never starts.
const Lines kUntilIdentified = {"Connecting...", "Speed changed to 115200bps.", "Transfer failed."};

INSTANTIATE_TEST_SUITE_P(
    Rows, FailureWithReset,
    ::testing::Values(
        ResetCase{"ModelRefused",
                  [](RecoveryRig& r) {
                    // The dialog is rebuilt too, because it keeps a reference to the panel it
                    // switches, and the old panel is destroyed here.
                    r.panel.reset();
                    // Digit '5' is refused; the trace shows it as its character code, 35.
                    r.panel.reset(new VirtualPanel(Identified("QRV50005"), r.link));
                    r.dialog.reset(new RecordingDialog(*r.panel, r.locator));
                  },
                  -6, kStrResultModelRefused, kUntilIdentified, 10000},
        ResetCase{"ModelRefusedWithMarker",
                  [](RecoveryRig& r) {
                    r.WriteMarker();
                    // '8' passes without the marker file; with it only '3' does.
                  },
                  -6, kStrResultModelRefused, kUntilIdentified, 10000},
        ResetCase{"NotSupported", [](RecoveryRig& r) { r.WriteTargets("QRV4????  IL.BIN  OS.BIN\n"); }, -7,
                  kStrResultNotSupported, kUntilIdentified, 10000},
        ResetCase{"TargetTableMalformed", [](RecoveryRig& r) { r.WriteTargets("QRV5????  IL.BIN\n"); }, -8,
                  kStrResultSourceFile, kUntilIdentified, 10000},
        ResetCase{"ForeignCore",
                  [](RecoveryRig& r) {
                    // A core type other than the expected one: the run fails in phase 2 with -5,
                    // before any bank.
                    VirtualPanelConfig config;
                    config.hasCoreType = true;
                    config.coreType = "Scrivel";
                    r.panel.reset();
                    r.panel.reset(new VirtualPanel(config, r.link));
                    r.dialog.reset(new RecordingDialog(*r.panel, r.locator));
                  },
                  -5, kStrResultOtherProduct, Join({kPhase1, kPhase2Start, {"Transfer failed."}}), 10000},
        // Both files are verified in full before the initial loader goes out: a broken one ends
        // phase 1, so the reset goes out at the command time-outs.
        ResetCase{"CoreBroken",
                  [](RecoveryRig& r) {
                    // The byte is flipped in the rig's copy, which is written back over the image
                    // file.
                    r.coreFile[100] ^= 0xFF;
                    r.folder.Write("SYSTEM/OSCORE.BIN", r.coreFile);
                  },
                  -8, kStrResultSourceFile, {}, 10000},
        ResetCase{"LoaderBodyBroken",
                  [](RecoveryRig& r) {
                    // Only the body breaks: the header alone would let PDL send and start it.
                    r.loaderFile[1000] ^= 0xFF;
                    r.folder.Write("SYSTEM/ILOADER.BIN", r.loaderFile);
                  },
                  -8, kStrResultSourceFile, {}, 10000},
        ResetCase{"CoreMissing", [](RecoveryRig& r) { r.folder.Remove("SYSTEM/OSCORE.BIN"); }, -8,
                  kStrResultSourceFile, {}, 10000},
        ResetCase{"LoaderMissing", [](RecoveryRig& r) { r.folder.Remove("SYSTEM/ILOADER.BIN"); }, -8,
                  kStrResultSourceFile, {}, 10000}),
    [](const ::testing::TestParamInfo<ResetCase>& info) { return std::string(info.param.name); });

// A missing or broken image is named in the log and ends the run before anything of it goes out:
// no initial loader in the target's RAM, no bank, and the reset after phase 1.
TEST(RecoveryRun, MissingAndBrokenImagesAreNamedBeforeAnythingIsSent) {
  // Each pass fails one file, either by removing it or by flipping byte 1000 and writing it back.
  struct Case {
    const char* name;
    bool loader;
    bool missing;
  };
  for (const Case& c : {Case{"core broken", false, false}, Case{"loader broken", true, false},
                        Case{"core missing", false, true}, Case{"loader missing", true, true}}) {
    SCOPED_TRACE(c.name);
    RecoveryRig rig;
    rig.WriteImages(40000, 2000, 0x1u);
    const char* file = c.loader ? "SYSTEM/ILOADER.BIN" : "SYSTEM/OSCORE.BIN";
    if (c.missing) {
      rig.folder.Remove(file);
    } else {
      Bytes& bytes = c.loader ? rig.loaderFile : rig.coreFile;
      bytes[1000] ^= 0xFF;
      rig.folder.Write(file, bytes);
    }
    // The path as the engine gets it from the locator, because that is what the log and the trace
    // name.
    const std::string path = c.loader ? rig.LoaderPath() : rig.CorePath();
    EXPECT_EQ(rig.Run(), -8);
    EXPECT_EQ(ResultStringId(-8), kStrResultSourceFile);
    EXPECT_EQ(rig.dialog->Lines(),
              (Lines{"Connecting...", "Speed changed to 115200bps.",
                     std::string("Transfer source file ") + (c.missing ? "not found" : "broken") + " [" + path + "].",
                     "Transfer failed."}));
    // The initial loader is neither loaded nor started, and no bank arrives.
    EXPECT_TRUE(rig.panel->LoaderRam().empty());
    EXPECT_FALSE(rig.panel->LoaderStarted());
    EXPECT_TRUE(rig.panel->Banks().empty());
    EXPECT_TRUE(rig.panel->ResetSeen());
    // The loader phase never sets its time-outs, so the run stopped before that phase.
    EXPECT_EQ(rig.trace.Count("[GoOSLoader] SetComTim OK"), 0);
    EXPECT_EQ(rig.trace.Count(std::string("[CheckSourceFiles] ") + (c.loader ? "ILoader[" : "OSCore[") + path + "] " +
                              (c.missing ? "not found" : "broken")),
              1);
    EXPECT_EQ(rig.trace.Count("[CheckSourceFiles] Result[-8]"), 1);
    ExpectCleanEnd(rig);
  }
}

// Both faults are named when both files are at fault.
TEST(RecoveryRun, BothFaultyImagesAreNamed) {
  RecoveryRig rig;
  rig.WriteImages(40000, 2000, 0x1u);
  // The core is missing and the loader is broken. The log names both, core first.
  rig.folder.Remove("SYSTEM/OSCORE.BIN");
  rig.loaderFile[1000] ^= 0xFF;
  rig.folder.Write("SYSTEM/ILOADER.BIN", rig.loaderFile);
  EXPECT_EQ(rig.Run(), -8);
  EXPECT_EQ(rig.dialog->Lines(),
            (Lines{"Connecting...", "Speed changed to 115200bps.", "Transfer source file not found [" + rig.CorePath() + "].",
                   "Transfer source file broken [" + rig.LoaderPath() + "].", "Transfer failed."}));
}

// The records a trace reader relies on, in their places among the existing ones.
TEST(RecoveryRun, TraceRecordsOfTheModelCheckTheLookupTheImageCheckAndTheResult) {
  // Subsequence match: the records must appear in this order, with any other records allowed
  // between them.
  auto expectInOrder = [](const TraceCapture& trace, const Lines& records) {
    size_t at = 0;
    for (const std::string& t : trace.Texts()) {
      if (at < records.size() && t == records[at]) ++at;
    }
    EXPECT_EQ(at, records.size()) << "missing or out of order: " << (at < records.size() ? records[at] : "");
  };
  {
    RecoveryRig rig;
    // kBank + 10 bytes is 2 core banks, and 2,000 bytes is 1 loader bank, as the image-check
    // records say.
    rig.WriteImages(kBank + 10, 2000, 0x1u);
    ASSERT_EQ(rig.Run(), 0);
    expectInOrder(rig.trace, {"[GoTransROM] GoMachineNo OK", "[GoTransROM] Model check digit[38] marker[0] accepted",
                              "[GetIloaderAndOsCoreFileName] Result[0]", "[GoTransROM] GetIloaderAndOsCoreFileName OK",
                              "[CheckSourceFiles] OSCore[" + rig.CorePath() + "] ok banks[2]",
                              "[CheckSourceFiles] ILoader[" + rig.LoaderPath() + "] ok banks[1]",
                              "[CheckSourceFiles] Result[0]", "[GoOSLoader] SetComTim OK"});
    const Lines texts = rig.trace.Texts();
    ASSERT_GE(texts.size(), 2u);
    // The result record is the second to last record and the end record the last.
    EXPECT_EQ(texts[texts.size() - 2], "[CWinTransMainProc] Result[0]");
    EXPECT_EQ(texts.back(), "[CWinTransMainProc] WinTransMain end");
  }
  {
    RecoveryRig rig(Identified("QRV50005"));
    rig.WriteImages(40000, 2000, 0x1u);
    ASSERT_EQ(rig.Run(), -6);
    // Digit '5' without the marker file is refused at the model check, so no file lookup follows.
    expectInOrder(rig.trace, {"[GoTransROM] GoMachineNo OK", "[GoTransROM] Model check digit[35] marker[0] refused"});
    EXPECT_EQ(rig.trace.Count("[GetIloaderAndOsCoreFileName] Result[0]"), 0);
    const Lines texts = rig.trace.Texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], "[CWinTransMainProc] Result[-6]");
  }
  {
    RecoveryRig rig(Identified("QRV50008"));
    rig.WriteImages(40000, 2000, 0x1u);
    rig.WriteMarker();
    ASSERT_EQ(rig.Run(), -6);
    // With the marker file, '8' is refused too, as the row ModelRefusedWithMarker expects.
    EXPECT_EQ(rig.trace.Count("[GoTransROM] Model check digit[38] marker[1] refused"), 1);
  }
  {
    RecoveryRig rig;
    rig.WriteImages(40000, 2000, 0x1u);
    rig.WriteTargets("QRV4????  IL.BIN  OS.BIN\n");
    // An unsupported model ends at the lookup: no lookup success and no image check after it.
    ASSERT_EQ(rig.Run(), -7);
    EXPECT_EQ(rig.trace.Count("[GetIloaderAndOsCoreFileName] Result[-7]"), 1);
    EXPECT_EQ(rig.trace.Count("[GoTransROM] GetIloaderAndOsCoreFileName OK"), 0);
    EXPECT_EQ(rig.trace.Count("[CheckSourceFiles] Result[0]"), 0);
  }
  {
    // A run that ends before the sequence: the result record still comes before the end's trace.
    RecoveryRig rig;
    rig.WriteImages(40000, 2000, 0x1u);
    // No such port: the run ends before the sequence.
    rig.dialog->portText = "COM9";
    ASSERT_EQ(rig.Run(), -2);
    const Lines texts = rig.trace.Texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], "[CWinTransMainProc] Result[-2]");
    EXPECT_EQ(texts.back(), "[CWinTransMainProc] COM open Error");
  }
}

// '3' is recovered only with the marker file present. Without it the run gives -6 and the flash
// stays unwritten.
TEST(RecoveryRun, ModelDigitThreeNeedsTheMarker) {
  for (bool marker : {true, false}) {
    SCOPED_TRACE(marker ? "marker" : "no marker");
    RecoveryRig rig(Identified("QRV50003"));
    rig.WriteImages(40000, 2000, 0x1u);
    if (marker) rig.WriteMarker();
    EXPECT_EQ(rig.Run(), marker ? 0 : -6);
    EXPECT_EQ(rig.FlashHoldsImages(), marker);
  }
}

TEST(RecoveryRun, LoaderWithCoreMagicIsNotSent) {
  RecoveryRig rig;
  rig.WriteImages(40000, 2000, 0x1u);
  // The loader file is replaced by the core image, so it carries the core magic. The check calls
  // it broken, and no loader-download command record appears.
  rig.folder.Write("SYSTEM/ILOADER.BIN", rig.coreFile);
  EXPECT_EQ(rig.Run(), -8);
  EXPECT_EQ(rig.trace.Count("[CheckSourceFiles] ILoader[" + rig.LoaderPath() + "] broken"), 1);
  EXPECT_EQ(rig.trace.Count("[GoOSloaderDown] Cmd[1b50444c]"), 0);
  EXPECT_TRUE(rig.panel->ResetSeen());
}

// ---- identification only ----

// Greeting, speed change, identification and reset, whatever the images and the model digit: the
// target ends back in its boot monitor with nothing loaded or written.
TEST(IdentifyRun, SendsOnlyGreetingSpeedIdentificationAndReset) {
  // One accepted digit and one refused digit, with the core image removed: identify-only reads
  // neither the model rule nor the images, yet returns 0.
  for (const char* id : {"QRV50008", "QRV50005"}) {
    SCOPED_TRACE(id);
    RecoveryRig rig(Identified(id));
    rig.WriteImages(40000, 2000, 0x1u);
    rig.folder.Remove("SYSTEM/OSCORE.BIN");
    rig.identifyOnly = true;
    EXPECT_EQ(rig.Run(), 0);
    // The engine keeps the identification it read from the target.
    EXPECT_EQ(std::string(rig.trans->m_machineId), id);
    EXPECT_EQ(rig.dialog->Lines(), (Lines{"Connecting...", "Speed changed to 115200bps."}));
    Lines commands;
    // The first word of each exchange line is the command name. Only the known command names are
    // kept, so other entries are ignored.
    for (const std::string& line : rig.panel->ExchangeLog()) {
      const std::string word = line.substr(0, line.find(' '));
      if (word == "HSK" || word == "COM" || word == "MID" || word == "PDL" || word == "PGO" || word == "OTN" ||
          word == "OPD" || word == "OPK" || word == "OPD$$" || word == "RST")
        commands.push_back(word);
    }
    EXPECT_EQ(commands, (Lines{"HSK", "COM", "MID", "RST"}));
    EXPECT_TRUE(rig.panel->ResetSeen());
    EXPECT_TRUE(rig.panel->LoaderRam().empty());
    EXPECT_TRUE(rig.panel->Banks().empty());
    EXPECT_EQ(rig.trace.Count("[GetIloaderAndOsCoreFileName] Result[0]"), 0);
    ExpectCleanEnd(rig);
  }
}

// MID is never answered (times -1). With no identification there is no reset either, and the
// result is -2.
TEST(IdentifyRun, SilentTargetIsALinkFailureWithoutReset) {
  VirtualPanelConfig config;
  PanelFault silent;
  silent.kind = PanelFaultKind::kNoAnswer;
  silent.command = "MID";
  silent.times = -1;
  config.faults.push_back(silent);
  RecoveryRig rig(config);
  rig.WriteImages(40000, 2000, 0x1u);
  rig.identifyOnly = true;
  EXPECT_EQ(rig.Run(), -2);
  EXPECT_EQ(rig.dialog->Lines().back(), "Transfer failed.");
  EXPECT_FALSE(rig.panel->ResetSeen());
  ExpectCleanEnd(rig);
}

// ---- more than 256 banks ----


TEST(RecoveryRun, PairOfImagesAboveTwoHundredFiftySixBanksIsRefusedBeforeTheFirstBank) {
  struct Case {
    uint32_t coreBanks;
    uint32_t loaderBanks;
    bool refused;
    bool coreNamed;
  };
  // 255 + 1 is exactly 256 banks and passes the size check. 255 + 2 and 250 + 7 are 257 and name
  // the loader. loaderBanks 0 keeps the 2,000-byte loader from WriteImages, so 257 + 1. The core
  // is named only where it alone exceeds 256.
  for (const Case& c : {Case{255, 1, false, false}, Case{255, 2, true, false}, Case{257, 0, true, true},
                        Case{250, 7, true, false}}) {
    SCOPED_TRACE(std::to_string(c.coreBanks) + "+" + std::to_string(c.loaderBanks));
    RecoveryRig rig;
    rig.WriteImages(40000, 2000, 0x1u);
    // A header-only core image sized from the bank count: 255 banks is 16,711,680 bytes.
    rig.folder.Write("SYSTEM/OSCORE.BIN", HeaderOnlyImage(OSCORE_MAGIC, c.coreBanks * 65536u));
    if (c.loaderBanks > 0) {
      // The loader goes out by PDL first, so it stays a sound file: only its header is enlarged
      // by making the file that size.
      Bytes loader = MakeImageFile(ILOADER_MAGIC, SampleBody(c.loaderBanks * 65536u - 32, 5),
                                   RecoveryRig::kLoadAddress, RecoveryRig::kEntryOffset, 0);
      rig.folder.Write("SYSTEM/ILOADER.BIN", loader);
    }
    const int result = rig.Run();
    EXPECT_EQ(result, -8);
    const std::string named = c.coreNamed ? rig.CorePath() : rig.LoaderPath();
    const Lines lines = rig.dialog->Lines();
    ASSERT_GE(lines.size(), 2u);
    if (c.refused) {
      EXPECT_EQ(lines[lines.size() - 2], "Transfer source file too large [" + named + "].");
    } else {
      // Within the limit: the (bodiless) core is refused as broken by its full check instead.
      EXPECT_EQ(lines[lines.size() - 2], "Transfer source file broken [" + rig.CorePath() + "].");
    }
    // Refused before any bank goes out, with the reset still sent.
    EXPECT_TRUE(rig.panel->Banks().empty());
    EXPECT_TRUE(rig.panel->LoaderRam().empty()) << "refused before the initial loader goes out";
    EXPECT_EQ(rig.trace.Count("[FileDownload] Bank[0]"), 0);
    EXPECT_TRUE(rig.panel->ResetSeen());
    ExpectCleanEnd(rig);
  }
}

// ---- faults of the target ----

struct FaultCase {
  const char* name;
  std::vector<std::string> faults;
  // The fault specs are parsed by ParsePanelFault into panel faults.
  int result;
  bool resetExpected;
  const char* countedLine;  // a log line and how often it must appear (nullptr: not checked)
  int count;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class TargetFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(TargetFault, IsRecoveredWithinFourAttemptsOrFailsCleanly) {
  const FaultCase& c = GetParam();
  VirtualPanelConfig config;
  // A malformed spec stops the test and prints the parser's error next to the spec.
  for (const std::string& spec : c.faults) {
    PanelFault fault;
    std::string error;
    ASSERT_TRUE(ParsePanelFault(spec, fault, error)) << spec << ": " << error;
    config.faults.push_back(fault);
  }
  RecoveryRig rig(config);
  rig.WriteImages(kBank + 5000, 3000, 0x1u);  // banks 0-1 core, bank 2 loader
  EXPECT_EQ(rig.Run(), c.result);
  const Lines lines = rig.dialog->Lines();
  ASSERT_FALSE(lines.empty());
  // The last log line depends only on whether the run succeeded.
  EXPECT_EQ(lines.back(), c.result == 0 ? "Transfer completed." : "Transfer failed.");
  if (c.result == 0) {
    EXPECT_TRUE(rig.FlashHoldsImages());
    EXPECT_TRUE(rig.panel->ResetAfterCompleteDownload());
  } else {
    // Failing cases check only whether the reset reached the panel.
    EXPECT_EQ(rig.panel->ResetSeen(), c.resetExpected);
  }
  // A count of 0 asserts that the line never appears.
  if (c.countedLine != nullptr) {
    EXPECT_EQ(CountLines(lines, c.countedLine), c.count) << c.countedLine;
  }
  ExpectCleanEnd(rig);
}

// Each step is tried up to four times: three spoilt answers are still recovered, four give -2. The
// greeting gets 30 tries, so 29 misses pass and 30 fail. A retried bank is logged once per try, so
// a count of 4 means the first try plus three retries. A spoilt COM or PGO answer is not retried,
// because the target has already acted on that command.
INSTANTIATE_TEST_SUITE_P(
    Panel, TargetFault,
    ::testing::Values(
        FaultCase{"NoiseBeforeEveryAnswer", {"noise"}, 0, true, nullptr, 0},
        FaultCase{"StrayEsc", {"stray-esc:MID", "stray-esc:PDL", "stray-esc:OTN"}, 0, true, nullptr, 0},
        FaultCase{"BadSums", {"bad-sum:MID", "bad-sum:PDL", "bad-sum:OTN"}, 0, true, nullptr, 0},
        FaultCase{"LowerCaseSum", {"lower-sum:MID:times=3"}, 0, true, nullptr, 0},
        FaultCase{"EchoMismatch", {"echo-mismatch:times=3"}, 0, true, nullptr, 0},
        FaultCase{"SpeedCommandUnanswered", {"no-answer:COM:times=3"}, 0, true, nullptr, 0},
        FaultCase{"BootMonitorLateGreeting", {"no-answer:HSK:times=29"}, 0, true, nullptr, 0},
        FaultCase{"PdlRefusedThreeTimes", {"status:PDL:times=3"}, 0, true, nullptr, 0},
        FaultCase{"PgoUnanswered", {"no-answer:PGO:times=3"}, 0, true, nullptr, 0},
        FaultCase{"CoreTypeUnanswered", {"no-answer:OTN:times=3"}, 0, true, nullptr, 0},
        FaultCase{"BankNak", {"nak:bank=1:times=3"}, 0, true, "Sending Data No. 1", 4},
        FaultCase{"BankE1", {"e1:bank=0:times=3"}, 0, true, "Sending Data No. 0", 4},
        FaultCase{"BankUnanswered", {"no-answer:OPD:times=3"}, 0, true, "Sending Data No. 0", 4},
        FaultCase{"FinalCommandE1", {"e1:bank=$$:times=3"}, 0, true, nullptr, 0},
        FaultCase{"ResetUnanswered", {"no-answer:RST:times=3"}, 0, true, nullptr, 0},
        FaultCase{"SlowAnswers", {"delay:50"}, 0, true, nullptr, 0},
        // Beyond four attempts.
        FaultCase{"BootMonitorNeverGreets", {"no-answer:HSK:times=30"}, -2, false, nullptr, 0},
        FaultCase{"MidFourTimes", {"bad-sum:MID:times=4"}, -2, false, nullptr, 0},
        FaultCase{"PdlRefusedFourTimes", {"status:PDL:times=4"}, -2, false, "Executing program.", 0},
        FaultCase{"PgoFourTimes", {"status:PGO:times=4"}, -2, false, nullptr, 0},
        FaultCase{"CoreTypeFourTimes", {"no-answer:OTN:times=4"}, -2, false, nullptr, 0},
        FaultCase{"BankNakFourTimes", {"nak:bank=1:times=4"}, -2, false, "Sending Data No. 1", 4},
        FaultCase{"BankE1Always", {"e1:bank=2:always"}, -2, false, "Sending Data No. 2", 4},
        FaultCase{"FinalCommandFourTimes", {"e1:bank=$$:times=4"}, -2, false, nullptr, 0},
        FaultCase{"ResetFourTimes", {"no-answer:RST:times=4"}, -2, false, "QRV is reset.", 1},
        FaultCase{"CablePulledDuringBanks", {"silence-after:120"}, -2, false, nullptr, 0},
        // A retry cannot help once the target acted on a command whose answer was spoilt: it has
        // changed its speed, or it runs the initial loader, which knows no PGO.
        FaultCase{"SpeedAnswerSpoilt", {"bad-sum:COM"}, -2, false, "Transferring program.", 0},
        FaultCase{"StartAnswerSpoilt", {"bad-sum:PGO"}, -2, false, "Connecting...", 1},
        FaultCase{"CtsDropsDuringBanks", {"cts-drop-after:30000"}, -2, false, nullptr, 0}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
