/*
 * Turns a file of JSON records, one bench run per line, into one HTML report. A tolerant JSON
 * reader parses each line into a Json tree. AddLine then folds it into CBenchPage::Impl: a capped
 * list of runs, a capped list of problem runs, per-port and per-identification tallies, and counts
 * per table line and image set. Page renders that state once all lines are in, as a per-port
 * timeline and a durations chart (both SVG), the tally tables and a table of failed or interrupted
 * runs. ParseRecordLine shares the reader to pull the facts of a single record into RecordFacts.
 */
#include "bench_page.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "html_writer.h"
#include "json_string.h"
#include "trace_decode.h"

namespace calvera_decode {

namespace {

using html::Esc;

// Drawing geometry in SVG pixels. The plot area is kWidth minus the label column and a 20-pixel
// margin, so 1100 - 150 - 20 = 930 pixels, and each port lane is kLaneHeight tall.
constexpr int kWidth = 1100, kLabelWidth = 150, kLaneHeight = 22;
// Deepest nesting Value accepts: the top value is depth 0, so depth 16 is still read and a 17th
// nested level fails.
constexpr size_t kMaxDepth = 16;
// At most this many runs, in file order, get a bar in the durations chart.
constexpr size_t kDurationBars = 300;

// A JSON value, read tolerantly (numbers kept as their text).
struct Json {
  // Only the field matching type is filled: boolean for kBool, text for kString and kNumber, items
  // for kArray, members for kObject.
  enum Type { kNull, kBool, kNumber, kString, kArray, kObject } type = kNull;
  bool boolean = false;
  std::string text;  // a string's bytes or a number's text
  std::vector<Json> items;
  // Members stay in file order and duplicates are kept.
  std::vector<std::pair<std::string, Json>> members;

  // Linear search, so with a repeated key the earliest wins. Returns null when the key is absent
  // or when this value is not an object, since members is then empty.
  const Json* Get(const char* key) const {
    for (const auto& m : members)
      if (m.first == key) return &m.second;
    return nullptr;
  }
  // Numbers come back as their raw text. Any other type or a missing key gives an empty string,
  // which callers treat as absent.
  std::string Str(const char* key) const {
    const Json* v = Get(key);
    return v != nullptr && (v->type == kString || v->type == kNumber) ? v->text : "";
  }
  // A number in thousandths (0.174 -> 174 with scale 3); false when the key holds no number.
  bool Scaled(const char* key, int decimals, int64_t& out) const {
    const Json* v = Get(key);
    if (v == nullptr || v->type != kNumber) return false;
    return ScaledText(v->text, decimals, out);
  }
  // Accepts an optional '-', digits, and optionally '.' and digits, nothing else. Only decimals
  // fraction digits are kept, and extra ones are truncated, not rounded. With decimals 3, "2.5"
  // gives whole 2 and frac 5 padded to 500, so out is 2500; "0.1749" gives 174.
  static bool ScaledText(const std::string& t, int decimals, int64_t& out) {
    size_t i = 0;
    const bool negative = !t.empty() && t[0] == '-';
    if (negative) ++i;
    int64_t whole = 0, frac = 0;
    int fracDigits = 0;
    bool any = false;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
      // Stops before whole grows past about 10^13, keeping whole*10 inside int64.
      if (whole > 1000000000000LL) return false;
      whole = whole * 10 + (t[i] - '0');
      any = true;
    }
    if (i < t.size() && t[i] == '.') {
      for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
        if (fracDigits < decimals) frac = frac * 10 + (t[i] - '0'), ++fracDigits;
        any = true;
      }
    }
    // Fails when there are no digits at all, as in "-" or ".", and on any leftover character such
    // as an exponent or a second '.'.
    if (!any || i < t.size()) return false;  // exponents are not written by calvera-cli
    // Pads the fraction to exactly decimals digits so it lines up with scale.
    for (; fracDigits < decimals; ++fracDigits) frac *= 10;
    int64_t scale = 1;
    for (int k = 0; k < decimals; ++k) scale *= 10;
    out = whole * scale + frac;
    // The sign is applied last, so "-0.5" with three decimals gives -500.
    if (negative) out = -out;
    return true;
  }
};

