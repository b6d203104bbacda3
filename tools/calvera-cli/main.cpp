// calvera-cli: recovers a panel from the command line through the same engine as the Windows
// program; built for Linux hosts and as calvera-cli.exe for Windows (console.h holds what differs).
//
//   calvera-cli --port DEVICE [--identify] [--speed BPS] [--folder DIR]
//               [--power-prompts cts|enter|none] [--trace FILE|-] [--coder standard|optimal]
//   calvera-cli --check [--folder DIR]
//   calvera-cli --list-ports | --help | --version
//
// The options and exit statuses are described in kHelp below (calvera-cli --help).
// The log lines go to stdout as the log box shows them. On a terminal, progress dots come and go
// and a status line below the log shows the banks going out; it is erased when the run ends.
// Neither is ever written when stdout is not a terminal: there stdout holds the log lines only.
// Ctrl-C ends the program with status 130 wherever it comes, with the port closed.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "bank_progress.h"
#include "check.h"
#include "console.h"
#include "dialog_bridge.h"
#include "identify.h"
#include "image_check.h"
#include "interruptible_port.h"
#include "lzss_optimal.h"
#include "operator_messages.h"
#include "program_marker_probe.h"
#include "program_path.h"
#include "result_codes.h"
#include "serial_port_system.h"
#include "source_file_locator.h"
#include "port_errors.h"
#include "port_list.h"
#include "run_explainer.h"
#include "timestamp_trace.h"
#include "trace.h"
#include "win_trans.h"

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

enum class PromptMode { kCts, kEnter, kNone };

constexpr int kExitOther = 1;
constexpr int kExitCancelled = 130;
constexpr uint32_t kLineWatchMs = 1;

const char kUsage[] =
    "usage: calvera-cli --port DEVICE [--identify] [--speed BPS] [--folder DIR]\n"
    "                   [--power-prompts cts|enter|none] [--trace FILE|-] [--coder standard|optimal]\n"
    "       calvera-cli --check [--folder DIR]\n"
    "       calvera-cli --list-ports | --help | --version\n";

// The help: kHelpStart, the port line (console_*.cpp), kSpeedHelp, the folder lines, kHelpModes,
// kHelp.
const char kHelpStart[] =
    "\n"
    "Recovers an operator panel over a serial line, as calvera.exe does on Windows.\n"
    "\n";
const char kSpeedHelp[] = "  --speed BPS       the transfer speed: 9600, 19200, 38400, 57600 or 115200 (default)\n";
// After the folder lines.
const char kHelpModes[] =
    "  --identify        greet the panel, change the speed and read its identification as a\n"
    "                    recovery begins, then reset it; print the identification, the model\n"
    "                    verdict, the matching targets.txt line, both images and their verdicts,\n"
    "                    the banks and bytes a recovery would send and its time on the line.\n"
    "                    Nothing is loaded or written\n"
    "  --check           open no port: check targets.txt line by line, every image it names and\n"
    "                    the marker file, and print a table (exit 0 when all is sound, else 8)\n";
const char kHelp[] =
    "  --power-prompts   cts (default): the two instructions are shown and the CTS line is watched;\n"
    "                    enter: press Enter after each step; none: both steps count as done (a rig\n"
    "                    switches the panel itself)\n"
    "  --trace FILE      append the trace records to FILE (\"-\": stderr), each line starting with\n"
    "                    the local time it was written and a tab\n"
    "  --coder           standard (default): the compressed banks as calvera.exe makes them;\n"
    "                    optimal: the smallest stream the target decodes (fewer bytes on the wire)\n"
    "  --list-ports      list the serial ports of this machine (nothing is opened) and exit\n"
    "  --help            this text\n"
    "  --version         the version\n"
    "\n"
    "stdout holds the log lines of the run; on a terminal a status line below them shows the\n"
    "bank, bytes, rate and time left while the banks go out. A failed run prints its message on\n"
    "stderr, names the fact behind it (the identification, the folder and targets.txt, the image\n"
    "file) and explains the run from its trace records (cause, where, what to check). Ctrl-C ends\n"
    "the program wherever it comes, with the port closed and its previous settings restored.\n"
    "\n"
    "Exit status: 0 the panel was recovered (--identify: a recovery would begin); 2 or 4 port or\n"
    "link failure (cable, settings, DIP switch); 3 speed not readable; 5 another product's core is\n"
    "installed; 6 model refused; 7 target not supported (no line of targets.txt matches); 8 image\n"
    "files or targets.txt missing or broken; 130 interrupted (Ctrl-C) or cancelled at a prompt;\n"
    "1 anything else, usage errors included.\n";

