// calvera-cli against calvera-panel --pty: a whole recovery over a pseudo-terminal, and the ways a
// run can fail, each with its exit status. Every wait is bounded; nothing here measures time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "image_builder.h"
#include "image_check.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kWaitMs = 20000;  // bound of every wait for a program

using Bytes = std::vector<uint8_t>;

std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const Bytes& data) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

Bytes Image(uint32_t magic, size_t bodySize, uint32_t flags, uint32_t seed) {
  Bytes body(bodySize);
  for (size_t i = 0; i < bodySize; ++i) {
    seed = seed * 1664525u + 1013904223u;
    body[i] = (i % 89 < 50) ? static_cast<uint8_t>(i / 11) : static_cast<uint8_t>(seed >> 24);
  }
  ImageFields fields;
  fields.formatFlags = flags;
  return BuildImageFile(magic, body, fields);
}

// One spawned program: stdout and stderr into files (or stdout into a pipe), stdin from a file.
class Process {
 public:
  // `stdinText` null: stdin is a pipe that stays open (an operator who types nothing).
  // `cwd`: the directory the program starts in ("" for the test's own).
  Process(std::vector<std::string> args, const std::string& dir, const std::string& name, bool stdoutPipe,
          const char* stdinText = "", const std::string& cwd = "") {
    outPath = dir + "/" + name + ".out";
    errPath = dir + "/" + name + ".err";
    const std::string inPath = dir + "/" + name + ".in";
    if (stdinText != nullptr) std::ofstream(inPath) << stdinText;
    int pipeFds[2] = {-1, -1};
    if (stdoutPipe && pipe(pipeFds) != 0) return;
    int inFds[2] = {-1, -1};
    if (stdinText == nullptr && pipe(inFds) != 0) return;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (stdinText != nullptr) {
      posix_spawn_file_actions_addopen(&fa, 0, inPath.c_str(), O_RDONLY, 0);
    } else {
      posix_spawn_file_actions_adddup2(&fa, inFds[0], 0);
      posix_spawn_file_actions_addclose(&fa, inFds[1]);
    }
    if (stdoutPipe) {
      posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 1);
      posix_spawn_file_actions_addclose(&fa, pipeFds[0]);
    } else {
      posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (stdoutPipe) {
      close(pipeFds[1]);
      pipe_ = pipeFds[0];
    }
    if (stdinText == nullptr) {
      close(inFds[0]);
      stdin_ = inFds[1];
    }
  }
  ~Process() {
    if (pipe_ >= 0) close(pipe_);
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Started() const { return pid_ > 0; }

  // Reads stdout (a pipe) up to a line starting with `prefix`; returns the rest of it.
  bool ReadLine(const std::string& prefix, std::string& rest) {
    std::string line;
    for (;;) {
      pollfd p{pipe_, POLLIN, 0};
      if (poll(&p, 1, kWaitMs) <= 0) return false;
      char c;
      if (read(pipe_, &c, 1) != 1) return false;
      if (c != '\n') {
        line += c;
        continue;
      }
      if (line.compare(0, prefix.size(), prefix) == 0) {
        rest = line.substr(prefix.size());
        return true;
      }
      line.clear();
    }
  }
  // Waits until the file holds `text` (the process writes it).
  bool WaitForOutput(const std::string& text) {
    for (int i = 0; i < kWaitMs / 10; ++i) {
      if (ReadText(outPath).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void Signal(int sig) {
    if (pid_ > 0 && !exited_) kill(pid_, sig);
  }
  // Exit status; -1 when it did not end within the bound (then it is killed) or died of a signal.
  int WaitExit() {
    for (int i = 0; i < kWaitMs / 10; ++i) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  std::string Out() const { return ReadText(outPath); }
  std::string Err() const { return ReadText(errPath); }

  std::string outPath;
  std::string errPath;

 private:
  pid_t pid_ = -1;
  int pipe_ = -1;
  int stdin_ = -1;
  bool exited_ = false;
};

// A program whose stdout is a pseudo-terminal (what a person at a terminal sees); stderr goes to
// a file. Everything it writes to the terminal is collected until it ends.
class TerminalProcess {
 public:
  TerminalProcess(std::vector<std::string> args, const std::string& dir) {
    errPath = dir + "/terminal.err";
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    // The test holds the terminal open too: output still buffered when the program ends is not
    // dropped with a hang-up.
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    if (slave_ < 0) return;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, slave_, 1);
    posix_spawn_file_actions_addclose(&fa, master_);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~TerminalProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  // Reads the terminal until the program has ended and nothing more comes; its exit status, or -1.
  int Run() {
    int status = -1;
    for (int i = 0; i < kWaitMs / 10; ++i) {
      pollfd p{master_, POLLIN, 0};
      const int ready = poll(&p, 1, 10);
      if (ready > 0) {
        char buf[4096];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) screen.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (exited_) return status;  // ended, and nothing came for 10 ms more
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        exited_ = true;
        status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
    }
    return -1;
  }
  bool Started() const { return pid_ > 0; }

  std::string screen;
  std::string errPath;

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;
  bool exited_ = false;
};

class CliTest : public ::testing::Test {
 public:
  void SetUp() override {
    char dir[] = "/tmp/calvera-cli-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    temp = dir;
    program = temp + "/program";
    core = Image(OSCORE_MAGIC, 2 * 65536 + 3000, 0x00010001u, 3);
    loader = Image(ILOADER_MAGIC, 9000, 0, 4);
    WriteBytes(program + "/SYSTEM/OSCORE.BIN", core);
    WriteBytes(program + "/SYSTEM/ILOADER.BIN", loader);
    WriteTargets("* ILOADER.BIN OSCORE.BIN\n");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(temp, ignored);
  }
  void WriteTargets(const std::string& text) {
    std::ofstream(program + "/SYSTEM/targets.txt") << text;
  }
  // Starts the panel; false when it did not name its port.
  bool StartPanel(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {CALVERA_PANEL_PATH, "--pty", "--once", "--dump", temp + "/dump"};
    args.insert(args.end(), extra.begin(), extra.end());
    panel.reset(new Process(args, temp, "panel", true));
    return panel->Started() && panel->ReadLine("port: ", port);
  }
  std::unique_ptr<Process> Cli(std::vector<std::string> extra, const char* stdinText = "", const std::string& cwd = "") {
    std::vector<std::string> args = {CALVERA_CLI_PATH};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::unique_ptr<Process>(new Process(args, temp, "cli", false, stdinText, cwd));
  }

  std::string temp;
  std::string program;
  std::string port;
  Bytes core;
  Bytes loader;
  std::unique_ptr<Process> panel;
};

const std::string kDipSwitchBack =
    "If the target is not QRV5170K, please turn No.3 of the DIP switch beside the CF-Card slot back to its OFF "
    "position.\n";
const std::string kIncompleteFlash = "calvera-cli: the panel's flash is incomplete";

// The commands the panel answered, in order, from its log on stderr.
std::vector<std::string> PanelCommands(const std::string& panelLog) {
  std::vector<std::string> commands;
  std::istringstream lines(panelLog);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string word = line.substr(0, line.find(' '));
    for (const char* command : {"HSK", "COM", "MID", "PDL", "PGO", "OTN", "OPD", "OPK", "OPD$$", "RST"})
      if (word == command) commands.push_back(word);
  }
  return commands;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

Bytes FileBytes(const std::string& path) {
  std::string s = ReadText(path);
  return Bytes(s.begin(), s.end());
}

TEST_F(CliTest, RecoversThePanelWithoutPrompts) {
  ASSERT_TRUE(StartPanel());
  auto cli = Cli({"--port", port, "--folder", program, "--power-prompts", "none", "--trace", temp + "/trace.txt"});
  EXPECT_EQ(cli->WaitExit(), 0) << cli->Err();
  EXPECT_EQ(panel->WaitExit(), 0) << panel->Err();
  const std::string out = cli->Out();
  EXPECT_EQ(out.find("\n."), std::string::npos) << "no progress dots off a terminal";
  EXPECT_NE(out.find("Connecting...\nSpeed changed to 115200bps.\nTransferring program.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Sending Data No. 3\n"), std::string::npos) << out;
  EXPECT_NE(out.find("QRV is reset.\nTransfer completed.\n"), std::string::npos) << out;
  EXPECT_EQ(out.find('\r'), std::string::npos);
  // The reminder the dialog gives at Close, once the panel is recovered.
  EXPECT_EQ(cli->Err(), kDipSwitchBack);
  EXPECT_EQ(FileBytes(temp + "/dump/oscore.bin"), core);
  EXPECT_EQ(FileBytes(temp + "/dump/iloader.bin"), loader);
  EXPECT_EQ(out.find("bank "), std::string::npos) << "no status line off a terminal";
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  // Every trace record has its time in front; the records themselves are as the engine made them.
  const std::string trace = ReadText(temp + "/trace.txt");
  const std::regex record(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\t_QTRACE_ID_40000:\[\w+\].*\r)");
  std::istringstream lines(trace);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_TRUE(std::regex_match(line, record)) << line;
  }
  EXPECT_GT(count, 20);
  EXPECT_NE(trace.find("\t_QTRACE_ID_40000:[CWinTransMainProc] WinTransMain start\r\n"), std::string::npos);
  EXPECT_NE(trace.find("\t_QTRACE_ID_40000:[CWinTransMainProc] WinTransMain end\r\n"), std::string::npos);
}

// The optimal coder's banks, expanded by the panel, give both images byte for byte; the trace
// names the coder once, at the start of the core download.
TEST_F(CliTest, OptimalCoderRecoversThePanel) {
  ASSERT_TRUE(StartPanel());
  auto cli = Cli({"--port", port, "--folder", program, "--power-prompts", "none", "--coder", "optimal", "--trace",
                  temp + "/trace.txt"});
  EXPECT_EQ(cli->WaitExit(), 0) << cli->Err();
  EXPECT_EQ(panel->WaitExit(), 0) << panel->Err();
  EXPECT_NE(cli->Out().find("Sending Data No. 3\nErasing...\nWriting...\n"), std::string::npos) << cli->Out();
  EXPECT_EQ(FileBytes(temp + "/dump/oscore.bin"), core);
  EXPECT_EQ(FileBytes(temp + "/dump/iloader.bin"), loader);
  const std::string trace = ReadText(temp + "/trace.txt");
  const std::string record = "\t_QTRACE_ID_40000:[GoFileDownload] Coder optimal\r\n";
  const size_t coder = trace.find(record);
  ASSERT_NE(coder, std::string::npos) << trace;
  EXPECT_EQ(trace.find("[GoFileDownload] Coder", coder + record.size()), std::string::npos);
  EXPECT_LT(coder, trace.find("[FileDownload] Bank[0]"));
}

TEST_F(CliTest, StatusLineOnATerminalWhileTheBanksGoOutThenErased) {
  ASSERT_TRUE(StartPanel());
  TerminalProcess cli({CALVERA_CLI_PATH, "--port", port, "--folder", program, "--power-prompts", "none"}, temp);
  ASSERT_TRUE(cli.Started());
  EXPECT_EQ(cli.Run(), 0) << ReadText(cli.errPath);
  EXPECT_EQ(panel->WaitExit(), 0);
  const std::string& screen = cli.screen;
  // OS core of 3 banks and initial loader of 1: four banks in all.
  const std::string total = std::to_string(core.size() + loader.size());
  for (int bank = 1; bank <= 4; ++bank) {
    const std::string status = "\rbank " + std::to_string(bank) + " of 4  ";
    EXPECT_NE(screen.find(status), std::string::npos) << "no status line for bank " << bank << ":\n" << screen;
  }
  EXPECT_NE(screen.find("/" + total + " bytes  "), std::string::npos) << screen;
  EXPECT_NE(screen.find("% "), std::string::npos);
  EXPECT_NE(screen.find(" left\x1b[K"), std::string::npos);
  // Each log line during the banks first erases the status line, and the last one goes for good.
  EXPECT_NE(screen.find("\r\x1b[KSending Data No. 1\r\n"), std::string::npos) << screen;
  const size_t reset = screen.find("\r\x1b[KQRV is reset.\r\n");
  ASSERT_NE(reset, std::string::npos) << screen;
  EXPECT_EQ(screen.find("bank ", reset), std::string::npos);
  ASSERT_GE(screen.size(), 21u);
  EXPECT_EQ(screen.substr(screen.size() - 21), "Transfer completed.\r\n");
}

TEST_F(CliTest, EnterModeShowsBothInstructions) {
  ASSERT_TRUE(StartPanel());
  auto cli = Cli({"--port", port, "--folder", program, "--power-prompts", "enter", "--speed", "38400"}, "\n\n");
  EXPECT_EQ(cli->WaitExit(), 0) << cli->Err();
  const std::string out = cli->Out();
  EXPECT_EQ(out.find("Please turn off the Target.\n"), 0u) << out;
  EXPECT_NE(out.find("Please connect the PC to the target using the exclusive serial transmission cable.\nIf the"),
            std::string::npos);
  EXPECT_NE(out.find("Speed changed to 38400bps.\n"), std::string::npos);
  EXPECT_NE(out.find("Transfer completed.\n"), std::string::npos);
  EXPECT_EQ(panel->WaitExit(), 0);
}

TEST_F(CliTest, EndOfInputAtAPromptCancels) {
  ASSERT_TRUE(StartPanel());
  auto cli = Cli({"--port", port, "--folder", program, "--power-prompts", "enter"});
  EXPECT_EQ(cli->WaitExit(), 130);
  EXPECT_NE(cli->Out().find("Transfer canceled.\n"), std::string::npos);
  EXPECT_EQ(cli->Err(), "") << "no message for a cancelled run";
}

TEST_F(CliTest, InterruptAtAPromptCancels) {
  ASSERT_TRUE(StartPanel());
  auto cli = Cli({"--port", port, "--folder", program, "--power-prompts", "enter"}, nullptr);
  ASSERT_TRUE(cli->WaitForOutput("Please turn off the Target."));
  cli->Signal(SIGINT);
  EXPECT_EQ(cli->WaitExit(), 130);
  const std::string out = cli->Out();
  EXPECT_EQ(out.substr(out.size() - 19), "Transfer canceled.\n");
  EXPECT_EQ(cli->Err(), "");
}

TEST_F(CliTest, PseudoTerminalHasNoModemLinesForTheCtsPrompts) {
  ASSERT_TRUE(StartPanel());
  auto cli = Cli({"--port", port, "--folder", program});
  EXPECT_EQ(cli->WaitExit(), 2);
  EXPECT_EQ(cli->Out(), "Failed to get COM port state.\n");
  EXPECT_EQ(cli->Err().find("Transfer failed.\nAfter confirming the cable, communication settings, and the DIP "
                            "switch, transfer the data again.\n"),
            0u)
      << cli->Err();
  EXPECT_NE(cli->Err().find("--power-prompts enter"), std::string::npos);
}

TEST_F(CliTest, UnsupportedTargetEndsWithSeven) {
  WriteTargets("ABC?????  IL.BIN  OS.BIN\n");
  ASSERT_TRUE(StartPanel());
  auto cli = Cli({"--port", port, "--folder", program, "--power-prompts", "none"});
  EXPECT_EQ(cli->WaitExit(), 7);
  // The message box's text, the fact behind it, then the run's own explanation from its trace
  // records.
  EXPECT_EQ(cli->Err().find("Target is not supported.\ncalvera-cli: the panel identifies as QRV50008; no line of " +
                            program + "/SYSTEM/targets.txt matches it\ncause not-supported at "
                                      "GetIloaderAndOsCoreFileName (boot-monitor phase): "),
            0u)
      << cli->Err();
  EXPECT_NE(cli->Err().find("\ncheck: Check SYSTEM\\targets.txt"), std::string::npos) << cli->Err();
  EXPECT_NE(cli->Out().find("Transfer failed.\n"), std::string::npos);
}

TEST_F(CliTest, InterruptDuringTheRunFailsWithThePortClosed) {
  // Slow answers keep the run going long enough to be interrupted: while connecting, and in the
  // middle of the banks (the second bank's line is out, its answers are not).
  for (const char* moment : {"Connecting...", "Sending Data No. 1"}) {
    SCOPED_TRACE(moment);
    ASSERT_TRUE(StartPanel({"--fault", "delay:400"}));
    auto cli = Cli({"--port", port, "--folder", program, "--power-prompts", "none"});
    ASSERT_TRUE(cli->WaitForOutput(moment));
    cli->Signal(SIGINT);
    EXPECT_EQ(cli->WaitExit(), 130);
    EXPECT_NE(cli->Out().find("Transfer failed.\n"), std::string::npos);
    EXPECT_EQ(cli->Out().find("Transfer completed."), std::string::npos);
    EXPECT_NE(cli->Err().find("calvera-cli: interrupted; the port is closed"), std::string::npos);
    // Once a bank has gone out the flash may be erased: the operator is told to start again.
    EXPECT_EQ(Contains(cli->Err(), kIncompleteFlash), std::string(moment) != "Connecting...") << cli->Err();
    // The panel sees the host let go of the line before any reset after a complete download.
    EXPECT_EQ(panel->WaitExit(), 1);
    EXPECT_NE(panel->Err().find("the host closed the port before a reset"), std::string::npos) << panel->Err();
  }
}

TEST_F(CliTest, FolderWithoutTargetTableEndsWithEight) {
  auto cli = Cli({"--port", "/dev/null", "--folder", temp + "/nowhere"});
  EXPECT_EQ(cli->WaitExit(), 8);
  EXPECT_EQ(cli->Err(), "Transfer source file not found or broken.\ncalvera-cli: no readable SYSTEM/targets.txt in "
                        "folder " + temp + "/nowhere/ (looked for " + temp + "/nowhere/SYSTEM/targets.txt; --folder "
                        "names the folder that holds SYSTEM/)\n");
  EXPECT_EQ(cli->Out(), "");
}

TEST_F(CliTest, MalformedTargetTableIsNamedByLine) {
  WriteTargets("# panels\nQRV5????? IL.BIN OS.BIN\n* ILOADER.BIN OSCORE.BIN\n");
  auto cli = Cli({"--port", "/dev/null", "--folder", program});
  EXPECT_EQ(cli->WaitExit(), 8);
  EXPECT_TRUE(Contains(cli->Err(), "calvera-cli: " + program + "/SYSTEM/targets.txt line 2: pattern 'QRV5?????' has 9 "
                                   "characters"))
      << cli->Err();
}

TEST_F(CliTest, UsageErrorsEndWithOne) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{}, {"--port"}, {"--port", "x", "--power-prompts", "cst"}, {"--port", "x", "--bogus", "1"},
        {"--port", "x", "--coder", "fast"}, {"--port", "x", "--speed", "fast"}, {"--port", "x", "--speed", "4800"},
        {"--port", "x", "--speed", "115200 "}, {"--check", "--port", "x"}, {"--identify"}}) {
    auto cli = Cli(args);
    EXPECT_EQ(cli->WaitExit(), 1);
    EXPECT_NE(cli->Err().find("usage: calvera-cli"), std::string::npos);
  }
}

TEST_F(CliTest, HelpVersionAndPortList) {
  auto help = Cli({"--help"});
  EXPECT_EQ(help->WaitExit(), 0);
  for (const char* part : {"usage: calvera-cli", "--port", "--speed", "--folder", "--power-prompts", "--trace",
                           "--coder", "--list-ports", "--version", "Exit status: 0", "130", "--check", "--identify",
                           "9600, 19200, 38400, 57600 or 115200", "default: the current directory",
                           "130 interrupted (Ctrl-C)"})
    EXPECT_NE(help->Out().find(part), std::string::npos) << part;
  auto version = Cli({"--version"});
  EXPECT_EQ(version->WaitExit(), 0);
  EXPECT_TRUE(std::regex_match(version->Out(), std::regex("calvera-cli [0-9]+\\.[0-9]+\n"))) << version->Out();
  auto ports = Cli({"--list-ports"});
  EXPECT_EQ(ports->WaitExit(), 0);
  EXPECT_EQ(ports->Err(), "");
  auto both = Cli({"--list-ports", "--port", "/dev/ttyS0"});
  EXPECT_EQ(both->WaitExit(), 1);
}

TEST_F(CliTest, MissingPortEndsWithTwo) {
  auto cli = Cli({"--port", temp + "/no-such-port", "--folder", program, "--power-prompts", "none"});
  EXPECT_EQ(cli->WaitExit(), 2);
  EXPECT_EQ(cli->Out(), "Failed to open " + temp + "/no-such-port port.\n");
  EXPECT_TRUE(Contains(cli->Err(), "calvera-cli: cannot open " + temp + "/no-such-port: No such file or directory\n"))
      << cli->Err();
  EXPECT_TRUE(Contains(cli->Err(), "see --list-ports"));
}

// The system's reason and a hint for the common ones: not a serial device, busy.
// A device that is no serial line is refused before anything is sent to it; a pseudo-terminal that
// another process also holds open is the virtual panel's and is used as always.
TEST_F(CliTest, NoSerialLineIsRefusedBeforeAnyGreetingAndAHeldPseudoTerminalIsUsed) {
  for (const char* mode : {"--identify", "--power-prompts"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> args = {"--port", "/dev/null", "--folder", program, mode};
    if (std::string(mode) == "--power-prompts") args.push_back("none");
    auto cli = Cli(args);
    EXPECT_EQ(cli->WaitExit(), 2);
    EXPECT_EQ(cli->Out(), "") << "nothing is greeted";
    EXPECT_TRUE(Contains(cli->Err(), "calvera-cli: /dev/null is not a serial line but a character device of the "
                                     "class mem; nothing was sent to it\n")) << cli->Err();
  }

  ASSERT_TRUE(StartPanel());
  // A shell left running on the panel's pseudo-terminal (descriptor 3 open on it).
  Process holder({"/bin/sh", "-c", "exec 3<>\"$0\"; exec sleep 300", port}, temp, "holder", false);
  ASSERT_TRUE(holder.Started());
  auto cli = Cli({"--port", port, "--folder", program, "--power-prompts", "none"});
  EXPECT_EQ(cli->WaitExit(), 0) << cli->Err();
  EXPECT_EQ(panel->WaitExit(), 0) << panel->Err();
  EXPECT_EQ(cli->Err().find("is open in another program"), std::string::npos) << cli->Err();
}

TEST_F(CliTest, PortThatCannotBeOpenedIsExplained) {
  std::ofstream(temp + "/plain-file") << "x";
  {
    auto cli = Cli({"--port", temp + "/plain-file", "--folder", program, "--power-prompts", "none"});
    EXPECT_EQ(cli->WaitExit(), 2);
    EXPECT_TRUE(Contains(cli->Err(), "Inappropriate ioctl for device\ncalvera-cli: not a serial device")) << cli->Err();
    EXPECT_TRUE(Contains(cli->Err(), "see --list-ports"));
  }
  {
    ASSERT_TRUE(StartPanel());
    const int held = open(port.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    auto cli = Cli({"--port", port, "--folder", program, "--power-prompts", "none"});
    EXPECT_EQ(cli->WaitExit(), 2);
    EXPECT_TRUE(Contains(cli->Err(), "calvera-cli: busy: another program has the port open")) << cli->Err();
    close(held);
  }
}

// ---- refused before anything is loaded ----

struct EarlyCase {
  const char* name;
  std::function<void(CliTest&, std::vector<std::string>&)> arrange;
  int status;
  std::vector<std::string> stderrParts;  // "{P}" stands for the program folder, "{I}" for the id
};

class EarlyRefusal : public CliTest, public ::testing::WithParamInterface<EarlyCase> {};

std::string Expand(std::string text, const std::string& program) {
  for (size_t at; (at = text.find("{P}")) != std::string::npos;) text.replace(at, 3, program);
  return text;
}

// A recovery refused after the identification: the message, the fact behind it, the reset, and the
// panel's word that nothing reached its RAM or flash.
TEST_P(EarlyRefusal, NamesTheFactAndThePanelHasNothingLoaded) {
  const EarlyCase& c = GetParam();
  std::vector<std::string> panelArgs;
  c.arrange(*this, panelArgs);
  ASSERT_TRUE(StartPanel(panelArgs));
  auto cli = Cli({"--port", port, "--folder", program, "--power-prompts", "none"});
  EXPECT_EQ(cli->WaitExit(), c.status);
  for (const std::string& part : c.stderrParts) EXPECT_TRUE(Contains(cli->Err(), Expand(part, program))) << cli->Err();
  EXPECT_FALSE(Contains(cli->Err(), kIncompleteFlash));
  EXPECT_FALSE(Contains(cli->Out(), "Transferring program."));
  EXPECT_EQ(panel->WaitExit(), 1);
  EXPECT_EQ(PanelCommands(panel->Err()), (std::vector<std::string>{"HSK", "COM", "MID", "RST"})) << panel->Err();
  EXPECT_TRUE(Contains(panel->Err(), "recovery ended: reset without complete download\nloaded: nothing\n"))
      << panel->Err();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EarlyRefusal,
    ::testing::Values(
        EarlyCase{"ModelRefused", [](CliTest&, std::vector<std::string>& panel) { panel = {"--id", "QRV50005"}; }, 6,
                  {"Transmission with this Target cannot be performed.\n",
                   "calvera-cli: the panel identifies as QRV50005; its model digit '5' is refused: without "
                   "system/QMTrans.cfg model digits '1' to '7' are refused"}},
        EarlyCase{"ModelRefusedWithMarker",
                  [](CliTest& t, std::vector<std::string>&) {
                    fs::create_directories(t.program + "/system");
                    std::ofstream(t.program + "/system/QMTrans.cfg") << "";
                  },
                  6, {"its model digit '8' is refused: with system/QMTrans.cfg only model digit '3' is accepted"}},
        EarlyCase{"NotSupported",
                  [](CliTest& t, std::vector<std::string>&) { t.WriteTargets("ABC?????  IL.BIN  OS.BIN\n"); }, 7,
                  {"Target is not supported.\n",
                   "calvera-cli: the panel identifies as QRV50008; no line of {P}/SYSTEM/targets.txt matches it"}},
        EarlyCase{"LineMalformed",
                  [](CliTest& t, std::vector<std::string>&) { t.WriteTargets("\nQRV5????  ILOADER.BIN\n"); }, 8,
                  {"Transfer source file not found or broken.\n",
                   "calvera-cli: {P}/SYSTEM/targets.txt line 2 (the line for QRV50008) is malformed: missing field"}},
        EarlyCase{"CoreMissing",
                  [](CliTest& t, std::vector<std::string>&) { fs::remove(t.program + "/SYSTEM/OSCORE.BIN"); }, 8,
                  {"Transfer source file not found or broken.\n",
                   "calvera-cli: {P}/SYSTEM/OSCORE.BIN: not found (cannot be opened: No such file or directory)"}},
        EarlyCase{"LoaderBodyBroken",
                  [](CliTest& t, std::vector<std::string>&) {
                    t.loader[5000] ^= 0xFF;
                    WriteBytes(t.program + "/SYSTEM/ILOADER.BIN", t.loader);
                  },
                  8, {"calvera-cli: {P}/SYSTEM/ILOADER.BIN: broken (body check wrong (CRC))"}}),
    [](const ::testing::TestParamInfo<EarlyCase>& info) { return std::string(info.param.name); });

// ---- --identify ----

TEST_F(CliTest, IdentifyShowsWhatARecoveryWouldDoAndSendsOnlyFourCommands) {
  ASSERT_TRUE(StartPanel());
  auto cli = Cli({"--port", port, "--folder", program, "--power-prompts", "none", "--identify", "--speed", "57600",
                  "--coder", "optimal"});
  EXPECT_EQ(cli->WaitExit(), 0) << cli->Err();
  const std::string out = cli->Out();
  EXPECT_EQ(cli->Err(), "");
  for (const std::string& part :
       {std::string("Connecting...\nSpeed changed to 57600bps.\nidentification: QRV50008\n"),
        std::string("model digit '8': accepted (without system/QMTrans.cfg model digits '1' to '7' are refused"),
        "targets.txt: " + program + "/SYSTEM/targets.txt line 1: * ILOADER.BIN OSCORE.BIN\n",
        "initial loader: " + program + "/SYSTEM/ILOADER.BIN: sound, 1 bank\n",
        "OS core: " + program + "/SYSTEM/OSCORE.BIN: sound, 3 banks\n",
        std::string("recovery: 4 banks (3 OS core, 1 initial loader), ")})
    EXPECT_TRUE(Contains(out, part)) << part << "\n" << out;
  EXPECT_FALSE(Contains(out, "Transfer completed."));
  EXPECT_EQ(panel->WaitExit(), 1);
  EXPECT_EQ(PanelCommands(panel->Err()), (std::vector<std::string>{"HSK", "COM", "MID", "RST"})) << panel->Err();
  EXPECT_TRUE(Contains(panel->Err(), "COM 57600 -> COM0"));
  EXPECT_TRUE(Contains(panel->Err(), "loaded: nothing\n"));

  // The bytes on the wire it announces are the bytes a whole recovery with the same coder then sends.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(, (\d+) bytes on the wire, about (\d+) s at 57600 bps)")));
  const std::string announced = m[1];
  ASSERT_TRUE(StartPanel());
  auto recovery =
      Cli({"--port", port, "--folder", program, "--power-prompts", "none", "--speed", "57600", "--coder", "optimal"});
  EXPECT_EQ(recovery->WaitExit(), 0);
  EXPECT_EQ(panel->WaitExit(), 0);
  EXPECT_TRUE(Contains(panel->Err(), "received: " + announced + " bytes\n")) << announced << "\n" << panel->Err();
}

// The status a recovery would have given, the facts on stderr, and still only four commands.
TEST_F(CliTest, IdentifyEndsWithTheStatusARecoveryWouldGive) {
  struct Case {
    const char* name;
    std::vector<std::string> panelArgs;
    std::function<void()> arrange;
    int status;
    std::string outPart;  // "{P}": the program folder
    std::string errPart;
  };
  const std::vector<Case> cases = {
      {"model refused", {"--id", "QRV50005"}, [] {}, 6, "model digit '5': refused", "its model digit '5' is refused"},
      {"not supported", {}, [this] { WriteTargets("ABC?????  IL.BIN  OS.BIN\n"); }, 7,
       "targets.txt: no line of {P}/SYSTEM/targets.txt matches", "no line of"},
      {"core missing", {}, [this] { fs::remove(program + "/SYSTEM/OSCORE.BIN"); }, 8,
       "OS core: {P}/SYSTEM/OSCORE.BIN: not found", "{P}/SYSTEM/OSCORE.BIN: not found"},
      {"no table", {}, [this] { fs::remove(program + "/SYSTEM/targets.txt"); }, 8, "identification: QRV50008",
       "the target table {P}/SYSTEM/targets.txt in folder {P}/ is missing or unreadable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.arrange();
    ASSERT_TRUE(StartPanel(c.panelArgs));
    auto cli = Cli({"--port", port, "--folder", program, "--power-prompts", "none", "--identify"});
    EXPECT_EQ(cli->WaitExit(), c.status);
    EXPECT_TRUE(Contains(cli->Out(), Expand(c.outPart, program))) << cli->Out();
    EXPECT_TRUE(Contains(cli->Err(), Expand(c.errPart, program))) << cli->Err();
    EXPECT_EQ(panel->WaitExit(), 1);
    EXPECT_EQ(PanelCommands(panel->Err()), (std::vector<std::string>{"HSK", "COM", "MID", "RST"})) << panel->Err();
    EXPECT_TRUE(Contains(panel->Err(), "loaded: nothing\n"));
  }
}

TEST_F(CliTest, IdentifyOnASilentLineIsALinkFailure) {
  ASSERT_TRUE(StartPanel({"--fault", "status:MID:always"}));
  auto cli = Cli({"--port", port, "--folder", program, "--power-prompts", "none", "--identify"});
  EXPECT_EQ(cli->WaitExit(), 2);
  EXPECT_FALSE(Contains(cli->Out(), "identification:"));
  EXPECT_TRUE(Contains(cli->Err(), "After confirming the cable"));
}

// ---- --check ----

TEST_F(CliTest, CheckReportsEveryLineImageAndTheMarkerWithoutAPort) {
  {
    auto cli = Cli({"--check", "--folder", program});
    EXPECT_EQ(cli->WaitExit(), 0) << cli->Out();
    EXPECT_TRUE(Contains(cli->Out(), "marker       " + program + "/system/QMTrans.cfg: absent; without"));
    EXPECT_TRUE(Contains(cli->Out(), "  core       " + program + "/SYSTEM/OSCORE.BIN: sound, 3 banks\n"));
    EXPECT_TRUE(Contains(cli->Out(), "result       sound\n"));
  }
  Bytes broken = core;
  broken[40] ^= 1;
  WriteBytes(program + "/SYSTEM/BROKEN.BIN", broken);
  Bytes wrongKind = core;
  WriteBytes(program + "/SYSTEM/CORE-AS-LOADER.BIN", wrongKind);
  fs::create_directories(program + "/system");
  std::ofstream(program + "/system/QMTrans.cfg") << "";
  WriteTargets("# every kind of fault\n"
               "QRV5000  ILOADER.BIN OSCORE.BIN\n"
               "QRV5*008 ILOADER.BIN OSCORE.BIN\n"
               "QRV50001 ILOADER.BIN\n"
               "QRV50002 ILOADER.BIN OSCORE.BIN EXTRA\n"
               "QRV50003 " + std::string(260, 'n') + " OSCORE.BIN\n"
               "QRV50004 MISSING.BIN BROKEN.BIN\n"
               "QRV50005 CORE-AS-LOADER.BIN OSCORE.BIN\n"
               "*        ILOADER.BIN OSCORE.BIN\n");
  auto cli = Cli({"--check", "--folder", program});
  EXPECT_EQ(cli->WaitExit(), 8);
  const std::string out = cli->Out();
  for (const std::string& part :
       {std::string("refused as a whole (a pattern is malformed)"),
        std::string("marker       ") + program + "/system/QMTrans.cfg: present; with system/QMTrans.cfg only model "
                                                 "digit '3' is accepted\n",
        std::string("line 2       QRV5000\n  malformed  pattern 'QRV5000' has 7 characters"),
        std::string("line 3       QRV5*008\n  malformed  '*' inside an 8-character pattern"),
        std::string("line 4       QRV50001\n  malformed  missing field: no OS-core file name"),
        std::string("line 5       QRV50002\n  malformed  4 fields; a line has 3"),
        std::string("line 6       QRV50003\n  malformed  initial-loader file name has 260 characters (at most 259)"),
        "  loader     " + program + "/SYSTEM/MISSING.BIN: not found (cannot be opened: No such file or directory)\n",
        "  core       " + program + "/SYSTEM/BROKEN.BIN: broken (body check wrong (word sum))\n",
        "  loader     " + program + "/SYSTEM/CORE-AS-LOADER.BIN: broken (magic 5A5A5A5A where an initial-loader "
                                  "image has 5A5AC3C3 (this is an OS-core image))\n",
        std::string("result       faults found\n")})
    EXPECT_TRUE(Contains(out, part)) << part << "\n---\n" << out;
  EXPECT_EQ(cli->Err(), "");
}

TEST_F(CliTest, CheckFindsAPairOverTheBankLimit) {
  WriteBytes(program + "/SYSTEM/BIG.BIN", Image(OSCORE_MAGIC, 256 * 65536 - 32, 0, 9));
  WriteTargets("* ILOADER.BIN BIG.BIN\n");
  auto cli = Cli({"--check", "--folder", program});
  EXPECT_EQ(cli->WaitExit(), 8);
  EXPECT_TRUE(Contains(cli->Out(), "  too large  the pair takes 257 banks; at most 256\n")) << cli->Out();
}

// ---- the port and the folder ----

TEST_F(CliTest, ThePortsPreviousSettingsComeBackAndTheFolderDefaultsToTheCurrentDirectory) {
  ASSERT_TRUE(StartPanel());
  const int fd = open(port.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios before;
  ASSERT_EQ(tcgetattr(fd, &before), 0);
  // A line as a terminal leaves it (the panel on the other end sets only the speed, so that is not
  // looked at here): line editing, echo, signals, CR-to-NL and output processing, no flow control.
  before.c_lflag |= ICANON | ECHO | ISIG;
  before.c_iflag |= ICRNL;
  before.c_oflag |= OPOST;
  before.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &before), 0);
  auto cli = Cli({"--port", port, "--power-prompts", "none"}, "", program);
  EXPECT_EQ(cli->WaitExit(), 0) << cli->Err();
  // Read while the panel still holds the line (it lingers after the reset).
  termios after;
  ASSERT_EQ(tcgetattr(fd, &after), 0);
  EXPECT_EQ(panel->WaitExit(), 0);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), static_cast<tcflag_t>(ICANON | ECHO | ISIG));
  EXPECT_EQ(after.c_iflag & ICRNL, static_cast<tcflag_t>(ICRNL));
  EXPECT_EQ(after.c_oflag & OPOST, static_cast<tcflag_t>(OPOST));
  EXPECT_EQ(after.c_cflag & CRTSCTS, 0u);
  close(fd);
}

// ---- a core rewritten on disk between two banks ----

// Every answer comes 300 ms late (the panel's delay fault), so the core is rewritten while bank 1 is on
// the line: bank 2 differs from what was verified and is never sent; the run ends with 8, the log
// names the file, and the panel holds banks 0 and 1 of the verified core only.
TEST_F(CliTest, CoreRewrittenBetweenTwoBanksIsNeverSent) {
  ASSERT_TRUE(StartPanel({"--fault", "delay:300:always"}));
  auto cli = Cli({"--port", port, "--folder", program, "--power-prompts", "none", "--trace", temp + "/trace.txt"});
  bool rewritten = false;
  for (int i = 0; i < kWaitMs / 10 && !rewritten; ++i) {
    if (Contains(panel->Err(), "OPD bank 0 ")) {
      Bytes changed = core;
      changed[2 * 65536 + 100] ^= 0x5A;
      WriteBytes(program + "/SYSTEM/OSCORE.BIN", changed);
      rewritten = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(rewritten) << panel->Err();
  EXPECT_EQ(cli->WaitExit(), 8) << cli->Out() << cli->Err();
  const std::string path = program + "/SYSTEM/OSCORE.BIN";
  EXPECT_TRUE(Contains(cli->Out(), "Sending Data No. 1\n")) << cli->Out();
  EXPECT_FALSE(Contains(cli->Out(), "Sending Data No. 2")) << cli->Out();
  // The reset that follows every -8 may log its own trouble with the late answers in between.
  EXPECT_TRUE(Contains(cli->Out(), "Writing...\nTransfer source file changed during the transfer [" + path + "].\n"))
      << cli->Out();
  EXPECT_TRUE(Contains(cli->Out(), "Transfer failed.\n")) << cli->Out();
  EXPECT_TRUE(Contains(cli->Err(), "Transfer source file not found or broken.\n")) << cli->Err();
  EXPECT_TRUE(Contains(ReadText(temp + "/trace.txt"), "[FileDownload] Source file changed Bank[2] [" + path + "]\r\n"));
  EXPECT_EQ(panel->WaitExit(), 1);
  EXPECT_TRUE(Contains(panel->Err(), "reset without complete download")) << panel->Err();
  EXPECT_TRUE(Contains(panel->Err(), "2 banks written")) << panel->Err();
  EXPECT_FALSE(Contains(panel->Err(), "OPD bank 2 ")) << panel->Err();
}

// ---- one table of folder faults: --check and a recovery reach the same verdict ----

struct FolderFault {
  const char* name;
  std::function<void(CliTest&)> arrange;
  int checkStatus;                      // 0 sound, 8 faults found
  std::vector<std::string> checkParts;  // in --check's output; "{P}" is the program folder
  int recoveryStatus;                   // 0, or 8: refused
  bool portOpened;                      // a refusal after the identification (else before the port)
};

void PrintTo(const FolderFault& c, std::ostream* os) { *os << c.name; }

class FolderFaults : public CliTest, public ::testing::WithParamInterface<FolderFault> {};

// An image header that believes itself: magic, header CRC, and `totalSize`; the body check is
// never reached for a size that is refused.
Bytes HeaderDeclaring(uint32_t magic, uint32_t totalSize) {
  ImageHeader h;
  h.magic = magic;
  h.total_size = totalSize;
  h.format_flags = 1;
  h.header_crc = CalcHeaderCrc(h);
  uint8_t bytes[kImageHeaderSize];
  h.Serialize(bytes);
  return Bytes(bytes, bytes + kImageHeaderSize);
}

TEST_P(FolderFaults, CheckAndRecoveryAgreeAndARefusedRunLoadsNothing) {
  const FolderFault& c = GetParam();
  c.arrange(*this);
  ASSERT_EQ(c.checkStatus == 0, c.recoveryStatus == 0) << "the table itself must have the verdicts agree";

  auto check = Cli({"--check", "--folder", program});
  EXPECT_EQ(check->WaitExit(), c.checkStatus) << check->Out();
  for (const std::string& part : c.checkParts)
    EXPECT_TRUE(Contains(check->Out(), Expand(part, program))) << Expand(part, program) << "\n---\n" << check->Out();

  ASSERT_TRUE(StartPanel());
  auto cli = Cli({"--port", port, "--folder", program, "--power-prompts", "none"});
  EXPECT_EQ(cli->WaitExit(), c.recoveryStatus) << cli->Out() << cli->Err();
  if (c.recoveryStatus == 0) {
    EXPECT_EQ(panel->WaitExit(), 0) << panel->Err();
    EXPECT_EQ(FileBytes(temp + "/dump/oscore.bin"), core);
    EXPECT_EQ(FileBytes(temp + "/dump/iloader.bin"), loader);
  } else if (c.portOpened) {
    EXPECT_EQ(panel->WaitExit(), 1);
    EXPECT_EQ(PanelCommands(panel->Err()), (std::vector<std::string>{"HSK", "COM", "MID", "RST"})) << panel->Err();
    EXPECT_TRUE(Contains(panel->Err(), "loaded: nothing\n")) << panel->Err();
  } else {
    panel->Signal(SIGTERM);
    panel->WaitExit();
    EXPECT_TRUE(PanelCommands(panel->Err()).empty()) << panel->Err();
  }
}

const std::string kLongTail(60, 'd');

INSTANTIATE_TEST_SUITE_P(
    Table, FolderFaults,
    ::testing::Values(
        FolderFault{"Sound", [](CliTest&) {}, 0, {"result       sound\n"}, 0, true},
        // A folder path of 248 characters and more: everything below it is found, nothing is cut.
        FolderFault{"FolderPathOver248Characters",
                    [](CliTest& t) {
                      std::string deep = t.temp + "/long";
                      while (deep.size() < 250) deep += "/" + kLongTail.substr(0, std::min<size_t>(60, 250 - deep.size()));
                      fs::create_directories(deep);
                      fs::rename(t.program + "/SYSTEM", deep + "/SYSTEM");
                      t.program = deep;
                    },
                    0, {"  core       {P}/SYSTEM/OSCORE.BIN: sound, 3 banks\n", "result       sound\n"}, 0, true},
        // Names in another case than the table's, as Windows finds them.
        FolderFault{"LetterCase",
                    [](CliTest& t) {
                      fs::rename(t.program + "/SYSTEM", t.program + "/System");
                      fs::rename(t.program + "/System/OSCORE.BIN", t.program + "/System/oscore.bin");
                      fs::rename(t.program + "/System/ILOADER.BIN", t.program + "/System/Iloader.Bin");
                    },
                    0,
                    {"targets.txt  {P}/System/targets.txt: 1 target line\n",
                     "  loader     {P}/System/Iloader.Bin (targets.txt: ILOADER.BIN): sound, 1 bank\n",
                     "  core       {P}/System/oscore.bin (targets.txt: OSCORE.BIN): sound, 3 banks\n"},
                    0, true},
        FolderFault{"CoreTruncated",
                    [](CliTest& t) { fs::resize_file(t.program + "/SYSTEM/OSCORE.BIN", t.core.size() - 1000); },
                    8, {"  core       {P}/SYSTEM/OSCORE.BIN: broken (total size 134104 is beyond the end of the file"}, 8,
                    true},
        FolderFault{"CoreMissing", [](CliTest& t) { fs::remove(t.program + "/SYSTEM/OSCORE.BIN"); }, 8,
                    {"OSCORE.BIN: not found (cannot be opened: No such file or directory)"}, 8, true},
        // Neither run may wait on a FIFO: both refuse it at once and say what it is.
        FolderFault{"CoreIsAFifo",
                    [](CliTest& t) {
                      fs::remove(t.program + "/SYSTEM/OSCORE.BIN");
                      ASSERT_EQ(mkfifo((t.program + "/SYSTEM/OSCORE.BIN").c_str(), 0644), 0);
                    },
                    8, {"  core       {P}/SYSTEM/OSCORE.BIN: not found (not a regular file: a FIFO)\n"}, 8, true},
        FolderFault{"CoreIsADirectory",
                    [](CliTest& t) {
                      fs::remove(t.program + "/SYSTEM/OSCORE.BIN");
                      fs::create_directories(t.program + "/SYSTEM/OSCORE.BIN");
                    },
                    8, {"  core       {P}/SYSTEM/OSCORE.BIN: not found (not a regular file: a directory)\n"}, 8, true},
        // A header declaring 3 GiB, in a sparse file of that size: refused from the header alone.
        FolderFault{"CoreDeclares3GiB",
                    [](CliTest& t) {
                      const uint32_t size = 3u * 1024 * 1024 * 1024 + 32;
                      WriteBytes(t.program + "/SYSTEM/OSCORE.BIN", HeaderDeclaring(OSCORE_MAGIC, size));
                      fs::resize_file(t.program + "/SYSTEM/OSCORE.BIN", size);
                    },
                    8,
                    {"  core       {P}/SYSTEM/OSCORE.BIN: too large (total size 3221225504 takes 49153 banks; at most "
                     "256 can be numbered)\n"},
                    8, true},
        // A byte-order mark (a Windows editor writes one): named, skipped, the line matches.
        FolderFault{"TableWithByteOrderMark",
                    [](CliTest& t) { t.WriteTargets("\xEF\xBB\xBFQRV5????  ILOADER.BIN  OSCORE.BIN\n"); }, 0,
                    {"warning      targets.txt starts with a UTF-8 byte-order mark (EF BB BF); it is skipped\n",
                     "line 1       QRV5????\n", "result       sound\n"},
                    0, true},
        // CR LF, tabs, a long comment, no newline after the last line: one reading for all.
        FolderFault{"TableTextForms",
                    [](CliTest& t) {
                      t.WriteTargets("# " + std::string(9000, 'c') + "\r\n\tQRV5????\tILOADER.BIN \t OSCORE.BIN\r\n" +
                                     "\r\n*\tILOADER.BIN\tOSCORE.BIN");
                    },
                    0, {"targets.txt  {P}/SYSTEM/targets.txt: 2 target lines\n", "result       sound\n"}, 0, true},
        // A NUL inside a pattern can never match: the table is refused by both, not "not supported".
        FolderFault{"NulInsideAPattern",
                    [](CliTest& t) { t.WriteTargets(std::string("QRV5\0??? ILOADER.BIN OSCORE.BIN\n", 33)); }, 8,
                    {"malformed  pattern holds a NUL byte (character 5)"}, 8, false},
        FolderFault{"TableInUtf16",
                    [](CliTest& t) {
                      const std::string text = "* ILOADER.BIN OSCORE.BIN\r\n";
                      std::string wide = "\xFF\xFE";
                      for (char ch : text) wide += std::string(1, ch) + '\0';
                      t.WriteTargets(wide);
                    },
                    8, {"encoding     targets.txt is UTF-16 text (byte-order mark FF FE)"}, 8, false},
        // Lines no recovery can use are warned about; the verdict stays sound.
        FolderFault{"LinesThatCanNeverBeUsed",
                    [](CliTest& t) {
                      t.WriteTargets("QRV5???? ILOADER.BIN OSCORE.BIN\n"
                                     "QRV50008 ILOADER.BIN OSCORE.BIN\n"
                                     "QRV6???1 ILOADER.BIN OSCORE.BIN\n"
                                     "* ILOADER.BIN OSCORE.BIN\n"
                                     "ABC????? ILOADER.BIN OSCORE.BIN\n");
                    },
                    0,
                    {"warning      line 2 QRV50008 is shadowed by line 1 (QRV5???? matches everything QRV50008 "
                     "matches); a recovery never uses it\n",
                     "warning      line 3 QRV6???1 has model digit '1', which is refused: without system/QMTrans.cfg",
                     "warning      line 5 ABC????? comes after line 4 of '*'; a recovery never uses it\n",
                     "result       sound\n"},
                    0, true}),
    [](const ::testing::TestParamInfo<FolderFault>& info) { return std::string(info.param.name); });

}  // namespace