// Recursive-descent reader over one line, where at_ is the read position and only moves forward.
// It holds a reference to the string, so the string must outlive the reader; both callers keep it
// as a local for the whole read.
class CJsonReader {
 public:
  explicit CJsonReader(const std::string& s) : s_(s) {}
  // The whole input must be one value with only whitespace around it. On failure, error gets the
  // first recorded reason, or "not JSON" when none was recorded.
  bool Read(Json& v, std::string& error) {
    Space();
    if (!Value(v, 0)) {
      error = error_.empty() ? "not JSON" : error_;
      return false;
    }
    Space();
    if (at_ != s_.size()) {
      error = "text after the object at column " + std::to_string(at_ + 1);
      return false;
    }
    return true;
  }

 private:
  void Space() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\r' || s_[at_] == '\n')) ++at_;
  }
  // Only the first failure is kept, because outer levels just return false after an inner level
  // has explained it. It always returns false so callers can write return Fail(...).
  bool Fail(const std::string& why) {
    if (error_.empty()) error_ = why + " at column " + std::to_string(at_ + 1);
    return false;
  }
  bool Literal(const char* word) {
    const size_t n = std::char_traits<char>::length(word);
    // compare clamps its length to what remains, so a word cut off at the end of the line fails
    // here.
    if (s_.compare(at_, n, word) != 0) return Fail("unexpected text");
    at_ += n;
    return true;
  }
  bool String(std::string& out) {
    // Bytes kept as they are (the page escapes them).
    std::string why;
    // ReadJsonString advances at_ on success and supplies the reason on failure.
    if (ReadJsonString(s_, at_, out, why)) return true;
    return Fail(why);
  }
  bool Value(Json& v, size_t depth) {
    // Checked before recursing, so a deeply nested line cannot recurse without bound.
    if (depth > kMaxDepth) return Fail("nesting too deep");
    Space();
    if (at_ >= s_.size()) return Fail("the line ends early");
    const char c = s_[at_];
    if (c == '{') {
      v.type = Json::kObject;
      ++at_;
      Space();
      // An empty object returns at once. Otherwise each member must be key, ':', value, then ','
      // or '}'. A trailing comma fails because the loop then expects a key.
      if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
      for (;;) {
        Space();
        if (at_ >= s_.size() || s_[at_] != '"') return Fail("a key expected");
        std::string key;
        if (!String(key)) return false;
        Space();
        if (at_ >= s_.size() || s_[at_] != ':') return Fail("':' expected");
        ++at_;
        Json member;
        if (!Value(member, depth + 1)) return false;
        v.members.emplace_back(std::move(key), std::move(member));
        Space();
        if (at_ < s_.size() && s_[at_] == ',') { ++at_; continue; }
        if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
        return Fail("',' or '}' expected");
      }
    }
    if (c == '[') {
      v.type = Json::kArray;
      ++at_;
      Space();
      // Same shape as objects: either an empty array or values separated by commas.
      if (at_ < s_.size() && s_[at_] == ']') return ++at_, true;
      for (;;) {
        Json item;
        if (!Value(item, depth + 1)) return false;
        v.items.push_back(std::move(item));
        Space();
        if (at_ < s_.size() && s_[at_] == ',') { ++at_; continue; }
        if (at_ < s_.size() && s_[at_] == ']') return ++at_, true;
        return Fail("',' or ']' expected");
      }
    }
    if (c == '"') {
      v.type = Json::kString;
      return String(v.text);
    }
    // The type is set before the word is checked. A failed Literal leaves it set, but the whole
    // read fails anyway.
    if (c == 't') return v.type = Json::kBool, v.boolean = true, Literal("true");
    if (c == 'f') return v.type = Json::kBool, v.boolean = false, Literal("false");
    if (c == 'n') return v.type = Json::kNull, Literal("null");
    // Takes the longest run of digits, signs, dots and exponent letters without checking its form.
    // ScaledText checks the form when the number is used, and Str hands back the raw text.
    if (c == '-' || (c >= '0' && c <= '9')) {
      v.type = Json::kNumber;
      const size_t from = at_;
      while (at_ < s_.size() && (s_[at_] == '-' || s_[at_] == '+' || s_[at_] == '.' || s_[at_] == 'e' || s_[at_] == 'E' ||
                                 (s_[at_] >= '0' && s_[at_] <= '9')))
        ++at_;
      v.text = s_.substr(from, at_ - from);
      return true;
    }
    return Fail("unexpected text");
  }

  const std::string& s_;
  size_t at_ = 0;
  std::string error_;
};

