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

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "file_bytes.h"
#include "image_builder.h"
#include "scratch_folder.h"
#include "image_check.h"
#include "trace_decode.h"
#include "spawned_process.h"


namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

using spawned::ReadText;

void WriteBytes(const fs::path& path, const Bytes& data) { ASSERT_TRUE(WriteFileBytes(path, data)) << path; }

using spawned::SpawnedProcess;
using Process = SpawnedProcess;

// stdout into a pipe (the panel names its port there).
spawned::SpawnOptions PipeOut() {
  spawned::SpawnOptions o;
  o.out = spawned::Stdout::kPipe;
  return o;
}

// stdin from `stdinText`, or (nullptr) a pipe that stays open; stdout into a file.
spawned::SpawnOptions Input(const char* stdinText, const std::string& cwd = "") {
  spawned::SpawnOptions o;
  if (stdinText == nullptr) o.stdinOpen = true;
  else o.stdinText = stdinText;
  o.cwd = cwd;
  return o;
}

class CliTest : public ::testing::Test {
 public:
  ScratchFolder scratch{"calvera-cli-test"};
  void SetUp() override {
    temp = scratch.Path();
    program = temp + "/program";
    core = CompressibleImageFile(OSCORE_MAGIC, 2 * 65536 + 3000, 0x00010001u, 3);
    loader = CompressibleImageFile(ILOADER_MAGIC, 9000, 0, 4);
    WriteBytes(program + "/SYSTEM/OSCORE.BIN", core);
    WriteBytes(program + "/SYSTEM/ILOADER.BIN", loader);
    WriteTargets("* ILOADER.BIN OSCORE.BIN\n");
  }
  void WriteTargets(const std::string& text) {
    std::ofstream(program + "/SYSTEM/targets.txt") << text;
  }
  // Starts the panel; false when it did not name its port.
  bool StartPanel(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {CALVERA_PANEL_PATH, "--pty", "--once", "--dump", temp + "/dump"};
    args.insert(args.end(), extra.begin(), extra.end());
    panel.reset(new Process(args, temp, "panel", PipeOut()));
    return panel->Started() && panel->ReadLine("port: ", port);
  }
  std::unique_ptr<Process> Cli(std::vector<std::string> extra, const char* stdinText = "", const std::string& cwd = "") {
    std::vector<std::string> args = {CALVERA_CLI_PATH};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::unique_ptr<Process>(new Process(args, temp, "cli", Input(stdinText, cwd)));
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
const std::string kIncompleteFlash = "its flash is incomplete";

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
  spawned::SpawnOptions terminal;
  terminal.out = spawned::Stdout::kTerminal;
  Process cli({CALVERA_CLI_PATH, "--port", port, "--folder", program, "--power-prompts", "none"}, temp, "terminal",
              terminal);
  ASSERT_TRUE(cli.Started());
  EXPECT_EQ(cli.RunOnTerminal(), 0) << ReadText(cli.errPath);
  EXPECT_EQ(panel->WaitExit(), 0);
  const std::string& screen = cli.screen;
  // OS core of 3 banks and initial loader of 1: four banks in all.
  const std::string total = std::to_string(core.size() + loader.size());
  // Banks from 0, as the log's "Sending Data No. n" counts them.
  for (int bank = 0; bank < 4; ++bank) {
    const std::string status = "\rbank " + std::to_string(bank) + " of 0-3  ";
    EXPECT_NE(screen.find(status), std::string::npos) << "no status line for bank " << bank << ":\n" << screen;
  }
  // Bank, percent and time left first; the rate, and the bytes last (the line ends there).
  EXPECT_NE(screen.find("% "), std::string::npos);
  EXPECT_NE(screen.find(" left  "), std::string::npos) << screen;
  EXPECT_NE(screen.find("/" + total + " bytes\x1b[K"), std::string::npos) << screen;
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

TEST_F(CliTest, PseudoTerminalHasNoModemLinesForTheCtsPrompts) {
  ASSERT_TRUE(StartPanel());
  auto cli = Cli({"--port", port, "--folder", program});
  EXPECT_EQ(cli->WaitExit(), 2);
  EXPECT_EQ(cli->Out(), "Failed to get COM port state.\n");
  // The specific hint first and alone: no generic advice after it.
  EXPECT_EQ(cli->Err().find("calvera-cli: the port reports no modem lines (CTS); try --power-prompts enter"), 0u)
      << cli->Err();
  EXPECT_FALSE(Contains(cli->Err(), "After confirming the cable")) << cli->Err();
}

// Every bank acknowledged, the reset refused: the flash is complete. One ending of its own, its own
// status, and the record says so; no "run again", no generic advice.
TEST_F(CliTest, AFlashWhoseResetAloneFailedIsCompleteWithStatusTen) {
  ASSERT_TRUE(StartPanel({"--fault", "status:RST:times=4"}));
  auto cli = Cli({"--port", port, "--folder", program, "--power-prompts", "none", "--record", temp + "/r.jsonl",
                  "--tag", "SN-1041"});
  EXPECT_EQ(cli->WaitExit(), 10) << cli->Err();
  EXPECT_TRUE(Contains(cli->Out(), "QRV is reset.\n")) << cli->Out();
  EXPECT_EQ(cli->Err(),
            "calvera-cli: the recovery is complete: the panel holds all 4 banks, each written and acknowledged; only "
            "the final reset was not confirmed\ncalvera-cli: switch the panel off and on: it starts with the new "
            "system (no need to run the recovery again)\n");
  const std::string record = ReadText(temp + "/r.jsonl");
  for (const char* part : {"\"tag\":\"SN-1041\"", "\"banks_held\":4", "\"flash_complete\":true", "\"exit_status\":10",
                           "\"outcome\":\"flash-complete\"", "\"cause\":\"reset\""})
    EXPECT_TRUE(Contains(record, part)) << part << " in " << record;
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
  // The cause table's advice in this system's separators.
  EXPECT_NE(cli->Err().find("\ncheck: Check SYSTEM/targets.txt"), std::string::npos) << cli->Err();
  EXPECT_NE(cli->Out().find("Transfer failed.\n"), std::string::npos);
}

// ---- interruptions: one table of signal x phase ----

// The records of a --trace file, without their time column.
std::vector<std::string> TraceRecords(const std::string& path) {
  std::vector<std::string> records;
  std::istringstream lines(ReadText(path));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t at = line.find("_QTRACE_ID_40000:");
    if (at == std::string::npos) continue;
    std::string text = line.substr(at + 17);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    records.push_back(text);
  }
  return records;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A line as a terminal leaves it, set before the run; the run must give it back as it was.
void SetTerminalLine(int fd) {
  termios t;
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  t.c_lflag |= ICANON | ECHO | ISIG;
  t.c_iflag |= ICRNL;
  t.c_oflag |= OPOST;
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
}

void ExpectTerminalLine(int fd) {
  termios t;
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), static_cast<tcflag_t>(ICANON | ECHO | ISIG));
  EXPECT_EQ(t.c_iflag & ICRNL, static_cast<tcflag_t>(ICRNL));
  EXPECT_EQ(t.c_oflag & OPOST, static_cast<tcflag_t>(OPOST));
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
}

