// calvera-panel --pty --once answers a hand-driven exchange through the pseudo-terminal it creates.
// Every wait is bounded; nothing here measures time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "host_frames.h"
#include "scratch_folder.h"
#include "spawned_process.h"


namespace {

constexpr int kWaitMs = 5000;  // bound of every single wait

using host_frames::Command;
using host_frames::Hex;
using host_frames::SumOf;

std::string ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// One calvera-panel process with its pseudo-terminal opened from our side.
class PanelProcess {
 public:
  explicit PanelProcess(std::vector<std::string> args) : scratch_("calvera-panel-test"), tempDir(scratch_.Path()) {
    args.insert(args.begin(), CALVERA_PANEL_PATH);
    spawned::SpawnOptions options;
    options.out = spawned::Stdout::kPipe;
    options.waitMs = kWaitMs;
    process_.reset(new spawned::SpawnedProcess(args, tempDir, "panel", options));
  }
  ~PanelProcess() {
    if (port_ >= 0) close(port_);
    process_.reset();
  }

  // Reads the first stdout line ("port: /dev/pts/N") and opens that port in raw mode.
  bool OpenPort() {
    if (!process_->ReadLine("port: ", portPath)) return false;
    port_ = open(portPath.c_str(), O_RDWR | O_NOCTTY);
    if (port_ < 0) return false;
    termios t{};
    tcgetattr(port_, &t);
    cfmakeraw(&t);
    return tcsetattr(port_, TCSANOW, &t) == 0;
  }
  bool Send(const std::string& s) { return write(port_, s.data(), s.size()) == static_cast<ssize_t>(s.size()); }
  std::string Recv(size_t n) {
    std::string got;
    while (got.size() < n) {
      pollfd p{port_, POLLIN, 0};
      if (poll(&p, 1, kWaitMs) <= 0) break;
      char buf[256];
      ssize_t k = read(port_, buf, std::min(sizeof buf, n - got.size()));
      if (k <= 0) break;
      got.append(buf, static_cast<size_t>(k));
    }
    return got;
  }
  std::string Exchange(const std::string& frame, size_t n) { return Send(frame) ? Recv(n) : ""; }
  void Signal(int sig) { process_->Signal(sig); }
  void ClosePort() {
    close(port_);
    port_ = -1;
  }
  // Exit status, or -1 when it did not end within the bound (then it is killed).
  int WaitExit() { return process_->WaitExit(); }
  std::string Log() { return process_->Err(); }

  ScratchFolder scratch_;  // removed after the process is gone
  std::string tempDir;
  std::string portPath;

 private:
  std::unique_ptr<spawned::SpawnedProcess> process_;
  int port_ = -1;
};

// A compressed stream of literals only: a flag byte FF before every 8 bytes.
std::string LiteralStream(const std::string& plain) {
  std::string s;
  for (size_t i = 0; i < plain.size(); i += 8) {
    size_t n = std::min<size_t>(8, plain.size() - i);
    s += static_cast<char>((1u << n) - 1);
    s += plain.substr(i, n);
  }
  return s;
}

// Sends one bank and collects the progress answers up to the one with state 'E'.
std::string Bank(PanelProcess& p, int number, const std::string& data, bool compressed) {
  std::string cmd = Command(std::string(compressed ? "OPD" : "OPK") + Hex(static_cast<uint32_t>(number), 2) +
                            Hex(static_cast<uint32_t>(data.size()), 5));
  std::string ack = p.Exchange(cmd, 2);
  if (ack != "\x06\x1a") return "ack " + ack;
  p.Send(data + SumOf(data));
  std::string states;
  for (int i = 0; i < 20; ++i) {
    std::string a = p.Recv(8);
    if (a.size() != 8 || a.compare(0, 4, "\x1bOPD") != 0) return states + "?";
    states += a.substr(4, 2) + " ";
    if (a[4] == 'E') break;
  }
  return states;
}

// A folder of the test's own, removed with what it holds at the end of the scope.
struct TempDir {
  ScratchFolder scratch{"calvera-panel-test"};
  std::string path = scratch.Path();
};

TEST(CalveraPanelTool, AnswersAHandDrivenRecoveryAndDumpsWhatItGot) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string dump = dir.path + "/out";
  PanelProcess q({"--pty", "--once", "--core-type", "Velk", "--id", "QRV50009", "--dump", dump});
  ASSERT_TRUE(q.OpenPort());
  EXPECT_EQ(q.portPath.compare(0, 5, "/dev/"), 0);

  EXPECT_EQ(q.Exchange("\x05", 2), "\x03\n");
  EXPECT_EQ(q.Exchange(Command("COM24"), 9), "\x1b" "COM00F\r\n");
  EXPECT_EQ(q.Recv(10), "\x1b" "COM2445\r\n");  // the echo: command bytes 1-8 and a free ninth byte
  EXPECT_EQ(q.Exchange(Command("MID"), 17), "\x1bMID0QRV50009" + SumOf("MID0QRV50009") + "\r\n");

