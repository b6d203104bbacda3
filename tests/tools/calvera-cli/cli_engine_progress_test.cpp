// calvera-cli's status line and the engine agree: a whole recovery against the virtual panel drives
// the CLI's progress object through the bridge's progress notifications, and every notification
// matches the log line the operator sees next.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bank_progress.h"
#include "image_check.h"
#include "recovery_fixture.h"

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

}  // namespace
