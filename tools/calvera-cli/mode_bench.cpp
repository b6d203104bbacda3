// The bench: several panels recovered at once. Each port's run is calvera-cli itself started again
// with --bench-member (one process per port, so a fault, hang or crash stays with its panel); the
// bench reads each member's stdout and stderr, shows the members' log lines with their port in
// front, keeps one status line per panel on a terminal, passes an interrupt on to every member,
// appends each member's record to the --record file, and ends with a table of the runs.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bank_progress.h"
#include "bench_protocol.h"
#include "child_process.h"
#include "console.h"
#include "exit_status.h"
#include "json_writer.h"
#include "modes.h"
#include "run_ending.h"
#include "run_record.h"

namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(250);

struct Event {
  size_t panel;
  enum Kind { kOut, kErr, kEnd } kind;  // a line of stdout or stderr; kEnd: a stream closed
  std::string line;
};

class CEventQueue {
 public:
  void Push(Event e) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(std::move(e));
    }
    ready_.notify_one();
  }
  // Waits at most `wait` for an event; false when none came.
  bool Pop(Event& e, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!ready_.wait_for(lock, wait, [this] { return !events_.empty(); })) return false;
    e = std::move(events_.front());
    events_.pop_front();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Event> events_;
};

struct Panel {
  std::string port;
  std::string tag;
  std::unique_ptr<IChildProcess> child;
  std::string startError;  // the member could not be started
  std::chrono::system_clock::time_point start;
  std::chrono::steady_clock::time_point began;
  int streamsOpen = 2;
  bool ended = false;
  std::string identification;
  std::string phase = "connecting";
  std::string status;
  // From the member's end line; haveEnd false when it died without one.
  bool haveEnd = false;
  int exitStatus = 0;
  int signal = 0;
  std::string outcome;
  std::string cause;
  uint64_t wireBytes = 0;
  double seconds = 0;
  std::string record;  // the member's record line
  // From its reports on the way (bench_protocol.h): what a member that dies is recorded with.
  bool haveResult = false;
  int result = 0;
  int banksStarted = 0;
  int banksHeld = 0;
  int bankCount = 0;
  std::string loaderPath;
  std::string corePath;
};

// A report's fields, split at its tabs.
std::vector<std::string> Fields(const std::string& text) {
  std::vector<std::string> f;
  size_t start = 0;
  for (size_t tab; (tab = text.find('\t', start)) != std::string::npos; start = tab + 1)
    f.push_back(text.substr(start, tab - start));
  f.push_back(text.substr(start));
  return f;
}

void ReadStream(IChildProcess* child, bool fromStdout, size_t panel, CEventQueue* queue) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const size_t n = child->Read(fromStdout, buffer, sizeof buffer);
    if (n == 0) break;
    pending.append(buffer, n);
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string line = pending.substr(start, nl - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      queue->Push(Event{panel, fromStdout ? Event::kOut : Event::kErr, std::move(line)});
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) queue->Push(Event{panel, fromStdout ? Event::kOut : Event::kErr, pending});
  queue->Push(Event{panel, Event::kEnd, ""});
}

std::vector<std::string> MemberArgs(const Options& o, const ModeContext& context, const std::string& port,
                                    const std::string& tag) {
  std::vector<std::string> args = {context.ownProgram, "--bench-member", "--port", port, "--speed", o.speed};
  if (!tag.empty()) args.insert(args.end(), {"--tag", tag});
  if (!o.folder.empty()) args.insert(args.end(), {"--folder", o.folder});
  args.insert(args.end(), {"--power-prompts", o.promptMode == PromptMode::kNone ? "none" : "cts"});
  if (!o.trace.empty()) args.insert(args.end(), {"--trace", MemberTracePath(o, port)});
  // Written by the member only when the bench is gone before its report (ModeRecover).
  if (!o.record.empty()) args.insert(args.end(), {"--record", o.record});
  if (o.optimalCoder) args.insert(args.end(), {"--coder", "optimal"});
  if (o.progressJson) args.insert(args.end(), {"--progress", "json"});
  return args;
}

