/*
 * Builds one HTML page of recovery runs from raw trace lines. CRunPage gives each trace a fresh
 * CTraceDecoder and turns each decoded record into an OpenRun: spans on six lanes, marks, bank
 * timings and a split of the elapsed time. When the decoder hands back an ended run with its
 * RunExplanation, EndRun renders the run through CSectionWriter as a full section, or else as one
 * table row, or only counts it. Every part is capped by PageLimits, so a long trace uses bounded
 * memory. The calls go BeginTrace, AddLine per line, then EndTrace, and Page at the end. AddRecord
 * facts are matched to runs by the trace's base name.
 */
#include "run_page.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "html_writer.h"
#include "protocol_facts.h"

namespace calvera_decode {

namespace {

using html::Esc;

// Milliseconds in a day; a raw time of two days or more counts as a full date-time, and a smaller
// one as a time of day that can wrap at midnight.
constexpr int64_t kDayMs = 86400000;
// A gap between two records at least this long is marked as a silence (the target answers a
// command within a few hundred milliseconds; erasing a bank takes longer but shows as erase).
constexpr int64_t kSilenceMs = 1000;
// A bank holds at most this many bytes of image (the file's last bank less).
constexpr int64_t kBankBytes = 65536;
// The drawing's sizes in pixels.
constexpr int kWidth = 1100, kLabelWidth = 110, kLaneHeight = 24;

// The enum order is the drawing order from top to bottom, and kLanes sizes the per-lane arrays.
enum Lane { kLanePrompt, kLaneBoot, kLaneLoader, kLaneBanks, kLaneEnd, kLaneMarks, kLanes };
const char* const kLaneNames[kLanes] = {"prompts", "boot monitor", "loader", "banks", "end", "marks"};

// kSpanStyles is indexed by these values cast to int, so the two lists must stay in the same
// order.
enum class SpanKind { kPrompt, kGreeting, kSpeed, kIdent, kLoaderSend, kLoaderStart, kCoreType, kSend, kErase,
                      kWrite, kFailedAttempt, kFinal, kReset, kSilence };
struct SpanStyle {
  const char* fill;
  const char* name;
};
const SpanStyle kSpanStyles[] = {
    {"#8c959f", "prompt"},         {"#54aeff", "greeting"},     {"#a475f9", "speed change"},
    {"#e16f24", "identification"}, {"#0969da", "loader transfer"}, {"#1f6feb", "loader start"},
    {"#6e7781", "core type"},      {"#0969da", "sending"},      {"#d4a72c", "erase"},
    {"#2da44e", "write"},          {"#ff8182", "failed attempt"}, {"#116329", "final command"},
    {"#953800", "reset"},          {"#d0d7de", "silence"},
};

// Ten kinds: marksByKind[10], the loop in MarkTable and kMarkStyles all index by this order.
enum class MarkKind { kRetry, kNak, kRefused, kSilence, kNoAnswer, kLost, kLine, kInterrupted, kFailure, kEnd };
struct MarkStyle {
  const char* fill;
  const char* name;
  const char* plural;
};
const MarkStyle kMarkStyles[] = {
    {"#bf8700", "retry", "retries"},          {"#cf222e", "NAK", "NAKs"},
    {"#a40e26", "refused", "refused"},        {"#6e7781", "silence", "silences"},
    {"#6e7781", "no answer", "no answers"},   {"#9a6700", "record lost", "records lost"},
    {"#82071e", "line fault", "line faults"},       {"#8250df", "interrupted", "interrupted"},
    {"#cf222e", "failure point", "failure points"}, {"#1a7f37", "end", "ends"},
};

// from and to are on the run's axis: milliseconds when the trace has times, otherwise record
// ordinals.
struct Span {
  int64_t from, to;
  Lane lane;
  SpanKind kind;
};
struct Mark {
  int64_t t;
  MarkKind kind;
  // The trace line number, shown in the mark table.
  size_t line;
  std::string text;
};

struct Bank {
  int number = -1;
  char letter = 0;  // 'D' compressed, 'K' plain
  // naks counts every Ack line for the bank, not only NAK bytes (see Record).
  int attempts = 0, naks = 0, refusals = 0, silences = 0;
  bool done = false;
  int64_t start = -1;  // the first command
  // The last attempt's steps; -1 where the trace does not show them.
  int64_t cmd = -1, sent = -1, erase = -1, write = -1, end = -1;
};

struct Image {
  std::string role, path, state;
  // -1 when the check line gave no banks[n].
  long long banks = -1;
};

// How a section is sorted: runs that did not complete first.
bool Troubled(const RunExplanation& e) {
  return e.outcomeId != Outcome::kCompleted && e.outcomeId != Outcome::kIdentified;
}

// Finds key and reads hex digit pairs after it until the first non-hex character. "Cmd[0a1B]"
// gives {0x0A, 0x1B} and stops at ']'. It returns true whenever the key is present, even with no
// bytes; when the key is absent it returns false and leaves bytes untouched.
bool HexBytes(const std::string& text, const char* key, std::vector<uint8_t>& bytes) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return false;
  bytes.clear();
  for (size_t i = at + std::char_traits<char>::length(key); i + 1 < text.size(); i += 2) {
    const auto digit = [](char c) {
      return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    const int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) break;
    bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return true;
}

// Takes the text after key up to the last ']' of the whole string, so "Ack[15] x" gives "15". When
// no ']' follows the key, it takes the rest of the line.
std::string Bracket(const std::string& text, const char* key) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return "";
  const size_t from = at + std::char_traits<char>::length(key);
  const size_t close = text.rfind(']');
  return close == std::string::npos || close < from ? text.substr(from) : text.substr(from, close - from);
}

// Parses a base-10 number right after key with strtoll, so "Baud[115200]" gives 115200. It returns
// otherwise when the key is missing or no digits follow.
long long NumberIn(const std::string& text, const char* key, long long otherwise) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return otherwise;
  const char* p = text.c_str() + at + std::char_traits<char>::length(key);
  char* end = nullptr;
  const long long v = std::strtoll(p, &end, 10);
  return end == p ? otherwise : v;
}

// Splits on either slash or backslash, so traces named on either platform match their records.
std::string BaseName(const std::string& path) {
  const size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? path : path.substr(at + 1);
}

bool Begins(const std::string& s, const char* prefix) { return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0; }

// The state of the open run: bounded (marks and banks capped; the rest counted).
struct OpenRun {
  std::string traceName;
  int index = 0;
  bool startSeen = false;
  // hasDate is fixed by the run's first timed record and decides whether midnight wraps are
  // corrected.
  bool anyTime = false, hasDate = false;
  // Added to every later time-of-day value once the clock wraps past midnight.
  int64_t dayOffset = 0;
  int64_t t0 = 0, t = 0;  // the first and the current record's time (ms; records counted without times)
  // Counts every record; it is the axis itself when the trace has no times.
  size_t ordinal = 0;
  std::string port;
  // -1 until the trace shows them; speed is what SetCom actually set.
  long long speedAsked = -1, speed = -1;
  std::string modelVerdict;
  std::vector<Image> images;
  std::string coder;
  bool loaderRunning = false;

  // Open spans (one per lane at most).
  struct Open {
    bool open = false;
    int64_t from = 0;
    SpanKind kind = SpanKind::kGreeting;
    std::string op;
    // How many times the same op was sent while this span stayed open.
    int attempts = 0;
  } open[kLanes];
  std::vector<Span> spans;
  // Spans refused by the cap in AddSpan; the timeline notes their count.
  size_t spansDropped = 0;
  std::vector<Mark> marks;
  size_t marksDropped = 0;
  // Counted for every mark, including those dropped from the list, so the totals in MarkTable stay
  // exact.
  size_t marksByKind[10] = {};

  // Banks: the first ones in full, the last ones in a ring, the middle summarised.
  std::vector<Bank> firstBanks;
  // The most recent banks, at most limits.banksLast; older ones are folded into the middle
  // counters by CloseBank.
  std::deque<Bank> lastBanks;
  bool bankOpen = false;
  Bank bank;
  size_t banks = 0, banksDone = 0, middleBanks = 0, bankRetries = 0, bankNaks = 0, bankRefusals = 0;
  // -1 means no bank has been summarised yet; middleMs is the sum of the summarised banks' times.
  int64_t middleFrom = -1, middleTo = -1, middleMs = 0, middleMinMs = -1, middleMaxMs = -1;
  size_t middleRetried = 0;
  // Data is going out: from a bank's (or the loader's) command to the target's first answer. The
  // host's writes return once the port's buffer holds the data, so the trace shows the data's
  // time on the line only as the wait for that answer.
  bool sending = false;

