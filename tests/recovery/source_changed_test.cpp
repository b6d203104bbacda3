// An image file rewritten on disk while a run is under way: only the bytes that were verified may
// reach the target. Each row rewrites a file at one moment of the run (found by the trace record
// written just before it) and expects the run to stop before the first byte that differs.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "binary_file.h"
#include "file_names.h"
#include "crc_forge.h"
#include "image_check.h"
#include "recovery_fixture.h"
#include "trace.h"

namespace {

using Lines = std::vector<std::string>;
constexpr size_t kBank = 65536;

// Forwards every record to the rig's capture and calls `hook` with its text once it is kept.
class TraceHook : public ITraceReceiver {
 public:
  explicit TraceHook(TraceCapture& inner) : inner_(inner) { SetTraceReceiver(this); }
  ~TraceHook() override { SetTraceReceiver(&inner_); }
  bool IsListening() override { return inner_.IsListening(); }
  void Deliver(const char* record) override {
    inner_.Deliver(record);
    std::string text = record;
    const std::string prefix = "_QTRACE_ID_40000:";
    if (text.compare(0, prefix.size(), prefix) == 0) text = text.substr(prefix.size());
    if (text.size() >= 2) text.resize(text.size() - 2);
    if (hook) hook(text);
  }
  std::function<void(const std::string&)> hook;

