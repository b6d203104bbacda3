// calvera-cli's parts without a port: the bank progress of the status line, the port list from a
// made-up sysfs, the time column of the trace, the words for a port that cannot be opened, the
// --check table's warnings about lines no recovery uses and its stop at an interrupt.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bank_progress.h"
#include "check.h"
#include "folder_facts.h"
#include "port_errors.h"
#include "line_report.h"
#include "port_list.h"
#include "protocol_facts.h"
#include "result_codes.h"
#include "scratch_folder.h"
#include "timestamp_trace.h"

namespace fs = std::filesystem;

namespace {

TEST(BankProgress, CountsBanksOfBothImagesAndBytesWithinABank) {
  CBankProgress p;
  p.SetImages(2 * 65536 + 100, 9000);  // core: 3 banks; loader: 1 bank
  EXPECT_FALSE(p.Active());
  EXPECT_EQ(p.StatusLine(0), "");
  p.OnBankDataSent(20);  // before any bank: nothing counts
  EXPECT_FALSE(p.Active());

  p.OnBankStarted(0, 20000, 1000);
  EXPECT_EQ(p.BankCount(), 4);
  EXPECT_EQ(p.TotalBytes(), 2u * 65536 + 100 + 9000);
  EXPECT_EQ(p.SentBytes(), 0u);
  p.OnBankDataSent(10000);
  EXPECT_EQ(p.SentBytes(), 65536u / 2);  // half of the compressed bank: half of its image bytes
  p.OnBankDataSent(20000);
  p.OnBankDataSent(20002);  // beyond the bank's length: counts for nothing more
  EXPECT_EQ(p.SentBytes(), 65536u);
  // Banks from 0, as the log's "Sending Data No. 0" counts them.
  EXPECT_EQ(p.StatusLine(2000).substr(0, 20), "bank 0 of 0-3  46%  ");
  EXPECT_NE(p.StatusLine(2000).find("  65536/140172 bytes"), std::string::npos);

  // A refused bank is sent again: its progress starts from nothing.
  p.OnBankStarted(1, 1000, 3000);
  p.OnBankDataSent(500);
  EXPECT_EQ(p.SentBytes(), 65536u + 32768u);
  p.OnBankStarted(1, 1000, 3100);
  EXPECT_EQ(p.SentBytes(), 65536u);

  // The loader's bank is the last one.
  p.OnBankStarted(3, 9000, 5000);
  p.OnBankDataSent(9000);
  EXPECT_EQ(p.SentBytes(), p.TotalBytes());
  EXPECT_EQ(p.SecondsLeft(6000), 0);
  EXPECT_NE(p.StatusLine(6000).find("bank 3 of 0-3"), std::string::npos);
  EXPECT_NE(p.StatusLine(6000).find("100%"), std::string::npos);
}

TEST(BankProgress, RateAndTimeLeft) {
  CBankProgress p;
  p.SetImages(4 * 65536, 0);
  p.OnBankStarted(0, 70000, 10000);
  EXPECT_EQ(p.SecondsLeft(10000), -1);  // no rate yet
  EXPECT_NE(p.StatusLine(10000).find("--:-- left  -- KB/s"), std::string::npos);
  p.OnBankStarted(2, 70000, 20000);  // two banks in 10 s
  EXPECT_DOUBLE_EQ(p.BytesPerSecond(20000), 2 * 65536 / 10.0);
  EXPECT_EQ(p.SecondsLeft(20000), 10);
  EXPECT_NE(p.StatusLine(20000).find("bank 2 of 0-3  50%  0:10 left  13.1 KB/s  131072/262144 bytes"),
            std::string::npos)
      << p.StatusLine(20000);
  EXPECT_LE(p.StatusLine(20000).size(), 79u);
}

TEST(BankProgress, HourLongRunsShowHours) {
  CBankProgress p;
  p.SetImages(200 * 65536, 0);
  p.OnBankStarted(0, 65536, 0);
  p.OnBankStarted(1, 65536, 60000);  // one bank a minute: 199 minutes left
  EXPECT_NE(p.StatusLine(60000).find("3:19:00 left"), std::string::npos) << p.StatusLine(60000);
}

// Whatever the width from 60 columns on, the status line keeps bank, percent and time left; rate
// and bytes drop off the end first; a port's name gives way keeping its distinctive end.
TEST(BankProgress, StatusFitsTheWidthFieldByField) {
  const std::string line = "bank 12 of 0-15  100%  12:34 left  123.4 KB/s  1234567/1234567 bytes";
  const struct {
    size_t columns;
    const char* fitted;
  } cases[] = {
      {200, "bank 12 of 0-15  100%  12:34 left  123.4 KB/s  1234567/1234567 bytes"},
      {68, "bank 12 of 0-15  100%  12:34 left  123.4 KB/s  1234567/1234567 bytes"},
      {67, "bank 12 of 0-15  100%  12:34 left  123.4 KB/s"},
      {45, "bank 12 of 0-15  100%  12:34 left  123.4 KB/s"},
      {44, "bank 12 of 0-15  100%  12:34 left"},
      {33, "bank 12 of 0-15  100%  12:34 left"},
      {32, "bank 12 of 0-15  100%"},
      {10, "bank 12 of"},  // even the first field is cut to the width
      {0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FitFields(line, c.columns), c.fitted) << c.columns;

  const std::string byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3J9Q-if00-port0";
  EXPECT_EQ(ShortPortName("/dev/ttyUSB0", 12), "/dev/ttyUSB0");
  EXPECT_EQ(ShortPortName("/dev/ttyUSB0", 10), "../ttyUSB0");
  EXPECT_EQ(ShortPortName(byId, 20), "..10K3J9Q-if00-port0");
  EXPECT_EQ(ShortPortName(byId, 20).size(), 20u);
  EXPECT_EQ(ShortPortName("COM12", 2), "12");
}

class PortListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = scratch.Path();
    fs::create_directories(root / "dev");
    fs::create_directories(root / "sys/class/tty");
  }
  ScratchFolder scratch{"calvera-ports"};
  void Text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  // A device node (a plain file will do) and its sysfs class entry.
  void Tty(const std::string& name, const std::string& uartType = "") {
    Text(root / "dev" / name, "");
    fs::create_directories(root / "sys/class/tty" / name);
    if (!uartType.empty()) Text(root / "sys/class/tty" / name / "type", uartType + "\n");
  }
  // A USB device with its interface; the tty's device link points below it.
  void UsbTty(const std::string& name, const std::string& vendor, const std::string& product,
              const std::string& manufacturer, const std::string& productName, const std::string& serial) {
    Tty(name);
    const fs::path usb = root / "sys/devices/pci0/usb1/1-1";
    Text(usb / "idVendor", vendor + "\n");
    Text(usb / "idProduct", product + "\n");
    if (!manufacturer.empty()) Text(usb / "manufacturer", manufacturer + "\n");
    if (!productName.empty()) Text(usb / "product", productName + "\n");
    if (!serial.empty()) Text(usb / "serial", serial + "\n");
    const fs::path port = usb / "1-1:1.0" / name;
    fs::create_directories(port);
    fs::create_directory_symlink(port, root / "sys/class/tty" / name / "device");
  }
  std::vector<SerialPortInfo> List() { return ListSerialPorts((root / "dev").string(), (root / "sys").string()); }

