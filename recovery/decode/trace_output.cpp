// The decoder's output forms: timeline lines of 80 columns, a paragraph per run, one JSON object
// per run, and the brief form calvera-cli prints after a run.
#include <cstdio>

#include "decode_internal.h"
#include "json_string.h"

namespace calvera_decode {

using namespace detail;

namespace {

// Cuts to columns minus 3 and appends "...", so the result is exactly columns long. For example,
// an 85-character line becomes 77 characters plus "...". columns must be at least 3.
std::string FitColumns(std::string line, size_t columns) {
  if (line.size() <= columns) return line;
  line.resize(columns - 3);
  return line + "...";
}

std::string ClockText(int64_t ms) {
  // The date part is dropped. The remainder is folded into one day, so a negative value still
  // prints a valid clock. For example, 45296789 prints 12:34:56.789.
  int64_t day = ms % kDayMs;
  if (day < 0) day += kDayMs;
  return Format("%02d:%02d:%02d.%03d", static_cast<int>(day / 3600000), static_cast<int>(day / 60000 % 60),
                static_cast<int>(day / 1000 % 60), static_cast<int>(day % 1000));
}

std::string GapText(const TraceRecord& r) {
  // Six blanks keep the columns aligned when a record has no gap.
  if (!r.hasGap) return std::string(6, ' ');
  const int64_t g = r.gapMs;
  std::string t;
  // Precision falls as the gap grows. For example, 1234 ms gives "+1.234", 12345 ms gives "+12.3"
  // (padded to " +12.3"), and 1234567 ms gives "+1234s". A negative gap shows only "-".
  if (g < 0) t = "-";
  else if (g < 10000) t = Format("+%d.%03d", static_cast<int>(g / 1000), static_cast<int>(g % 1000));
  else if (g < 1000000) t = Format("+%d.%d", static_cast<int>(g / 1000), static_cast<int>(g % 1000 / 100));
  else t = Format("+%llds", static_cast<long long>(g / 1000));
  if (t.size() < 6) t = std::string(6 - t.size(), ' ') + t;
  return t;
}

// A field marked absent becomes JSON null instead of an empty string or a sentinel number.
std::string JsonOrNull(const std::string& s, bool present) { return present ? JsonString(s) : "null"; }
std::string JsonNumber(int v, bool present) { return present ? std::to_string(v) : "null"; }

// Printable form of an identification for text output.
std::string Shown(const std::string& s) {
  std::string out;
  // Going through unsigned char makes bytes of 0x80 and above '?' too, not just control
  // characters.
  for (unsigned char c : s) out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  return out;
}

// Words wrapped at `columns`.
std::string Wrap(const std::string& text, size_t columns, const std::string& indent) {
  std::string out, line;
  size_t i = 0;
  while (i < text.size()) {
    size_t space = text.find(' ', i);
    std::string word = text.substr(i, space == std::string::npos ? std::string::npos : space - i);
    i = space == std::string::npos ? text.size() : space + 1;
    if (!line.empty() && line.size() + 1 + word.size() > columns) {
      out += line + "\n";
      line = indent;
    }
    // No blank is added right after the indent or at the start of the first line.
    if (!line.empty() && line != indent) line += ' ';
    line += word;
  }
  if (!line.empty() && line != indent) out += line + "\n";
  return out;
}

}  // namespace

std::string TimelineLine(const TraceRecord& r) {
  std::string line;
  // The clock and gap columns appear only for records with a time, so untimed lines start directly
  // with the operation.
  if (r.hasTime) line = ClockText(r.timeMs) + " " + GapText(r) + " ";
  if (!r.op.empty()) line += r.op + ": ";
  line += r.decoded;
  std::string printable;
  // Non-printable bytes in the decoded words become '?' before the line is cut to 80 columns.
  for (unsigned char c : line) printable += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  return FitColumns(printable, 80);
}

std::string RunTimelineHead(int index, bool startSeen) {
  return Format("--- run %d%s\n", index, startSeen ? "" : " (its start is not in the trace)");
}

std::string RunTimelineFoot(const RunExplanation& e) { return "--- " + e.outcome + ": " + e.cause + "\n"; }

// A header, one timeline line per record in order, and a footer with the outcome and cause.
std::string RunTimeline(const DecodedRun& run) {
  const RunExplanation& e = run.explanation;
  std::string text = RunTimelineHead(e.index, e.startSeen);
  for (const TraceRecord& r : run.records) text += TimelineLine(r) + "\n";
  return text + RunTimelineFoot(e);
}

std::string ExplainText(const RunExplanation& e) {
  std::string where;
  // Phase, step, bank and attempts make up the "where" part. Runs that ended as completed or
  // identified leave it out, along with the advice.
  if (!e.phase.empty()) where += " in the " + e.phase + " phase";
  if (!e.step.empty()) where += ", step " + e.step;
  if (e.bank >= 0) where += Format(", bank %d", e.bank);
  if (e.attempts > 0) where += Format(", after %d attempt%s", e.attempts, e.attempts == 1 ? "" : "s");
  std::string text = Format("Run %d (lines %lu-%lu%s): ", e.index, static_cast<unsigned long>(e.firstLine),
                            static_cast<unsigned long>(e.lastLine),
                            e.startSeen ? "" : ", its start is not in the trace");
  switch (e.outcomeId) {
    case Outcome::kCompleted: text += "completed"; break;
    case Outcome::kIdentified: text += "identification read"; break;
    case Outcome::kCancelled:
      text += e.cancelledBy == CancelledBy::kSignal ? "stopped by a signal"
              : e.cancelledBy == CancelledBy::kOperator ? "cancelled by the operator" : "cancelled";
      break;
    case Outcome::kIncomplete: text += "the trace ends while the run goes on"; break;
    case Outcome::kFailed: text += "failed"; break;
    case Outcome::kFlashComplete: text += "flash complete, only the final reset not confirmed"; break;
  }
  // Only these two outcomes count as ended. Every other outcome, including kFlashComplete, gets
  // the "where" part and the advice.
  const bool ended = e.outcomeId == Outcome::kCompleted || e.outcomeId == Outcome::kIdentified;
  if (e.hasResult) text += Format(" with result %d", e.result);
  if (!ended) text += where;
  text += ".";
  if (e.hasIdentification) text += " Target " + Shown(e.identification) + ".";
  text += " Cause " + e.cause + ": " + e.summary;
  if (!ended) text += " Advice: " + e.advice;
  // The singular or plural word is picked from the count, so one record reads "1 record was lost".
  if (e.lostRecords > 0)
    text += Format(" %lu record%s lost: a step may be missing.", static_cast<unsigned long>(e.lostRecords), e.lostRecords == 1 ? " was" : "s were");
  // The paragraph is wrapped at 80 columns, and continuation lines are indented by two spaces.
  return Wrap(text, 80, "  ");
}

std::string ExplainJson(const RunExplanation& e) {
  // Keys come in a fixed order, and absent fields are null. The summary and the lost-record count
  // are not part of the JSON object.
  return "{\"outcome\":" + JsonString(e.outcome) + ",\"result\":" + JsonNumber(e.result, e.hasResult) +
         ",\"phase\":" + JsonOrNull(e.phase, !e.phase.empty()) + ",\"step\":" + JsonOrNull(e.step, !e.step.empty()) +
         ",\"bank\":" + JsonNumber(e.bank, e.bank >= 0) + ",\"attempts\":" + JsonNumber(e.attempts, e.attempts > 0) +
         ",\"identification\":" + JsonOrNull(e.identification, e.hasIdentification) +
         ",\"cause\":" + JsonString(e.cause) + ",\"advice\":" + JsonString(e.advice) + "}";
}

std::string ExplainBrief(const RunExplanation& e) {
  std::string where;
  if (!e.step.empty()) where += " at " + e.step;
  if (e.bank >= 0) where += Format(", bank %d", e.bank);
  if (e.attempts > 0) where += Format(", %d attempt%s", e.attempts, e.attempts == 1 ? "" : "s");
  if (!e.phase.empty()) where += " (" + e.phase + " phase)";
  // Always two lines: the cause with its place, then the advice. Unlike ExplainText, it includes
  // the advice even for runs that ended.
  return "cause " + e.cause + where + ": " + e.summary + "\ncheck: " + e.advice + "\n";
}

}  // namespace calvera_decode