// "\r\n" as a line break of the terminal.
std::string Lines(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// The exit status of each result a run or the start-up can give; any other result exits with
// kExitOther. The help text above describes this table.
struct ExitRow {
  int result;
  int status;
};
constexpr ExitRow kExitTable[] = {
    {kResultOk, 0},
    {kResultPortFailure, 2},
    {kResultSpeedUnreadable, 3},
    {kResultReservedLink, 4},
    {kResultForeignCore, 5},
    {kResultModelRefused, 6},
    {kResultNotSupported, 7},
    {kResultNoImageOrDialog, 8},
    {kResultOperatorCancelled, kExitCancelled},
};

constexpr int ExitStatus(int result) {
  for (const ExitRow& row : kExitTable)
    if (row.result == result) return row.status;
  return kExitOther;
}

// The statuses scripts rely on (and the help text promises).
static_assert(ExitStatus(kResultOk) == 0, "success exits 0");
static_assert(ExitStatus(kResultPortFailure) == 2 && ExitStatus(kResultReservedLink) == 4,
              "port or link failure exits 2 or 4");
static_assert(ExitStatus(kResultSpeedUnreadable) == 3, "speed unreadable exits 3");
static_assert(ExitStatus(kResultForeignCore) == 5 && ExitStatus(kResultModelRefused) == 6 &&
                  ExitStatus(kResultNotSupported) == 7 && ExitStatus(kResultNoImageOrDialog) == 8,
              "target and image refusals exit 5 to 8");
static_assert(ExitStatus(kResultOperatorCancelled) == kExitCancelled, "a cancelled prompt exits 130");
static_assert(ExitStatus(kResultFailed) == kExitOther && ExitStatus(kResultGoOn) == kExitOther &&
                  ExitStatus(kResultPromptCancelled) == kExitOther,
              "codes a run never returns exit 1");

// The dialog of the terminal.
class CTerminalBridge : public IDialogBridge {
 public:
  CTerminalBridge(std::string port, std::string speed, PromptMode mode, CSourceFileLocator& locator)
      : port_(std::move(port)), speed_(std::move(speed)), mode_(mode), locator_(locator),
        terminal_(StdoutIsTerminal()) {}

  void AppendLog(const char* text) override {
    if (std::strcmp(text, kLogProgressDot) == 0) {
      // Progress dots come and go; only a terminal can take them back. While the status line
      // stands below the log it shows the progress instead.
      ++dots_;
      if (terminal_ && !statusShown_) {
        ++dotsShown_;
        std::fputs(".", stdout);
        std::fflush(stdout);
      }
      return;
    }
    const std::string line = Lines(text);
    EraseStatus();
    std::fputs(line.c_str(), stdout);
    DrawStatus();
    std::fflush(stdout);
  }

  void TrimLog(int count) override {
    int n = count < dots_ ? count : dots_;
    dots_ -= n;
    int shown = n < dotsShown_ ? n : dotsShown_;
    dotsShown_ -= shown;
    if (!terminal_) return;
    for (int i = 0; i < shown; ++i) std::fputs("\b \b", stdout);
    std::fflush(stdout);
  }

  // The engine's progress: the status line follows the banks; the log line of each comes next.
  void OnBankStarted(int bank, int, uint32_t dataBytes) override {
    banksStarted_ = true;
    progress_.OnBankStarted(bank, dataBytes, NowMs());
  }

  void OnBankDataSent(uint32_t sentBytes) override {
    progress_.OnBankDataSent(sentBytes);
    if (terminal_ && statusShown_) {
      DrawStatus();
      std::fflush(stdout);
    }
  }

  void OnRunReachedReset() override { statusDone_ = true; }  // the banks are all out

  // The end of the run: the status line goes away.
  void EndOfRun() {
    statusDone_ = true;
    EraseStatus();
    std::fflush(stdout);
  }

  void EnableCloseButton(int) override {}
  std::string GetPortBoxText() override { return port_; }
  std::string GetSpeedBoxText() override { return speed_; }
  void SetPromptPort(ISerialPort* port) override { promptPort_ = port; }
  int PromptPowerOff() override { return Prompt(kStrPromptPowerOff, false); }
  int PromptConnect() override { return Prompt(kStrPromptConnect, true); }

  int ResolveImageFiles(const char* machineId, std::string& initialLoaderPath, std::string& osCorePath) override {
    const int result = locator_.ResolveImageFiles(machineId, initialLoaderPath, osCorePath);
    if (result == 0) progress_.SetImages(ImageSize(osCorePath), ImageSize(initialLoaderPath));
    return result;
  }

  bool InPrompt() const { return inPrompt_; }
  // A bank went out: the panel's flash may have been erased.
  bool BanksStarted() const { return banksStarted_; }

 private:
  // 1: the step is done; 2: cancelled (Ctrl-C, end of input) or the line could not be read.
  int Prompt(int stringId, bool awaitCtsOn) {
    if (mode_ == PromptMode::kNone) return kResultGoOn;
    if (g_interrupted) return kResultPromptCancelled;
    inPrompt_ = true;
    std::printf("%s\n", Lines(OperatorString(stringId)).c_str());
    int result = mode_ == PromptMode::kEnter ? WaitForEnter() : WatchCts(awaitCtsOn);
    inPrompt_ = false;
    return result;
  }

  int WatchCts(bool awaitCtsOn) {
    std::fflush(stdout);
    if (promptPort_ == nullptr) return kResultPromptCancelled;
    for (;;) {
      if (g_interrupted) return kResultPromptCancelled;
      uint32_t status = 0;
      if (!promptPort_->GetModemStatus(status)) return kResultPromptCancelled;
      if (((status & kModemStatusCtsOn) != 0) == awaitCtsOn) return kResultGoOn;
      std::this_thread::sleep_for(std::chrono::milliseconds(kLineWatchMs));
    }
  }

  int WaitForEnter() {
    std::printf("Press Enter when done (Ctrl-C cancels).\n");
    std::fflush(stdout);
    for (;;) {
      if (g_interrupted) return kResultPromptCancelled;
      char c = 0;
      const OperatorInput input = ReadOperatorChar(100, c);
      if (input == OperatorInput::kEnd) return kResultPromptCancelled;  // no operator any more
      if (input == OperatorInput::kChar && c == '\n') return kResultGoOn;
    }
  }

  static uint64_t NowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }

  // The bytes the engine sends of an image: the total size in its header; 0 when unreadable
  // (the engine then refuses the file itself).
  static uint64_t ImageSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    uint8_t bytes[kImageHeaderSize];
    if (!in.read(reinterpret_cast<char*>(bytes), sizeof bytes)) return 0;
    return ImageHeader::Parse(bytes).total_size;
  }

  // The status line stands on the line below the log; the cursor stays at its start's line.
  void DrawStatus() {
    if (!terminal_ || statusDone_ || !progress_.Active()) return;
    std::fputs("\r", stdout);
    std::fputs(progress_.StatusLine(NowMs()).c_str(), stdout);
    EraseToLineEnd();
    statusShown_ = true;
  }

  void EraseStatus() {
    if (!statusShown_) return;
    std::fputs("\r", stdout);
    EraseToLineEnd();
    statusShown_ = false;
  }

  std::string port_;
  std::string speed_;
  PromptMode mode_;
  CSourceFileLocator& locator_;
  bool terminal_;
  int dots_ = 0;
  int dotsShown_ = 0;
  CBankProgress progress_;
  bool statusShown_ = false;
  bool statusDone_ = false;
  ISerialPort* promptPort_ = nullptr;
  bool inPrompt_ = false;
  bool banksStarted_ = false;
};