  // The time split.
  int64_t wireMs = 0, answerMs = 0, waitMs = 0;
  // The run time of the interruption and of the first port error, or -1.
  int64_t interruptAt = -1, lineLostAt = -1;
};

// Holds references to the open run and its explanation, so it is built and written at once inside
// EndRun, before the run state is reset.
class CSectionWriter {
 public:
  CSectionWriter(const OpenRun& run, const RunExplanation& e, const RecordFacts* record)
      : r_(run), e_(e), record_(record) {}
  std::string Write() const;

 private:
  // Maps a run time to an x pixel: kLabelWidth + (t - t0) * 970 / span, with span at least 1. For
  // a 10 s run, t0 + 5000 lands at 110 + 485 = 595. Times before t0 clamp to the label edge.
  int X(int64_t t) const {
    const int64_t span = std::max<int64_t>(1, r_.t - r_.t0);
    const int64_t plot = kWidth - kLabelWidth - 20;
    return kLabelWidth + static_cast<int>((std::max<int64_t>(0, t - r_.t0)) * plot / span);
  }
  std::string Facts() const;
  std::string Timeline() const;
  std::string MarkTable() const;
  std::string Banks() const;
  std::string TimeSplit() const;
  // With no times, t is a record ordinal, so t - t0 + 1 is the record's number in the run.
  std::string At(int64_t t) const { return r_.anyTime ? "+" + html::Duration(t - r_.t0) : "record " + html::Int(t - r_.t0 + 1); }
  // First banks then last banks, as pointers into r_; the summarised middle is not included and
  // sits between them.
  std::vector<const Bank*> ShownBanks() const {
    std::vector<const Bank*> shown;
    for (const Bank& b : r_.firstBanks) shown.push_back(&b);
    for (const Bank& b : r_.lastBanks) shown.push_back(&b);
    return shown;
  }

  const OpenRun& r_;
  const RunExplanation& e_;
  const RecordFacts* record_;
};

// The name goes in unescaped and valueHtml as given, so callers escape any trace text themselves.
std::string Row(const std::string& name, const std::string& valueHtml) {
  return "<tr><th>" + name + "</th><td>" + valueHtml + "</td></tr>\n";
}

std::string CSectionWriter::Facts() const {
  std::string s = "<table class=\"facts\">\n";
  s += Row("trace", "<span class=\"mono\">" + Esc(r_.traceName) + "</span>, lines " + html::Int(static_cast<int64_t>(e_.firstLine)) +
                        "&ndash;" + html::Int(static_cast<int64_t>(e_.lastLine)));
  s += Row("start", r_.anyTime ? Esc(html::Clock(r_.t0 - r_.dayOffset, r_.hasDate)) +
                                     (e_.startSeen ? "" : " (the run's start is not in the trace)")
                               : "the trace holds no times");
  if (r_.anyTime) s += Row("duration", Esc(html::Duration(r_.t - r_.t0)));
  if (!r_.port.empty()) s += Row("port", "<span class=\"mono\">" + Esc(r_.port) + "</span>");
  std::string speed;
  if (r_.speed > 0) speed = html::Int(r_.speed) + " bit/s";
  // The asked speed is shown only when it differs from the speed set, e.g. "9,600 bit/s, 115,200
  // asked".
  if (r_.speedAsked > 0 && r_.speedAsked != r_.speed) speed += (speed.empty() ? "" : ", ") + html::Int(r_.speedAsked) + " asked";
  if (!speed.empty()) s += Row("speed", speed);
  s += Row("identification", e_.hasIdentification ? "<span class=\"mono\">" + Esc(e_.identification) + "</span>" : "not read");
  if (!r_.modelVerdict.empty()) s += Row("model verdict", Esc(r_.modelVerdict));
  if (!r_.images.empty()) {
    std::string list;
    for (const Image& im : r_.images) {
      list += (list.empty() ? "" : "<br>") + Esc(im.role) + ": <span class=\"mono\">" + Esc(im.path) + "</span>";
      if (im.banks >= 0) list += ", " + html::Int(im.banks) + (im.banks == 1 ? " bank" : " banks");
      if (!im.state.empty()) list += " (" + Esc(im.state) + ")";
    }
    // Without a matched record the page says where sizes and hashes are found instead.
    if (record_ == nullptr)
      list += "<br><span class=\"note\">The trace holds no image sizes or SHA-256; calvera-cli's --record line "
              "has them (--records).</span>";
    s += Row("images", list);
  }
  if (record_ != nullptr) {
    std::string recorded;
    for (const RecordImage& im : record_->images) {
      recorded += (recorded.empty() ? "" : "<br>") + Esc(im.role) + ": <span class=\"mono\">" + Esc(im.path) + "</span>";
      recorded += im.size >= 0 ? ", " + html::Int(im.size) + " bytes" : ", not read";
      if (!im.sha256.empty()) recorded += ", SHA-256 <span class=\"mono\">" + Esc(im.sha256) + "</span>";
    }
    if (!recorded.empty()) s += Row("images recorded", recorded);
    if (!record_->tableLine.empty()) s += Row("table line", "<span class=\"mono\">" + Esc(record_->tableLine) + "</span>");
    s += Row("record", "start " + Esc(record_->start) +
                           (record_->durationMs >= 0 ? ", " + html::Duration(record_->durationMs) : std::string()) +
                           (record_->coder.empty() ? "" : ", coder " + Esc(record_->coder)) + ", outcome " +
                           Esc(record_->outcome) + (record_->cause.empty() ? "" : " (" + Esc(record_->cause) + ")"));
  }
  if (!r_.coder.empty()) s += Row("coder", Esc(r_.coder));
  // The outcome doubles as a CSS class suffix, so the badge colour follows the outcome name.
  s += Row("outcome", "<span class=\"badge b-" + Esc(e_.outcome) + "\">" + Esc(e_.outcome) + "</span>" +
                          (e_.hasResult ? " result " + html::Int(e_.result) : ""));
  std::string where = e_.phase.empty() ? "" : "phase " + Esc(e_.phase);
  if (!e_.step.empty()) where += (where.empty() ? "" : ", ") + std::string("step ") + Esc(e_.step);
  if (e_.bank >= 0) where += ", bank " + html::Int(e_.bank);
  if (e_.attempts >= 0) where += ", " + html::Int(e_.attempts) + (e_.attempts == 1 ? " attempt" : " attempts");
  if (!where.empty()) s += Row("where", where);
  s += Row("cause", "<b class=\"cause\">" + Esc(e_.cause) + "</b>: " + Esc(e_.summary));
  if (!e_.advice.empty()) s += Row("advice", "<div class=\"advice\">" + Esc(e_.advice) + "</div>");
  if (e_.lostRecords > 0) s += Row("lost records", html::Int(static_cast<int64_t>(e_.lostRecords)));
  // The same explanation in the --explain text form, folded away under the facts.
  s += "</table>\n<details><summary>As <code>calvera-decode --explain</code> says it</summary>\n<pre>" +
       Esc(ExplainText(e_)) + "</pre>\n</details>\n";
  return s;
}

// Width is at least 1 px, so a span of zero length still shows and carries its title.
std::string Rect(int x, int y, int w, int h, const char* fill, const std::string& title) {
  return "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"" + std::to_string(std::max(1, w)) +
         "\" height=\"" + std::to_string(h) + "\" fill=\"" + fill + "\"><title>" + Esc(title) + "</title></rect>\n";
}
// extra is inserted raw as attributes; only text is escaped.
std::string Text(int x, int y, const std::string& text, const char* extra = "") {
  return "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\"" + extra + ">" + Esc(text) + "</text>\n";
}

