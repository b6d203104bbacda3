// The bench's table and --json document (see bench_summary.h).
#include "bench_summary.h"

#include <algorithm>
#include <cstdio>

#include "bank_progress.h"
#include "console.h"
#include "exit_status.h"
#include "json_writer.h"
#include "run_record.h"

namespace {

std::string Duration(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

}  // namespace

void PrintBenchSummary(const std::vector<BenchMember>& members, bool live) {
  size_t portWidth = 4;
  for (const BenchMember& m : members) portWidth = std::max(portWidth, m.port.size());
  if (live) {
    const int terminal = TerminalColumns();
    // The terminal's columns less one, as the status block counts them, so the table's lines match
    // the status lines.
    const size_t columns = static_cast<size_t>(terminal > 1 ? terminal - 1 : 1);
    // The columns after the port, less those that give way on a narrow terminal (below).
    const size_t kOthers = 1 + 8 + 1 + 14 + 1 + 16 + (terminal < 63 ? 0 : 1 + 5) + (terminal < 74 ? 0 : 1 + 10) + 1 + 4;
    // kOthers adds up the other columns and their separating blanks. On 80 columns, with time and
    // wire bytes both shown, it is 63, which leaves the port 79 - 63 = 16 columns. The port never
    // gets fewer than 10, even when the line then wraps.
    portWidth = std::min(portWidth, std::max<size_t>(columns > kOthers ? columns - kOthers : 0, 10));
  }
  // Below 74 columns the wire bytes give way, below 63 the time too (the records keep both).
  const int terminal = TerminalColumns();
  // Off a terminal neither flag is set, so every column prints, whatever the width.
  const bool narrow = live && terminal < 74;
  const bool narrower = live && terminal < 63;
  const int w = static_cast<int>(portWidth);
  std::printf("\n%-*s %-8s %-14s %-16s", w, "port", "ident.", "result", "cause");
  if (!narrower) std::printf(" %5s", "time");
  if (!narrow) std::printf(" %10s", "wire bytes");
  std::printf(" %4s\n", "exit");
  for (const BenchMember& m : members) {
    // Off a terminal portWidth is at least the longest port's length.
    std::printf("%-*s %-8s %-14s %-16s", w, ShortPortName(m.port, portWidth).c_str(),
                m.identification.empty() ? "-" : m.identification.c_str(), ResultWord(m).c_str(),
                m.cause.empty() ? "-" : m.cause.c_str());
    if (!narrower) std::printf(" %5s", Duration(m.seconds).c_str());
    if (!narrow) std::printf(" %10llu", static_cast<unsigned long long>(m.wireBytes));
    std::printf(" %4d\n", m.exitStatus);
  }
  std::fflush(stdout);
}

std::string BenchSummaryJson(const std::vector<BenchMember>& members, int status) {
  std::vector<std::string> runs;
  int completed = 0, flashComplete = 0;
  for (const BenchMember& m : members) {
    // A member without an end line is counted neither completed nor flash-complete, so the
    // "failed" count below takes it in.
    if (m.haveEnd && m.exitStatus == 0) ++completed;
    if (m.haveEnd && m.exitStatus == kExitFlashComplete) ++flashComplete;
    // The keys mean what they mean in the records: "outcome" the word, "result" the run's code.
    CJsonObject o;
    o.Str("port", m.port)
        .StrOrNull("tag", m.tag)
        .StrOrNull("identification", m.identification)
        .Str("outcome", ResultWord(m));
    if (m.haveResult) o.Int("result", m.result);
    else o.Null("result");
    o.StrOrNull("cause", m.cause);
    // A run of zero banks is never flash-complete, even though it holds all of them.
    o.Int("banks_held", m.banksHeld).Bool("flash_complete", m.bankCount > 0 && m.banksHeld >= m.bankCount);
    o.Num("duration_s", m.seconds, 3)
        .UInt("wire_bytes", m.wireBytes)
        .Int("exit_status", m.exitStatus);
    runs.push_back(o.Text());
  }
  CJsonObject doc;
  // The three counts always add up to the members' count, since "failed" is whatever the other two
  // leave.
  doc.Int("schema", kRecordSchema).Raw("runs", JsonArray(runs))
      .Int("completed", completed)
      .Int("flash_complete", flashComplete)
      .Int("failed", static_cast<int64_t>(members.size()) - completed - flashComplete)
      .Int("exit_status", status);
  return doc.Text();
}