 private:
  TraceCapture& inner_;
};

// kForgedCrc: bytes of a bank changed and four more bytes of it chosen so that the bank's CRC-32
// (and so the image's body CRC) stays as it was; kTruncated: the file cut short in place.
enum class Rewrite { kCorrupt, kOtherSoundImage, kForgedCrc, kTruncated };

struct ChangeCase {
  const char* name;
  const char* moment;  // the trace record after which the file is rewritten (once)
  bool loader;         // the initial loader is rewritten (else the OS core)
  Rewrite how;
  int changedBank;        // the first bank that differs, counted from the file's start
  const char* operation;  // the operation whose record names the change
  int banksWritten;       // banks the panel holds at the end
  bool loaderStarted;
  size_t coreBytes = 3 * kBank + 5000;  // the core's body: 4 banks, bank 3 short
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class SourceChanged : public ::testing::TestWithParam<ChangeCase> {};

// Core: 4 banks (bank 3 short), compressed; loader: 1 bank, numbered 4.
TEST_P(SourceChanged, StopsBeforeTheFirstChangedByteReachesTheTarget) {
  const ChangeCase& c = GetParam();
  RecoveryRig rig;
  rig.WriteImages(c.coreBytes, 9000, 0x1u);
  const Bytes original = c.loader ? rig.loaderFile : rig.coreFile;
  const std::string path = c.loader ? rig.LoaderPath() : rig.CorePath();
  const std::string relative = c.loader ? "SYSTEM/ILOADER.BIN" : "SYSTEM/OSCORE.BIN";

  Bytes changed = original;
  if (c.how == Rewrite::kForgedCrc) {
    // The bank named in the row, changed so that only a digest stronger than its CRC tells.
    const size_t from = static_cast<size_t>(c.changedBank) * kBank;
    const size_t n = std::min(kBank, changed.size() - from);
    ForgeBankKeepingCrc(changed, from, n, from + 100);
    ASSERT_EQ(BankCrc(changed.data() + from, n), BankCrc(original.data() + from, n));
  } else if (c.how == Rewrite::kTruncated) {
    changed.resize(static_cast<size_t>(c.changedBank) * kBank + 100);
  } else if (c.how == Rewrite::kCorrupt) {
    // Bytes of bank 2 (or of the loader's body): the file no longer passes its own check either.
    changed[c.loader ? 4000 : 2 * kBank + 100] ^= 0x5A;
  } else {
    // Another image that passes every check of its own: only the comparison with what was
    // verified can tell.
    Bytes body(original.begin() + kImageHeaderSize, original.end());
    body[c.loader ? 3000 : 2 * kBank + 100] ^= 0x5A;
    changed = MakeImageFile(c.loader ? ILOADER_MAGIC : OSCORE_MAGIC, body, RecoveryRig::kLoadAddress,
                            RecoveryRig::kEntryOffset, c.loader ? 0u : 0x1u);
  }
  ASSERT_NE(changed, original);

  bool done = false;
  TraceHook hook(rig.trace);
  hook.hook = [&](const std::string& text) {
    if (done || text != c.moment) return;
    done = true;
    rig.folder.Write(relative, changed);
  };
  EXPECT_EQ(rig.Run(), -8);
  ASSERT_TRUE(done) << "the moment " << c.moment << " never came";

  const Lines lines = rig.dialog->Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Transfer source file changed during the transfer [" + path + "].");
  EXPECT_EQ(lines.back(), "Transfer failed.");
  EXPECT_EQ(rig.trace.Count(std::string(c.operation) + " Source file changed, file bank " +
                            std::to_string(c.changedBank) + ": " + path),
            1);
  // Nothing unverified reached the flash: the banks written are exactly the first ones of the
  // file as it was verified, and the download never completed.
  EXPECT_EQ(static_cast<int>(rig.panel->Banks().size()), c.banksWritten);
  for (const auto& entry : rig.panel->Banks()) {
    const size_t from = static_cast<size_t>(entry.first) * kBank;
    const Bytes& file = rig.coreFile;
    ASSERT_LT(from, file.size());
    const size_t to = std::min(file.size(), from + kBank);
    EXPECT_EQ(entry.second.data, Bytes(file.begin() + static_cast<long>(from), file.begin() + static_cast<long>(to)))
        << "bank " << entry.first;
  }
  EXPECT_FALSE(rig.panel->DownloadComplete());
  EXPECT_EQ(rig.panel->LoaderStarted(), c.loaderStarted);
  EXPECT_TRUE(rig.panel->ResetSeen()) << "a -8 is followed by a reset";
  EXPECT_EQ(CBinaryFile::OpenCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, SourceChanged,
    ::testing::Values(
        // Between banks 1 and 2 of the core: banks 0 and 1 went out, bank 2 is read, differs, stops.
        ChangeCase{"CoreCorruptedBetweenBanks", "[FileDownload] Bank[1]", false, Rewrite::kCorrupt, 2, "[FileDownload]",
                   2, true},
        ChangeCase{"CoreReplacedBetweenBanks", "[FileDownload] Bank[1]", false, Rewrite::kOtherSoundImage, 2,
                   "[FileDownload]", 2, true},
        // After the loader was started, before the core download's own check: that check finds a
        // sound file, but not the one verified; the first differing bank is named (bank 0: its
        // header holds the new body check), none is sent.
        ChangeCase{"CoreReplacedBeforeItsDownload", "[GoTransROM] GoOSLoader OK", false, Rewrite::kOtherSoundImage, 0,
                   "[FileDownload]", 0, true},
        // The loader replaced while the core's banks go out: its banks follow the core's (4 on) in
        // the download, and the record counts them from the loader file's start, as for the PDL.
        ChangeCase{"LoaderReplacedDuringTheCoreBanks", "[FileDownload] Bank[0]", true, Rewrite::kOtherSoundImage, 0,
                   "[FileDownload]", 4, true},
        // The loader replaced between the early check and the PDL: the copy in memory is compared
        // before it goes to the target's RAM; nothing is started.
        ChangeCase{"LoaderReplacedBeforeItIsSent", "[CheckSourceFiles] Result[0]", true, Rewrite::kOtherSoundImage, 0,
                   "[GoOSloaderDown]", 0, false},
        // A later bank (5 of 6) rewritten in place while bank 3 goes out, its CRC-32 kept by four
        // more bytes: its SHA-256 differs from the verified one; banks 0-4 are all the panel holds.
        ChangeCase{"CoreBankForgedToKeepItsCrc", "[FileDownload] Bank[3]", false, Rewrite::kForgedCrc, 5,
                   "[FileDownload]", 5, true, 5 * kBank + 5000},
        // The same forgery in the loader before it is sent to the target's RAM.
        ChangeCase{"LoaderForgedToKeepItsCrc", "[CheckSourceFiles] Result[0]", true, Rewrite::kForgedCrc, 0,
                   "[GoOSloaderDown]", 0, false},
        // The core cut short in place while bank 1 goes out: the short read of bank 2 is the
        // file's change (-8), not a failed run for the link to answer for.
        ChangeCase{"CoreTruncatedBetweenBanks", "[FileDownload] Bank[1]", false, Rewrite::kTruncated, 2,
                   "[FileDownload]", 2, true},
        // The loader cut short after the early check: refused before the PDL.
        ChangeCase{"LoaderTruncatedBeforeItIsSent", "[CheckSourceFiles] Result[0]", true, Rewrite::kTruncated, 0,
                   "[GoOSloaderDown]", 0, false}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

// The records that carry a path stay within one trace atom (255 characters with the prefix and
// CR LF) for the longest paths, and keep the path's tail, where the file name is.
TEST(TracePathTail, KeepsShortPathsAndCutsLongOnesToTheirTail) {
  EXPECT_EQ(TracePathTail("/a/b.bin", 20), "/a/b.bin");
  EXPECT_EQ(TracePathTail("/abcdefghij/core.bin", 12), ".../core.bin");
  EXPECT_EQ(TracePathTail(std::string(300, 'x') + "/OSCORE.BIN", 50).size(), 50u);
  EXPECT_EQ(kTraceTextLimit, 236u);
}

// The new records that carry a path fit one trace atom for the longest paths, and keep the file
// name: the early check's records in a sound run, and the record of a file changed during the
// transfer. Paths of about 197-210 characters and far beyond.
TEST(TracePathTail, CheckAndChangeRecordsFitOneAtomAtTheLongestPaths) {
  for (size_t folderLength : {180u, 200u, 240u, 600u}) {
    SCOPED_TRACE(folderLength);
    RecoveryRig rig;
    rig.WriteImages(kBank + 100, 3000, 0x1u);
    std::string relative = "deep";
    while (rig.folder.PathOf(relative).size() < folderLength) relative += "/" + std::string(40, 'd');
    const std::string system = relative + "/SYSTEM/";
    rig.folder.Write(system + "OSCORE.BIN", rig.coreFile);
    rig.folder.Write(system + "ILOADER.BIN", rig.loaderFile);
    rig.folder.WriteText(system + "targets.txt", "* ILOADER.BIN OSCORE.BIN\n");
    const std::string program = rig.folder.PathOf(relative + "/calvera.exe");
    const std::string core = rig.folder.PathOf(system + "OSCORE.BIN");
    // Where the file calls stop at a length (Windows), only the paths they can open are run.
    if (PathLengthLimit() != 0 && core.size() > PathLengthLimit()) continue;
    ASSERT_EQ(rig.locator.InitProgramFolder(program.c_str()), 0);

    TraceHook hook(rig.trace);
    bool done = false;
    hook.hook = [&](const std::string& text) {
      if (done || text != "[FileDownload] Bank[0]") return;
      done = true;
      Bytes changed = rig.coreFile;
      changed[kBank + 50] ^= 1;
      rig.folder.Write(system + "OSCORE.BIN", changed);
    };
    EXPECT_EQ(rig.Run(), -8);
    int checked = 0;
    for (const std::string& record : rig.trace.records) {
      const bool ours = record.find("[CheckSourceFiles] ") != std::string::npos ||
                        record.find(" Source file changed") != std::string::npos;
      if (!ours) continue;
      ++checked;
      EXPECT_LE(record.size(), kTraceAtomLimit) << record;
      const bool changed = record.find("changed") != std::string::npos;
      if (record.find("OSCore[") != std::string::npos || changed) {
        EXPECT_NE(record.find(rig.folder.PathOf("SYSTEM/OSCORE.BIN").substr(rig.folder.PathOf("").size() - 1) +
                              (changed ? "\r\n" : "]")),
                  std::string::npos)
            << record;
        // Whole while it fits (185 characters are left for it in the longest record), cut beyond.
        if (core.size() <= 185) {
          EXPECT_EQ(record.find("..."), std::string::npos) << record;
        }
        if (core.size() > 189) {
          EXPECT_NE(record.find("..."), std::string::npos) << record;
        }
      }
    }
    EXPECT_EQ(checked, 4);  // OSCore ok, ILoader ok, Result[0], the change at bank 1
    EXPECT_EQ(rig.trace.Count("[FileDownload] Source file changed, file bank 1: " + TracePathTail(core, 236 - 51)), 1);
  }
}

}  // namespace