std::string CSectionWriter::Timeline() const {
  // Six lanes of 24 px plus 30 px for the axis and labels: 174 px.
  const int height = kLanes * kLaneHeight + 30;
  std::string s = "<svg class=\"timeline\" width=\"" + std::to_string(kWidth) + "\" height=\"" + std::to_string(height) +
                  "\" viewBox=\"0 0 " + std::to_string(kWidth) + " " + std::to_string(height) +
                  "\" role=\"img\" aria-label=\"timeline of run " + std::to_string(e_.index) + "\">\n";
  for (int lane = 0; lane < kLanes; ++lane) {
    const int y = lane * kLaneHeight;
    // Every other lane gets a light band; the band's title names the lane.
    if (lane % 2 == 0) s += Rect(0, y, kWidth, kLaneHeight, "#f3f5f7", kLaneNames[lane]);
    s += Text(6, y + 16, kLaneNames[lane]);
  }
  // The axis: ticks at round steps.
  const int axisY = kLanes * kLaneHeight;
  s += "<line x1=\"" + std::to_string(kLabelWidth) + "\" y1=\"" + std::to_string(axisY) + "\" x2=\"" +
       std::to_string(kWidth - 20) + "\" y2=\"" + std::to_string(axisY) + "\" stroke=\"#57606a\"/>\n";
  const int64_t span = std::max<int64_t>(1, r_.t - r_.t0);
  int64_t step = 1;
  // Picks the first step that gives at most ten ticks. For a 45 s run, 2000 ms gives 22 and 5000
  // ms gives 9, so the ticks fall every 5 s.
  for (const int64_t candidate : {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000, 30000, 60000, 120000,
                                  300000, 600000, 1200000, 1800000, 3600000, 7200000, 14400000, 43200000, 86400000}) {
    step = candidate;
    if (span / candidate <= 10) break;
  }
  while (span / step > 10) step *= 2;
  for (int64_t at = 0; at <= span; at += step) {
    const int x = X(r_.t0 + at);
    s += "<line x1=\"" + std::to_string(x) + "\" y1=\"" + std::to_string(axisY) + "\" x2=\"" + std::to_string(x) +
         "\" y2=\"" + std::to_string(axisY + 5) + "\" stroke=\"#57606a\"/>\n";
    // Without times the axis counts records, labelled "#1", "#11" and so on; a tick near the right
    // edge is anchored at its end so its label stays inside.
    s += Text(x, axisY + 18, r_.anyTime ? html::Duration(at) : "#" + html::Int(at + 1),
              x > kWidth - 60 ? " text-anchor=\"end\"" : at == 0 ? "" : " text-anchor=\"middle\"");
  }
  for (const Span& sp : r_.spans) {
    const int x1 = X(sp.from), x2 = X(sp.to);
    const SpanStyle& st = kSpanStyles[static_cast<int>(sp.kind)];
    // Silences sit 2 px from the lane edge and other spans 4 px, so a silence bar is drawn taller.
    const int y = sp.lane * kLaneHeight + (sp.kind == SpanKind::kSilence ? 2 : 4);
    // Attempts one after another stay apart by a pixel.
    const int w = sp.kind == SpanKind::kFailedAttempt && x2 - x1 > 2 ? x2 - x1 - 1 : x2 - x1;
    s += Rect(x1, y, w, kLaneHeight - (sp.kind == SpanKind::kSilence ? 4 : 8), st.fill,
              std::string(st.name) + " " + At(sp.from) + " for " + html::Duration(sp.to - sp.from));
  }
  // The banks shown: sending, erase and write of the written ones; the last attempt of one that
  // was never answered runs to the run's end (or to the next bank).
  const std::vector<const Bank*> shown = ShownBanks();
  for (size_t i = 0; i < shown.size(); ++i) {
    const Bank& b = *shown[i];
    if (b.cmd < 0) continue;
    const int y = kLaneBanks * kLaneHeight + 4, h = kLaneHeight - 8;
    const std::string name = "bank " + std::to_string(b.number) + " ";
    // An unwritten bank whose last attempt was answered (end set) was already drawn as a failed
    // span in Record; only an unanswered last attempt is drawn here.
    if (!b.done) {
      if (b.end < 0) {
        // The unanswered bar ends at the next shown bank's first command, which may lie past the
        // summarised middle, or at the run's end.
        const int64_t to = i + 1 < shown.size() && shown[i + 1]->start >= 0 ? shown[i + 1]->start : r_.t;
        s += Rect(X(b.cmd), y, X(to) - X(b.cmd), h, kSpanStyles[static_cast<int>(SpanKind::kFailedAttempt)].fill,
                  name + "attempt " + std::to_string(b.attempts) + " unanswered, " + At(b.cmd));
      }
      continue;
    }
    // Missing steps fall back: the sending bar ends at the command when no answer came, and the
    // write starts at erase, or else at the first answer.
    const int64_t sent = b.sent >= 0 ? b.sent : b.cmd;
    const int64_t writeFrom = b.write >= 0 ? b.write : b.erase >= 0 ? b.erase : sent;
    // Banks one after another stay apart by a pixel.
    const int x0 = X(b.cmd) + (X(sent) - X(b.cmd) > 2 ? 1 : 0);
    s += Rect(x0, y, X(sent) - x0, h, kSpanStyles[static_cast<int>(SpanKind::kSend)].fill,
              name + "sending " + At(b.cmd) + " for " + html::Duration(sent - b.cmd));
    if (b.erase >= 0)
      s += Rect(X(b.erase), y, X(writeFrom) - X(b.erase), h, kSpanStyles[static_cast<int>(SpanKind::kErase)].fill,
                name + "erase " + At(b.erase) + " for " + html::Duration(writeFrom - b.erase));
    s += Rect(X(writeFrom), y, X(b.end) - X(writeFrom), h, kSpanStyles[static_cast<int>(SpanKind::kWrite)].fill,
              name + "write " + At(writeFrom) + " for " + html::Duration(b.end - writeFrom) +
                  (b.attempts > 1 ? ", attempt " + std::to_string(b.attempts) : ""));
  }
  // The summarised banks are one grey bar from the first one's start to the last known end.
  if (r_.middleBanks > 0 && r_.middleFrom >= 0) {
    const int x1 = X(r_.middleFrom), x2 = X(r_.middleTo);
    s += "<rect x=\"" + std::to_string(x1) + "\" y=\"" + std::to_string(kLaneBanks * kLaneHeight + 4) + "\" width=\"" +
         std::to_string(std::max(1, x2 - x1)) + "\" height=\"" + std::to_string(kLaneHeight - 8) +
         "\" fill=\"#afb8c1\"><title>" + html::Int(static_cast<int64_t>(r_.middleBanks)) + " banks summarised</title></rect>\n";
  }
  const int markY = kLaneMarks * kLaneHeight;
  for (const Mark& m : r_.marks) {
    const int x = X(m.t);
    const MarkStyle& st = kMarkStyles[static_cast<int>(m.kind)];
    // Failures, interruptions and line faults also get a dashed line through every lane.
    const bool strong = m.kind == MarkKind::kFailure || m.kind == MarkKind::kInterrupted || m.kind == MarkKind::kLine;
    if (strong) {
      s += "<line x1=\"" + std::to_string(x) + "\" y1=\"0\" x2=\"" + std::to_string(x) + "\" y2=\"" + std::to_string(axisY) +
           "\" stroke=\"" + st.fill + "\" stroke-width=\"2\" stroke-dasharray=\"4 2\"/>\n";
    }
    // A small triangle in the marks lane, its title carrying the kind, the time and the text.
    s += "<path d=\"M" + std::to_string(x) + " " + std::to_string(markY + 4) + " l-5 14 h10 z\" fill=\"" + st.fill +
         "\"><title>" + Esc(std::string(st.name) + " " + At(m.t) + ": " + m.text) + "</title></path>\n";
  }
  // The failure point and the interruption named beside their line (the last of each kind).
  int labelRow = 0;
  // Walks newest first, so the last failure or interruption is labelled; at most two labels, at y
  // 14 and 28, placed left of the line in the right half.
  for (auto it = r_.marks.rbegin(); it != r_.marks.rend() && labelRow < 2; ++it) {
    if (it->kind != MarkKind::kFailure && it->kind != MarkKind::kInterrupted) continue;
    const int x = X(it->t);
    const std::string label = std::string(kMarkStyles[static_cast<int>(it->kind)].name) + ": " + it->text;
    const bool left = x > kWidth / 2;
    s += "<text x=\"" + std::to_string(left ? x - 4 : x + 4) + "\" y=\"" + std::to_string(14 + labelRow * 14) +
         "\" text-anchor=\"" + (left ? "end" : "start") + "\" font-weight=\"bold\" fill=\"" +
         kMarkStyles[static_cast<int>(it->kind)].fill + "\">" + Esc(label) + "</text>\n";
    ++labelRow;
  }
  s += "</svg>\n<div class=\"legend\">";
  // The legend lists the kinds most often drawn; prompt, loader start and core type spans keep
  // their titles but have no swatch.
  for (const SpanKind k : {SpanKind::kGreeting, SpanKind::kSpeed, SpanKind::kIdent, SpanKind::kLoaderSend,
                           SpanKind::kSend, SpanKind::kErase, SpanKind::kWrite, SpanKind::kFailedAttempt,
                           SpanKind::kFinal, SpanKind::kReset, SpanKind::kSilence}) {
    const SpanStyle& st = kSpanStyles[static_cast<int>(k)];
    s += "<span><i class=\"sw\" style=\"background:" + std::string(st.fill) + "\"></i>" + st.name + "</span>";
  }
  s += "</div>\n";
  if (!r_.anyTime) s += "<p class=\"note\">The trace holds no times: the axis counts records.</p>\n";
  if (r_.spansDropped > 0)
    s += "<p class=\"note\">" + html::Int(static_cast<int64_t>(r_.spansDropped)) + " further steps are not drawn.</p>\n";
  return s;
}