struct Options {
  std::string port;
  std::string speed = "115200";
  std::string folder;
  PromptMode mode = PromptMode::kCts;
  std::string trace;
  bool optimalCoder = false;
  bool help = false;
  bool version = false;
  bool listPorts = false;
  bool check = false;
  bool identify = false;
};

// The speeds of the target's speed codes.
bool SpeedAllowed(const std::string& text) {
  for (const char* speed : {"9600", "19200", "38400", "57600", "115200"})
    if (text == speed) return true;
  return false;
}

// Empty on success, else the reason.
std::string ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      o.help = true;
      return "";
    }
    if (arg == "--version") {
      o.version = true;
      return "";
    }
    if (arg == "--list-ports") {
      o.listPorts = true;
      continue;
    }
    if (arg == "--check" || arg == "--identify") {
      (arg == "--check" ? o.check : o.identify) = true;
      continue;
    }
    std::string value;
    const size_t eq = arg.find('=');
    bool inlineValue = arg.compare(0, 2, "--") == 0 && eq != std::string::npos;
    if (inlineValue) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    if (arg != "--port" && arg != "--speed" && arg != "--folder" && arg != "--power-prompts" && arg != "--trace" &&
        arg != "--coder")
      return "unknown argument '" + arg + "'";
    if (!inlineValue) {
      if (i + 1 >= argc) return arg + " needs a value";
      value = argv[++i];
    }
    if (arg == "--port") o.port = value;
    else if (arg == "--speed") o.speed = value;
    else if (arg == "--folder") o.folder = value;
    else if (arg == "--trace") o.trace = value;
    else if (arg == "--coder") {
      if (value != "standard" && value != "optimal") return "--coder takes standard or optimal";
      o.optimalCoder = value == "optimal";
    }
    else if (value == "cts") o.mode = PromptMode::kCts;
    else if (value == "enter") o.mode = PromptMode::kEnter;
    else if (value == "none") o.mode = PromptMode::kNone;
    else return "--power-prompts takes cts, enter or none";
  }
  if (!SpeedAllowed(o.speed)) return "--speed takes 9600, 19200, 38400, 57600 or 115200";
  if (o.listPorts) return o.port.empty() && !o.check && !o.identify ? "" : "--list-ports goes alone";
  if (o.check) return o.port.empty() && !o.identify ? "" : "--check opens no port";
  if (o.port.empty()) return "--port is required";
  return "";
}