// "2026-12-13T11:02:40.874Z" (seconds' fraction and zone optional) to ms since 1970.
bool ParseIsoTime(const std::string& t, int64_t& ms) {
  int y, mo, d, h, mi, s;
  char sep;
  // Requires at least the 19 characters up to the seconds. The separator between date and time may
  // be any character.
  if (t.size() < 19 || std::sscanf(t.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &y, &mo, &d, &sep, &h, &mi, &s) != 7) return false;
  // s up to 60 allows a leap second. Days are only checked against 1..31, not against the month.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return false;
  int64_t frac = 0;
  size_t i = 19;
  // Fraction digits beyond milliseconds are read past but ignored, and ".5" pads to 500.
  if (i < t.size() && t[i] == '.') {
    int digits = 0;
    for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
      if (digits < 3) frac = frac * 10 + (t[i] - '0'), ++digits;
    for (; digits < 3; ++digits) frac *= 10;
  }
  // The date becomes whole days via html::DaysOfDate and is combined with the time of day and the
  // fraction, all in milliseconds.
  ms = (html::DaysOfDate(y, mo, d) * 86400 + h * 3600 + mi * 60 + s) * 1000 + frac;
  // A zone other than Z: moved to UTC.
  if (i < t.size() && (t[i] == '+' || t[i] == '-') && i + 5 < t.size() + 1) {
    // An offset is moved to UTC: "+02:00" subtracts 120 minutes (7,200,000 ms) and "-05:30" adds
    // 19,800,000. Only the hours need to parse. A trailing Z, or anything else, leaves the time as
    // read.
    int zh = 0, zm = 0;
    if (std::sscanf(t.c_str() + i + 1, "%2d:%2d", &zh, &zm) >= 1) ms -= (t[i] == '+' ? 1 : -1) * (zh * 60 + zm) * 60000LL;
  }
  return true;
}

// One run as read from one record line, kept for the timeline, the durations chart and the
// problems table.
struct BenchRun {
  size_t line = 0;
  bool hasStart = false;
  // A value of -1 marks an unknown duration or expected time. start is meaningful only when
  // hasStart is set.
  int64_t start = 0, durationMs = -1, expectedMs = -1;
  std::string port, identification, outcome, cause, ended, trace, tag;
  int64_t speed = 0;
  // Set when the record had no positive speed and kDefaultBenchSpeed was used instead.
  bool speedAssumed = false;
  int64_t imageBytes = 0;
  std::string images;  // names and sizes, for the tables
  std::string imageSet;  // the table line and each image's role, path, size and SHA-256 (HTML)
};

// Runs counted under one port or one identification, with counts per outcome and per cause.
struct Tally {
  size_t runs = 0;
  std::map<std::string, size_t> outcomes, causes;
};

// True for a cancelled outcome, or for any ended value other than "exit". A missing ended counts
// as a normal end.
bool Interrupted(const BenchRun& r) {
  return r.outcome == "cancelled" || (!r.ended.empty() && r.ended != "exit");
}
// Anything not completed or identified is also a problem, including flash-complete and an empty
// outcome.
bool Problem(const BenchRun& r) {
  return Interrupted(r) || (r.outcome != "completed" && r.outcome != "identified");
}
// Colours shared by the timeline and the duration bars. Completed and identified share one colour.
// Any unlisted outcome gets the last one, which matches the legend's "other" swatch.
const char* OutcomeColour(const std::string& outcome) {
  if (outcome == "completed" || outcome == "identified") return "#2da44e";
  if (outcome == "cancelled") return "#8250df";
  if (outcome == "flash-complete") return "#bf8700";  // every bank written, the reset not confirmed
  if (outcome == "failed") return "#cf222e";
  return "#9a6700";
}

// Strips directories at either kind of slash, giving short names for the run's image list.
std::string BaseName(const std::string& path) {
  const size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? path : path.substr(at + 1);
}

}  // namespace