std::string CSectionWriter::MarkTable() const {
  // No marks at all, kept or dropped, gives the one-line note instead of the table.
  if (r_.marks.empty()) return "<p class=\"marks\">No retry, NAK, refusal, silence or lost record in this run.</p>\n";
  std::string counts;
  // Counts come from marksByKind, so marks dropped by the cap are still in the totals; end marks
  // are left out.
  for (int k = 0; k < 10; ++k) {
    if (r_.marksByKind[k] == 0 || k == static_cast<int>(MarkKind::kEnd)) continue;
    counts += (counts.empty() ? "" : ", ") + html::Int(static_cast<int64_t>(r_.marksByKind[k])) + " " +
              (r_.marksByKind[k] == 1 ? kMarkStyles[k].name : kMarkStyles[k].plural);
  }
  std::string s = "<h3>Marks</h3>\n<p>" + counts + ".</p>\n<table class=\"marks\">\n<tr><th>at</th><th>line</th><th>mark</th><th>what</th></tr>\n";
  for (const Mark& m : r_.marks) {
    const MarkStyle& st = kMarkStyles[static_cast<int>(m.kind)];
    s += "<tr><td class=\"n\">" + Esc(At(m.t)) + "</td><td class=\"n\">" + html::Int(static_cast<int64_t>(m.line)) +
         "</td><td><i class=\"sw\" style=\"background:" + st.fill + "\"></i>" + st.name + "</td><td>" + Esc(m.text) +
         "</td></tr>\n";
  }
  s += "</table>\n";
  if (r_.marksDropped > 0)
    s += "<p class=\"note\">" + html::Int(static_cast<int64_t>(r_.marksDropped)) + " further marks are counted above, not listed.</p>\n";
  return s;
}

std::string CSectionWriter::Banks() const {
  if (r_.banks == 0) return "";
  const std::vector<const Bank*> shown = ShownBanks();
  // At 115200 bit/s the bound is 11520 bytes a second.
  const int64_t bound = r_.speed > 0 ? r_.speed / 10 : 0;  // bytes a second: 8 data bits, a start and a stop bit
  std::string s = "<h3>Banks</h3>\n<p>" + html::Int(static_cast<int64_t>(r_.banks)) + (r_.banks == 1 ? " bank, " : " banks, ") +
                  html::Int(static_cast<int64_t>(r_.banksDone)) + " written; " +
                  html::Int(static_cast<int64_t>(r_.bankRetries)) + " retries, " +
                  html::Int(static_cast<int64_t>(r_.bankNaks)) + " NAKs, " +
                  html::Int(static_cast<int64_t>(r_.bankRefusals)) + " refusals.";
  if (bound > 0)
    s += " The line's bound at " + html::Int(r_.speed) + " bit/s is " + html::Rate(bound) +
         " (10 bits a byte). A bank holds up to 64 KiB of image (a file's last bank less), so the rate below is "
         "image bytes over the bank's time; a compressed bank can pass the bound.";
  s += "</p>\n";
  // The rate chart: one bar per bank shown, the bound as a line.
  int64_t maxRate = bound;
  std::vector<int64_t> rates;
  for (const Bank* b : shown) {
    // Only written banks with a known command and end have a time; the rest get rate 0.
    const int64_t ms = b->done && b->cmd >= 0 && b->end > b->cmd ? b->end - b->cmd : 0;
    // Every bank is taken as a full 65536 bytes, so a bank done in 8000 ms shows 8192 bytes a
    // second.
    const int64_t rate = ms > 0 && r_.anyTime ? kBankBytes * 1000 / ms : 0;
    rates.push_back(rate);
    maxRate = std::max(maxRate, rate);
  }
  if (r_.anyTime && !shown.empty() && maxRate > 0) {
    const int h = 120, top = 10, plotW = kWidth - kLabelWidth - 20;
    // Bars are 1 to 24 px wide so that every shown bank fits in the 970 px plot.
    const int barW = std::max(1, std::min(24, plotW / static_cast<int>(shown.size())));
    s += "<svg class=\"rates\" width=\"" + std::to_string(kWidth) + "\" height=\"" + std::to_string(h + 40) +
         "\" viewBox=\"0 0 " + std::to_string(kWidth) + " " + std::to_string(h + 40) + "\" role=\"img\" aria-label=\"bank rates\">\n";
    s += Text(6, top + 12, html::Rate(maxRate));
    s += Text(6, top + h, "0");
    for (size_t i = 0; i < shown.size(); ++i) {
      // Heights scale to the largest rate or the bound, whichever is larger, so the bound line
      // stays inside the chart.
      const int bh = static_cast<int>(rates[i] * h / maxRate);
      const Bank& b = *shown[i];
      const char* fill = !b.done ? "#ff8182" : b.attempts > 1 ? "#d4a72c" : "#2da44e";
      // An unwritten bank has rate 0 but is drawn as a red stub a tenth of the chart high, so it
      // stays visible.
      s += Rect(kLabelWidth + static_cast<int>(i) * barW, top + h - bh, barW - 1, std::max(bh, b.done ? 1 : h / 10), fill,
                "bank " + std::to_string(b.number) + ": " + (b.done ? html::Rate(rates[i]) : std::string("not written")) +
                    (b.attempts > 1 ? ", " + std::to_string(b.attempts) + " attempts" : ""));
    }
    if (bound > 0) {
      const int y = top + h - static_cast<int>(bound * h / maxRate);
      s += "<line x1=\"" + std::to_string(kLabelWidth) + "\" y1=\"" + std::to_string(y) + "\" x2=\"" +
           std::to_string(kWidth - 20) + "\" y2=\"" + std::to_string(y) + "\" stroke=\"#cf222e\" stroke-dasharray=\"6 3\"/>\n";
      // The bound's label goes below its line when the line is within 14 px of the top.
      s += Text(kWidth - 20 - 170, y < top + 14 ? y + 14 : y - 4, "line bound " + html::Rate(bound), " fill=\"#cf222e\"");
    }
    s += Text(kLabelWidth, top + h + 20, "bank " + std::to_string(shown.front()->number) + " … " +
                                             std::to_string(shown.back()->number) +
                                             (r_.middleBanks > 0 ? " (" + html::Int(static_cast<int64_t>(r_.middleBanks)) +
                                                                       " banks between summarised)"
                                                                 : ""));
    s += "</svg>\n";
  }
  s += "<table class=\"banks\">\n<tr><th>bank</th><th>attempts</th><th>sending</th><th>erase</th><th>write</th>"
       "<th>time</th><th>rate</th><th>of the bound</th><th>state</th></tr>\n";
  const auto cell = [](int64_t from, int64_t to) {
    return "<td class=\"n\">" + (from >= 0 && to >= from ? html::Duration(to - from) : std::string("&ndash;")) + "</td>";
  };
  for (size_t i = 0; i < shown.size(); ++i) {
    const Bank& b = *shown[i];
    // The summary row comes right before the first of the last banks, where the folded banks sat
    // in order.
    if (i == r_.firstBanks.size() && r_.middleBanks > 0) {
      s += "<tr class=\"summary\"><td colspan=\"9\">" + html::Int(static_cast<int64_t>(r_.middleBanks)) +
           " banks summarised: " + html::Int(static_cast<int64_t>(r_.middleRetried)) + " retried; time each " +
           html::Duration(r_.middleMinMs) + " to " + html::Duration(r_.middleMaxMs) + ", " +
           html::Duration(r_.middleMs) + " in all</td></tr>\n";
    }
    const int64_t sentAt = b.sent >= 0 ? b.sent : -1;
    const int64_t eraseFrom = b.erase >= 0 ? b.erase : -1;
    const int64_t writeFrom = b.write >= 0 ? b.write : -1;
    std::string state = b.done ? "written" : "not written";
    if (b.naks > 0) state += ", " + std::to_string(b.naks) + " NAK";
    if (b.refusals > 0) state += ", " + std::to_string(b.refusals) + " refused";
    if (b.silences > 0) state += ", " + std::to_string(b.silences) + " no answer";
    // For the bank the run failed on, the explanation's attempt count is used when it is higher
    // than the attempts the page counted.
    s += std::string("<tr") + (b.done ? "" : " class=\"failed\"") + "><td class=\"n\">" + std::to_string(b.number) +
         (b.letter == 'K' ? " (plain)" : "") + "</td><td class=\"n\">" +
         std::to_string(e_.bank == b.number && e_.attempts > b.attempts ? e_.attempts : b.attempts) + "</td>" +
         cell(b.cmd, sentAt) + cell(eraseFrom, writeFrom >= 0 ? writeFrom : b.end) + cell(writeFrom, b.end) +
         cell(b.start, b.end) + "<td class=\"n\">" + (rates[i] > 0 ? html::Rate(rates[i]) : "&ndash;") +
         "</td><td class=\"n\">" + (rates[i] > 0 && bound > 0 ? html::Int(rates[i] * 100 / bound) + " %" : "&ndash;") +
         "</td><td>" + Esc(state) + "</td></tr>\n";
  }
  s += "</table>\n";
  return s;
}