  fs::path root;
};

TEST_F(PortListTest, RealUartsAndUsbPortsInOrderWithTheirDescriptions) {
  Tty("ttyS10", "4");
  Tty("ttyS2", "4");
  Tty("ttyS1", "0");  // no UART behind it
  Tty("ttyS3");       // no type known
  Text(root / "sys/class/tty/ttyS2/port", "0x2F8\n");
  Text(root / "sys/class/tty/ttyS2/irq", "3\n");
  Tty("ttyS4", "99");  // a UART this list has no name for
  UsbTty("ttyUSB0", "0403", "6001", "FTDI", "FT232R USB UART", "A1B2C3");
  Text(root / "sys/class/tty/ttyUSB0/device/latency_timer", "16\n");
  // udev's stable names: one for the adapter, one whose device is gone.
  fs::create_directories(root / "dev/serial/by-id");
  fs::create_symlink("../../ttyUSB0", root / "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0");
  fs::create_symlink("../../ttyUSB7", root / "dev/serial/by-id/usb-gone-if00-port0");
  Tty("ttyACM0");     // no device link: no description
  Text(root / "dev/tty0", "");
  Text(root / "dev/ttyUSBx", "");
  Text(root / "dev/null", "");
  const std::vector<SerialPortInfo> ports = List();
  std::vector<std::string> seen;
  for (const auto& p : ports) seen.push_back(fs::path(p.device).filename().string() + "|" + p.description);
  const std::string byId = (root / "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0").string();
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "ttyS2|16550A UART, port 0x2f8, irq 3", "ttyS4|UART type 99", "ttyS10|16550A UART",
                      "ttyUSB0|0403:6001 FTDI FT232R USB UART serial A1B2C3, latency timer 16 ms, " + byId,
                      "ttyACM0|"}));
}