TEST_F(CliTest, EverySignalInEveryPhaseStopsTheRunAtItsNextSafePoint) {
  // The images take 4 banks (3 of the core, 1 of the loader). Slow or missing answers hold the run
  // in its phase until the signal comes.
  const struct {
    const char* phase;
    std::vector<std::string> panelFaults;
    const char* mode;      // --power-prompts
    const char* moment;    // the log line after which the signal is sent
    const char* record;    // ... once the trace holds this record `records` times (the run is in its step)
    size_t records;
    int signal;
    const char* name;
    const char* where;     // the decoder's words for where the run was
    const char* flash;     // what stderr says the panel holds
    const char* lastLog;   // the log's last line
    const char* endRecord;
  } cases[] = {
      {"prompt", {}, "enter", "Please turn off the Target.", "", 0, SIGINT, "SIGINT",
       " in the prompt phase, step ConfirmTargetOff", "the panel's flash is as it was: no bank was sent to it",
       "Transfer canceled.\n", "[CWinTransMainProc] COM control Error"},
      {"prompt", {}, "enter", "Please turn off the Target.", "", 0, SIGTERM, "SIGTERM",
       " in the prompt phase, step ConfirmTargetOff", "the panel's flash is as it was: no bank was sent to it",
       "Transfer canceled.\n", "[CWinTransMainProc] COM control Error"},
      {"greeting", {"--fault", "no-answer:HSK:always"}, "none", "Connecting...", "[GoHandshake] Cmd[", 1, SIGHUP,
       "SIGHUP",
       " in the boot-monitor phase, step GoHandshake", "the panel's flash is as it was: no bank was sent to it",
       "Transfer failed.\n", "[CWinTransMainProc] WinTransMain end"},
      {"loader", {"--fault", "delay:3000:PDL"}, "none", "Transferring program.", "[GoOSloaderDown] Cmd[", 1,
       SIGQUIT, "SIGQUIT",
       " in the initial-loader phase, step GoOSloaderDown", "the panel's flash is as it was: no bank was sent to it",
       "Transfer failed.\n", "[CWinTransMainProc] WinTransMain end"},
      {"bank", {"--fault", "delay:3000:bank=1"}, "none", "Sending Data No. 1", "[SendFileDownloadBank] Cmd[", 2,
       SIGTERM, "SIGTERM",
       " in the download phase, step SendFileDownloadBank, bank 1",
       "the panel holds banks 0 to 0 of 4 (written and acknowledged); its flash is incomplete",
       "Transfer failed.\n", "[CWinTransMainProc] WinTransMain end"},
      {"bank", {"--fault", "delay:3000:bank=1"}, "none", "Sending Data No. 1", "[SendFileDownloadBank] Cmd[", 2,
       SIGHUP, "SIGHUP",
       " in the download phase, step SendFileDownloadBank, bank 1",
       "the panel holds banks 0 to 0 of 4 (written and acknowledged); its flash is incomplete",
       "Transfer failed.\n", "[CWinTransMainProc] WinTransMain end"},
      {"reset", {"--fault", "delay:5000:RST"}, "none", "QRV is reset.", "[GoReset] Cmd[", 1, SIGINT, "SIGINT",
       " in the reset phase, step GoReset", "the panel holds all 4 banks, each written and acknowledged",
       "Transfer failed.\n", "[CWinTransMainProc] WinTransMain end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.phase) + " " + c.name);
    ASSERT_TRUE(StartPanel(c.panelFaults));
    const int fd = open(port.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    SetTerminalLine(fd);
    const std::string trace = temp + "/signal.trace";
    std::remove(trace.c_str());
    auto cli = Cli({"--port", port, "--folder", program, "--power-prompts", c.mode, "--trace", trace}, nullptr);
    ASSERT_TRUE(cli->WaitForOutput(c.moment)) << cli->Out();
    // The step's command is out (a slow build can take a while from the log line to the frame): the
    // explanation then names the step.
    bool inStep = c.records == 0;
    for (int i = 0; i < 2000 && !inStep; ++i) {
      inStep = Count(ReadText(trace), c.record) >= c.records;
      if (!inStep) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(inStep) << ReadText(trace);
    cli->Signal(c.signal);
    // Exit status 128 + the signal's number.
    EXPECT_EQ(cli->WaitExit(), 128 + c.signal) << cli->Err();
    ExpectTerminalLine(fd);
    close(fd);

    // stderr: what was interrupted, where, and what the panel holds; nothing that blames the line.
    const std::string err = cli->Err();
    EXPECT_EQ(err.find(std::string("calvera-cli: interrupted by ") + c.name + " (signal " + std::to_string(c.signal) +
                       ")" + c.where + "; no frame was sent after it; the port is closed and its settings restored\n"),
              0u)
        << err;
    EXPECT_TRUE(Contains(err, c.flash)) << err;
    EXPECT_FALSE(Contains(err, "Check the cable")) << err;
    // stdout: the run's last line, and no attempt of the engine after the signal.
    const std::string out = cli->Out();
    ASSERT_GE(out.size(), std::strlen(c.lastLog));
    EXPECT_EQ(out.substr(out.size() - std::strlen(c.lastLog)), c.lastLog) << out;
    EXPECT_LE(Count(out, "Sending Data No. 1\n"), 1u) << out;

    // The trace: the interruption recorded inside the run, no frame after it, the run's end last;
    // the decoder tells who stopped the run and where.
    const std::vector<std::string> records = TraceRecords(trace);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back(), c.endRecord);
    const std::string mark = std::string("[calvera-cli] Interrupted by signal ") + std::to_string(c.signal) + " (" +
                             c.name + ")";
    size_t at = 0;
    while (at < records.size() && records[at] != mark) ++at;
    ASSERT_LT(at, records.size()) << "no interruption record";
    size_t framesBefore = 0;
    for (size_t i = 0; i < records.size(); ++i) {
      const bool frame = Contains(records[i], " Cmd[");
      if (i < at) framesBefore += frame;
      else EXPECT_FALSE(frame) << "a frame after the signal: " << records[i];
    }
    const calvera_decode::DecodedTrace decoded = calvera_decode::DecodeTrace(ReadText(trace));
    ASSERT_EQ(decoded.runs.size(), 1u);
    EXPECT_EQ(decoded.runs[0].explanation.outcome, "cancelled");
    EXPECT_EQ(decoded.runs[0].explanation.cause, "cancelled");
    EXPECT_EQ(decoded.runs[0].explanation.cancelledBy, calvera_decode::CancelledBy::kSignal);

    // The panel received no command beyond those traced before the signal (its log gives the
    // final command two lines: one as it comes, one as it ends).
    panel->Signal(SIGTERM);
    panel->WaitExit();
    const std::vector<std::string> received = PanelCommands(panel->Err());
    EXPECT_LE(received.size() - Count(panel->Err(), "OPD$$ -> closing the download"), framesBefore) << panel->Err();
  }
}

TEST_F(CliTest, ATraceThatCannotBeWrittenIsSaidAndTheRecoveryGoesOn) {
  // A trace file that has reached the file size limit (ulimit -f): every write fails with "File
  // too large", as a full disk fails with "No space left on device", and is said the same way.
  ASSERT_TRUE(StartPanel());
  constexpr size_t kLimit = 16384;
  const std::string tracePath = temp + "/full.trace";
  std::ofstream(tracePath) << std::string(kLimit, '#');
  std::unique_ptr<Process> cli(new Process({"/usr/bin/prlimit", "--fsize=" + std::to_string(kLimit), "--",
                                            CALVERA_CLI_PATH, "--port", port, "--folder", program,
                                            "--power-prompts", "none", "--trace", tracePath},
                                           temp, "cli", Input("")));
  EXPECT_EQ(cli->WaitExit(), 0) << cli->Err();
  EXPECT_EQ(panel->WaitExit(), 0);
  const std::string err = cli->Err();
  // Said when it happens (before the run's own lines) and again at the end.
  EXPECT_EQ(err.find("calvera-cli: the trace file " + tracePath + " cannot be written (File too large); the run "
                     "goes on without it\n"),
            0u)
      << err;
  const std::string end = "calvera-cli: the trace file " + tracePath + " is incomplete: writing failed at record 1 "
                          "(File too large); the records from there on are not in it\n";
  ASSERT_GE(err.size(), end.size());
  EXPECT_EQ(err.substr(err.size() - end.size()), end) << err;
  EXPECT_EQ(Count(err, "cannot be written"), 1u) << err;
  EXPECT_TRUE(Contains(cli->Out(), "Transfer completed.\n"));
  EXPECT_EQ(ReadText(tracePath), std::string(kLimit, '#')) << "nothing of a record is left in the file";
  // A device as the trace (/dev/full) is refused before anything is opened.
  auto refused = Cli({"--port", port, "--folder", program, "--power-prompts", "none", "--trace", "/dev/full"});
  EXPECT_EQ(refused->WaitExit(), 1);
  EXPECT_TRUE(Contains(refused->Err(), "cannot open the trace file /dev/full: not a regular file: a character device"))
      << refused->Err();
}

TEST_F(CliTest, ABrokenImageIsExplainedFromTheRunAndTheTraceEndsWithIt) {
  // The image is cut inside its header: refused by the early check. The program's own look at the
  // file for its last lines comes after the run's end and is neither explained nor traced.
  WriteBytes(program + "/SYSTEM/OSCORE.BIN", Bytes(core.begin(), core.begin() + 10));
  ASSERT_TRUE(StartPanel());
  auto cli = Cli({"--port", port, "--folder", program, "--power-prompts", "none", "--trace", temp + "/t.trace"});
  EXPECT_EQ(cli->WaitExit(), 8);
  EXPECT_TRUE(Contains(cli->Err(), "cause image-broken at CheckSourceFiles (boot-monitor phase)")) << cli->Err();
  EXPECT_FALSE(Contains(cli->Err(), "incomplete-trace")) << cli->Err();
  const std::vector<std::string> records = TraceRecords(temp + "/t.trace");
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back(), "[CWinTransMainProc] WinTransMain end");
  EXPECT_EQ(calvera_decode::DecodeTrace(ReadText(temp + "/t.trace")).runs.size(), 1u);
}

TEST_F(CliTest, FolderWithoutTargetTableEndsWithEight) {
  auto cli = Cli({"--port", "/dev/null", "--folder", temp + "/nowhere"});
  EXPECT_EQ(cli->WaitExit(), 8);
  EXPECT_EQ(cli->Err(), "Transfer source file not found or broken.\ncalvera-cli: no readable SYSTEM/targets.txt in "
                        "folder " + temp + "/nowhere/ (looked for " + temp + "/nowhere/SYSTEM/targets.txt; --folder "
                        "names the folder that holds SYSTEM/)\ncalvera-cli: the folder " + temp + "/nowhere is missing "
                        "(it does not exist)\n");
  EXPECT_EQ(cli->Out(), "");
}

TEST_F(CliTest, MalformedTargetTableIsNamedByLine) {
  WriteTargets("# panels\nQRV5????? IL.BIN OS.BIN\n* ILOADER.BIN OSCORE.BIN\n");
  auto cli = Cli({"--port", "/dev/null", "--folder", program});
  EXPECT_EQ(cli->WaitExit(), 8);
  EXPECT_TRUE(Contains(cli->Err(), "calvera-cli: " + program + "/SYSTEM/targets.txt line 2: pattern 'QRV5?????"
                                   "' has 9 "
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
    // The help is wrapped to the console's width: a phrase may continue on the next line.
    EXPECT_NE(std::regex_replace(help->Out(), std::regex("\n *"), " ").find(part), std::string::npos) << part;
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
  Process holder({"/bin/sh", "-c", "exec 3<>\"$0\"; exec sleep 300", port}, temp, "holder");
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
      // Saved under a name one letter off: the file meant is named.
      {"table under a near name", {},
       [this] { fs::rename(program + "/SYSTEM/targets.txt", program + "/SYSTEM/target.txt"); }, 8,
       "identification: QRV50008", "is missing or unreadable; {P}/SYSTEM/ holds target.txt: did you mean targets.txt?"},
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
  // The cause is known: its advice, not the generic one.
  EXPECT_EQ(cli->Err().find("cause machine-id at GoMachineNo"), 0u) << cli->Err();
  EXPECT_FALSE(Contains(cli->Err(), "After confirming the cable")) << cli->Err();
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
  WriteBytes(program + "/SYSTEM/BIG.BIN", CompressibleImageFile(OSCORE_MAGIC, 256 * 65536 - 32, 0, 9));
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
  // A line as a terminal leaves it (the panel on the other end sets only the speed, so that is not
  // looked at here): line editing, echo, signals, CR-to-NL and output processing, no flow control.
  SetTerminalLine(fd);
  auto cli = Cli({"--port", port, "--power-prompts", "none"}, "", program);
  EXPECT_EQ(cli->WaitExit(), 0) << cli->Err();
  // Read while the panel still holds the line (it lingers after the reset).
  ExpectTerminalLine(fd);
  EXPECT_EQ(panel->WaitExit(), 0);
  close(fd);
}

// ---- the bench: several ports at once ----

// One panel of a bench, each with its own dump folder.
struct BenchPanel {
  std::unique_ptr<Process> process;
  std::string port;
};

// The value of `key` in a one-line JSON object as written ("..." for strings, else the bare word).
std::string JsonValue(const std::string& object, const std::string& key) {
  const std::string head = "\"" + key + "\":";
  const size_t at = object.find(head);
  if (at == std::string::npos) return "<missing>";
  const size_t start = at + head.size();
  if (object[start] == '"') return object.substr(start, object.find('"', start + 1) - start + 1);
  return object.substr(start, object.find_first_of(",}", start) - start);
}

std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

class BenchTest : public CliTest {
 public:
  BenchPanel StartBenchPanel(const std::string& name, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {CALVERA_PANEL_PATH, "--pty", "--once", "--dump", temp + "/dump-" + name};
    args.insert(args.end(), extra.begin(), extra.end());
    BenchPanel p;
    p.process.reset(new Process(args, temp, "panel-" + name, PipeOut()));
    if (!p.process->Started() || !p.process->ReadLine("port: ", p.port)) p.port.clear();
    return p;
  }
  // The record line of `port` in the record file ("" when there is none, or more than one).
  std::string RecordOf(const std::string& port) {
    std::string found;
    int count = 0;
    for (const std::string& line : TextLines(ReadText(temp + "/runs.jsonl")))
      if (JsonValue(line, "port") == "\"" + port + "\"") {
        found = line;
        ++count;
      }
    return count == 1 ? found : "";
  }
  // The summary row of `port` (the line starting with it after the table's head).
  static std::string SummaryRow(const std::string& out, const std::string& port) {
    const size_t head = out.find("\nport ");
    if (head == std::string::npos) return "";
    for (const std::string& line : TextLines(out.substr(head + 1)))
      if (line.compare(0, port.size() + 1, port + " ") == 0) return line;
    return "";
  }
};

// Four panels: two sound, one refusing its first bank every time, one whose line drops in a bank.
// The sound two complete with their flash right; the table, the exit status and the four records
// say which ended how, and every member's lines carry its port.
TEST_F(BenchTest, FourPanelsTwoCompleteAndTheOtherTwoAreToldApart) {
  const struct {
    const char* name;
    std::vector<std::string> faults;
    bool completes;
    std::vector<std::string> causes;  // the decoder's ids this ending may carry
    int exitStatus;
  } rows[] = {
      {"sound1", {}, true, {"completed"}, 0},
      {"refuses", {"--fault", "nak:bank=0:always"}, false, {"bank-no-answer", "bank-rejected"}, 2},
      {"sound2", {}, true, {"completed"}, 0},
      {"drops", {"--drop-line-in-bank", "1"}, false, {"bank-no-answer", "line-lost"}, 2},
  };
  std::vector<BenchPanel> panels;
  std::vector<std::string> args = {"--folder", program, "--power-prompts", "none", "--record", temp + "/runs.jsonl",
                                   "--trace", temp + "/trace.txt"};
  for (const auto& row : rows) {
    panels.push_back(StartBenchPanel(row.name, row.faults));
    ASSERT_FALSE(panels.back().port.empty()) << row.name;
    args.insert(args.end(), {"--port", panels.back().port});
  }
  auto cli = Cli(args);
  EXPECT_EQ(cli->WaitExit(), 9) << cli->Err();
  const std::string out = cli->Out();
  const std::string err = cli->Err();
  EXPECT_EQ(out.find('\x1e'), std::string::npos) << "no member's report line reaches the operator";
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no status lines off a terminal";
  EXPECT_EQ(TextLines(ReadText(temp + "/runs.jsonl")).size(), 4u);
  for (size_t i = 0; i < panels.size(); ++i) {
    const auto& row = rows[i];
    const std::string& port = panels[i].port;
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(Contains(out, port + "  Sending Data No. 0\n")) << out;
    EXPECT_EQ(Contains(out, port + "  Transfer completed.\n"), row.completes) << out;
    EXPECT_EQ(Contains(out, port + "  Transfer failed.\n"), !row.completes) << out;
    EXPECT_FALSE(Contains(err, port + "  Transfer failed.\n")) << "said once, by the log: " << err;
    const std::string summary = SummaryRow(out, port);
    ASSERT_FALSE(summary.empty()) << out;
    std::istringstream fields(summary);
    std::string shownPort, id, result, cause;
    fields >> shownPort >> id >> result >> cause;
    EXPECT_EQ(id, "QRV50008");
    EXPECT_EQ(result, row.completes ? "completed" : "failed") << summary;
    EXPECT_NE(std::find(row.causes.begin(), row.causes.end(), cause), row.causes.end()) << summary;
    std::string field, last;
    while (fields >> field) last = field;
    EXPECT_EQ(last, std::to_string(row.exitStatus)) << "the exit column: " << summary;

    const std::string record = RecordOf(port);
    ASSERT_FALSE(record.empty()) << ReadText(temp + "/runs.jsonl");
    EXPECT_EQ(JsonValue(record, "exit_status"), std::to_string(row.exitStatus));
    EXPECT_EQ(JsonValue(record, "result"), row.completes ? "0" : "-2");
    EXPECT_EQ(JsonValue(record, "outcome"), row.completes ? "\"completed\"" : "\"failed\"");
    EXPECT_EQ(JsonValue(record, "cause"), "\"" + cause + "\"") << "the record and the table agree";
    EXPECT_EQ(JsonValue(record, "identification"), "\"QRV50008\"");
    EXPECT_EQ(JsonValue(record, "model_verdict"), "\"accepted\"");
    EXPECT_EQ(JsonValue(record, "target_line"), "\"* ILOADER.BIN OSCORE.BIN\"");
    EXPECT_EQ(JsonValue(record, "banks"), "4");
    EXPECT_EQ(JsonValue(record, "ended"), "\"exit\"");
    EXPECT_TRUE(Contains(record, "\"path\":\"" + program + "/SYSTEM/OSCORE.BIN\",\"size\":" +
                                     std::to_string(core.size()) + ",\"sha256\":\""))
        << record;
    EXPECT_EQ(std::stoull(JsonValue(record, "wire_bytes")) > 0, true);
    // Each port's trace in a file of its own, named in its record.
    std::string name = port.substr(std::string("/dev/").size());  // the whole device path names the file
    std::replace(name.begin(), name.end(), '/', '_');
    const std::string trace = temp + "/trace-" + name + ".txt";
    EXPECT_EQ(JsonValue(record, "trace"), "\"" + trace + "\"");
    EXPECT_TRUE(Contains(ReadText(trace), "\t_QTRACE_ID_40000:[CWinTransMainProc] WinTransMain end\r\n")) << trace;
    if (row.completes) {
      EXPECT_EQ(FileBytes(temp + "/dump-" + row.name + "/oscore.bin"), core);
      EXPECT_EQ(FileBytes(temp + "/dump-" + row.name + "/iloader.bin"), loader);
    }
  }
  // Both sound runs put the same bytes on the wire.
  EXPECT_EQ(JsonValue(RecordOf(panels[0].port), "wire_bytes"), JsonValue(RecordOf(panels[2].port), "wire_bytes"));
}

// A panel that answers slowly keeps its run going; the bench's members are found by their parent.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::istringstream stat(ReadText(entry.path().string() + "/stat"));
    std::string pid, comm, state;
    pid_t ppid = 0;
    // pid (comm) state ppid: the program names here hold no blanks.
    if (stat >> pid >> comm >> state >> ppid && ppid == parent) children.push_back(std::stoi(pid));
  }
  return children;
}

// Ctrl-C (SIGINT to the bench alone, as a script sends it) with three runs in their banks: every
// run stops at its next safe point, says so on its own lines, and is recorded as interrupted.
TEST_F(BenchTest, AnInterruptStopsEveryRunAndEachIsRecorded) {
  // The bench ends as one run stopped by that signal ends: 128 + its number.
  for (const auto& sig : {std::make_pair(SIGINT, std::string("SIGINT")), std::make_pair(SIGTERM, std::string("SIGTERM"))}) {
    SCOPED_TRACE(sig.second);
    const std::string status = std::to_string(128 + sig.first);
    const std::string records = temp + "/runs-" + sig.second + ".jsonl";
    std::vector<BenchPanel> panels;
    std::vector<std::string> args = {"--folder", program, "--power-prompts", "none", "--record", records};
    for (const char* name : {"a", "b", "c"}) {
      panels.push_back(StartBenchPanel(sig.second + name, {"--fault", "delay:400"}));
      ASSERT_FALSE(panels.back().port.empty());
      args.insert(args.end(), {"--port", panels.back().port});
    }
    auto cli = Cli(args);
    for (const BenchPanel& p : panels) ASSERT_TRUE(cli->WaitForOutput(p.port + "  Sending Data No. 1")) << cli->Out();
    cli->Signal(sig.first);
    EXPECT_EQ(cli->WaitExit(), 128 + sig.first) << cli->Err();
    const std::string out = cli->Out();
    const std::string err = cli->Err();
    EXPECT_EQ(TextLines(ReadText(records)).size(), 3u);
    for (const BenchPanel& p : panels) {
      EXPECT_TRUE(Contains(err, p.port + "  calvera-cli: interrupted by " + sig.second + " (signal " +
                                    std::to_string(sig.first) + ") in the download phase"))
          << err;
      EXPECT_TRUE(Contains(err, p.port + "  calvera-cli: the panel holds banks ")) << err;
      EXPECT_TRUE(Contains(err, kIncompleteFlash)) << err;
      EXPECT_FALSE(Contains(out, p.port + "  Transfer completed.")) << out;
      std::string record;
      for (const std::string& line : TextLines(ReadText(records)))
        if (JsonValue(line, "port") == "\"" + p.port + "\"") record = line;
      EXPECT_EQ(JsonValue(record, "exit_status"), status) << record;
      EXPECT_EQ(JsonValue(record, "ended"), "\"exit\"") << record;
      EXPECT_NE(JsonValue(record, "banks_started"), "0") << record;
      EXPECT_TRUE(Contains(SummaryRow(out, p.port), " " + status)) << out;
    }
  }
}

// The bench's member on `port` killed outright (SIGKILL) once the loader goes out to its panel:
// by then it has named the images and written to the line. False when it was not found.
bool KillMemberOnceTheLoaderGoesOut(Process& bench, const std::string& port) {
  if (!bench.WaitForOutput(port + "  Transferring program.")) return false;
  for (const pid_t child : ChildrenOf(bench.Pid()))
    if (Contains(ReadText("/proc/" + std::to_string(child) + "/cmdline"), port)) return kill(child, SIGKILL) == 0;
  return false;
}

// A member killed outright (as a crash ends it): the bench records it from what it saw, as one
// whole line; the other run completes and has its own record.
TEST_F(BenchTest, AKilledRunIsRecordedAndTheOtherCompletes) {
  BenchPanel slow = StartBenchPanel("slow", {"--fault", "delay:400"});
  BenchPanel sound = StartBenchPanel("sound");
  ASSERT_FALSE(slow.port.empty());
  ASSERT_FALSE(sound.port.empty());
  auto cli = Cli({"--folder", program, "--power-prompts", "none", "--record", temp + "/runs.jsonl", "--port",
                  slow.port, "--port", sound.port});
  // Killed once the loader goes out: it has named the images and written to the line.
  ASSERT_TRUE(KillMemberOnceTheLoaderGoesOut(*cli, slow.port));
  EXPECT_EQ(cli->WaitExit(), 9) << cli->Err();
  const std::string records = ReadText(temp + "/runs.jsonl");
  ASSERT_EQ(TextLines(records).size(), 2u) << records;
  EXPECT_EQ(records.back(), '\n');
  for (const std::string& line : TextLines(records)) {
    EXPECT_EQ(line.front(), '{');
    EXPECT_EQ(line.back(), '}');
  }
  const std::string killed = RecordOf(slow.port);
  EXPECT_EQ(JsonValue(killed, "outcome"), "\"killed\"") << killed;
  EXPECT_EQ(JsonValue(killed, "ended"), "\"SIGKILL\"") << killed;
  EXPECT_EQ(JsonValue(killed, "result"), "null") << killed;
  EXPECT_EQ(JsonValue(killed, "exit_status"), "137") << killed;
  // From what it reported on the way: the images it named, bytes on the wire.
  EXPECT_NE(JsonValue(killed, "wire_bytes"), "0") << killed;
  EXPECT_TRUE(Contains(killed, "\"role\":\"os-core\",\"path\":\"" + program + "/SYSTEM/OSCORE.BIN\"")) << killed;
  EXPECT_EQ(JsonValue(RecordOf(sound.port), "outcome"), "\"completed\"");
  EXPECT_TRUE(Contains(cli->Err(), slow.port + "  calvera-cli: the run ended without its report (SIGKILL)\n"))
      << cli->Err();
  EXPECT_TRUE(Contains(SummaryRow(cli->Out(), slow.port), " killed ")) << cli->Out();
}

// The same with the images in a folder whose name holds a tab, a line break and a carriage
// return: the member's reports carry the paths whole (escaped, bench_protocol.h), so the record of
// the killed run names its images exactly, and no report reaches the operator as a log line.
TEST_F(BenchTest, AKilledRunInAFolderWithOddBytesInItsNameIsRecordedWithItsImages) {
  const std::string odd = temp + "/odd\tfolder\nwith\rbreaks";
  fs::create_directories(odd + "/SYSTEM");
  for (const char* name : {"OSCORE.BIN", "ILOADER.BIN", "targets.txt"})
    fs::copy_file(program + "/SYSTEM/" + name, odd + "/SYSTEM/" + name);
  BenchPanel slow = StartBenchPanel("slow", {"--fault", "delay:400"});
  BenchPanel sound = StartBenchPanel("sound");
  ASSERT_FALSE(slow.port.empty());
  ASSERT_FALSE(sound.port.empty());
  auto cli = Cli({"--folder", odd, "--power-prompts", "none", "--record", temp + "/runs.jsonl", "--port", slow.port,
                  "--port", sound.port});
  ASSERT_TRUE(KillMemberOnceTheLoaderGoesOut(*cli, slow.port));
  EXPECT_EQ(cli->WaitExit(), 9) << cli->Err();
  const std::string jsonFolder = temp + "/odd\\tfolder\\nwith\\rbreaks";  // as JSON writes it
  const std::string killed = RecordOf(slow.port);
  EXPECT_EQ(JsonValue(killed, "outcome"), "\"killed\"") << killed;
  EXPECT_TRUE(Contains(killed, "\"role\":\"initial-loader\",\"path\":\"" + jsonFolder + "/SYSTEM/ILOADER.BIN\"")) << killed;
  EXPECT_TRUE(Contains(killed, "\"role\":\"os-core\",\"path\":\"" + jsonFolder + "/SYSTEM/OSCORE.BIN\"")) << killed;
  const std::string completed = RecordOf(sound.port);
  EXPECT_EQ(JsonValue(completed, "outcome"), "\"completed\"") << completed;
  EXPECT_TRUE(Contains(completed, "\"path\":\"" + jsonFolder + "/SYSTEM/OSCORE.BIN\"")) << completed;
  EXPECT_EQ(cli->Out().find('\x1e'), std::string::npos) << "no member's report line reaches the operator";
  EXPECT_EQ(cli->Err().find('\x1e'), std::string::npos);
}

// On a terminal: one status line per panel below the log, redrawn in place, gone before the table.
// Each bank of each panel is drawn as it begins, however late the bench reads its members' reports:
// the bench is also stopped (as a loaded machine may hold it) while both runs go through their
// banks, and must still draw every bank when it reads them all at once (the block once drew at its
// own pace only and skipped them).
TEST_F(BenchTest, LiveStatusLinesOnATerminal) {
  for (const bool late : {false, true}) {
    SCOPED_TRACE(late ? "the bench stopped while the banks go out" : "the bench reading as they come");
    const std::string name = late ? "late-" : "";
    BenchPanel a = StartBenchPanel(name + "a", {"--fault", "delay:100"});
    BenchPanel b = StartBenchPanel(name + "b", {"--fault", "delay:100"});
    ASSERT_FALSE(a.port.empty());
    ASSERT_FALSE(b.port.empty());
    spawned::SpawnOptions terminal;
    terminal.out = spawned::Stdout::kTerminal;
    Process cli({CALVERA_CLI_PATH, "--folder", program, "--power-prompts", "none", "--port", a.port, "--port", b.port},
                temp, name + "terminal", terminal);
    std::thread holder;
    if (late) {
      // Once both members run, the bench stops until both panels have ended their runs.
      holder = std::thread([&] {
        for (int i = 0; i < 2000 && ChildrenOf(cli.Pid()).size() < 2; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        kill(cli.Pid(), SIGSTOP);
        a.process->WaitExit();
        b.process->WaitExit();
        kill(cli.Pid(), SIGCONT);
      });
    }
    EXPECT_EQ(cli.RunOnTerminal(), 0) << ReadText(cli.errPath);
    if (holder.joinable()) holder.join();
    const std::string& screen = cli.screen;
    for (const BenchPanel* p : {&a, &b}) {
      // The ports stand aligned: a shorter name is padded to the longer one's width.
      for (int bank = 0; bank < 4; ++bank)
        EXPECT_TRUE(std::regex_search(screen, std::regex(p->port + " +QRV50008  bank " + std::to_string(bank) + " of 0-3  ")))
            << "bank " << bank << " of " << p->port << "\n" << screen;
      EXPECT_TRUE(std::regex_search(screen, std::regex(p->port + " +Sending Data No. 1\r\n"))) << screen;
    }
    // The two status lines are taken back (two lines up, erased to the end) before each new line.
    EXPECT_TRUE(Contains(screen, "\x1b[2A\r\x1b[J")) << screen;
    const size_t table = screen.find("\r\nport ");
    ASSERT_NE(table, std::string::npos) << screen;
    EXPECT_EQ(screen.find(" bank ", table), std::string::npos);
  }
}

// With several ports the Enter prompts are refused before any port is opened.
TEST_F(BenchTest, EnterPromptsWithSeveralPortsAreRefused) {
  auto cli = Cli({"--port", "/dev/null", "--port", "/dev/zero", "--power-prompts", "enter"});
  EXPECT_EQ(cli->WaitExit(), 1);
  EXPECT_TRUE(Contains(cli->Err(), "calvera-cli: --power-prompts enter takes one port: one Enter key cannot tell the "
                                   "panels apart"))
      << cli->Err();
  EXPECT_EQ(cli->Out(), "");
}
// ---- ending with the process: the bench killed, the reader of stdout gone ----

// A process that ended (gone, or a zombie its new parent has not reaped yet).
bool ProcessEnded(pid_t pid) {
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

bool WaitForEnd(pid_t pid) {
  for (int i = 0; i < 2000; ++i) {
    if (ProcessEnded(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The bench killed outright (SIGKILL: nothing of it runs any more) with two runs in their banks:
// each member sees its bench gone and stops as at SIGHUP: the line's previous settings come back,
// its trace records the interruption and ends, and it appends its own record, as the bench would.
TEST_F(BenchTest, TheBenchKilledOutrightStopsEveryMemberWithItsLineRestored) {
  std::vector<BenchPanel> panels;
  std::vector<int> held;  // each line held open by the test, in the settings a terminal leaves
  std::vector<std::string> args = {"--folder", program, "--power-prompts", "none", "--record", temp + "/runs.jsonl",
                                   "--trace", temp + "/trace.txt"};
  for (const char* name : {"a", "b"}) {
    panels.push_back(StartBenchPanel(name, {"--fault", "delay:400"}));
    ASSERT_FALSE(panels.back().port.empty());
    args.insert(args.end(), {"--port", panels.back().port});
    const int fd = open(panels.back().port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);  // not in the next panel
    ASSERT_GE(fd, 0);
    termios t;
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    t.c_lflag |= ICANON | ECHO | ISIG;
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
    held.push_back(fd);
  }
  auto cli = Cli(args);
  for (const BenchPanel& p : panels) ASSERT_TRUE(cli->WaitForOutput(p.port + "  Sending Data No. 1")) << cli->Out();
  const std::vector<pid_t> members = ChildrenOf(cli->Pid());
  ASSERT_EQ(members.size(), 2u);
  cli->Signal(SIGKILL);
  EXPECT_EQ(cli->WaitExit(), -1);
  for (const pid_t member : members) EXPECT_TRUE(WaitForEnd(member)) << "member " << member << " runs on";
  const std::string records = ReadText(temp + "/runs.jsonl");
  for (size_t i = 0; i < panels.size(); ++i) {
    SCOPED_TRACE(panels[i].port);
    termios after;
    ASSERT_EQ(tcgetattr(held[i], &after), 0);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), static_cast<tcflag_t>(ICANON | ECHO | ISIG));
    close(held[i]);
    EXPECT_EQ(panels[i].process->WaitExit(), 1);
    EXPECT_TRUE(Contains(panels[i].process->Err(), "recovery ended: the host closed the port before a reset"))
        << panels[i].process->Err();
    const std::string record = RecordOf(panels[i].port);
    ASSERT_FALSE(record.empty()) << records;
    EXPECT_EQ(JsonValue(record, "exit_status"), "129") << record;
    EXPECT_NE(JsonValue(record, "banks_started"), "0") << record;
    std::string trace = JsonValue(record, "trace");
    ASSERT_GT(trace.size(), 2u) << record;
    trace = ReadText(trace.substr(1, trace.size() - 2));
    const size_t stop = trace.find("[calvera-cli] Interrupted by signal 1 (SIGHUP)");
    ASSERT_NE(stop, std::string::npos) << trace;
    EXPECT_NE(trace.find("WinTransMain end", stop), std::string::npos) << trace;
  }
}

// A bench that dies thread by thread may still hold a member's pipe for a moment after the kernel
// told the member of its death: the member's last report then goes into the pipe as if the bench
// took it, yet no bench is left to record the run. Here the "bench" is a shell killed outright while
// its member's stdout (a file of the test) takes every report: the member appends its own record all
// the same (it once trusted the report and the run went unrecorded).
TEST_F(BenchTest, AMemberWhoseBenchDiedRecordsItselfThoughItsReportWentThrough) {
  BenchPanel panel = StartBenchPanel("orphan", {"--fault", "delay:400"});
  ASSERT_FALSE(panel.port.empty());
  const std::string records = temp + "/runs.jsonl";
  // sh starts the member in the background (its stdin /dev/null: no bench's pipe to watch) and waits.
  Process bench({"/bin/sh", "-c", "\"$0\" \"$@\" & wait", CALVERA_CLI_PATH, "--bench-member", "--port", panel.port,
                 "--folder", program, "--power-prompts", "none", "--record", records},
                temp, "shell-bench", Input(""));
  ASSERT_TRUE(bench.WaitForOutput("Sending Data No. 1")) << bench.Out() << bench.Err();
  const std::vector<pid_t> members = ChildrenOf(bench.Pid());
  ASSERT_EQ(members.size(), 1u);
  bench.Signal(SIGKILL);
  EXPECT_EQ(bench.WaitExit(), -1);
  EXPECT_TRUE(WaitForEnd(members[0])) << "the member runs on";
  EXPECT_TRUE(Contains(bench.Out(), "\x1eR {")) << "the report went through";
  const std::vector<std::string> lines = TextLines(ReadText(records));
  ASSERT_EQ(lines.size(), 1u) << ReadText(records);
  EXPECT_EQ(JsonValue(lines[0], "port"), "\"" + panel.port + "\"");
  EXPECT_EQ(JsonValue(lines[0], "exit_status"), "129") << lines[0];
  EXPECT_EQ(panel.process->WaitExit(), 1);
}

// The signal by which the kernel tells a member that its bench died, sent by someone else while the
// bench lives: the run stops as at SIGHUP, and the bench, alive, records it once (the member does
// not take the signal for the bench's death and write a second record).
TEST_F(BenchTest, TheBenchDeathSignalFromAnyoneElseStopsTheRunRecordedOnce) {
  BenchPanel a = StartBenchPanel("a", {"--fault", "delay:400"});
  BenchPanel b = StartBenchPanel("b");
  ASSERT_FALSE(a.port.empty());
  ASSERT_FALSE(b.port.empty());
  auto cli = Cli({"--folder", program, "--power-prompts", "none", "--record", temp + "/runs.jsonl", "--port", a.port,
                  "--port", b.port});
  ASSERT_TRUE(cli->WaitForOutput(a.port + "  Sending Data No. 1")) << cli->Out();
  pid_t member = 0;
  for (const pid_t child : ChildrenOf(cli->Pid()))
    if (Contains(ReadText("/proc/" + std::to_string(child) + "/cmdline"), a.port)) member = child;
  ASSERT_NE(member, 0);
  kill(member, SIGUSR2);
  EXPECT_EQ(cli->WaitExit(), 9) << cli->Err();
  const std::string stopped = RecordOf(a.port);  // one record of it, not two
  EXPECT_EQ(JsonValue(stopped, "exit_status"), "129") << ReadText(temp + "/runs.jsonl");
  EXPECT_EQ(JsonValue(RecordOf(b.port), "outcome"), "\"completed\"");
}

// `calvera-cli ... | head -1`: the reader of stdout goes after the first line. The run stops at
// once as interrupted (SIGPIPE, 141) through its own way out, not killed at its next log line.
TEST_F(CliTest, AReaderOfStdoutThatGoesStopsTheRunAtOnce) {
  ASSERT_TRUE(StartPanel({"--fault", "delay:400"}));
  spawned::SpawnOptions o = PipeOut();
  Process cli({CALVERA_CLI_PATH, "--port", port, "--folder", program, "--power-prompts", "none", "--trace",
               temp + "/trace.txt"},
              temp, "cli", o);
  std::string rest;  // as `| sed /No. 1/q`: the reader goes once the banks are on the line
  ASSERT_TRUE(cli.ReadLine("Sending Data No. 1", rest));
  cli.CloseStdout();
  EXPECT_EQ(cli.WaitExit(), 141) << cli.Err();
  EXPECT_TRUE(Contains(cli.Err(), "calvera-cli: interrupted by SIGPIPE (signal 13)")) << cli.Err();
  const std::string trace = ReadText(temp + "/trace.txt");
  const size_t stop = trace.find("[calvera-cli] Interrupted by signal 13 (SIGPIPE)");
  ASSERT_NE(stop, std::string::npos) << trace;
  EXPECT_NE(trace.find("WinTransMain end", stop), std::string::npos) << trace;
  EXPECT_EQ(panel->WaitExit(), 1);
  EXPECT_TRUE(Contains(panel->Err(), "recovery ended: the host closed the port before a reset")) << panel->Err();
}

// --check on a table of 20,000 lines whose reader stops reading (stdout a full pipe): SIGINT and
// SIGTERM stop it within its line, with the interrupt's status and a word on stderr.
TEST_F(CliTest, AnInterruptStopsALongCheck) {
  std::string table;
  for (int i = 0; i < 20000; ++i) {
    char pattern[16];
    std::snprintf(pattern, sizeof pattern, "Q%06d?", i);
    table += std::string(pattern) + " ILOADER.BIN OSCORE.BIN\n";
  }
  WriteTargets(table);
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    Process cli({CALVERA_CLI_PATH, "--check", "--folder", program}, temp, "check", PipeOut());
    std::string rest;
    ASSERT_TRUE(cli.ReadLine("line 1 ", rest));
    cli.Signal(sig);
    while (cli.ReadLine("result", rest)) ADD_FAILURE() << "the check ran to its end";
    EXPECT_EQ(cli.WaitExit(), 128 + sig) << cli.Err();
    EXPECT_TRUE(Contains(cli.Err(), "calvera-cli: the check was interrupted by " +
                                        std::string(sig == SIGINT ? "SIGINT (signal 2)" : "SIGTERM (signal 15)")))
        << cli.Err();
  }
  // --json is written as the check goes (a line's object once it is checked): cut short, the
  // document still ends whole, with the lines checked so far and the interrupt's status. Its
  // stdout is a FIFO read here: the check cannot run ahead of the reader by more than the pipe holds.
  const std::string fifo = temp + "/check-json.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Process cli({"/bin/sh", "-c", std::string("exec ") + CALVERA_CLI_PATH + " --check --json --folder " + program + " >" + fifo},
              temp, "check-json");
  const int fd = open(fifo.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string out;
  char buf[4096];
  ssize_t n = 0;
  while (out.find("\"lines\":[{\"number\":1,") == std::string::npos && (n = read(fd, buf, sizeof buf)) > 0)
    out.append(buf, static_cast<size_t>(n));
  cli.Signal(SIGINT);
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  EXPECT_EQ(cli.WaitExit(), 130) << cli.Err();
  const std::string end = "}],\"sound\":false,\"exit_status\":130}\n";
  EXPECT_TRUE(out.size() > end.size() && out.compare(out.size() - end.size(), end.size(), end) == 0)
      << out.substr(out.size() > 300 ? out.size() - 300 : 0);
  size_t objects = 0;
  for (size_t at = out.find("{\"number\":"); at != std::string::npos; at = out.find("{\"number\":", at + 1)) ++objects;
  EXPECT_GT(objects, 0u);
  EXPECT_LT(objects, 20000u) << "the check ran to its end";
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

// ---- the limit of open files ----

// Twelve ports that fail at once (no such device). Under a hard limit the bench cannot hold every
// member's pipes with, it refuses before any run with the numbers; under a low soft limit alone it
// raises it and every run gets as far as its port.
TEST_F(BenchTest, AFileLimitTooLowForTheBenchIsRaisedOrTheBenchRefusedUpFront) {
  std::string ports;
  for (int i = 0; i < 12; ++i) ports += " --port /nonexistent/tty" + std::to_string(i);
  const struct {
    const char* ulimit;
    int exitStatus;
    const char* says;
  } rows[] = {
      {"ulimit -n 30", 1, "calvera-cli: a bench of 12 ports needs "},
      {"ulimit -Sn 30", 9, "/nonexistent/tty11  "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.ulimit);
    std::unique_ptr<Process> cli(new Process({"/bin/sh", "-c",
                                              std::string(row.ulimit) + " && exec " + CALVERA_CLI_PATH +
                                                  " --power-prompts none --folder " + program + ports},
                                             temp, "cli", Input("")));
    EXPECT_EQ(cli->WaitExit(), row.exitStatus) << cli->Err();
    EXPECT_TRUE(Contains(cli->Err(), row.says)) << cli->Err();
    EXPECT_FALSE(Contains(cli->Err(), "Too many open files")) << cli->Err();
    if (row.exitStatus == 1) {
      EXPECT_TRUE(Contains(cli->Err(), "the limit is 30 (ulimit -n; hard limit 30): run at most ")) << cli->Err();
      EXPECT_EQ(cli->Out(), "");
    }
  }
}

// ---- a core rewritten on disk between two banks ----

// Every answer comes 300 ms late (the panel's delay fault), so the core is rewritten while bank 1 is on
// the line: bank 2 differs from what was verified and is never sent; the run ends with 8, the log
// names the file, and the panel holds banks 0 and 1 of the verified core only.
TEST_F(CliTest, CoreRewrittenBetweenTwoBanksIsNeverSent) {
  ASSERT_TRUE(StartPanel({"--fault", "delay:300:always"}));
  auto cli = Cli({"--port", port, "--folder", program, "--power-prompts", "none", "--trace", temp + "/trace.txt"});
  bool rewritten = false;
  for (int i = 0; i < spawned::SpawnOptions().waitMs / 10 && !rewritten; ++i) {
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
  EXPECT_TRUE(Contains(ReadText(temp + "/trace.txt"), "[FileDownload] Source file changed, file bank 2: " + path + "\r\n"));
  // What the panel holds is what it acknowledged: banks 0 and 1, not only the banks before the last
  // one that started.
  EXPECT_TRUE(Contains(cli->Err(), "cause image-changed at FileDownload")) << cli->Err();
  EXPECT_TRUE(Contains(cli->Err(), "calvera-cli: the panel holds banks 0 to 1 of ")) << cli->Err();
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
  const char* cause = nullptr;          // the explanation's cause id on stderr, where the row names it
};

void PrintTo(const FolderFault& c, std::ostream* os) { *os << c.name; }

class FolderFaults : public CliTest, public ::testing::WithParamInterface<FolderFault> {};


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
  if (c.cause != nullptr) {
    EXPECT_TRUE(Contains(cli->Err(), std::string("cause ") + c.cause + " at ")) << c.cause << "\n" << cli->Err();
  }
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
                    {"OSCORE.BIN: not found (cannot be opened: No such file or directory)"}, 8, true, "image-missing"},
        // A name of the table one letter off the file beside it: the file meant is named.
        FolderFault{"CoreNameOneLetterOff", [](CliTest& t) { t.WriteTargets("* ILOADER.BIN OSCORE.BN\n"); }, 8,
                    {"OSCORE.BN: not found (cannot be opened: No such file or directory; did you mean OSCORE.BIN? it "
                     "lies in the same folder)\n"},
                    8, true, "image-missing"},
        // Neither run may wait on a FIFO: both refuse it at once and say what it is.
        FolderFault{"CoreIsAFifo",
                    [](CliTest& t) {
                      fs::remove(t.program + "/SYSTEM/OSCORE.BIN");
                      ASSERT_EQ(mkfifo((t.program + "/SYSTEM/OSCORE.BIN").c_str(), 0644), 0);
                    },
                    8, {"  core       {P}/SYSTEM/OSCORE.BIN: not found (not a regular file: a FIFO)\n"}, 8, true,
                    "image-not-file"},
        FolderFault{"CoreIsADirectory",
                    [](CliTest& t) {
                      fs::remove(t.program + "/SYSTEM/OSCORE.BIN");
                      fs::create_directories(t.program + "/SYSTEM/OSCORE.BIN");
                    },
                    8, {"  core       {P}/SYSTEM/OSCORE.BIN: not found (not a regular file: a directory)\n"}, 8, true,
                    "image-not-file"},
        // A header declaring 3 GiB, in a sparse file of that size: refused from the header alone.
        FolderFault{"CoreDeclares3GiB",
                    [](CliTest& t) {
                      const uint32_t size = 3u * 1024 * 1024 * 1024 + 32;
                      WriteBytes(t.program + "/SYSTEM/OSCORE.BIN", HeaderOnlyImage(OSCORE_MAGIC, size));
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
        // A NUL inside a pattern can never match: that line is dead and warned about, the next line
        // recovers the panel (the whole table was refused before, "not found or broken" at start).
        FolderFault{"NulInsideAPattern",
                    [](CliTest& t) {
                      t.WriteTargets(std::string("QRV5\0??? ILOADER.BIN OSCORE.BIN\n", 32) +
                                     "QRV5???? ILOADER.BIN OSCORE.BIN\n");
                    },
                    0,
                    {"targets.txt  {P}/SYSTEM/targets.txt: 2 target lines\n", "line 1       QRV5\\x00???\n",
                     "warning      line 1 QRV5\\x00??? holds a NUL byte (character 5); no identification can match "
                     "it; a recovery never uses it\n",
                     "result       sound\n"},
                    0, true},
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