std::string CSectionWriter::TimeSplit() const {
  // Without times there is nothing to split, so the section is left out.
  if (!r_.anyTime) return "";
  // At least 1, so a run with no gaps divides safely and shows empty bars.
  const int64_t all = std::max<int64_t>(1, r_.wireMs + r_.answerMs + r_.waitMs);
  const struct {
    int64_t ms;
    const char* fill;
    const char* name;
  } parts[] = {{r_.wireMs, "#0969da", "wire time (the loader and the banks going out)"},
               {r_.answerMs, "#2da44e", "the target's answers (erase, write, replies)"},
               {r_.waitMs, "#afb8c1", "waiting (prompts, silences, the host)"}};
  std::string s = "<h3>Where the time went</h3>\n<svg class=\"split\" width=\"" + std::to_string(kWidth) +
                  "\" height=\"30\" viewBox=\"0 0 " + std::to_string(kWidth) + " 30\" role=\"img\" aria-label=\"time split\">\n";
  int x = kLabelWidth;
  const int plot = kWidth - kLabelWidth - 20;
  s += Text(6, 19, "time split");
  for (const auto& p : parts) {
    // Widths are truncated, so the three bars can fall a few pixels short of the full plot.
    const int w = static_cast<int>(p.ms * plot / all);
    if (w > 0) s += Rect(x, 5, w, 20, p.fill, std::string(p.name) + ": " + html::Duration(p.ms));
    x += w;
  }
  s += "</svg>\n<table class=\"split\">\n";
  for (const auto& p : parts)
    s += "<tr><td><i class=\"sw\" style=\"background:" + std::string(p.fill) + "\"></i>" + p.name + "</td><td class=\"n\">" +
         html::Duration(p.ms) + "</td><td class=\"n\">" + html::Int(p.ms * 100 / all) + " %</td></tr>\n";
  s += "</table>\n";
  return s;
}

std::string CSectionWriter::Write() const {
  std::string s = "<section class=\"run " + Esc(e_.outcome) + "-run\">\n<h2>Run " + std::to_string(e_.index) + " of " + Esc(r_.traceName) +
                  ": <span class=\"" + Esc(e_.outcome) + "\">" + Esc(e_.outcome) + "</span>, " + Esc(e_.cause) + "</h2>\n";
  s += Facts();
  s += "<h3>Timeline</h3>\n" + Timeline();
  s += MarkTable();
  s += Banks();
  s += TimeSplit();
  s += "</section>\n";
  return s;
}

}  // namespace

struct CRunPage::Impl {
  // sections is raised to at least 4 in the constructor, so both section caps are non-zero.
  PageLimits limits;
  std::unique_ptr<CTraceDecoder> decoder;
  std::string traceName;
  std::vector<std::string> traceNames;
  // Summed from each trace's decoder at EndTrace.
  size_t junkLines = 0, lines = 0;
  OpenRun run;
  bool runOpen = false;

  // Finished runs: sections (troubled ones and the others), then rows, then counts.
  std::vector<std::string> troubledSections, otherSections;
  std::vector<std::string> rows;
  // Runs counted in the totals but given neither a section nor a row.
  size_t runs = 0, uncounted = 0;
  // Runs by outcome, in the order the outcomes first appear (any outcome the decoder names).
  std::vector<std::pair<std::string, size_t>> byOutcome;
  size_t lostRecords = 0;

  // The records by the base name of their trace file, each taken by the next run of that file.
  std::map<std::string, std::deque<RecordFacts>> records;
  // Records kept over all traces, capped at limits.rows by AddRecord.
  size_t recordsKept = 0;
  // A copy of the taken record; the pointer TakeRecord returns stays valid only until the next
  // call.
  RecordFacts taken;
  // Records of one trace name are handed out first in, first out, one per ended run of that name,
  // so the nth record goes with the nth run.
  const RecordFacts* TakeRecord() {
    const auto it = records.find(BaseName(run.traceName));
    if (it == records.end() || it->second.empty()) return nullptr;
    taken = it->second.front();
    it->second.pop_front();
    return &taken;
  }

  void AddSpan(Lane lane, SpanKind kind, int64_t from, int64_t to) {
    // The span cap grows with the mark and bank limits: marks * 4 + banksFirst * 4.
    if (run.spans.size() >= limits.marks * 4 + limits.banksFirst * 4) {
      ++run.spansDropped;
      return;
    }
    // The end is clamped to the start, so a span never has negative width.
    run.spans.push_back(Span{from, std::max(from, to), lane, kind});
  }
  void AddMark(MarkKind kind, size_t line, const std::string& text) {
    ++run.marksByKind[static_cast<int>(kind)];
    // Failure and interruption marks are kept past the cap, so the failure point is always listed.
    if (run.marks.size() >= limits.marks && kind != MarkKind::kFailure && kind != MarkKind::kInterrupted) {
      ++run.marksDropped;
      return;
    }
    run.marks.push_back(Mark{run.t, kind, line, text});
  }
  void OpenSpan(Lane lane, SpanKind kind, const std::string& op) {
    OpenRun::Open& o = run.open[lane];
    // A repeat of the same op and kind only counts an attempt: three GoHandshake commands make one
    // greeting span with attempts 3.
    if (o.open && o.op == op && o.kind == kind) {
      ++o.attempts;
      return;
    }
    // A different op closes the lane's previous span at the current time before the new one opens.
    CloseSpan(lane);
    o.open = true;
    o.from = run.t;
    o.kind = kind;
    o.op = op;
    o.attempts = 1;
  }
  void CloseSpan(Lane lane) {
    OpenRun::Open& o = run.open[lane];
    if (!o.open) return;
    AddSpan(lane, o.kind, o.from, run.t);
    o.open = false;
  }
  // Banks fill firstBanks first, then the ring of last banks, and the oldest in the ring is folded
  // into the middle counters. With banksFirst 2 and banksLast 2, six banks leave 1 and 2 in full,
  // 3 and 4 summarised, and 5 and 6 in the ring.
  void CloseBank() {
    if (!run.bankOpen) return;
    run.bankOpen = false;
    Bank& b = run.bank;
    if (b.done) ++run.banksDone;
    if (b.attempts > 1) run.bankRetries += static_cast<size_t>(b.attempts - 1);
    if (run.firstBanks.size() < limits.banksFirst) {
      run.firstBanks.push_back(b);
      return;
    }
    run.lastBanks.push_back(b);
    if (run.lastBanks.size() <= limits.banksLast) return;
    // The oldest of the last ones moves into the summary.
    const Bank& old = run.lastBanks.front();
    // A folded bank adds its time only when both its start and end are known; otherwise it adds 0,
    // which also becomes the minimum.
    const int64_t ms = old.end >= old.start && old.start >= 0 ? old.end - old.start : 0;
    if (run.middleBanks == 0) run.middleFrom = old.start;
    // A folded bank with no end leaves middleTo where it was.
    run.middleTo = old.end >= 0 ? old.end : run.middleTo;
    ++run.middleBanks;
    run.middleMs += ms;
    run.middleMinMs = run.middleMinMs < 0 ? ms : std::min(run.middleMinMs, ms);
    run.middleMaxMs = std::max(run.middleMaxMs, ms);
    if (old.attempts > 1) ++run.middleRetried;
    run.lastBanks.pop_front();
  }