std::string Duration(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

// What the summary calls a run's result.
std::string ResultWord(const Panel& p) {
  if (!p.startError.empty()) return "not started";
  if (!p.haveEnd) return "killed";
  if (p.exitStatus == kExitFlashComplete) return "flash-complete";
  return p.exitStatus == 0 ? "completed" : p.outcome.empty() ? "failed" : p.outcome;
}

class CBenchDisplay {
 public:
  CBenchDisplay(std::vector<Panel>& panels, bool live, std::FILE* logOut)
      : panels_(panels), live_(live), logOut_(logOut) {
    for (const Panel& p : panels) width_ = std::max(width_, p.port.size());
  }
  // A member's line: log lines on stdout (or stderr with --json), its stderr on stderr.
  // A member's --progress json line: on stderr as it is (it names its port), for an integration
  // to read one JSON object per line.
  void Feed(const std::string& json) {
    Erase();
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", json.c_str());
    std::fflush(stderr);
    dirty_ = true;
  }
  void Line(const Panel& p, bool err, const std::string& text) {
    Erase();
    std::FILE* to = err ? stderr : logOut_;
    std::fflush(stdout);
    // Aligned on a terminal (the port as the status lines show it); elsewhere the whole port and
    // two blanks, for scripts to split.
    const size_t portWidth = PortWidth();
    std::fprintf(to, "%-*s  %s\n", live_ ? static_cast<int>(portWidth) : 0,
                 live_ ? ShortPortName(p.port, portWidth).c_str() : p.port.c_str(), text.c_str());
    std::fflush(to);
    dirty_ = true;
  }
  void Redraw() {
    if (!live_) return;
    Erase();
    // A status line never wraps (the block is taken back by its count of lines): the port gives
    // way first (its distinctive end kept) so that bank, percent and time left show from 60
    // columns on; then the rate and bytes drop off the end.
    const size_t columns = Columns();
    const size_t portWidth = PortWidth();
    for (const Panel& p : panels_) {
      std::string line = ShortPortName(p.port, portWidth);
      line.resize(portWidth, ' ');
      line += "  " + (p.identification.empty() ? std::string("--------") : p.identification) + "  ";
      std::string state;
      if (p.ended) state = ResultWord(p) + (!p.cause.empty() && p.exitStatus != 0 ? "  " + p.cause : "");
      else if (p.phase == "banks" && !p.status.empty()) state = p.status;  // the bank says the phase
      else state = p.phase;
      line += FitFields(state, columns > line.size() ? columns - line.size() : 0);
      if (line.size() > columns) line.resize(columns);
      std::printf("%s\n", line.c_str());
    }
    std::fflush(stdout);
    drawn_ = static_cast<int>(panels_.size());
    dirty_ = false;
  }
  // The status lines go for good (before the summary).
  void Close() {
    Erase();
    std::fflush(stdout);
  }
  bool Dirty() const { return dirty_; }
  // The terminal's columns less one (a line that fills the last column wraps on some terminals).
  static size_t Columns() {
    const int terminal = TerminalColumns();
    return static_cast<size_t>(terminal > 1 ? terminal - 1 : 1);
  }
  // The port's column: the longest name, or what the line leaves beside the identification and
  // the whole status (rate and bytes too) when that is at least 24, else up to 24 beside the
  // status's first fields (bank, percent, time left), at least 10.
  size_t PortWidth() const {
    const long kFixed = 2 + 8 + 2;    // the identification between its blanks
    const long kFirstFields = 30;     // "bank 12 of 0-15  100%  12:34 left"
    const long kWholeStatus = 66;     // and "  123.4 KB/s  1234567/1234567 bytes"
    const long columns = static_cast<long>(Columns());
    const long beside = std::max(columns - kFixed - kWholeStatus, std::min(columns - kFixed - kFirstFields, 24L));
    return std::min(width_, static_cast<size_t>(std::max(beside, 10L)));
  }
  void MarkDirty() { dirty_ = true; }

 private:
  void Erase() {
    if (!live_ || drawn_ == 0) return;
    EraseLinesAbove(drawn_);
    drawn_ = 0;
  }

  std::vector<Panel>& panels_;
  bool live_;
  std::FILE* logOut_;
  size_t width_ = 4;
  int drawn_ = 0;
  bool dirty_ = true;
};

// The table of the runs. On a terminal it fits its width (the port's name gives way, its end
// kept); elsewhere every port stands whole for scripts.
void PrintSummary(const std::vector<Panel>& panels, bool live) {
  size_t portWidth = 4;
  for (const Panel& p : panels) portWidth = std::max(portWidth, p.port.size());
  if (live) {
    const int terminal = TerminalColumns();
    const size_t columns = static_cast<size_t>(terminal > 1 ? terminal - 1 : 1);
    // The columns after the port, less those that give way on a narrow terminal (below).
    const size_t kOthers = 1 + 8 + 1 + 14 + 1 + 16 + (terminal < 63 ? 0 : 1 + 5) + (terminal < 74 ? 0 : 1 + 10) + 1 + 4;
    portWidth = std::min(portWidth, std::max<size_t>(columns > kOthers ? columns - kOthers : 0, 10));
  }
  // Below 74 columns the wire bytes give way, below 63 the time too (the records keep both).
  const int terminal = TerminalColumns();
  const bool narrow = live && terminal < 74;
  const bool narrower = live && terminal < 63;
  const int w = static_cast<int>(portWidth);
  std::printf("\n%-*s %-8s %-14s %-16s", w, "port", "ident.", "result", "cause");
  if (!narrower) std::printf(" %5s", "time");
  if (!narrow) std::printf(" %10s", "wire bytes");
  std::printf(" %4s\n", "exit");
  for (const Panel& p : panels) {
    std::printf("%-*s %-8s %-14s %-16s", w, ShortPortName(p.port, portWidth).c_str(),
                p.identification.empty() ? "-" : p.identification.c_str(), ResultWord(p).c_str(),
                p.cause.empty() ? "-" : p.cause.c_str());
    if (!narrower) std::printf(" %5s", Duration(p.seconds).c_str());
    if (!narrow) std::printf(" %10llu", static_cast<unsigned long long>(p.wireBytes));
    std::printf(" %4d\n", p.exitStatus);
  }
  std::fflush(stdout);
}

std::string SummaryJson(const std::vector<Panel>& panels, int status) {
  std::vector<std::string> runs;
  int completed = 0, flashComplete = 0;
  for (const Panel& p : panels) {
    if (p.haveEnd && p.exitStatus == 0) ++completed;
    if (p.haveEnd && p.exitStatus == kExitFlashComplete) ++flashComplete;
    // The keys mean what they mean in the records: "outcome" the word, "result" the run's code.
    CJsonObject o;
    o.Str("port", p.port)
        .StrOrNull("tag", p.tag)
        .StrOrNull("identification", p.identification)
        .Str("outcome", ResultWord(p));
    if (p.haveResult) o.Int("result", p.result);
    else o.Null("result");
    o.StrOrNull("cause", p.cause);
    o.Int("banks_held", p.banksHeld).Bool("flash_complete", p.bankCount > 0 && p.banksHeld >= p.bankCount);
    o.Num("duration_s", p.seconds, 3)
        .UInt("wire_bytes", p.wireBytes)
        .Int("exit_status", p.exitStatus);
    runs.push_back(o.Text());
  }
  CJsonObject doc;
  doc.Int("schema", kRecordSchema).Raw("runs", JsonArray(runs))
      .Int("completed", completed)
      .Int("flash_complete", flashComplete)
      .Int("failed", static_cast<int64_t>(panels.size()) - completed - flashComplete)
      .Int("exit_status", status);
  return doc.Text();
}

// What the panel of a member that ended without its report holds, from its reports ("" when no
// bank went out): "the panel holds banks 0 to 3 of 6 (written and acknowledged); ...".
std::string LostMemberFlash(const Panel& p) {
  PortRun told;
  told.banksSent = p.banksStarted;
  told.banksAcknowledged = p.banksHeld;
  told.bankCount = p.bankCount;
  std::string text = FlashState(told, false);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const std::string program = "calvera-cli: ";
  if (text.compare(0, program.size(), program) == 0) text.erase(0, program.size());
  return text;
}

// The record of a member that ended without giving one: what the bench saw of it.
std::string RecordOfLostMember(const Options& options, const Panel& p) {
  RunRecord r = RecordHead(options, p.port, p.tag, p.start, p.seconds, p.identification);
  // The images it named (their size and digest were never told), the banks it said the panel
  // holds and the bytes it had written by its last report.
  const struct {
    const char* role;
    const std::string& path;
  } images[] = {{"initial-loader", p.loaderPath}, {"os-core", p.corePath}};
  for (const auto& image : images) {
    if (image.path.empty()) continue;
    RecordImage ri;
    ri.role = image.role;
    ri.path = AbsolutePath(image.path);
    r.images.push_back(ri);
  }
  r.banks = p.bankCount;
  r.banksStarted = p.banksStarted;
  // A member tells each bank before it goes out and each acknowledgement as it comes, so what
  // the bench last heard is what the panel holds (0 when no bank was told).
  r.banksHeld = p.banksHeld;
  r.flashComplete = p.bankCount > 0 && p.banksHeld >= p.bankCount;
  r.wireBytes = p.wireBytes;
  r.exitStatus = p.exitStatus;
  r.outcome = p.startError.empty() ? "killed" : "not-started";
  r.message = p.startError.empty() ? "the run ended without its report" : "the run could not be started: " + p.startError;
  r.advice = LostMemberFlash(p);
  r.trace = options.trace.empty() || options.trace == "-" ? "" : AbsolutePath(MemberTracePath(options, p.port));
  r.ended = p.startError.empty() ? (p.signal != 0 ? SignalName(p.signal) : "exit") : "not started: " + p.startError;
  return RecordJson(r);
}

// One member's line: the marked ones update its panel, the others are log lines.
void TakeLine(Panel& p, const Event& e, CBenchDisplay& display, bool progressJson) {
  if (progressJson && e.kind == Event::kErr && e.line.compare(0, 10, "{\"event\":\"") == 0) {
    display.Feed(e.line);
    return;
  }
  if (e.kind == Event::kOut && e.line.size() >= 3 && e.line[0] == kBenchMark && e.line[2] == ' ') {
    const std::string text = e.line.substr(3);
    switch (e.line[1]) {
      case 'I': p.identification = text; break;
      case 'P': p.phase = text; break;
      case 'S': p.status = text; break;
      case 'R': p.record = text; break;
      case 'B': p.banksStarted = std::max(p.banksStarted, std::atoi(text.c_str()) + 1); break;
      case 'W': p.wireBytes = std::strtoull(text.c_str(), nullptr, 10); break;
      case 'F': {
        const std::vector<std::string> f = Fields(text);
        if (f.size() == 2) {
          p.loaderPath = f[0];
          p.corePath = f[1];
        }
        break;
      }
      case 'H': {
        // banks held \t banks \t wire bytes
        const std::vector<std::string> f = Fields(text);
        if (f.size() == 3) {
          p.banksHeld = std::atoi(f[0].c_str());
          p.bankCount = std::atoi(f[1].c_str());
          p.wireBytes = std::strtoull(f[2].c_str(), nullptr, 10);
        }
        break;
      }
      case 'E': {
        // exit \t outcome \t cause \t wire bytes \t seconds \t identification [\t result \t held \t banks]
        const std::vector<std::string> f = Fields(text);
        if (f.size() >= 5) {
          p.haveEnd = true;
          p.outcome = f[1];
          p.cause = f[2];
          p.wireBytes = std::strtoull(f[3].c_str(), nullptr, 10);
        }
        if (f.size() >= 9) {
          p.haveResult = true;
          p.result = std::atoi(f[6].c_str());
          p.banksHeld = std::atoi(f[7].c_str());
          p.bankCount = std::atoi(f[8].c_str());
        }
        break;
      }
      default: break;
    }
    display.MarkDirty();
    return;
  }
  display.Line(p, e.kind == Event::kErr, e.line);
}

}  // namespace