  const std::string loader("\x10\x20\x30\x40\x50", 5);
  std::string pdl = "PDL00200000" + Hex(5, 8);
  EXPECT_EQ(q.Exchange("\x1b" + pdl + loader + SumOf(pdl + loader) + "\r", 9), "\x1bPDL010\r\n");
  EXPECT_EQ(q.Exchange(Command("PGO00200000"), 9), "\x1bPGO016\r\n");
  EXPECT_EQ(q.Exchange("\x05", 2), "\x02\n");
  EXPECT_EQ(q.Exchange(Command("OTN"), 9), "\x1bOTN004" + SumOf("OTN004"));
  EXPECT_EQ(q.Recv(8), "Velk" + SumOf("Velk") + "\r\n");

  const std::string core = std::string("\x5a\x5a\x5a\x5a", 4) + "core image body";
  const std::string iloader = std::string("\xc3\xc3\x5a\x5a", 4) + "initial loader body";
  EXPECT_EQ(Bank(q, 0, core, false), "B1 B2 E0 ");
  EXPECT_EQ(Bank(q, 1, LiteralStream(iloader), true), "B1 B2 E0 ");
  ASSERT_TRUE(q.Send("\x1bOPD$$2B\r"));
  EXPECT_EQ(q.Recv(16), "\x1bOPDB2\r\n\x1bOPDE0\r\n");
  // A host slowed down (a loaded machine) reads the reset's answer late: it is still there, the
  // panel ends only once the host has closed its end (it once closed its own 0.3 s after the
  // reset, and the hang-up took the unread answer with it).
  ASSERT_TRUE(q.Send("\x1bRSTF9\r"));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(q.Recv(9), "\x1bRST029\r\n");
  q.ClosePort();

  EXPECT_EQ(q.WaitExit(), 0) << q.Log();
  EXPECT_EQ(ReadFileBytes(dump + "/oscore.bin"), core);
  EXPECT_EQ(ReadFileBytes(dump + "/iloader.bin"), iloader);
  EXPECT_EQ(ReadFileBytes(dump + "/ram.bin"), loader);
  std::string log = q.Log();
  EXPECT_NE(log.find("MID -> MID0 QRV50009"), std::string::npos) << log;
  EXPECT_NE(log.find("reset after complete download"), std::string::npos) << log;
}

TEST(CalveraPanelTool, InjectedFaultAndHostLeavingEndTheRunWithStatusOne) {
  PanelProcess p({"--pty", "--once", "--fault", "bad-sum:MID"});
  ASSERT_TRUE(p.OpenPort());
  const std::string good = "\x1bMID0QRV50008" + SumOf("MID0QRV50008") + "\r\n";
  std::string first = p.Exchange(Command("MID"), 17);
  EXPECT_EQ(first.substr(0, 13), good.substr(0, 13));
  EXPECT_NE(first, good);
  EXPECT_EQ(p.Exchange(Command("MID"), 17), good);
  p.ClosePort();
  EXPECT_EQ(p.WaitExit(), 1) << p.Log();
}

// The line state (one byte) follows the power; the line drops as the chosen bank's data arrives.
TEST(CalveraPanelTool, PublishesItsPowerAsLineStateAndDropsTheLineInTheChosenBank) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string state = dir.path + "/line.state";
  auto waitState = [&](const std::string& want) {
    for (int i = 0; i < kWaitMs / 10 && ReadFileBytes(state) != want; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ReadFileBytes(state);
  };
  PanelProcess p({"--pty", "--once", "--line-state", state, "--drop-line-in-bank", "1"});
  ASSERT_TRUE(p.OpenPort());
  EXPECT_EQ(ReadFileBytes(state), "1") << "published before the port is named";
  p.Signal(SIGUSR2);
  EXPECT_EQ(waitState("0"), "0");
  p.Signal(SIGUSR1);
  EXPECT_EQ(waitState("1"), "1");

  EXPECT_EQ(p.Exchange("\x05", 2), "\x03\n");
  const std::string loader("\x10\x20", 2);
  std::string pdl = "PDL00200000" + Hex(2, 8);
  EXPECT_EQ(p.Exchange("\x1b" + pdl + loader + SumOf(pdl + loader) + "\r", 9), "\x1bPDL010\r\n");
  EXPECT_EQ(p.Exchange(Command("PGO00200000"), 9), "\x1bPGO016\r\n");
  EXPECT_EQ(p.Exchange("\x05", 2), "\x02\n");
  EXPECT_EQ(Bank(p, 0, std::string("\x5a\x5a\x5a\x5a", 4) + "core", false), "B1 B2 E0 ");
  EXPECT_EQ(Bank(p, 1, "more", false), "?") << "no answer once the line is gone";
  EXPECT_EQ(p.WaitExit(), 1);
  EXPECT_EQ(ReadFileBytes(state), "0") << "CTS goes with the line";
  EXPECT_NE(p.Log().find("recovery ended: line dropped in bank 1"), std::string::npos) << p.Log();
}

TEST(CalveraPanelTool, RefusesBadOptions) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--pty", "--fault", "bogus"},
                                        std::vector<std::string>{"--pty", "--id", "SHORT"},
                                        std::vector<std::string>{"--pty", "--drop-line-in-bank", "x"},
                                        std::vector<std::string>{"--pty", "--line-state", "/nonexistent/line.state"},
                                        std::vector<std::string>{}}) {
    PanelProcess p(args);
    EXPECT_EQ(p.WaitExit(), 2);
  }
}

}  // namespace