  void StartRun(int index, bool startSeen) {
    // The whole state is replaced, so nothing from an earlier run carries over.
    run = OpenRun();
    run.traceName = traceName;
    run.index = index;
    run.startSeen = startSeen;
    runOpen = true;
  }

  void Record(const TraceRecord& rec);
  void EndRun(const RunExplanation& e);
  void Feed(const std::string& line);
};

void CRunPage::Impl::Record(const TraceRecord& rec) {
  // A record before any run start opens run 0, without a seen start.
  if (!runOpen) StartRun(0, false);
  int64_t prev = run.t;
  // The record's time on the run's axis.
  if (rec.hasTime) {
    int64_t raw = rec.timeMs;
    // Two days or more in milliseconds is taken as a date-time; less is a time of day.
    const bool hasDate = raw >= kDayMs * 2;
    if (!run.anyTime) {
      run.anyTime = true;
      run.hasDate = hasDate;
      run.t0 = raw;
      run.t = raw;
    } else if (!hasDate && raw + run.dayOffset < run.t - kDayMs / 2) {
      run.dayOffset += kDayMs;  // past midnight
    }
    const int64_t t = raw + run.dayOffset;
    const int64_t gap = t - run.t;
    // The time split: the gap before this record belongs to what it ends.
    const bool answer = rec.text.find("] Rsp[") != std::string::npos || rec.text.find("] Ack[") != std::string::npos;
    if (gap > 0) {
      // While data is going out the gap is wire time, even when this record is the answer that
      // ends the sending.
      if (run.sending) run.wireMs += gap;
      else if (answer) run.answerMs += gap;
      else run.waitMs += gap;
      // A gap of at least 1000 ms that ends in an answer is not a silence, because the target was
      // working, e.g. erasing.
      if (gap >= kSilenceMs && !answer) {
        AddSpan(kLaneMarks, SpanKind::kSilence, run.t, t);
        AddMark(MarkKind::kSilence, rec.line, "no record for " + html::Duration(gap) + ", until line " + std::to_string(rec.line));
      }
    }
    prev = run.t;
    // run.t never moves back: an earlier-stamped record keeps the current time, and prev is the
    // time before this record.
    run.t = std::max(run.t, t);
  } else if (!run.anyTime) {
    run.t = static_cast<int64_t>(run.ordinal);
  }
  ++run.ordinal;
  // Sending ends only after the gap above has been booked, so the wait for the first answer still
  // counts as wire time.
  if (rec.text.find("] Rsp[") != std::string::npos || rec.text.find("] Ack[") != std::string::npos ||
      rec.text.find("recv NG") != std::string::npos)
    run.sending = false;

  // A lost record carries no op, so it only leaves a mark.
  if (rec.kind == RecordKind::kLost) {
    AddMark(MarkKind::kLost, rec.line, rec.text);
    return;
  }
  const std::string& op = rec.op;
  const std::string& text = rec.text;
  std::vector<uint8_t> bytes;
  // Greetings go to the loader lane once the loader runs, so the boot monitor's and the loader's
  // handshakes are drawn apart.
  const Lane greetLane = run.loaderRunning ? kLaneLoader : kLaneBoot;

  if (op == "GetComPortParameter") {
    const size_t at = text.find("Port is ");
    // Everything after "Port is " (8 characters) is the port name.
    if (at != std::string::npos) run.port = text.substr(at + 8);
  } else if (op == "GetBaudrateParameter") {
    run.speedAsked = NumberIn(text, "Baudrate is ", -1);
  } else if (op == "SetCom") {
    const long long baud = NumberIn(text, "Baud[", -1);
    if (baud > 0) {
      run.speed = baud;
    }
  } else if (op == "ConfirmTargetOff" || op == "ConfirmTargetOn") {
    // A prompt waits for the operator, so its span runs from the previous record's time to this
    // one.
    AddSpan(kLanePrompt, SpanKind::kPrompt, prev, run.t);
    if (text.find("CTS unreadable") != std::string::npos) AddMark(MarkKind::kLine, rec.line, "the line's CTS could not be read at the prompt");
  } else if (op == "GoHandshake") {
    if (HexBytes(text, "Cmd[", bytes)) {
      const bool again = run.open[greetLane].open && run.open[greetLane].kind == SpanKind::kGreeting;
      OpenSpan(greetLane, SpanKind::kGreeting, op);
      // Only the second greeting is marked; later repeats show only in the span's attempt count.
      if (again && run.open[greetLane].attempts == 2) AddMark(MarkKind::kRetry, rec.line, "greeting sent again: no answer yet");
    } else if (HexBytes(text, "Rsp[", bytes)) {
      CloseSpan(greetLane);
    }
  } else if (op == "GoComBoundrate") {
    if (HexBytes(text, "Cmd[", bytes)) {
      const bool again = run.open[kLaneBoot].open && run.open[kLaneBoot].kind == SpanKind::kSpeed;
      OpenSpan(kLaneBoot, SpanKind::kSpeed, op);
      // Each repeated speed change is marked, with its attempt number.
      if (again) AddMark(MarkKind::kRetry, rec.line, "speed change, attempt " + std::to_string(run.open[kLaneBoot].attempts));
    }
  } else if (op == "GoMachineNo") {
    if (HexBytes(text, "Cmd[", bytes)) {
      const bool again = run.open[kLaneBoot].open && run.open[kLaneBoot].kind == SpanKind::kIdent;
      OpenSpan(kLaneBoot, SpanKind::kIdent, op);
      if (again) AddMark(MarkKind::kRetry, rec.line, "identification, attempt " + std::to_string(run.open[kLaneBoot].attempts));
    }
  } else if (op == "GoTransROM") {
    if (Begins(text, "[GoTransROM] GoComBoundrate OK") || Begins(text, "[GoTransROM] GoMachineNo OK"))
      CloseSpan(kLaneBoot);
    if (text.find("Model check") != std::string::npos)
      run.modelVerdict = text.find("refused") != std::string::npos ? "refused" : text.find("accepted") != std::string::npos ? "accepted" : text.substr(12);
  } else if (op == "CheckSourceFiles") {
    // For "[CheckSourceFiles] OSCore[/a/b.bin] found banks[12]", rest starts at "OSCore[". That
    // gives role os-core, path /a/b.bin, state "found" and banks 12. Only the first four such
    // lines are kept, and Result[ lines are skipped.
    const size_t close = text.find(']', 1);
    const std::string rest = close == std::string::npos ? "" : text.substr(close + 2);
    const size_t open = rest.find('[');
    const size_t end = open == std::string::npos ? std::string::npos : rest.find("] ", open) != std::string::npos ? rest.find("] ", open) : rest.rfind(']');
    if (open != std::string::npos && end != std::string::npos && end > open && run.images.size() < 4 &&
        !Begins(rest, "Result[")) {
      Image im;
      const std::string role = rest.substr(0, open);
      im.role = role == "OSCore" ? "os-core" : role == "ILoader" ? "initial-loader" : role;
      im.path = rest.substr(open + 1, end - open - 1);
      const std::string after = rest.substr(end + 1);
      im.banks = NumberIn(after, "banks[", -1);
      const size_t sp = after.find_first_not_of(' ');
      im.state = sp == std::string::npos ? "" : after.substr(sp, after.find(" banks[") == std::string::npos ? std::string::npos : after.find(" banks[") - sp);
      run.images.push_back(im);
    }
  } else if (op == "GoOSloaderDown" || op == "GoOSloaderRun" || op == "GetOSCoreType") {
    const SpanKind kind = op == "GoOSloaderDown" ? SpanKind::kLoaderSend : op == "GoOSloaderRun" ? SpanKind::kLoaderStart : SpanKind::kCoreType;
    if (HexBytes(text, "Cmd[", bytes)) {
      // A loader command ends whatever the boot lane still had open.
      CloseSpan(kLaneBoot);
      const bool again = run.open[kLaneLoader].open && run.open[kLaneLoader].op == op;
      OpenSpan(kLaneLoader, kind, op);
      if (kind == SpanKind::kLoaderSend) run.sending = true;
      if (again) AddMark(MarkKind::kRetry, rec.line, op + ", attempt " + std::to_string(run.open[kLaneLoader].attempts));
    } else if (HexBytes(text, "Rsp[", bytes)) {
      // The fourth answer byte other than '0' is a refusal; for the loader start it counts only
      // when a start command opened the span.
      if (run.open[kLaneLoader].attempts > 0 && op == "GoOSloaderRun" && bytes.size() >= 4 && bytes[3] != '0')
        AddMark(MarkKind::kRefused, rec.line, "the loader start was refused");
      else if (op == "GoOSloaderDown" && bytes.size() >= 4 && bytes[3] != '0')
        AddMark(MarkKind::kRefused, rec.line, "the loader transfer was refused");
    }
    // An OK line that is not itself a command closes the loader span.
    if (text.find("OK") != std::string::npos && text.find("Cmd[") == std::string::npos) CloseSpan(kLaneLoader);
  } else if (op == "GoTransfer") {
    if (text.find("ILoader send success") != std::string::npos) {
      CloseSpan(kLaneLoader);
      // From here on greetings are drawn on the loader lane.
      run.loaderRunning = true;
    }
  } else if (op == "FileDownload") {
    // A FileDownload Bank[n] line opens a numbered bank, first closing the one before.
    if (text.find("Bank[") != std::string::npos) {
      CloseSpan(kLaneLoader);
      CloseBank();
      run.bank = Bank();
      run.bank.number = static_cast<int>(NumberIn(text, "Bank[", -1));
      run.bankOpen = true;
      ++run.banks;
    }
  } else if (op == "SendFileDownloadBank") {
    // A bank command with no FileDownload line before it opens an unnumbered bank; its number
    // comes from the command bytes below.
    if (!run.bankOpen) {
      run.bank = Bank();
      run.bankOpen = true;
      ++run.banks;
    }
    Bank& b = run.bank;
    if (HexBytes(text, "Cmd[", bytes)) {
      // A new command on a bank that is not done is a retry; the earlier attempt's bar is closed
      // here only if no E answer ended it.
      if (b.attempts > 0 && !b.done) {
        // The attempt before failed without a final answer (a refusal drew its bars): its bar ends here.
        if (b.cmd >= 0 && b.end < 0) AddSpan(kLaneBanks, SpanKind::kFailedAttempt, b.cmd, run.t);
        AddMark(MarkKind::kRetry, rec.line, "bank " + std::to_string(b.number) + ", attempt " + std::to_string(b.attempts + 1));
      }
      ++b.attempts;
      if (b.start < 0) b.start = run.t;
      b.cmd = run.t;
      b.sent = b.erase = b.write = b.end = -1;
      if (bytes.size() >= 4) b.letter = static_cast<char>(bytes[3]);
      // Two ASCII digits in bytes 4 and 5: '0', '7' gives bank 7.
      if (bytes.size() >= 6 && b.number < 0) b.number = (bytes[4] - '0') * 10 + (bytes[5] - '0');
      // The first bank with a letter names the coder for the whole run.
      if (run.coder.empty() && b.letter != 0)
        run.coder = b.letter == 'K' ? "plain banks (OPK)" : "LZSS-compressed banks (OPD)";
      run.sending = true;
    } else if (HexBytes(text, "Ack[", bytes)) {
      const bool nak = bytes.size() >= 1 && bytes[0] == kNak;
      // Every Ack counts as a NAK in the totals; the mark says NAK only when the first byte is
      // kNak, and otherwise quotes the answer.
      ++b.naks;
      ++run.bankNaks;
      AddMark(MarkKind::kNak, rec.line,
              "bank " + std::to_string(b.number) + (nak ? ": NAK" : ": answer " + Bracket(text, "Ack[")) + " to attempt " +
                  std::to_string(b.attempts));
    } else if (HexBytes(text, "Rsp[", bytes)) {
      if (b.sent < 0) b.sent = run.t;  // the first answer: the data has reached the target
      // A 'B' answer marks a step start: '1' the erase, anything else the write.
      if (bytes.size() >= 5 && bytes[3] == 'B') {
        if (bytes[4] == '1') b.erase = run.t;
        else b.write = run.t;
      } else if (bytes.size() >= 5 && bytes[3] == 'E') {
        b.end = run.t;
        if (bytes[4] == '0') {
          b.done = true;
        } else {
          ++b.refusals;
          ++run.bankRefusals;
          AddMark(MarkKind::kRefused, rec.line,
                  "bank " + std::to_string(b.number) + " refused (E" + std::string(1, static_cast<char>(bytes[4])) +
                      ") at attempt " + std::to_string(b.attempts));
        }
        // A refused attempt is drawn now (the bank keeps only its last attempt's steps); a
        // written bank is drawn from its steps when it is among the banks shown.
        if (!b.done && b.cmd >= 0) AddSpan(kLaneBanks, SpanKind::kFailedAttempt, b.cmd, run.t);
      }
    } else if (text.find("ESC recv NG") != std::string::npos) {
      // The host read no answer to this attempt.
      ++b.silences;
      AddMark(MarkKind::kNoAnswer, rec.line, "bank " + std::to_string(b.number) + ": no answer to attempt " + std::to_string(b.attempts));
    }
  } else if (op == "SendFileDownloadBankWrite") {
    // The final command comes after the last bank, so that bank is closed first.
    CloseBank();
    if (HexBytes(text, "Cmd[", bytes)) {
      const bool again = run.open[kLaneEnd].open && run.open[kLaneEnd].kind == SpanKind::kFinal;
      OpenSpan(kLaneEnd, SpanKind::kFinal, op);
      if (again) AddMark(MarkKind::kRetry, rec.line, "final command, attempt " + std::to_string(run.open[kLaneEnd].attempts));
    } else if (HexBytes(text, "Rsp[", bytes) && bytes.size() >= 5 && bytes[3] == 'E') {
      // A refused final command leaves its span open, so a resend counts as another attempt of the
      // same span.
      if (bytes[4] != '0') AddMark(MarkKind::kRefused, rec.line, "the final command refused (E" + std::string(1, static_cast<char>(bytes[4])) + ")");
      else CloseSpan(kLaneEnd);
    }
  } else if (op == "GoReset") {
    // A reset closes any open bank and the boot lane's span.
    CloseBank();
    if (HexBytes(text, "Cmd[", bytes)) {
      CloseSpan(kLaneBoot);
      const bool again = run.open[kLaneEnd].open && run.open[kLaneEnd].kind == SpanKind::kReset;
      OpenSpan(kLaneEnd, SpanKind::kReset, op);
      if (again) AddMark(MarkKind::kRetry, rec.line, "reset, attempt " + std::to_string(run.open[kLaneEnd].attempts));
    } else if (HexBytes(text, "Rsp[", bytes)) {
      CloseSpan(kLaneEnd);
    }
  } else if ((op == "SndCom" || op == "RcvCom") && text.find("Port Error") != std::string::npos) {
    // Only the first port error in a run is marked; later ones would repeat it.
    if (run.lineLostAt < 0) {
      run.lineLostAt = run.t;
      AddMark(MarkKind::kLine, rec.line, std::string(op == "SndCom" ? "the port could not send" : "the port could not receive") +
                                             " (error " + Bracket(text, "Port Error [") + ")");
    }
  } else if (op == "calvera-cli" && text.find("Interrupted") != std::string::npos) {
    run.interruptAt = run.t;
    AddMark(MarkKind::kInterrupted, rec.line, text.substr(text.find("Interrupted")));
  }
}

