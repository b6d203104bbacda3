// calvera-cli's status line and the engine agree: a whole recovery against the virtual panel drives
// the CLI's progress object through the bridge's progress notifications, and every notification
// matches the log line the operator sees next.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "bank_progress.h"
#include "bench_member.h"
#include "bench_protocol.h"
#include "image_check.h"
#include "recovery_fixture.h"
#include "run_reporter.h"
#include "terminal_bridge.h"

namespace {

// The total size an image file's header gives (the bytes the engine sends of it).
uint64_t TotalSize(const Bytes& file) {
  uint8_t header[kImageHeaderSize] = {};
  std::copy(file.begin(), file.begin() + kImageHeaderSize, header);
  return ImageHeader::Parse(header).total_size;
}

// The recording dialog with calvera-cli's progress object behind the notifications.
class ProgressDialog : public RecordingDialog {
 public:
  explicit ProgressDialog(RecoveryRig& rig) : RecordingDialog(*rig.panel, rig.locator), rig_(rig) {}

  void AppendLog(const char* text) override {
    RecordingDialog::AppendLog(text);
    if (!awaitedLine.empty()) {
      EXPECT_EQ(awaitedLine, text);  // the notification came right before its log line
      awaitedLine.clear();
    }
  }
  int ResolveImageFiles(const char* machineId, std::string& loader, std::string& core) override {
    const int result = RecordingDialog::ResolveImageFiles(machineId, loader, core);
    progress.SetImages(TotalSize(rig_.coreFile), TotalSize(rig_.loaderFile));
    return result;
  }
  void OnBankStarted(int bank, int bankCount, uint32_t dataBytes) override {
    EXPECT_TRUE(awaitedLine.empty());
    banks.push_back(bank);
    engineBankCount = bankCount;
    bankData.push_back(dataBytes);
    sent.push_back(0);
    // A plain bank's line has a blank before its line break; only core banks may go plain.
    const bool plainBank = plain && bank < CoreBanks();
    awaitedLine = "Sending Data No. " + std::to_string(bank) + (plainBank ? " \r\n" : "\r\n");
    progress.OnBankStarted(bank, dataBytes, Ms());
  }
  void OnBankDataSent(uint32_t sentBytes) override {
    ASSERT_FALSE(sent.empty());
    EXPECT_GT(sentBytes, sent.back());  // only ever forward, within the bank
    EXPECT_LE(sentBytes, bankData.back());
    sent.back() = sentBytes;
    progress.OnBankDataSent(sentBytes);
  }
  void OnRunReachedReset() override {
    ++resets;
    awaitedLine = "QRV is reset.\r\n";
  }

  int CoreBanks() const {
    return static_cast<int>((TotalSize(rig_.coreFile) + 65535) / 65536);
  }
  uint64_t Ms() const { return rig_.clock.NowUs() / 1000; }

  CBankProgress progress;
  std::vector<int> banks;
  std::vector<uint32_t> bankData;
  std::vector<uint32_t> sent;
  int engineBankCount = -1;
  int resets = 0;
  bool plain = false;
  std::string awaitedLine;