TEST_F(PortListTest, NoPorts) { EXPECT_TRUE(List().empty()); }

// Windows: the serial device map's names with device setup's friendly names.
TEST(ComPortList, ByNumberWithFriendlyNamesEachOnce) {
  const std::vector<SerialPortInfo> described = {
      {"COM12", "USB Serial Port (COM12)"}, {"com3", "Communications Port (COM3)"}, {"COM7", ""}, {"COM40", "gone"}};
  const std::vector<SerialPortInfo> ports =
      ComPortList({"COM12", "COM3", "CNCA0", "COM7", "", "COM2", "com12", "COM100"}, described);
  std::vector<std::string> seen;
  for (const auto& p : ports) seen.push_back(p.device + "|" + p.description);
  EXPECT_EQ(seen, (std::vector<std::string>{"COM2|", "COM3|Communications Port (COM3)", "COM7|",
                                            "COM12|USB Serial Port (COM12)", "COM100|", "CNCA0|"}));
  EXPECT_TRUE(ComPortList({}, described).empty());
}

// What the line showed as a run's port closed: which fault, its trace record and the ending's line.
TEST(LineReport, TheLineIsJudgedBeforeTheTargetIsBlamed) {
  SerialLineState none;
  SerialLineState held;  // CTS off under the handshake, the greetings still queued
  held.known = kLineKnowsCts | kLineKnowsOutputQueue | kLineKnowsGone;
  held.handshake = true;
  held.outputQueueBytes = 30;
  SerialLineState noHandshake = held;
  noHandshake.handshake = false;
  SerialLineState flowing = held;  // CTS on, nothing queued: the target had the bytes
  flowing.ctsOn = true;
  flowing.outputQueueBytes = 0;
  SerialLineState stuck = flowing;
  stuck.outputQueueBytes = 7;
  SerialLineState removed;
  removed.known = kLineKnowsGone;
  removed.gone = removed.removed = true;
  SerialLineState hungUp = removed;
  hungUp.removed = false;
  const struct {
    const char* name;
    SerialLineState closing, gone;
    bool silent;
    LineFault fault;
    const char* record;  // "" when none
    const char* said;    // a part of the ending's line
  } cases[] = {
      {"held", held, none, true, LineFault::kHeld, "[calvera-cli] Line held: CTS off, handshake on, output queue 30 bytes",
       "CTS was off under the RTS/CTS handshake and 30 bytes were still held in the output queue"},
      {"CTS off but answered last", held, none, false, LineFault::kNone, "", ""},
      {"CTS off without the handshake: queued bytes", noHandshake, none, true, LineFault::kStuck,
       "[calvera-cli] Line stuck: CTS off, handshake off, output queue 30 bytes", "30 bytes were still in the output queue"},
      {"sent and unanswered: the target's silence", flowing, none, true, LineFault::kNone, "", ""},
      {"stuck with CTS on", stuck, none, true, LineFault::kStuck,
       "[calvera-cli] Line stuck: CTS on, handshake on, output queue 7 bytes", "(CTS on)"},
      {"nothing known", none, none, true, LineFault::kNone, "", ""},
      {"removed at a failure, before the close", flowing, removed, false, LineFault::kRemoved,
       "[calvera-cli] Line removed: CTS unknown, handshake off, output queue unknown", "the adapter was removed: /dev/ttyUSB0"},
      {"removed as the port closed", removed, none, true, LineFault::kRemoved,
       "[calvera-cli] Line removed: CTS unknown, handshake off, output queue unknown", "the adapter was removed"},
      {"hung up", flowing, hungUp, false, LineFault::kHungUp,
       "[calvera-cli] Line hung-up: CTS unknown, handshake off, output queue unknown", "the line hung up"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LineReport report = JudgeLine(c.closing, c.gone, c.silent);
    EXPECT_EQ(report.fault, c.fault);
    EXPECT_EQ(LineRecordText(report), c.record);
    const std::string said = LineEndingText(report, "/dev/ttyUSB0");
    EXPECT_EQ(said.empty(), c.fault == LineFault::kNone);
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_LE(LineRecordText(report).size(), kMaxRecordTextBytes);
  }
}

TEST(TimestampTrace, TimeColumnIsLocalTimeWithMilliseconds) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(CTimestampTraceReceiver::TimeColumn(1781173385007LL), "2026-06-11 10:23:05.007");
  EXPECT_EQ(CTimestampTraceReceiver::TimeColumn(0), "1970-01-01 00:00:00.000");
}