// Reads a single record into RecordFacts with the same tolerant reader. Returns false, leaving
// facts untouched, when the line is not a JSON object.
bool ParseRecordLine(const std::string& raw, RecordFacts& facts) {
  std::string text = raw;
  if (!text.empty() && text.back() == '\r') text.pop_back();
  Json v;
  std::string error;
  CJsonReader reader(text);
  if (!reader.Read(v, error) || v.type != Json::kObject) return false;
  // facts is reset only after a successful read, so earlier contents are replaced, not merged.
  facts = RecordFacts();
  facts.trace = v.Str("trace");
  facts.start = v.Str("start");
  facts.coder = v.Str("coder");
  facts.outcome = v.Str("outcome");
  facts.cause = v.Str("cause");
  int64_t ms;
  // duration_s is in seconds with three decimals, so "12.345" gives 12345 ms. Negative or
  // non-numeric durations stay unset.
  if (v.Scaled("duration_s", 3, ms) && ms >= 0) facts.durationMs = ms;
  const std::string line = v.Str("target_line");
  if (!line.empty()) facts.tableLine = (v.Str("target_line_number").empty() ? "" : "line " + v.Str("target_line_number") + ": ") + line;
  if (const Json* images = v.Get("images")) {
    for (const Json& im : images->items) {
      // Non-object entries are skipped and at most 8 images are kept; later ones are ignored.
      if (im.type != Json::kObject || facts.images.size() >= 8) continue;
      RecordImage ri;
      ri.role = im.Str("role");
      ri.path = im.Str("path");
      ri.sha256 = im.Str("sha256");
      int64_t size;
      if (im.Scaled("size", 0, size) && size >= 0) ri.size = size;
      facts.images.push_back(ri);
    }
  }
  return true;
}

// Everything the page gathers across AddLine calls. runs and problems are capped by limits, while
// tallies count every record.
struct CBenchPage::Impl {
  BenchLimits limits;
  std::string name;
  // lines counts every line handed in, blank ones too, so reported numbers are file line numbers.
  // records counts only the lines read as objects.
  size_t lines = 0, records = 0, runsDropped = 0, problemsDropped = 0;
  // Only the first limits.badLinesNamed bad lines keep their reason; badLines counts all of them.
  std::vector<std::pair<size_t, std::string>> bad;  // line, why
  size_t badLines = 0;
  std::vector<BenchRun> runs;
  std::vector<BenchRun> problems;
  std::map<std::string, Tally> byPort, byIdentification;
  size_t assumedSpeed = 0;
  // The key is already-escaped HTML, which Page inserts as it stands. The pair counts runs and
  // those whose outcome is "completed".
  std::map<std::string, std::pair<size_t, size_t>> imageSets;  // table line and images (HTML): runs, completed

  // Once limits.keys distinct keys exist, any new key is counted under "(other)", which can itself
  // take the map one past limits.keys. Causes of completed or identified are left out, and at most
  // 40 distinct causes are tracked per key.
  void Count(std::map<std::string, Tally>& tallies, const std::string& key, const BenchRun& r) {
    std::string k = key.empty() ? "(unknown)" : key;
    if (tallies.find(k) == tallies.end() && tallies.size() >= limits.keys) k = "(other)";
    Tally& t = tallies[k];
    ++t.runs;
    ++t.outcomes[r.outcome.empty() ? "(unknown)" : r.outcome];
    if (!r.cause.empty() && r.cause != "completed" && r.cause != "identified" && t.causes.size() < 40) ++t.causes[r.cause];
  }
};

// The limits are fixed here and apply to every later AddLine.
CBenchPage::CBenchPage(const BenchLimits& limits) : impl_(new Impl) { impl_->limits = limits; }
CBenchPage::~CBenchPage() { delete impl_; }
void CBenchPage::SetName(const std::string& name) { impl_->name = name; }
size_t CBenchPage::Records() const { return impl_->records; }
size_t CBenchPage::BadLines() const { return impl_->badLines; }