 private:
  RecoveryRig& rig_;
};

TEST(CliProgress, FollowsTheEngineThroughAWholeRecovery) {
  const struct {
    const char* name;
    uint32_t coreFlags;  // 0: the core's banks go out plain
  } cases[] = {{"compressed", 0x1u}, {"plain", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecoveryRig rig;
    rig.WriteImages(3 * 65536 + 500, 9000, c.coreFlags);
    ProgressDialog* dialog = new ProgressDialog(rig);
    dialog->plain = c.coreFlags == 0;
    rig.dialog.reset(dialog);
    ASSERT_EQ(rig.Run(), kResultOk);
    ASSERT_TRUE(rig.FlashHoldsImages());

    // Four core banks, then the loader's one; each one's data went out in full.
    EXPECT_EQ(dialog->banks, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(dialog->engineBankCount, 5);
    EXPECT_EQ(dialog->sent, dialog->bankData);
    EXPECT_EQ(dialog->resets, 1);
    EXPECT_TRUE(dialog->awaitedLine.empty());

    // The CLI's status line ends on the last bank with every image byte counted.
    EXPECT_EQ(dialog->progress.BankCount(), dialog->engineBankCount);
    EXPECT_EQ(dialog->progress.Bank(), 4);
    EXPECT_EQ(dialog->progress.SentBytes(), dialog->progress.TotalBytes());
    EXPECT_NE(dialog->progress.StatusLine(dialog->Ms()).find("bank 4 of 0-4"), std::string::npos);
  }
}

// A run that stops before its download never tells of a bank: nothing was written.
TEST(CliProgress, NoBankBeforeTheDownload) {
  RecoveryRig rig;
  rig.WriteImages(3 * 65536 + 500, 9000, 0x1u);
  rig.WriteTargets("# nothing matches\nXXXXXXXX ILOADER.BIN OSCORE.BIN\n");
  ProgressDialog* dialog = new ProgressDialog(rig);
  rig.dialog.reset(dialog);
  EXPECT_EQ(rig.Run(), kResultNotSupported);
  EXPECT_TRUE(dialog->banks.empty());
  EXPECT_EQ(dialog->resets, 0);
  EXPECT_FALSE(dialog->progress.Active());
}

// The lines a file holds.
std::vector<std::string> FileLines(std::FILE* f) {
  std::string text;
  std::rewind(f);
  char buffer[512];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The recording dialog whose log, image lookup and progress go through calvera-cli's own dialog
// (its prompts stay the recording dialog's, which switch the virtual panel).
class ReportingDialog : public RecordingDialog {
 public:
  ReportingDialog(RecoveryRig& rig, CTerminalBridge& bridge) : RecordingDialog(*rig.panel, rig.locator), bridge_(bridge) {}
  void AppendLog(const char* text) override {
    RecordingDialog::AppendLog(text);
    bridge_.AppendLog(text);
  }
  int ResolveImageFiles(const char* machineId, std::string& loader, std::string& core) override {
    return bridge_.ResolveImageFiles(machineId, loader, core);
  }
  void OnBankStarted(int bank, int bankCount, uint32_t dataBytes) override { bridge_.OnBankStarted(bank, bankCount, dataBytes); }
  void OnBankDataSent(uint32_t sentBytes) override { bridge_.OnBankDataSent(sentBytes); }
  void OnBankWritten(int bank) override { bridge_.OnBankWritten(bank); }
  void OnRunReachedReset() override { bridge_.OnRunReachedReset(); }

 private:
  CTerminalBridge& bridge_;
};

// A bench member's reports of a whole recovery, read back as the bench reads them: every marked
// line is a whole message, and the bench ends up knowing what the run did.
TEST(CliProgress, ABenchMembersReportsOfAWholeRecoveryReadBack) {
  RecoveryRig rig;
  rig.WriteImages(3 * 65536 + 500, 9000, 0x1u);
  volatile std::sig_atomic_t flag = 0;
  CTerminalBridge bridge("/dev/ttyUSB0", "115200", PromptMode::kNone, rig.locator, &flag);
  std::FILE* log = std::tmpfile();
  std::FILE* reports = std::tmpfile();
  std::FILE* progress = std::tmpfile();
  ASSERT_TRUE(log != nullptr && reports != nullptr && progress != nullptr);
  bridge.SetOutput(log);
  const ReporterClock clock = [&rig] { return rig.clock.NowUs() / 1000; };
  bridge.SetClock(clock);
  const std::unique_ptr<IRunReporter> bench = MakeBenchMemberReporter(reports, clock);
  const std::unique_ptr<IRunReporter> json = MakeProgressJsonReporter(progress, clock);
  bridge.AddReporter(bench.get());
  bridge.AddReporter(json.get());
  rig.dialog.reset(new ReportingDialog(rig, bridge));
  ASSERT_EQ(rig.Run(), kResultOk);
  bridge.EndOfRun();

  BenchMember member;
  std::vector<BenchPhase> phases;
  std::vector<int> banks;
  for (const std::string& line : FileLines(reports)) {
    BenchMessage message;
    ASSERT_EQ(ParseBenchLine(line, message), BenchLineKind::kMessage) << line;
    if (const auto* p = std::get_if<BenchPhaseReport>(&message)) phases.push_back(p->phase);
    if (const auto* b = std::get_if<BenchBankStarted>(&message)) banks.push_back(b->bank);
    TakeBenchMessage(member, message);
  }
  EXPECT_EQ(phases, (std::vector<BenchPhase>{BenchPhase::kBanks, BenchPhase::kReset}));
  EXPECT_EQ(banks, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(member.identification, "QRV50008");
  EXPECT_EQ(member.loaderPath, rig.LoaderPath());
  EXPECT_EQ(member.corePath, rig.CorePath());
  EXPECT_EQ(member.banksStarted, 5);
  EXPECT_EQ(member.banksHeld, 5);
  EXPECT_EQ(member.bankCount, 5);
  EXPECT_NE(member.status.find("bank 4 of 0-4"), std::string::npos) << member.status;
  // The log holds no report; --progress json one object a line, its phases by the same words.
  for (const std::string& line : FileLines(log)) EXPECT_EQ(line.find(kBenchMark), std::string::npos) << line;
  std::vector<std::string> events = FileLines(progress);
  ASSERT_FALSE(events.empty());
  for (const std::string& line : events) EXPECT_EQ(line.rfind("{\"event\":\"", 0), 0u) << line;
  EXPECT_EQ(events.back().rfind("{\"event\":\"phase\",\"port\":\"/dev/ttyUSB0\",", 0), 0u) << events.back();
  EXPECT_NE(events.back().find("\"phase\":\"reset\""), std::string::npos) << events.back();
  for (std::FILE* f : {log, reports, progress}) std::fclose(f);
}

}  // namespace