// The system's reason, a hint for the causes a technician meets most, and where to look; a port
// that exists but may not be used (permission, busy) is no matter of its name: no port list there.
// A device that is not there also gets one line of the ports there are (which depend on the
// machine).
TEST(PortErrors, ReasonHintAndThePortList) {
  const struct {
    int error;
    const char* hint;  // nullptr: no hint line
    bool portList;
  } cases[] = {{EACCES, "group dialout", false}, {EPERM, "group dialout", false},
               {EBUSY, "busy: another program has the port open", false}, {ENOTTY, "not a serial device", true},
               {ENOENT, "no such device", true}, {EIO, nullptr, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const std::string text = PortOpenFailureText("/dev/ttyUSB9", static_cast<uint32_t>(c.error));
    EXPECT_EQ(text.find("calvera-cli: cannot open /dev/ttyUSB9: " + std::string(std::strerror(c.error)) + "\n"), 0u)
        << text;
    const std::string last = "calvera-cli: see --list-ports for the serial ports of this machine\n";
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()) == last, c.portList) << text;
    const bool missing = c.error == ENOENT;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
              1 + (c.hint != nullptr ? 1 : 0) + (c.portList ? 1 : 0) + (missing ? 1 : 0))
        << text;
    EXPECT_EQ(text.find("calvera-cli: the serial ports of this machine: ") != std::string::npos ||
                  text.find("calvera-cli: this machine lists no serial ports") != std::string::npos ||
                  text.find("calvera-cli: did you mean ") != std::string::npos,
              missing)
        << text;
    if (c.hint != nullptr) {
      EXPECT_NE(text.find(c.hint), std::string::npos) << text;
    }
  }
}

// ---- --check: the lines no recovery uses, and an interrupt ----