// The message of a run that did not succeed (none for success or a cancelled prompt).
void PrintResult(int result) {
  if (result == kResultOk) return;
  const int id = ResultStringId(result);
  if (id == 0) return;
  std::fprintf(stderr, "%s\n", Lines(OperatorString(id)).c_str());
}

// The folder given, or the current directory, as a path of a program inside it (the engine and
// the locator both take a program path and use its folder).
std::string ProgramPathIn(const std::string& folder) {
  std::string path = folder;
  if (path.empty()) {
    std::error_code ec;
    path = std::filesystem::current_path(ec).string();
    if (ec || path.empty()) path = ".";
  }
  if (path.back() != '/' && path.back() != '\\') path += '/';
  return path + "calvera-cli";
}

// The facts behind a failed start: the folder and its target table.
void PrintTableFacts(const FolderFacts& facts) {
  if (!facts.tableRead) {
    std::fprintf(stderr, "calvera-cli: no readable SYSTEM/targets.txt in folder %s (looked for %s; --folder names "
                 "the folder that holds SYSTEM/)\n", facts.folder.c_str(), facts.tablePath.c_str());
    return;
  }
  for (const TargetTableLine& line : facts.lines) {
    if (!line.patternWellFormed)
      std::fprintf(stderr, "calvera-cli: %s line %lu: %s\n", facts.tablePath.c_str(), line.number, line.problem.c_str());
  }
}

