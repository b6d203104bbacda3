/*
 * Checks CWinTrans outside the serial layer: its field values right after construction, where the
 * program marker flag comes from, how each dialog-bound operation behaves with no dialog bound,
 * and what the bridge operations read from and send to a bound dialog. The marker probe is passed
 * into the constructor, so only the ProgramMarkerProbe test creates scratch folders. Power status
 * and the confirmation prompts run on the simulated link, where the target drives CTS and the
 * status is read from it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <cstring>
#include <memory>
#include <string>

#include "binary_file.h"
#include "sim_link.h"
#include "engine_fixtures.h"
#include "file_bytes.h"
#include "program_marker_probe.h"
#include "scratch_folder.h"
#include "test_support.h"
#include "win_trans.h"

namespace {

TEST(WinTransConstruction, FieldsStartAsDocumented) {
  // CFixedMarkerProbe(false) gives the marker flag 0 without any file lookup.
  std::unique_ptr<CWinTrans> t(new CWinTrans(CFixedMarkerProbe(false)));
  for (char c : t->m_machineId) EXPECT_EQ(c, '\0');
  EXPECT_EQ(t->m_speed, 115200);
  EXPECT_EQ(t->m_rawBlock, 1);
  EXPECT_EQ(t->m_dialog, nullptr);
  EXPECT_TRUE(t->m_portName.empty());
  EXPECT_TRUE(t->m_message.empty());
  EXPECT_TRUE(t->m_iloaderPath.empty());
  EXPECT_TRUE(t->m_osCorePath.empty());
  EXPECT_EQ(t->m_marker, 0);
  EXPECT_EQ(t->PortFactory(), nullptr);
  // The compressor state comes first.
  EXPECT_EQ(reinterpret_cast<const void*>(&t->m_encoder), reinterpret_cast<const void*>(t.get()));
}

TEST(ProgramMarkerProbe, MarkerFileBesideTheProgram) {
  // The marker counts only as system/QMTrans.cfg below the program's folder, with letter case
  // ignored. A file of that name directly in the program folder does not count.
  const struct {
    const char* folder;
    const char* marker;  // relative to the program folder; null: none
    int flag;
  } cases[] = {
      {"marker_exact", "system/QMTrans.cfg", 1},
      {"marker_case", "SYSTEM/qmtrans.CFG", 1},
      {"marker_none", nullptr, 0},
      {"marker_elsewhere", "QMTrans.cfg", 0},
  };
  for (const auto& c : cases) {
    ScratchFolder scratch(c.folder);
    const std::string folder = scratch.Path();
    if (c.marker != nullptr) {
      ASSERT_TRUE(WriteFileBytes(scratch.Path(c.marker), {})) << c.marker;
    }
    // Only the folder of the program path matters; calvera.exe itself is never created.
    EXPECT_EQ(CProgramMarkerProbe(folder + "/calvera.exe").MarkerExists(), c.flag == 1) << c.folder;
  }
  // The default probe looks beside the running test program, where no marker lies; an empty
  // program path has no folder to look in.
  EXPECT_FALSE(CProgramMarkerProbe().MarkerExists());
  EXPECT_FALSE(CProgramMarkerProbe(std::string()).MarkerExists());
}

// The engine takes the marker flag from the probe it is given, asked once, and touches no folder.
TEST(WinTransConstruction, MarkerFlagComesFromTheProbe) {
  // Counts its calls so the test can prove the constructor asks exactly once.
  struct CountingProbe : IMarkerProbe {
    bool present;
    mutable int asked = 0;
    explicit CountingProbe(bool p) : present(p) {}
    bool MarkerExists() const override {
      ++asked;
      return present;
    }
  };
  for (bool present : {true, false}) {
    CountingProbe probe(present);
    CWinTrans trans(probe);
    // A present marker maps to 1, an absent one to 0.
    EXPECT_EQ(trans.m_marker, present ? 1 : 0);
    EXPECT_EQ(probe.asked, 1);
  }
}

TEST(WinTransNoDialog, EveryBridgeOperationFallsBack) {
  // With no dialog, each bridge query returns kResultNoImageOrDialog and the log helpers must
  // simply return. Power status still reads the port: CTS on gives 1, and a failing status read
  // gives kResultPortFailure.
  std::unique_ptr<CWinTrans> t(new CWinTrans(CFixedMarkerProbe(false)));
  ScriptedPort port;
  EXPECT_EQ(t->GetComPortParameter(), kResultNoImageOrDialog);
  EXPECT_EQ(t->GetBaudrateParameter(), kResultNoImageOrDialog);
  EXPECT_EQ(t->GetIloaderAndOsCoreFileName(), kResultNoImageOrDialog);
  EXPECT_EQ(t->ConfirmTargetOff(&port), kResultNoImageOrDialog);
  EXPECT_EQ(t->ConfirmTargetOn(&port), kResultNoImageOrDialog);
  t->AppendLog("x");
  t->TrimLog(1);
  t->EnableCloseButton(1);
  port.modemStatus = kModemStatusCtsOn;
  EXPECT_EQ(t->GetTargetPowerStatus(&port), 1);
  port.modemStatusFails = true;
  EXPECT_EQ(t->GetTargetPowerStatus(&port), kResultPortFailure);
  // The speed stays at its constructed 115200 because no speed box was read.
  EXPECT_EQ(t->m_speed, 115200);
}

class WinTransBridge : public BoundEngineTest {};

TEST_F(WinTransBridge, PortAndSpeedFromTheBoxes) {
  bridge.portText = "COM7";
  EXPECT_EQ(trans->GetComPortParameter(), kResultOk);
  EXPECT_EQ(trans->m_portName, "COM7");
  EXPECT_EQ(trace.Texts().back(), "[GetComPortParameter] Port is COM7");

  // The box text is parsed as a leading integer. Spaces and a sign are taken, trailing letters are
  // ignored, text without digits gives 0, and values beyond 32 bits clamp to INT32_MAX or
  // INT32_MIN.
  const struct {
    const char* text;
    int32_t speed;
  } cases[] = {{"115200", 115200}, {"  38400", 38400}, {"9600bps", 9600}, {"abc", 0},
               {"", 0},            {"-5", -5},         {"+19200", 19200}, {"99999999999", 2147483647},
               {"-99999999999", -2147483647 - 1}};
  for (const auto& c : cases) {
    bridge.speedText = c.text;
    EXPECT_EQ(trans->GetBaudrateParameter(), kResultOk);
    EXPECT_EQ(trans->m_speed, c.speed) << c.text;
    // The trace repeats the box text as entered, not the parsed number.
    EXPECT_EQ(trace.Texts().back(), std::string("[GetBaudrateParameter] Baudrate is ") + c.text);
  }
}

TEST_F(WinTransBridge, ImageFilesComeFromTheDialog) {
  // Nine bytes copy the eight-character ID with its terminating zero. The recording bridge is
  // asked to resolve that ID and answers IL.bin and OS.bin.
  std::memcpy(trans->m_machineId, "QX7A2K03", 9);
  EXPECT_EQ(trans->GetIloaderAndOsCoreFileName(), kResultOk);
  EXPECT_EQ(bridge.calls.back(), "resolve:QX7A2K03");
  EXPECT_EQ(trans->m_iloaderPath, "IL.bin");
  EXPECT_EQ(trans->m_osCorePath, "OS.bin");
  // Any answer other than OK from the dialog is passed back unchanged.
  for (int code : {kResultNotSupported, kResultNoImageOrDialog}) {
    bridge.resolveResult = code;
    EXPECT_EQ(trans->GetIloaderAndOsCoreFileName(), code);
  }
}

TEST_F(WinTransBridge, LogHelpersReachTheDialog) {
  trans->EnableCloseButton(0);
  // LogMessage formats printf-style into m_message and appends the result to the dialog.
  trans->LogMessage("Speed changed to %dbps.\r\n", 115200);
  EXPECT_EQ(trans->m_message, "Speed changed to 115200bps.\r\n");
  trans->TrimLog(2);
  std::vector<std::string> expected = {"close:0", "append:Speed changed to 115200bps.\r\n", "trim:2"};
  EXPECT_EQ(bridge.calls, expected);
  // TrimLog(2) took off the last two characters, the CR LF.
  EXPECT_EQ(bridge.log, "Speed changed to 115200bps.");
}

// CTS and the prompts, on the simulated link where the target drives CTS.
class PowerPrompts : public BoundEngineOnSimTest {};

TEST_F(PowerPrompts, PowerStatusFollowsCts) {
  // CTS high reads as powered (1) and low as off (0). A failing modem-status read returns
  // kResultPortFailure and logs the state message once.
  link.SetCts(true);
  EXPECT_EQ(trans->GetTargetPowerStatus(host.get()), 1);
  link.SetCts(false);
  EXPECT_EQ(trans->GetTargetPowerStatus(host.get()), 0);
  link.faults().modemStatusFails = true;
  EXPECT_EQ(trans->GetTargetPowerStatus(host.get()), kResultPortFailure);
  EXPECT_EQ(bridge.log, "Failed to get COM port state.\r\n");
}

TEST_F(PowerPrompts, TargetAlreadyOffNeedsNoPrompt) {
  link.SetCts(false);
  // With CTS already low, ConfirmTargetOff returns kResultGoOn without any dialog call.
  EXPECT_EQ(trans->ConfirmTargetOff(host.get()), kResultGoOn);
  EXPECT_TRUE(bridge.calls.empty());
  EXPECT_EQ(trace.Texts().back(), "[ConfirmTargetOff] GetTargetPowerStatus Already Power off");
}

TEST_F(PowerPrompts, PromptsGetThePortAndGiveItBack) {
  // Both answers are passed back as given. Each prompt is bracketed by handing the port to the
  // dialog and then taking it back with null, in that order.
  for (int answer : {kResultGoOn, kResultPromptCancelled}) {
    link.SetCts(true);
    bridge.calls.clear();
    bridge.promptResult = answer;
    EXPECT_EQ(trans->ConfirmTargetOff(host.get()), answer);
    std::vector<std::string> off = {"promptport:set", "prompt:off", "promptport:null"};
    EXPECT_EQ(bridge.calls, off);

    bridge.calls.clear();
    EXPECT_EQ(trans->ConfirmTargetOn(host.get()), answer);
    std::vector<std::string> on = {"promptport:set", "prompt:connect", "promptport:null"};
    EXPECT_EQ(bridge.calls, on);
  }
}

TEST_F(PowerPrompts, UnreadableModemStatusEndsConfirmTargetOff) {
  link.faults().modemStatusFails = true;
  // ConfirmTargetOff passes the port failure from GetTargetPowerStatus straight back and never
  // prompts.
  EXPECT_EQ(trans->ConfirmTargetOff(host.get()), kResultPortFailure);
  EXPECT_EQ(trace.Texts().back(), "[ConfirmTargetOff] GetTargetPowerStatus Error");
  EXPECT_EQ(bridge.calls.size(), 1u);  // only the log line, no prompt
}

}  // namespace