// The rule itself, pair by pair: the first earlier line whose pattern covers the line's.
std::vector<long> ShadowedByEveryPair(const std::vector<TargetTableLine>& lines) {
  std::vector<long> by(lines.size(), -1);
  for (size_t i = 0; i < lines.size(); ++i)
    for (size_t j = 0; j < i && by[i] < 0; ++j)
      if (TargetPatternCovers(lines[j].fields[0], lines[i].fields[0])) by[i] = static_cast<long>(j);
  return by;
}

// Random tables over a small alphabet (many lines cover others, in every '?' layout, and '*' lines
// now and then): the index names the same first shadowing line for every line as the rule does.
TEST(CheckWarnings, TheIndexOfEarlierPatternsAgreesWithEveryPairCompared) {
  uint32_t seed = 7;
  const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int table = 0; table < 20; ++table) {
    FolderFacts facts;
    facts.marker = true;  // model digit '3' accepted: the digit warnings stay out of the way
    for (unsigned long n = 1; n <= 600; ++n) {
      std::string pattern;
      if (next() % 97 == 0 && table % 2 == 0) {
        pattern = "*";
      } else {
        for (int k = 0; k < 8; ++k) pattern += "AB??"[next() >> 30];
        pattern[7] = next() % 2 ? '3' : '?';
      }
      TargetTableLine line;
      line.number = n;
      line.fields = {pattern, "L", "C"};
      facts.lines.push_back(line);
    }
    const std::vector<long> expected = ShadowedByEveryPair(facts.lines);
    std::vector<std::string> want;
    for (size_t i = 0; i < expected.size(); ++i) {
      if (expected[i] < 0) continue;
      const std::string& earlier = facts.lines[static_cast<size_t>(expected[i])].fields[0];
      want.push_back("line " + std::to_string(i + 1) + " " + facts.lines[i].fields[0] +
                     (earlier == "*" ? " comes after line " + std::to_string(expected[i] + 1) + " of '*'"
                                     : " is shadowed by line " + std::to_string(expected[i] + 1) + " (" + earlier +
                                           " matches everything " + facts.lines[i].fields[0] + " matches)") +
                     "; a recovery never uses it");
    }
    EXPECT_EQ(UnusableLineWarnings(facts), want) << "table " << table;
  }
}

// An interrupt before or during the check: no more lines, no result line, no warnings.
TEST(CheckWarnings, AnInterruptStopsTheCheckWithoutItsResult) {
  FolderFacts facts;
  facts.folder = "/nonexistent/";
  facts.tableRead = true;
  facts.marker = true;  // model digit '3' accepted
  for (unsigned long n = 1; n <= 3; ++n) {
    TargetTableLine line;
    line.number = n;
    line.fields = {"QRV5" + std::string(1, static_cast<char>('A' + n)) + "??3", "L", "C"};
    facts.lines.push_back(line);
  }
  facts.lines.push_back(facts.lines[0]);  // shadowed: warned about when the check is whole
  volatile std::sig_atomic_t flag = 0;
  const auto check = [&facts, &flag](int& result) {
    std::FILE* out = std::tmpfile();
    if (out == nullptr) return std::string("<no temporary file>");
    result = RunCheck(facts, out, &flag);
    std::string text(static_cast<size_t>(std::ftell(out)), '\0');
    std::rewind(out);
    text.resize(std::fread(&text[0], 1, text.size(), out));
    std::fclose(out);
    return text;
  };
  int result = 0;
  EXPECT_NE(check(result).find("result       faults found\n"), std::string::npos);
  EXPECT_EQ(result, kResultNoImageOrDialog);
  EXPECT_EQ(UnusableLineWarnings(facts, &flag).size(), 1u);

  flag = SIGINT;
  const std::string cut = check(result);
  EXPECT_EQ(result, kResultFailed);
  EXPECT_EQ(cut.find("line "), std::string::npos) << cut;
  EXPECT_EQ(cut.find("result"), std::string::npos) << cut;
  EXPECT_TRUE(UnusableLineWarnings(facts, &flag).empty());
}

}  // namespace