// Call once for each line of the file, in order, and call Page only after the last line.
void CBenchPage::AddLine(const std::string& raw) {
  Impl& m = *impl_;
  // Counted before the blank check so reported line numbers stay file line numbers.
  const size_t line = ++m.lines;
  std::string text = raw;
  if (!text.empty() && text.back() == '\r') text.pop_back();
  // Whitespace-only lines are skipped without being counted as bad.
  if (text.find_first_not_of(" \t") == std::string::npos) return;
  Json v;
  std::string error;
  CJsonReader reader(text);
  if (!reader.Read(v, error) || v.type != Json::kObject) {
    ++m.badLines;
    if (m.bad.size() < m.limits.badLinesNamed) m.bad.emplace_back(line, error.empty() ? "not a JSON object" : error);
    return;
  }
  ++m.records;
  BenchRun r;
  r.line = line;
  // A missing or unreadable start leaves hasStart false. Such runs still enter the tallies and
  // tables but are left off the timeline.
  r.hasStart = ParseIsoTime(v.Str("start"), r.start);
  int64_t ms;
  if (v.Scaled("duration_s", 3, ms) && ms >= 0) r.durationMs = ms;
  r.port = v.Str("port");
  r.identification = v.Str("identification");
  r.outcome = v.Str("outcome");
  r.cause = v.Str("cause");
  r.ended = v.Str("ended");
  r.trace = v.Str("trace");
  r.tag = v.Str("tag");
  int64_t speed = 0;
  // A speed that is zero, negative or absent falls back to kDefaultBenchSpeed. Each fallback is
  // counted so the page can say how many speeds were assumed.
  if (v.Scaled("speed", 0, speed) && speed > 0) {
    r.speed = speed;
  } else {
    r.speed = kDefaultBenchSpeed;
    r.speedAssumed = true;
    ++m.assumedSpeed;
  }
  if (const Json* images = v.Get("images")) {
    for (const Json& im : images->items) {
      if (im.type != Json::kObject) continue;
      int64_t size = -1;
      // Only images with a non-negative size add to imageBytes. Unsized ones still appear in the
      // names and in the HTML set.
      const bool sized = im.Scaled("size", 0, size) && size >= 0;
      if (sized) r.imageBytes += size;
      r.images += (r.images.empty() ? "" : ", ") + BaseName(im.Str("path")) + (sized ? " (" + html::Int(size) + " bytes)" : "");
      // Built as escaped HTML joined by <br>, so it can go straight into the image-set key.
      r.imageSet += (r.imageSet.empty() ? "" : "<br>") + Esc(im.Str("role")) + ": <span class=\"mono\">" +
                    Esc(im.Str("path")) + "</span>" + (sized ? ", " + html::Int(size) + " bytes" : ", size unknown") +
                    (im.Str("sha256").empty() ? "" : ", SHA-256 <span class=\"mono\">" + Esc(im.Str("sha256")) + "</span>");
    }
  }
  const std::string tableLine = v.Str("target_line");
  // Runs with the same table line and identical image descriptions share one key, and so one row.
  if (!tableLine.empty() || !r.imageSet.empty()) {
    const std::string number = v.Str("target_line_number");
    std::string key =
        tableLine.empty() ? "" : "line " + Esc(number) + ": <span class=\"mono\">" + Esc(tableLine) + "</span>";
    key += (key.empty() || r.imageSet.empty() ? "" : "<br>") + r.imageSet;
    // New keys are admitted only while fewer than limits.keys exist. Past that, new sets are not
    // counted at all, unlike Count's "(other)".
    if (m.imageSets.find(key) != m.imageSets.end() || m.imageSets.size() < m.limits.keys) {
      auto& tally = m.imageSets[key];
      ++tally.first;
      if (r.outcome == "completed") ++tally.second;
    }
  }
  // Expected time at 10 bits a byte: 115200 bytes at 115200 bit/s gives 115200*10*1000/115200 =
  // 10000 ms. The 2^40 bound keeps the product inside int64.
  if (r.imageBytes > 0 && r.speed > 0 && r.imageBytes < (int64_t(1) << 40)) r.expectedMs = r.imageBytes * 10 * 1000 / r.speed;
  m.Count(m.byPort, r.port, r);
  m.Count(m.byIdentification, r.identification, r);
  // A problem run is copied into problems and is also kept in runs, and each list is capped on its
  // own.
  if (Problem(r)) {
    if (m.problems.size() < m.limits.problems) m.problems.push_back(r);
    else ++m.problemsDropped;
  }
  // Moved last, because r was already copied into problems above.
  if (m.runs.size() < m.limits.runs) m.runs.push_back(std::move(r));
  else ++m.runsDropped;
}

namespace {

// Width is at least 1 so very short spans stay visible. The title becomes the SVG tooltip.
std::string Rect(int x, int y, int w, int h, const char* fill, const std::string& title) {
  return "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"" + std::to_string(std::max(1, w)) +
         "\" height=\"" + std::to_string(h) + "\" fill=\"" + fill + "\"><title>" + Esc(title) + "</title></rect>\n";
}
std::string Text(int x, int y, const std::string& text, const char* extra = "") {
  return "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\"" + extra + ">" + Esc(text) + "</text>\n";
}

// One row per key in map order. The "other" column is runs minus the four named outcomes, so
// flash-complete and empty outcomes land there.
std::string TallyTable(const char* title, const char* keyName, const std::map<std::string, Tally>& tallies) {
  std::string s = std::string("<h2>") + title + "</h2>\n<table class=\"tally\">\n<tr><th>" + keyName +
                  "</th><th>runs</th><th>completed</th><th>identified</th><th>failed</th><th>cancelled</th><th>other</th>"
                  "<th>causes</th></tr>\n";
  for (const auto& kv : tallies) {
    const Tally& t = kv.second;
    const auto n = [&](const char* o) {
      const auto it = t.outcomes.find(o);
      return it == t.outcomes.end() ? size_t(0) : it->second;
    };
    const size_t known = n("completed") + n("identified") + n("failed") + n("cancelled");
    std::string causes;
    for (const auto& c : t.causes) causes += (causes.empty() ? "" : ", ") + Esc(c.first) + " &times;" + std::to_string(c.second);
    s += "<tr><td class=\"mono\">" + Esc(kv.first) + "</td><td class=\"n\">" + std::to_string(t.runs) + "</td><td class=\"n\">" +
         std::to_string(n("completed")) + "</td><td class=\"n\">" + std::to_string(n("identified")) +
         "</td><td class=\"n failed\">" + std::to_string(n("failed")) + "</td><td class=\"n cancelled\">" +
         std::to_string(n("cancelled")) + "</td><td class=\"n\">" + std::to_string(t.runs - known) + "</td><td>" + causes +
         "</td></tr>\n";
  }
  s += "</table>\n";
  return s;
}

}  // namespace

