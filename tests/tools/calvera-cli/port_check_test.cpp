// What calvera-cli looks at before it opens a port (port_check_posix.cpp): which character devices
// are serial lines, which processes hold a file or a pseudo-terminal open (real processes), and the
// verdict's lines for each case.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "port_check.h"
#include "scratch_folder.h"

namespace {

// A `sleep` process that holds `path` open (as its descriptor 3) until it is ended.
class Holder {
 public:
  // The child closes the descriptors 3 to 1023 it inherited, opens `path` read-write and turns
  // into `sleep 300`, so the process the scan should find holds that file and little else. The
  // parent then polls the child's name every millisecond, up to 5000 times (about five seconds),
  // because only after the exec is the file surely open in a program called sleep. O_NOCTTY keeps
  // a pseudo-terminal from becoming the child's controlling terminal.
  explicit Holder(const std::string& path) {
    pid_ = fork();
    if (pid_ == 0) {
      for (int inherited = 3; inherited < 1024; ++inherited) close(inherited);  // only `path` is held
      const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
      // With 3 and up just closed, open normally returns 3 already and dup2 then changes nothing;
      // either way the file ends up at descriptor 3, and any failure ends the child with 127.
      if (fd < 0 || dup2(fd, 3) < 0) _exit(127);
      // The descriptor was opened without O_CLOEXEC, so it survives the exec; the 300 seconds
      // bound the child's life if the test never ends it.
      execlp("sleep", "sleep", "300", static_cast<char*>(nullptr));
      // Reached only when the exec failed; _exit leaves the parent's stdio buffers and exit
      // handlers alone in the child.
      _exit(127);
    }
    // Ready once the program runs: its name is sleep (the exec is done, the file is open).
    for (int i = 0; i < 5000 && Comm() != "sleep"; ++i) usleep(1000);
  }
  // A failed ASSERT leaves the test early, and the destructor still kills the child.
  ~Holder() { End(); }
  // Calling End more than once is harmless: after the child is reaped pid_ is -1, and the guard
  // returns. waitpid reaps the child so its /proc entry is gone before the next scan.
  void End() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // A long, to match the pid field of OpenFileHolder that Lists compares with.
  long pid() const { return pid_; }
  // The first line of /proc/<pid>/comm is the program name without its newline; the text is empty
  // once the process is gone or was never started.
  std::string Comm() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/comm");
    std::string line;
    std::getline(in, line);
    return line;
  }

 private:
  // -1 means there is no child to end.
  pid_t pid_ = -1;
};

// True when one entry has both the pid and the program name; a matching pid under another name
// does not count.
bool Lists(const std::vector<OpenFileHolder>& holders, long pid, const std::string& program) {
  for (const OpenFileHolder& h : holders)
    if (h.pid == pid && h.program == program) return true;
  return false;
}

// Each test gets a scratch folder of its own; temp_ is its path, taken in SetUp.
class PortCheck : public ::testing::Test {
 protected:
  void SetUp() override { temp_ = scratch_.Path(); }
  ScratchFolder scratch_{"calvera-port-check"};
  std::string temp_;
};

// The table crosses major 4 at minors 63 and 64, where this classifier separates consoles from
// serial lines. An empty class stands for a device sysfs does not name, so the numbers alone
// decide. A verdict's `what` is empty unless the device is refused as no serial line.
TEST(PortCheckDevices, CharacterDevicesAreToldApart) {
  struct Case {
    unsigned major, minor;
    const char* sysClass;
    CharDeviceKind kind;
    const char* what;
  };
  const Case cases[] = {
      {4, 0, "tty", CharDeviceKind::kNotSerialLine, "a virtual console"},  // /dev/tty0
      {4, 63, "tty", CharDeviceKind::kNotSerialLine, "a virtual console"},
      {4, 0, "", CharDeviceKind::kNotSerialLine, "a virtual console"},  // no sysfs: the numbers decide
      {4, 64, "tty", CharDeviceKind::kSerialLine, ""},                   // /dev/ttyS0
      {188, 0, "tty", CharDeviceKind::kSerialLine, ""},                  // /dev/ttyUSB0
      {166, 0, "tty", CharDeviceKind::kSerialLine, ""},                  // /dev/ttyACM0
      {204, 64, "", CharDeviceKind::kSerialLine, ""},                    // unknown to sysfs: benefit of the doubt
      {5, 0, "tty", CharDeviceKind::kNotSerialLine, "the controlling terminal"},
      {5, 1, "tty", CharDeviceKind::kNotSerialLine, "the system console"},
      {5, 2, "tty", CharDeviceKind::kNotSerialLine, "the pseudo-terminal multiplexer"},
      {1, 3, "mem", CharDeviceKind::kNotSerialLine, "a character device of the class mem"},  // /dev/null
      {136, 7, "", CharDeviceKind::kPseudoTerminal, ""},                // /dev/pts/7
      {143, 0, "", CharDeviceKind::kPseudoTerminal, ""},
      {3, 0, "", CharDeviceKind::kPseudoTerminal, ""},                  // a BSD pty's slave
  };
  for (const Case& c : cases) {
    // The trace labels each case as "major:minor class", e.g. "4:63 tty".
    SCOPED_TRACE(std::to_string(c.major) + ":" + std::to_string(c.minor) + " " + c.sysClass);
    const CharDeviceVerdict v = ClassifyCharDevice(c.major, c.minor, c.sysClass);
    EXPECT_EQ(v.kind, c.kind);
    EXPECT_EQ(v.what, c.what);
  }
}