namespace {

// A port's whole device path as a piece of a file name: the usual device prefix ("/dev/",
// "\\.\") left out, every run of separators one '_', any other character outside letters,
// digits, '-', '_' and '.' a '_' ("/x/slot1/tty" gives "x_slot1_tty").
std::string PortFileName(const std::string& port) {
  std::string path = port;
  for (const char* prefix : {"\\\\.\\", "/dev/"}) {
    const size_t n = std::strlen(prefix);
    if (path.compare(0, n, prefix) == 0) {
      path = path.substr(n);
      break;
    }
  }
  std::string name;
  bool separator = false;
  for (char c : path) {
    if (c == '/' || c == '\\' || c == ':') {
      separator = true;
      continue;
    }
    if (separator && !name.empty()) name += '_';
    separator = false;
    name += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ? c : '_';
  }
  return name.empty() ? "port" : name;
}

}  // namespace

std::string MemberTracePath(const Options& options, const std::string& port) {
  if (options.ports.size() < 2) return options.trace;
  // "trace.txt" and /dev/ttyUSB0 give "trace-ttyUSB0.txt"; /x/slot1/tty gives "trace-x_slot1_tty.txt".
  // Two ports whose names still come out alike (/x/a_b and /x/a/b) are told apart by the later
  // one's place in the bench ("-2"): every port of a bench has a file of its own.
  std::string name = PortFileName(port);
  for (size_t i = 0; i < options.ports.size() && options.ports[i] != port; ++i) {
    if (PortFileName(options.ports[i]) != name) continue;
    for (size_t k = i + 1; k < options.ports.size(); ++k)
      if (options.ports[k] == port) name += "-" + std::to_string(k + 1);
    break;
  }
  const std::string& t = options.trace;
  const size_t slash = t.find_last_of("/\\");
  const size_t dot = t.find_last_of('.');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  if (dot != std::string::npos && dot > base)  // an extension (not a leading dot, nor a folder's)
    return t.substr(0, dot) + "-" + name + t.substr(dot);
  return t + "-" + name;
}

