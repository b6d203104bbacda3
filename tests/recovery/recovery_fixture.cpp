/*
 * Builds the rig for whole recovery runs: a scratch program folder with a SYSTEM subfolder, image
 * files built from generated bodies, and a dialog that records what the engine shows and answers
 * power prompts by switching a virtual panel. RecoveryRig's constructor wires link, panel, port
 * factory, locator and dialog, and writes the targets list. WriteImages places both images in the
 * folder. Run starts a fresh engine over the rig's port factory. FlashHoldsImages then compares
 * what the panel reassembled with the files WriteImages built.
 */
#include "recovery_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "file_bytes.h"
#include "image_builder.h"
#include "image_check.h"
#include "program_marker_probe.h"

namespace fs = std::filesystem;

Bytes MakeImageFile(uint32_t magic, const Bytes& body, uint32_t loadAddress, uint32_t entryOffset,
                    uint32_t formatFlags) {
  ImageFields fields;
  fields.loadAddress = loadAddress;
  fields.entryOffset = entryOffset;
  fields.formatFlags = formatFlags;
  return BuildImageFile(magic, body, fields);
}

Bytes SampleBody(size_t size, uint32_t seed) { return CompressibleBody(size, seed); }

namespace {

// "calvera_recovery_<test name>": the running test's name in the scratch folder's.
std::string ProgramFolderPrefix() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Outside a running test current_test_info is null, so the prefix falls back to "rig".
  return "calvera_recovery_" + (info != nullptr ? std::string(info->name()) : std::string("rig"));
}

}  // namespace

// path_ is read from scratch_, so scratch_ must be declared before path_; SYSTEM is where
// WriteImages puts the images.
ProgramFolder::ProgramFolder() : scratch_(ProgramFolderPrefix()), path_(scratch_.Path()) {
  fs::create_directories(path_ / "SYSTEM");
}

std::string ProgramFolder::ProgramPath() const { return (path_ / "calvera.exe").string(); }

std::string ProgramFolder::PathOf(const std::string& relative) const {
  // Appending an empty path leaves a trailing separator, and each '/' becomes the platform
  // separator, so "SYSTEM/OSCORE.BIN" ends in SYSTEM\OSCORE.BIN on Windows.
  std::string path = (path_ / "").string();
  const char separator = static_cast<char>(fs::path::preferred_separator);
  for (char c : relative) path += c == '/' ? separator : c;
  return path;
}

void ProgramFolder::Write(const std::string& relative, const Bytes& data) const {
  WriteFileBytes(path_ / fs::path(relative), data);
}

void ProgramFolder::WriteText(const std::string& relative, const std::string& text) const {
  Write(relative, Bytes(text.begin(), text.end()));
}

void ProgramFolder::Remove(const std::string& relative) const {
  // The error is swallowed, so removing an absent file is no failure.
  std::error_code ignored;
  fs::remove(path_ / fs::path(relative), ignored);
}

void RecordingDialog::AppendLog(const char* text) {
  // Counts only calls whose whole text is a single dot, then logs as usual.
  if (std::string(text) == ".") ++dotsShown;
  RecordingBridge::AppendLog(text);
}

void RecordingDialog::EnableCloseButton(int flag) {
  closeButton.push_back(flag);
  RecordingBridge::EnableCloseButton(flag);
}

void RecordingDialog::SetPromptPort(ISerialPort* port) {
  promptPort_ = port;
  RecordingBridge::SetPromptPort(port);
}

std::string RecordingDialog::GetPortBoxText() {
  // The hook runs before the text is returned, so a test can act at the moment the engine reads
  // the port box.
  if (onPortBoxRead) onPortBoxRead();
  return RecordingBridge::GetPortBoxText();
}

// Every call is recorded first. The result is -1 with no port bound or when the prompt cannot be
// shown, and 2 on cancel. It is also 2 on a failed status read, or after 1000 polls of 1 ms
// without the awaited CTS state. It is 1 once CTS matches.
int RecordingDialog::Prompt(bool powerOn, PromptAnswer answer) {
  prompts.push_back(powerOn ? "connect" : "off");
  if (promptPort_ == nullptr) return -1;
  if (answer == PromptAnswer::kCancel) return 2;
  if (answer == PromptAnswer::kCannotShow) return -1;
  if (powerOn) panel_.PowerOn();
  else panel_.PowerOff();
  // The line watch: the prompt ends once CTS shows the awaited state.
  for (int poll = 0; poll < 1000; ++poll) {
    uint32_t status = 0;
    if (!promptPort_->GetModemStatus(status)) return 2;
    // Connect waits for CTS on, power-off for CTS off.
    if (((status & kModemStatusCtsOn) != 0) == powerOn) return 1;
    promptPort_->PauseMs(1);
  }
  return 2;
}

int RecordingDialog::PromptPowerOff() { return Prompt(false, powerOffAnswer); }
int RecordingDialog::PromptConnect() { return Prompt(true, connectAnswer); }

int RecordingDialog::ResolveImageFiles(const char* machineId, std::string& initialLoaderPath,
                                       std::string& osCorePath) {
  return locator_.ResolveImageFiles(machineId, initialLoaderPath, osCorePath);
}

RecoveryRig::RecoveryRig(VirtualPanelConfig panelConfig) : config(panelConfig) {
  panel.reset(new VirtualPanel(config, link));
  factory = link.MakeFactory("COM3");
  locator.InitProgramFolder(folder.ProgramPath().c_str());
  dialog.reset(new RecordingDialog(*panel, locator));
  WriteTargets("# test targets\n* ILOADER.BIN OSCORE.BIN\n");
}

void RecoveryRig::WriteImages(size_t coreBytes, size_t loaderBytes, uint32_t coreFlags) {
  // Sizes count whole files: the body is the size less the header, so each must be at least
  // kImageHeaderSize.
  coreFile = MakeImageFile(OSCORE_MAGIC, SampleBody(coreBytes - kImageHeaderSize, 7), 0x8C010000u, 0, coreFlags);
  loaderFile = MakeImageFile(ILOADER_MAGIC, SampleBody(loaderBytes - kImageHeaderSize, 11), kLoadAddress,
                             kEntryOffset, 0);
  folder.Write("SYSTEM/OSCORE.BIN", coreFile);
  folder.Write("SYSTEM/ILOADER.BIN", loaderFile);
}

int RecoveryRig::Run() {
  locator.InitImageLibrary();
  // Each run builds a fresh CWinTrans and applies the port factory, bank coder and identify-only
  // setting before the main procedure.
  trans.reset(new CWinTrans(CProgramMarkerProbe(folder.ProgramPath())));
  trans->SetPortFactory(factory.get());
  trans->SetBankCoder(bankCoder);
  trans->SetIdentifyOnly(identifyOnly);
  return trans->CWinTransMainProc(dialog.get());
}

bool RecoveryRig::FlashHoldsImages() const {
  Bytes core, loader;
  // False when the panel cannot reassemble both images; otherwise both must equal the built files
  // byte for byte.
  if (!panel->ReassembleImages(core, loader)) return false;
  return core == coreFile && loader == loaderFile;
}