TEST_F(PortCheck, ProcessesHoldingAFileOrAPseudoTerminalAreNamed) {
  const std::string file = temp_ + "/held";
  std::ofstream(file) << "x";
  const std::string link = temp_ + "/link";
  // The link lets the test show that ProcessesHolding resolves a link to the file it names.
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  int master = -1, slave = -1;
  char name[128];
  // openpty returns both ends and writes the slave's path into `name`; that path is the
  // pseudo-terminal the second holder opens.
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  const std::string pts = name;

  // Nobody else holds them yet (this process does, and never counts).
  const int own = open(file.c_str(), O_RDONLY);
  // This process holds `own` and both ends of the pseudo-terminal, yet both lists are empty: the
  // caller's own descriptors are left out.
  EXPECT_TRUE(ProcessesHolding(file, "/proc", nullptr).empty());
  EXPECT_TRUE(ProcessesHolding(pts, "/proc", nullptr).empty());

  Holder onFile(file);
  Holder onPts(pts);
  // Both children must be running sleep before the scans, or the file might not be open yet.
  ASSERT_EQ(onFile.Comm(), "sleep");
  ASSERT_EQ(onPts.Comm(), "sleep");
  const std::vector<OpenFileHolder> ofFile = ProcessesHolding(file, "/proc", nullptr);
  EXPECT_TRUE(Lists(ofFile, onFile.pid(), "sleep"));
  EXPECT_FALSE(Lists(ofFile, onPts.pid(), "sleep"));
  // Exactly one: neither the other holder nor the test process is counted.
  EXPECT_EQ(ofFile.size(), 1u);
  // A symbolic link (as /dev/serial/by-id/...) finds the same process.
  EXPECT_TRUE(Lists(ProcessesHolding(link, "/proc", nullptr), onFile.pid(), "sleep"));
  const std::vector<OpenFileHolder> ofPts = ProcessesHolding(pts, "/proc", nullptr);
  EXPECT_TRUE(Lists(ofPts, onPts.pid(), "sleep"));
  EXPECT_EQ(ofPts.size(), 1u);

  // A pseudo-terminal is the virtual panel's: held elsewhere or not, it is never refused.
  const PortCheckResult onPty = CheckPortBeforeOpen(pts);
  // The pseudo-terminal is held by the second child, and still neither a refusal nor any text
  // comes back.
  EXPECT_FALSE(onPty.refused);
  EXPECT_EQ(onPty.text, "");
  // A regular file is left to the open, which refuses it with the system's reason.
  EXPECT_FALSE(CheckPortBeforeOpen(file).refused);

  // After End the children are reaped, so the scans that follow must come back empty.
  onFile.End();
  onPts.End();
  EXPECT_TRUE(ProcessesHolding(file, "/proc", nullptr).empty());
  EXPECT_TRUE(ProcessesHolding(pts, "/proc", nullptr).empty());
  // The descriptors close only after the last scans, so `own` stays open all through the checks
  // that it never counts.
  close(own);
  close(slave);
  close(master);
}