// The facts behind `result` (those of other results a recovery would meet later are left out).
void PrintFaults(const TargetReport& report, int result) {
  for (const TargetFault& fault : report.faults)
    if (fault.result == result) std::fprintf(stderr, "calvera-cli: %s\n", fault.text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error = ParseOptions(argc, argv, options);
  if (options.help) {
    for (const char* part :
         {kUsage, kHelpStart, kPortOptionHelp, kSpeedHelp, kFolderOptionHelp, kHelpModes, kHelp})
      std::fputs(part, stdout);
    return 0;
  }
  if (options.version) {
    std::printf("calvera-cli %s\n", CALVERA_VERSION_TEXT);
    return 0;
  }
  if (!error.empty()) {
    std::fprintf(stderr, "calvera-cli: %s\n%s", error.c_str(), kUsage);
    return kExitOther;
  }
  if (options.listPorts) {
    for (const SerialPortInfo& port : ListSerialPorts()) {
      if (port.description.empty()) std::printf("%s\n", port.device.c_str());
      else std::printf("%-16s %s\n", port.device.c_str(), port.description.c_str());
    }
    return 0;
  }

  InstallInterruptHandler(&g_interrupted);

  std::unique_ptr<CTimestampTraceReceiver> trace;
  if (!options.trace.empty()) {
    trace.reset(options.trace == "-" ? new CTimestampTraceReceiver(stderr)
                                     : new CTimestampTraceReceiver(options.trace));
    if (!trace->IsOpen()) {
      std::fprintf(stderr, "calvera-cli: cannot open the trace file %s\n", options.trace.c_str());
      return kExitOther;
    }
  }
  // Every record also goes through the decoder: a failed run is explained at its end.
  CRunExplainer explainer(trace.get());
  SetTraceReceiver(&explainer);
  struct TraceUninstall {
    ~TraceUninstall() { SetTraceReceiver(nullptr); }
  } traceUninstall;

  const std::string programPath = ProgramPathIn(options.folder);
  if (options.check) {
    const int checked = RunCheck(ReadFolderFacts(programPath), stdout);
    return g_interrupted ? kExitCancelled : ExitStatus(checked);
  }

  // A recovery needs the target table from the start, as the dialog does; --identify reads the
  // identification without one (it is how a table line is written).
  CSourceFileLocator locator;
  if ((locator.InitProgramFolder(programPath.c_str()) != 0 || locator.InitImageLibrary() != 0) && !options.identify) {
    PrintResult(kResultNoImageOrDialog);
    PrintTableFacts(ReadFolderFacts(programPath));
    return ExitStatus(kResultNoImageOrDialog);
  }

  PortWatch watch;
  watch.interrupted = &g_interrupted;
  const ModemLines lines = options.mode == PromptMode::kCts     ? ModemLines::kFromPort
                           : options.mode == PromptMode::kEnter ? ModemLines::kAssumeOn
                                                                : ModemLines::kAssumeOff;
  CInterruptiblePortFactory factory(MakeSystemSerialPortFactory(), watch, lines);

  std::unique_ptr<CWinTrans> trans(new CWinTrans(CProgramMarkerProbe(programPath)));
  trans->SetPortFactory(&factory);
  std::unique_ptr<CLzssOptimalEncoder> optimalCoder;
  if (options.optimalCoder) {
    optimalCoder.reset(new CLzssOptimalEncoder);
    trans->SetBankCoder(optimalCoder.get());
  }
  trans->SetIdentifyOnly(options.identify);
  CTerminalBridge bridge(options.port, options.speed, options.mode, locator);
  const int result = trans->CWinTransMainProc(&bridge);
  bridge.EndOfRun();
  const bool interrupted = g_interrupted != 0;

  const std::string id(trans->m_machineId);
  if (options.identify && result == kResultOk && !interrupted) {
    const TargetReport report =
        ReportTarget(id, ReadFolderFacts(programPath), static_cast<uint32_t>(trans->m_speed), optimalCoder.get());
    for (const std::string& line : report.lines) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    PrintFaults(report, report.result);
    return ExitStatus(report.result);
  }

  PrintResult(result);
  if (result == kResultOk && !options.identify)
    std::fprintf(stderr, "%s\n", Lines(OperatorString(kStrDipSwitchBack)).c_str());
  if (watch.openFailed) std::fputs(PortOpenFailureText(options.port, watch.openError).c_str(), stderr);
  if (result == kResultModelRefused || result == kResultNotSupported || result == kResultNoImageOrDialog)
    PrintFaults(
        ReportTarget(id, ReadFolderFacts(programPath), static_cast<uint32_t>(trans->m_speed), optimalCoder.get()),
        result);
  if (result != kResultOk && result != kResultOperatorCancelled)
    std::fprintf(stderr, "%s", explainer.Brief().c_str());
  if (result != kResultOk && bridge.BanksStarted())
    std::fprintf(stderr,
                 "calvera-cli: the panel's flash is incomplete (banks were written before the run ended); run the "
                 "recovery again from the start: switch the panel off and on first\n");
  if (interrupted && result != kResultOperatorCancelled)
    std::fprintf(stderr, "calvera-cli: interrupted; the port is closed\n");
  if (options.mode == PromptMode::kCts && watch.modemStatusFailed && result == kResultPortFailure && !interrupted)
    std::fprintf(stderr,
                 "calvera-cli: the port reports no modem lines (CTS); try --power-prompts enter or "
                 "--power-prompts none\n");
  return interrupted ? kExitCancelled : ExitStatus(result);
}
