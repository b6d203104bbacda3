// calvera-cli's parts without a port: the bank progress of the status line, the port list from a
// made-up sysfs, the time column of the trace, the words for a port that cannot be opened.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bank_progress.h"
#include "port_errors.h"
#include "port_list.h"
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
  EXPECT_EQ(p.StatusLine(2000).substr(0, 36), "bank 1 of 4  65536/140172 bytes  46%");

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
  EXPECT_NE(p.StatusLine(6000).find("bank 4 of 4"), std::string::npos);
  EXPECT_NE(p.StatusLine(6000).find("100%"), std::string::npos);
}

TEST(BankProgress, RateAndTimeLeft) {
  CBankProgress p;
  p.SetImages(4 * 65536, 0);
  p.OnBankStarted(0, 70000, 10000);
  EXPECT_EQ(p.SecondsLeft(10000), -1);  // no rate yet
  EXPECT_NE(p.StatusLine(10000).find("-- KB/s  --:-- left"), std::string::npos);
  p.OnBankStarted(2, 70000, 20000);  // two banks in 10 s
  EXPECT_DOUBLE_EQ(p.BytesPerSecond(20000), 2 * 65536 / 10.0);
  EXPECT_EQ(p.SecondsLeft(20000), 10);
  EXPECT_NE(p.StatusLine(20000).find("bank 3 of 4  131072/262144 bytes  50%  13.1 KB/s  0:10 left"),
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
  UsbTty("ttyUSB0", "0403", "6001", "FTDI", "FT232R USB UART", "A1B2C3");
  Tty("ttyACM0");     // no device link: no description
  Text(root / "dev/tty0", "");
  Text(root / "dev/ttyUSBx", "");
  Text(root / "dev/null", "");
  const std::vector<SerialPortInfo> ports = List();
  std::vector<std::string> seen;
  for (const auto& p : ports) seen.push_back(fs::path(p.device).filename().string() + "|" + p.description);
  EXPECT_EQ(seen, (std::vector<std::string>{"ttyS2|", "ttyS10|", "ttyUSB0|0403:6001 FTDI FT232R USB UART serial A1B2C3",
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

TEST(TimestampTrace, TimeColumnIsLocalTimeWithMilliseconds) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(CTimestampTraceReceiver::TimeColumn(1781173385007LL), "2026-06-11 10:23:05.007");
  EXPECT_EQ(CTimestampTraceReceiver::TimeColumn(0), "1970-01-01 00:00:00.000");
}

// The system's reason, a hint for the causes a technician meets most, and where to look.
TEST(PortErrors, ReasonHintAndThePortList) {
  const struct {
    int error;
    const char* hint;  // nullptr: no hint line
  } cases[] = {{EACCES, "group dialout"}, {EPERM, "group dialout"}, {EBUSY, "busy: another program has the port open"},
               {ENOTTY, "not a serial device"}, {ENOENT, "no such device"}, {EIO, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const std::string text = PortOpenFailureText("/dev/ttyUSB9", static_cast<uint32_t>(c.error));
    EXPECT_EQ(text.find("calvera-cli: cannot open /dev/ttyUSB9: " + std::string(std::strerror(c.error)) + "\n"), 0u)
        << text;
    const std::string last = "calvera-cli: see --list-ports for the serial ports of this machine\n";
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), c.hint != nullptr ? 3 : 2) << text;
    if (c.hint != nullptr) {
      EXPECT_NE(text.find(c.hint), std::string::npos) << text;
    }
  }
}

}  // namespace