TEST(PortCheckDevices, DevicesThatAreNoSerialLineAreRefusedUnopened) {
  struct Case {
    const char* path;
    const char* words;
  };
  const Case cases[] = {
      {"/dev/null", "/dev/null is not a serial line but a character device of the class mem"},
      {"/dev/tty0", "/dev/tty0 is not a serial line but a virtual console; nothing was sent to it"},
      {"/dev/console", "/dev/console is not a serial line but the system console"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    struct stat info;
    // A device this machine lacks is skipped rather than failed.
    if (stat(c.path, &info) != 0) continue;  // not every machine has every device
    const PortCheckResult r = CheckPortBeforeOpen(c.path);
    EXPECT_TRUE(r.refused);
    EXPECT_NE(r.text.find(c.words), std::string::npos) << r.text;
    // Every refusal also sends the reader to --list-ports.
    EXPECT_NE(r.text.find("see --list-ports"), std::string::npos) << r.text;
  }
  // A path that does not exist is not refused here; the open that follows reports it.
  EXPECT_FALSE(CheckPortBeforeOpen("/nonexistent/ttyUSB9").refused);  // the open names it
}

// The note is one line ending in a newline, naming the group and the user and giving the command
// that adds the user to the group.
TEST(PortCheckVerdict, APermissionRefusalNamesTheGroupThatMayOpenThePort) {
  EXPECT_EQ(PermissionNote("/dev/ttyUSB0", "dialout", "tech"),
            "calvera-cli: /dev/ttyUSB0 may be opened by the members of the group dialout, and tech is not one of "
            "them: sudo usermod -aG dialout tech, then log in again\n");
}

TEST(PortCheckVerdict, LinesForEachFinding) {
  // A default verdict is taken as a free serial line: the "free" case expects neither a refusal
  // nor text.
  const CharDeviceVerdict serial;
  const CharDeviceVerdict pty{CharDeviceKind::kPseudoTerminal, ""};
  const CharDeviceVerdict console{CharDeviceKind::kNotSerialLine, "a virtual console"};
  const OpenFileHolder minicom{812, "minicom"};
  const OpenFileHolder screen{901, "screen"};
  const OpenFileHolder mm{433, "ModemManager"};
  struct Case {
    const char* name;
    CharDeviceVerdict verdict;
    std::vector<OpenFileHolder> holders, unreadable;
    bool refused;
    std::vector<const char*> has, hasNot;
  };
  // The hint to stop the modem manager service, looked for in some cases and ruled out in others.
  const char kMmHint[] = "sudo systemctl stop ModemManager";
  const Case cases[] = {
      {"free", serial, {}, {}, false, {}, {"calvera-cli"}},
      {"pty held", pty, {minicom}, {}, false, {}, {"calvera-cli"}},
      {"console", console, {}, {}, true, {"/dev/ttyX is not a serial line but a virtual console"}, {kMmHint}},
      {"terminal program", serial, {minicom}, {}, true,
       {"/dev/ttyX is open in another program, whose reads would take the panel's answers: pid 812 (minicom)\n",
        "(or end it: kill 812)"},
       {kMmHint}},
      {"two programs", serial, {minicom, screen}, {}, true,
       {"pid 812 (minicom), pid 901 (screen)\n", "kill 812 901)"}, {kMmHint}},
      {"modem manager", serial, {mm}, {}, true,
       {"pid 433 (ModemManager)\n", kMmHint, "ENV{ID_MM_DEVICE_IGNORE}=\"1\""}, {"kill"}},
      {"modem manager and a program", serial, {mm, screen}, {}, true, {kMmHint, "kill 901)"}, {"kill 433"}},
      {"modem manager unseen", serial, {}, {mm}, false,
       {"note: ModemManager (pid 433) is running", kMmHint}, {"is open in another program"}},
      {"other user's program unseen", serial, {}, {screen}, false, {}, {"calvera-cli"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second list only ever leads to a note about the modem manager and never to a refusal; a
    // program of another user found there gives no line at all.
    const PortCheckResult r = PortVerdict("/dev/ttyX", c.verdict, c.holders, c.unreadable);
    EXPECT_EQ(r.refused, c.refused);
    for (const char* text : c.has) EXPECT_NE(r.text.find(text), std::string::npos) << text << "\n" << r.text;
    for (const char* text : c.hasNot) EXPECT_EQ(r.text.find(text), std::string::npos) << text << "\n" << r.text;
    // Every text that is not empty ends in a newline.
    if (!r.text.empty()) {
      EXPECT_EQ(r.text.back(), '\n');
    }
  }
}

}  // namespace