void CRunPage::Impl::EndRun(const RunExplanation& e) {
  // A run that ends before any of its records gets a fresh, empty state, so it still gets a
  // section.
  if (!runOpen) StartRun(e.index, e.startSeen);
  CloseBank();
  for (int lane = 0; lane < kLanes; ++lane) {
    if (run.open[lane].open) {
      // In a troubled run, spans still open become failed attempts, except on the prompt lane,
      // where waiting is not a failure.
      const bool failed = Troubled(e);
      AddSpan(static_cast<Lane>(lane), failed && lane != kLanePrompt ? SpanKind::kFailedAttempt : run.open[lane].kind,
              run.open[lane].from, run.t);
      run.open[lane].open = false;
    }
  }
  // The failure point: where the run stopped, named by its cause.
  if (e.outcomeId != Outcome::kCompleted && e.outcomeId != Outcome::kIdentified && e.outcomeId != Outcome::kCancelled) {
    std::string what = e.cause;
    if (!e.step.empty()) what += " in " + e.step;
    if (e.bank >= 0) what += ", bank " + std::to_string(e.bank);
    if (e.attempts > 0) what += ", " + std::to_string(e.attempts) + (e.attempts == 1 ? " attempt" : " attempts");
    run.marks.push_back(Mark{run.t, MarkKind::kFailure, e.lastLine, what});
    ++run.marksByKind[static_cast<int>(MarkKind::kFailure)];
  } else if (e.outcomeId == Outcome::kCancelled && run.interruptAt < 0) {
    run.marks.push_back(Mark{run.t, MarkKind::kInterrupted, e.lastLine,
                             e.cancelledBy == CancelledBy::kSignal ? "stopped by " + e.signalName : "cancelled by the operator"});
    ++run.marksByKind[static_cast<int>(MarkKind::kInterrupted)];
  }
  ++runs;
  {
    auto it = std::find_if(byOutcome.begin(), byOutcome.end(),
                           [&](const std::pair<std::string, size_t>& o) { return o.first == e.outcome; });
    if (it == byOutcome.end()) byOutcome.emplace_back(e.outcome, 1);
    else ++it->second;
  }
  lostRecords += e.lostRecords;
  const bool troubled = Troubled(e);
  std::vector<std::string>& sections = troubled ? troubledSections : otherSections;
  // Three quarters of the sections go to troubled runs and a quarter to the rest: 10 gives 8 and
  // 2, and the minimum of 4 gives 3 and 1.
  const size_t troubledCap = limits.sections - limits.sections / 4, otherCap = limits.sections / 4;
  if (sections.size() < (troubled ? troubledCap : otherCap)) {
    sections.push_back(CSectionWriter(run, e, TakeRecord()).Write());
  } else if (TakeRecord(), rows.size() < limits.rows) {
    rows.push_back("<tr><td>" + Esc(run.traceName) + "</td><td class=\"n\">" + std::to_string(e.index) + "</td><td>" +
                   (run.anyTime ? Esc(html::Clock(run.t0 - run.dayOffset, run.hasDate)) : "") + "</td><td>" +
                   Esc(e.identification) + "</td><td class=\"" + Esc(e.outcome) + "\">" + Esc(e.outcome) + "</td><td>" +
                   Esc(e.cause) + "</td><td class=\"n\">" + (run.anyTime ? html::Duration(run.t - run.t0) : "") +
                   "</td><td class=\"n\">" + html::Int(static_cast<int64_t>(run.banks)) + "</td></tr>\n");
  } else {
    ++uncounted;
  }
  runOpen = false;
  // Cleared at once, so the next record or run starts from nothing.
  run = OpenRun();
}