// Builds the whole HTML document from what AddLine gathered, without changing that state.
std::string CBenchPage::Page() const {
  const Impl& m = *impl_;
  std::string s = html::PageHead("calvera bench day: " + m.name);
  s += "<h1>calvera bench day</h1>\n<p>Records <span class=\"mono\">" + Esc(m.name) + "</span>: " +
       html::Int(static_cast<int64_t>(m.records)) + (m.records == 1 ? " run" : " runs") + " on " +
       html::Int(static_cast<int64_t>(m.byPort.size())) + (m.byPort.size() == 1 ? " port" : " ports") + "; " +
       html::Int(static_cast<int64_t>(m.badLines)) + (m.badLines == 1 ? " line" : " lines") + " that could not be read.</p>\n";
  if (!m.bad.empty()) {
    s += "<div class=\"advice bad-lines\">Lines that are not records:<ul>\n";
    for (const auto& b : m.bad) s += "<li>line " + html::Int(static_cast<int64_t>(b.first)) + ": " + Esc(b.second) + "</li>\n";
    s += "</ul>";
    if (m.badLines > m.bad.size())
      s += html::Int(static_cast<int64_t>(m.badLines - m.bad.size())) + " more are counted, not named.";
    s += "</div>\n";
  }
  if (m.runsDropped > 0)
    s += "<p class=\"note\">The first " + html::Int(static_cast<int64_t>(m.runs.size())) + " runs are drawn; " +
         html::Int(static_cast<int64_t>(m.runsDropped)) + " more are in the tallies only.</p>\n";

  // Runs over time, one lane per port.
  std::vector<std::string> ports;
  // Lanes follow byPort's sorted keys, which include "(unknown)" and "(other)" when those were
  // used.
  for (const auto& kv : m.byPort) ports.push_back(kv.first);
  int64_t from = 0, to = 0;
  bool any = false;
  // The time range covers only runs with a start, and an unknown (negative) duration counts as
  // zero length.
  for (const BenchRun& r : m.runs) {
    if (!r.hasStart) continue;
    const int64_t end = r.start + std::max<int64_t>(0, r.durationMs);
    from = any ? std::min(from, r.start) : r.start;
    to = any ? std::max(to, end) : end;
    any = true;
  }
  s += "<h2>Runs over time</h2>\n";
  if (any) {
    // At least 1 ms, so a range of a single instant does not divide by zero.
    const int64_t span = std::max<int64_t>(1, to - from);
    const int plot = kWidth - kLabelWidth - 20;
    // Maps a time to a pixel: from lands at 150 and to at 150 + 930 = 1080.
    const auto X = [&](int64_t t) { return kLabelWidth + static_cast<int>((t - from) * plot / span); };
    const int height = static_cast<int>(ports.size()) * kLaneHeight + 24;
    s += "<svg class=\"day\" width=\"" + std::to_string(kWidth) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
         std::to_string(kWidth) + " " + std::to_string(height) + "\" role=\"img\" aria-label=\"runs over time per port\">\n";
    for (size_t i = 0; i < ports.size(); ++i) {
      const int y = static_cast<int>(i) * kLaneHeight;
      // Every other lane gets a shaded band.
      if (i % 2 == 0) s += Rect(0, y, kWidth, kLaneHeight, "#f3f5f7", ports[i]);
      // Long port names keep their last 21 characters behind an ellipsis.
      s += Text(6, y + 15, ports[i].size() > 22 ? "…" + ports[i].substr(ports[i].size() - 21) : ports[i]);
    }
    for (const BenchRun& r : m.runs) {
      if (!r.hasStart) continue;
      std::string key = r.port.empty() ? "(unknown)" : r.port;
      // A run whose port was counted under "(other)" has no lane of its own, so it goes to the
      // "(other)" lane; failing that, the run is skipped.
      size_t lane = std::find(ports.begin(), ports.end(), key) - ports.begin();
      if (lane == ports.size()) lane = std::find(ports.begin(), ports.end(), "(other)") - ports.begin();
      if (lane == ports.size()) continue;
      const int x1 = X(r.start), x2 = X(r.start + std::max<int64_t>(0, r.durationMs));
      // Bars are at least 3 pixels wide so instant runs stay visible.
      s += Rect(x1, static_cast<int>(lane) * kLaneHeight + 3, std::max(3, x2 - x1), kLaneHeight - 6, OutcomeColour(r.outcome),
                html::Clock(r.start, true) + " " + r.port + (r.tag.empty() ? "" : " " + r.tag) + ": " + r.outcome + (r.cause.empty() ? "" : " (" + r.cause + ")") +
                    (r.durationMs >= 0 ? ", " + html::Duration(r.durationMs) : ""));
    }
    const int axisY = static_cast<int>(ports.size()) * kLaneHeight;
    // Ticks at round times of day (UTC), at most a dozen.
    int64_t step = 60000;
    // Picks the first round step giving at most 12 ticks. A 3-hour span (10,800,000 ms) rejects 10
    // minutes (18 ticks) and takes 15 minutes (12 ticks).
    for (const int64_t minutes : {1, 2, 5, 10, 15, 30, 60, 120, 180, 360, 720, 1440, 2880, 10080}) {
      step = minutes * 60000;
      if (span / step <= 12) break;
    }
    while (span / step > 12) step *= 2;
    // The first tick is from rounded up to a multiple of step.
    for (int64_t t = (from + step - 1) / step * step; t <= to; t += step) {
      const int x = X(t);
      s += "<line x1=\"" + std::to_string(x) + "\" y1=\"0\" x2=\"" + std::to_string(x) + "\" y2=\"" +
           std::to_string(axisY + 4) + "\" stroke=\"#d0d7de\"/>\n";
      // Steps of a day or more show the clock text's first ten characters; shorter steps show the
      // five starting at position 11.
      s += Text(x, axisY + 16, html::Clock(t, true).substr(step >= 86400000 ? 0 : 11, step >= 86400000 ? 10 : 5),
                " text-anchor=\"middle\"");
    }
    s += Text(6, axisY + 16, "UTC " + html::Clock(from, true).substr(0, 10));
    s += "</svg>\n<div class=\"legend\"><span><i class=\"sw\" style=\"background:#2da44e\"></i>completed</span>"
         "<span><i class=\"sw\" style=\"background:#cf222e\"></i>failed</span><span><i class=\"sw\" style=\"background:#8250df\">"
         "</i>cancelled</span><span><i class=\"sw\" style=\"background:#9a6700\"></i>other</span></div>\n";
  } else {
    s += "<p>No record has a start time.</p>\n";
  }

  s += TallyTable("Outcomes and causes per port", "port", m.byPort);
  s += TallyTable("Outcomes and causes per identification", "identification", m.byIdentification);

  if (!m.imageSets.empty()) {
    s += "<h2>Table lines and images</h2>\n<table class=\"images\">\n<tr><th>table line and images</th><th>runs</th>"
         "<th>completed</th></tr>\n";
    for (const auto& kv : m.imageSets)
      s += "<tr><td>" + kv.first + "</td><td class=\"n\">" + html::Int(static_cast<int64_t>(kv.second.first)) +
           "</td><td class=\"n\">" + html::Int(static_cast<int64_t>(kv.second.second)) + "</td></tr>\n";
    s += "</table>\n";
  }

  // Durations against the time the images take on the line.
  s += "<h2>Durations against the expected time</h2>\n<p>Expected: the images' bytes at the line's speed (10 bits a byte)";
  // Named only when some record lacked a usable speed, so readers know which expected times rest
  // on the default.
  if (m.assumedSpeed > 0)
    s += "; " + html::Int(static_cast<int64_t>(m.assumedSpeed)) + " records name no speed: " + html::Int(kDefaultBenchSpeed) +
         " bit/s assumed";
  s += ". A compressed download can take less; prompts and erasing add to it.</p>\n";
  // Only runs with a known duration are charted, the first kDurationBars of them in file order.
  std::vector<const BenchRun*> timed;
  for (const BenchRun& r : m.runs)
    if (r.durationMs >= 0 && timed.size() < kDurationBars) timed.push_back(&r);
  if (!timed.empty()) {
    int64_t top = 1;
    // The scale top covers the longest duration and the longest expected time, and is at least 1
    // so the division below is defined.
    for (const BenchRun* r : timed) top = std::max({top, r->durationMs, r->expectedMs});
    const int h = 120, plot = kWidth - kLabelWidth - 20;
    // The 930 pixels are shared among the bars, clamped to 2..24 each: 300 bars get 3 pixels and
    // 10 bars get 24.
    const int barW = std::max(2, std::min(24, plot / static_cast<int>(timed.size())));
    s += "<svg class=\"durations\" width=\"" + std::to_string(kWidth) + "\" height=\"" + std::to_string(h + 30) +
         "\" viewBox=\"0 0 " + std::to_string(kWidth) + " " + std::to_string(h + 30) + "\" role=\"img\" aria-label=\"durations\">\n";
    s += Text(6, 20, html::Duration(top));
    s += Text(6, 10 + h, "0");
    for (size_t i = 0; i < timed.size(); ++i) {
      const BenchRun& r = *timed[i];
      const int x = kLabelWidth + static_cast<int>(i) * barW;
      // Heights scale to top: 30000 ms against a top of 60000 fills 60 of the 120 pixels.
      const int bh = static_cast<int>(r.durationMs * h / top);
      s += Rect(x, 10 + h - bh, barW - 1, std::max(1, bh), OutcomeColour(r.outcome),
                "line " + std::to_string(r.line) + " " + r.port + ": " + html::Duration(r.durationMs) +
                    (r.expectedMs >= 0 ? ", expected " + html::Duration(r.expectedMs) : ""));
      if (r.expectedMs >= 0) {
        // The expected-time tick uses the same scale, so it sits above the bar when the run beat
        // the expected time.
        const int y = 10 + h - static_cast<int>(r.expectedMs * h / top);
        s += "<line x1=\"" + std::to_string(x) + "\" y1=\"" + std::to_string(y) + "\" x2=\"" + std::to_string(x + barW - 1) +
             "\" y2=\"" + std::to_string(y) + "\" stroke=\"#1d2329\" stroke-width=\"2\"/>\n";
      }
    }
    s += Text(kLabelWidth, h + 26, "runs in the order of the file; the black tick is the expected time");
    s += "</svg>\n";
  }

  // The failed and interrupted runs.
  s += "<h2>Failed and interrupted runs</h2>\n";
  if (m.problems.empty()) {
    s += "<p>None.</p>\n";
  } else {
    s += "<table class=\"problems\">\n<tr><th>line</th><th>start</th><th>port</th><th>identification</th><th>outcome</th>"
         "<th>cause</th><th>advice</th><th>trace</th></tr>\n";
    for (const BenchRun& r : m.problems) {
      // The advice column is filled only when a cause is named and FindCause returns an entry for
      // it.
      const CauseInfo* cause = r.cause.empty() ? nullptr : FindCause(r.cause);
      std::string outcome = r.outcome.empty() ? "(unknown)" : r.outcome;
      // The ended value is shown only when it is what made the run count as interrupted.
      if (Interrupted(r) && r.ended != "exit" && !r.ended.empty()) outcome += " (ended: " + r.ended + ")";
      s += "<tr><td class=\"n\">" + std::to_string(r.line) + "</td><td>" + (r.hasStart ? html::Clock(r.start, true) : "") +
           "</td><td class=\"mono\">" + Esc(r.port) + (r.tag.empty() ? "" : " <span class=\"note\">" + Esc(r.tag) + "</span>") +
           "</td><td class=\"mono\">" + Esc(r.identification) + "</td><td class=\"" +
           Esc(r.outcome) + "\">" + Esc(outcome) + "</td><td><b>" + Esc(r.cause) + "</b></td><td>" +
           (cause != nullptr ? Esc(cause->advice) : "") + "</td><td class=\"mono\">" + Esc(r.trace) + "</td></tr>\n";
    }
    s += "</table>\n";
    // Problems beyond limits.problems are still in the tallies, just not in this table.
    if (m.problemsDropped > 0)
      s += "<p class=\"note\">" + html::Int(static_cast<int64_t>(m.problemsDropped)) + " more are counted above, not listed.</p>\n";
  }
  s += html::PageFoot();
  return s;
}

}  // namespace calvera_decode
