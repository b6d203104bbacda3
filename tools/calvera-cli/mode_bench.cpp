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
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_protocol.h"
#include "child_process.h"
#include "console.h"
#include "exit_status.h"
#include "json_writer.h"
#include "modes.h"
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
};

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

std::vector<std::string> MemberArgs(const Options& o, const ModeContext& context, const std::string& port) {
  std::vector<std::string> args = {context.ownProgram, "--bench-member", "--port", port, "--speed", o.speed};
  if (!o.folder.empty()) args.insert(args.end(), {"--folder", o.folder});
  args.insert(args.end(), {"--power-prompts", o.promptMode == PromptMode::kNone ? "none" : "cts"});
  if (!o.trace.empty()) args.insert(args.end(), {"--trace", MemberTracePath(o, port)});
  if (o.optimalCoder) args.insert(args.end(), {"--coder", "optimal"});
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
  return p.exitStatus == 0 ? "completed" : p.outcome.empty() ? "failed" : p.outcome;
}

class CBenchDisplay {
 public:
  CBenchDisplay(std::vector<Panel>& panels, bool live, std::FILE* logOut)
      : panels_(panels), live_(live), logOut_(logOut) {
    for (const Panel& p : panels) width_ = std::max(width_, p.port.size());
  }
  // A member's line: log lines on stdout (or stderr with --json), its stderr on stderr.
  void Line(const Panel& p, bool err, const std::string& text) {
    Erase();
    std::FILE* to = err ? stderr : logOut_;
    std::fflush(stdout);
    // Aligned on a terminal; elsewhere the port and two blanks, for scripts to split.
    std::fprintf(to, "%-*s  %s\n", live_ ? static_cast<int>(width_) : 0, p.port.c_str(), text.c_str());
    std::fflush(to);
    dirty_ = true;
  }
  void Redraw() {
    if (!live_) return;
    Erase();
    for (const Panel& p : panels_) {
      std::string line = p.port;
      line.resize(width_, ' ');
      line += "  " + (p.identification.empty() ? std::string("--------") : p.identification);
      std::string phase = p.ended ? ResultWord(p) : p.phase;
      phase.resize(10, ' ');
      line += "  " + phase;
      if (!p.ended && p.phase != "prompt") line += "  " + p.status;
      if (p.ended && !p.cause.empty() && p.exitStatus != 0) line += "  " + p.cause;
      // A status line never wraps: the block is taken back by its count of lines.
      const size_t columns = static_cast<size_t>(TerminalColumns());
      if (line.size() >= columns) line.resize(columns > 1 ? columns - 1 : 1);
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

void PrintSummary(const std::vector<Panel>& panels) {
  std::printf("\n%-16s %-14s %-12s %-22s %8s %12s %5s\n", "port", "identification", "result", "cause", "duration",
              "wire bytes", "exit");
  for (const Panel& p : panels) {
    std::printf("%-16s %-14s %-12s %-22s %8s %12llu %5d\n", p.port.c_str(),
                p.identification.empty() ? "-" : p.identification.c_str(), ResultWord(p).c_str(),
                p.cause.empty() ? "-" : p.cause.c_str(), Duration(p.seconds).c_str(),
                static_cast<unsigned long long>(p.wireBytes), p.exitStatus);
  }
  std::fflush(stdout);
}

std::string SummaryJson(const std::vector<Panel>& panels, int status) {
  std::vector<std::string> runs;
  int completed = 0;
  for (const Panel& p : panels) {
    if (p.haveEnd && p.exitStatus == 0) ++completed;
    CJsonObject o;
    o.Str("port", p.port)
        .StrOrNull("identification", p.identification)
        .Str("result", ResultWord(p))
        .StrOrNull("cause", p.cause)
        .Num("duration_s", p.seconds, 3)
        .UInt("wire_bytes", p.wireBytes)
        .Int("exit_status", p.exitStatus);
    runs.push_back(o.Text());
  }
  CJsonObject doc;
  doc.Raw("runs", JsonArray(runs))
      .Int("completed", completed)
      .Int("failed", static_cast<int64_t>(panels.size()) - completed)
      .Int("exit_status", status);
  return doc.Text();
}

// The record of a member that ended without giving one: what the bench saw of it.
std::string RecordOfLostMember(const Options& options, const Panel& p) {
  const std::string trace = options.trace.empty() || options.trace == "-" ? "" : MemberTracePath(options, p.port);
  const LostRun lost = {p.port, p.start, p.seconds, p.identification, p.exitStatus, p.signal, p.startError, trace};
  return RecordJson(RecordOfLostRun(options, lost));
}

// One member's line: the marked ones update its panel, the others are log lines.
void TakeLine(Panel& p, const Event& e, CBenchDisplay& display) {
  if (e.kind == Event::kOut && e.line.size() >= 3 && e.line[0] == kBenchMark && e.line[2] == ' ') {
    const std::string text = e.line.substr(3);
    switch (e.line[1]) {
      case 'I': p.identification = text; break;
      case 'P': p.phase = text; break;
      case 'S': p.status = text; break;
      case 'R': p.record = text; break;
      case 'E': {
        // exit \t outcome \t cause \t wire bytes \t seconds \t identification
        std::vector<std::string> f;
        size_t start = 0;
        for (size_t tab; (tab = text.find('\t', start)) != std::string::npos; start = tab + 1)
          f.push_back(text.substr(start, tab - start));
        f.push_back(text.substr(start));
        if (f.size() >= 5) {
          p.haveEnd = true;
          p.outcome = f[1];
          p.cause = f[2];
          p.wireBytes = std::strtoull(f[3].c_str(), nullptr, 10);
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

std::string MemberTracePath(const Options& options, const std::string& port) {
  if (options.ports.size() < 2) return options.trace;
  // "trace.txt" and /dev/ttyUSB0 give "trace-ttyUSB0.txt".
  std::string name = port.substr(port.find_last_of("/\\:") == std::string::npos ? 0 : port.find_last_of("/\\:") + 1);
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') c = '_';
  const std::string& t = options.trace;
  const size_t slash = t.find_last_of("/\\");
  const size_t dot = t.find_last_of('.');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  if (dot != std::string::npos && dot > base)  // an extension (not a leading dot, nor a folder's)
    return t.substr(0, dot) + "-" + name + t.substr(dot);
  return t + "-" + name;
}

int ModeBench(const Options& options, const ModeContext& context) {
  CEventQueue queue;
  std::vector<Panel> panels(options.ports.size());
  std::vector<std::thread> readers;
  for (size_t i = 0; i < panels.size(); ++i) {
    Panel& p = panels[i];
    p.port = options.ports[i];
    p.start = std::chrono::system_clock::now();
    p.began = std::chrono::steady_clock::now();
    p.child = StartChildProcess(MemberArgs(options, context, p.port), p.startError);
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
          if (!p.haveEnd)
            display.Line(p, true, "calvera-cli: the run ended without its report (" +
                                      (p.signal != 0 ? SignalName(p.signal) : "exit " + std::to_string(p.exitStatus)) +
                                      ")");
          display.MarkDirty();
        }
      } else {
        TakeLine(p, e, display);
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

  int completed = 0;
  for (const Panel& p : panels) completed += p.haveEnd && p.exitStatus == 0 ? 1 : 0;
  int status = 0;
  if (passedOn != 0) status = InterruptExitStatus(passedOn);  // as one run stopped by that signal ends
  else if (panels.size() == 1) status = panels[0].exitStatus;  // one port: its own status
  else if (completed != static_cast<int>(panels.size())) status = kExitSomeRunsFailed;

  if (options.json) {
    std::printf("%s\n", SummaryJson(panels, status).c_str());
    std::fflush(stdout);
  } else {
    PrintSummary(panels);
  }
  return status;
}