void CRunPage::Impl::Feed(const std::string& line) {
  TraceRecord record;
  // The decoder may both announce a run start and end earlier runs on the same line.
  const bool isRecord = decoder->AddLine(line, record);
  RunExplanation e;
  int index = 0;
  bool startSeen = false;
  if (decoder->TakeRunStart(index, startSeen)) {
    // When a new start is seen, runs that ended before it are written first, so they do not take
    // this line's record.
    if (startSeen)
      while (decoder->TakeEndedRun(e)) EndRun(e);
    StartRun(index, startSeen);
  }
  if (isRecord) Record(record);
  while (decoder->TakeEndedRun(e)) EndRun(e);
}

CRunPage::CRunPage(const PageLimits& limits) : impl_(new Impl) {
  impl_->limits = limits;
  // At least 4 sections, so the quarter kept for completed runs is at least one.
  if (impl_->limits.sections < 4) impl_->limits.sections = 4;
}
CRunPage::~CRunPage() { delete impl_; }

void CRunPage::AddRecord(const RecordFacts& facts) {
  // Records beyond limits.rows, or without a trace name, are ignored; all records must be added
  // before the runs they describe end.
  if (impl_->recordsKept >= impl_->limits.rows || facts.trace.empty()) return;
  ++impl_->recordsKept;
  impl_->records[BaseName(facts.trace)].push_back(facts);
}

void CRunPage::BeginTrace(const std::string& name) {
  // Each trace gets its own decoder, so no decoding state passes between traces.
  impl_->decoder.reset(new CTraceDecoder());
  impl_->traceName = name;
  impl_->traceNames.push_back(name);
  impl_->runOpen = false;
}

void CRunPage::AddLine(const std::string& line) {
  // Lines fed without BeginTrace belong to a trace named "-".
  if (!impl_->decoder) BeginTrace("-");
  impl_->Feed(line);
}

void CRunPage::EndTrace() {
  if (!impl_->decoder) return;
  RunExplanation e;
  while (impl_->decoder->TakeEndedRun(e)) impl_->EndRun(e);
  if (impl_->decoder->Finish(e)) impl_->EndRun(e);
  impl_->lines += impl_->decoder->Lines();
  impl_->junkLines += impl_->decoder->JunkLines();
  // Without a decoder, a later AddLine starts a new trace named "-".
  impl_->decoder.reset();
}

size_t CRunPage::Runs() const { return impl_->runs; }

std::string CRunPage::Page() const {
  const Impl& m = *impl_;
  std::string names;
  for (const std::string& n : m.traceNames) names += (names.empty() ? "" : ", ") + n;
  std::string s = html::PageHead("calvera runs: " + names);
  s += "<h1>calvera runs</h1>\n<p>Trace";
  s += m.traceNames.size() == 1 ? " " : "s ";
  for (size_t i = 0; i < m.traceNames.size(); ++i)
    s += (i ? ", " : "") + std::string("<span class=\"mono\">") + Esc(m.traceNames[i]) + "</span>";
  s += ": " + html::Int(static_cast<int64_t>(m.lines)) + " lines, " + html::Int(static_cast<int64_t>(m.runs)) +
       (m.runs == 1 ? " run" : " runs");
  std::string outcomes;
  for (const auto& o : m.byOutcome)
    outcomes += (outcomes.empty() ? "" : ", ") + html::Int(static_cast<int64_t>(o.second)) + " <span class=\"" +
                Esc(o.first) + "\">" + Esc(o.first) + "</span>";
  if (!outcomes.empty()) s += " (" + outcomes + ")";
  s += "; " + html::Int(static_cast<int64_t>(m.junkLines)) + " lines that are not records";
  if (m.lostRecords > 0) s += "; " + html::Int(static_cast<int64_t>(m.lostRecords)) + " records lost by the viewer";
  s += ".</p>\n";
  // Sections come in two groups: troubled runs first, then the others, each group in the order its
  // runs ended.
  if (m.runs == 0) s += "<p>The traces hold no run.</p>\n";
  if (!m.troubledSections.empty() && !m.otherSections.empty())
    s += "<p class=\"note\">Runs that did not complete come first.</p>\n";
  for (const std::string& sec : m.troubledSections) s += sec;
  for (const std::string& sec : m.otherSections) s += sec;
  if (!m.rows.empty()) {
    s += "<h2>Further runs</h2>\n<table class=\"runs\">\n<tr><th>trace</th><th>run</th><th>start</th><th>identification</th>"
         "<th>outcome</th><th>cause</th><th>duration</th><th>banks</th></tr>\n";
    for (const std::string& r : m.rows) s += r;
    s += "</table>\n";
  }
  if (m.uncounted > 0)
    s += "<p class=\"note\">" + html::Int(static_cast<int64_t>(m.uncounted)) +
         " further runs are counted above only (calvera-decode --explain lists every run).</p>\n";
  s += html::PageFoot();
  return s;
}

// Runs each trace through the page in the order given and returns the finished page.
std::string RunPageOf(const std::vector<std::pair<std::string, std::string>>& traces, const PageLimits& limits) {
  CRunPage page(limits);
  for (const auto& trace : traces) {
    page.BeginTrace(trace.first);
    size_t from = 0;
    const std::string& bytes = trace.second;
    while (from < bytes.size()) {
      // Lines split on '\n' only, so a '\r' stays in the line for the decoder; a final newline
      // adds no empty line, since the loop stops at the end.
      size_t end = bytes.find('\n', from);
      if (end == std::string::npos) end = bytes.size();
      // A line longer than kMaxLineBytes is cut to that length.
      page.AddLine(bytes.substr(from, std::min(end - from, kMaxLineBytes)));
      from = end + 1;
    }
    page.EndTrace();
  }
  return page.Page();
}

}  // namespace calvera_decode