int ModeBench(const Options& options, const ModeContext& context) {
  // Every member's pipes at once, or no run at all: a bench that could start only some of its
  // members would leave the rest "not started" one by one.
  std::string refusal;
  if (!MakeRoomForMembers(options.ports.size(), refusal)) {
    std::fprintf(stderr, "calvera-cli: %s\n", refusal.c_str());
    return kExitOther;
  }
  CEventQueue queue;
  std::vector<Panel> panels(options.ports.size());
  std::vector<std::thread> readers;
  for (size_t i = 0; i < panels.size(); ++i) {
    Panel& p = panels[i];
    p.port = options.ports[i];
    p.tag = TagOfPort(options, i);
    p.start = std::chrono::system_clock::now();
    p.began = std::chrono::steady_clock::now();
    p.child = StartChildProcess(MemberArgs(options, context, p.port, p.tag), p.startError);
    if (!p.child) {
      p.ended = true;
      p.streamsOpen = 0;
      p.exitStatus = kExitOther;
      continue;
    }
    readers.emplace_back(ReadStream, p.child.get(), true, i, &queue);
    readers.emplace_back(ReadStream, p.child.get(), false, i, &queue);
  }

  const bool live = !options.json && StdoutIsTerminal();
  CBenchDisplay display(panels, live, options.json ? stderr : stdout);
  for (const Panel& p : panels) {
    if (p.startError.empty()) continue;
    std::fprintf(stderr, "calvera-cli: %s: the run could not be started: %s\n", p.port.c_str(), p.startError.c_str());
    if (!options.record.empty()) AppendRecordOrSay(options.record, RecordOfLostMember(options, p));
  }

  int passedOn = 0;  // the signal passed on to the members
  size_t running = 0;
  for (const Panel& p : panels) running += p.ended ? 0 : 1;
  auto lastDraw = std::chrono::steady_clock::now() - kRedrawEvery;
  while (running > 0) {
    Event e;
    if (queue.Pop(e, std::chrono::milliseconds(50))) {
      Panel& p = panels[e.panel];
      if (e.kind == Event::kEnd) {
        if (--p.streamsOpen == 0) {
          p.child->Wait(p.exitStatus, p.signal);
          p.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - p.began).count();
          p.ended = true;
          --running;
          const std::string record = p.haveEnd && !p.record.empty() ? p.record : RecordOfLostMember(options, p);
          if (!options.record.empty()) AppendRecordOrSay(options.record, record);
          if (!p.haveEnd) {
            display.Line(p, true, "calvera-cli: the run ended without its report (" +
                                      (p.signal != 0 ? SignalName(p.signal) : "exit " + std::to_string(p.exitStatus)) +
                                      ")");
            const std::string flash = LostMemberFlash(p);
            if (!flash.empty()) display.Line(p, true, "calvera-cli: " + flash);
          }
          display.MarkDirty();
        }
      } else {
        TakeLine(p, e, display, options.progressJson);
      }
    }
    // An interrupt stops every run at its next safe point: each member gets it too.
    const int signal = *context.interrupted;
    if (signal != 0 && passedOn == 0) {
      passedOn = signal;
      for (Panel& p : panels)
        if (!p.ended) p.child->Interrupt(signal);
    }
    const auto now = std::chrono::steady_clock::now();
    if (display.Dirty() && now - lastDraw >= kRedrawEvery) {
      display.Redraw();
      lastDraw = now;
    }
  }
  for (std::thread& t : readers) t.join();
  display.Close();

  int completed = 0, flashComplete = 0;
  for (const Panel& p : panels) {
    completed += p.haveEnd && p.exitStatus == 0 ? 1 : 0;
    flashComplete += p.haveEnd && p.exitStatus == kExitFlashComplete ? 1 : 0;
  }
  int status = 0;
  if (passedOn != 0) status = InterruptExitStatus(passedOn);  // as one run stopped by that signal ends
  else if (panels.size() == 1) status = panels[0].exitStatus;  // one port: its own status
  else if (completed + flashComplete != static_cast<int>(panels.size())) status = kExitSomeRunsFailed;
  else if (flashComplete > 0) status = kExitFlashComplete;  // every flash complete, some resets unconfirmed

  if (options.json) {
    std::printf("%s\n", SummaryJson(panels, status).c_str());
    std::fflush(stdout);
  } else {
    PrintSummary(panels, live);
  }
  return status;
}
