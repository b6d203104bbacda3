// The bench's status block and its members' log lines (see bench_status_block.h).
#include "bench_status_block.h"

#include <algorithm>

#include "bank_progress.h"
#include "console.h"

namespace {

// The terminal's columns less one (a line that fills the last column wraps on some terminals).
size_t Columns() {
  const int terminal = TerminalColumns();
  return static_cast<size_t>(terminal > 1 ? terminal - 1 : 1);
}

}  // namespace

CBenchStatusBlock::CBenchStatusBlock(const std::vector<BenchMember>& members, bool live, std::FILE* logOut)
    : members_(members), live_(live), logOut_(logOut) {
  for (const BenchMember& m : members) width_ = std::max(width_, m.port.size());
}

void CBenchStatusBlock::Feed(const std::string& json) {
  Erase();
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", json.c_str());
  std::fflush(stderr);
  pacer_.Changed(false);
}

void CBenchStatusBlock::Line(const BenchMember& m, bool err, const std::string& text) {
  Erase();
  std::FILE* to = err ? stderr : logOut_;
  std::fflush(stdout);
  // Aligned on a terminal (the port as the status lines show it); elsewhere the whole port and
  // two blanks, for scripts to split.
  const size_t portWidth = PortWidth();
  std::fprintf(to, "%-*s  %s\n", live_ ? static_cast<int>(portWidth) : 0,
               live_ ? ShortPortName(m.port, portWidth).c_str() : m.port.c_str(), text.c_str());
  std::fflush(to);
  pacer_.Changed(false);
}

void CBenchStatusBlock::RedrawIfDue(uint64_t nowMs) {
  if (!pacer_.Due(nowMs)) return;
  Redraw();
  pacer_.Drawn(nowMs);
}

void CBenchStatusBlock::Redraw() {
  if (!live_) return;
  Erase();
  // A status line never wraps (the block is taken back by its count of lines): the port gives
  // way first (its distinctive end kept) so that bank, percent and time left show from 60
  // columns on; then the rate and bytes drop off the end.
  const size_t columns = Columns();
  const size_t portWidth = PortWidth();
  for (const BenchMember& m : members_) {
    std::string line = ShortPortName(m.port, portWidth);
    line.resize(portWidth, ' ');
    line += "  " + (m.identification.empty() ? std::string("--------") : m.identification) + "  ";
    std::string state;
    if (m.ended) state = ResultWord(m) + (!m.cause.empty() && m.exitStatus != 0 ? "  " + m.cause : "");
    else if (m.phase == BenchPhase::kBanks && !m.status.empty()) state = m.status;  // the bank says the phase
    else state = BenchPhaseWord(m.phase);
    line += FitFields(state, columns > line.size() ? columns - line.size() : 0);
    if (line.size() > columns) line.resize(columns);
    std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
  drawn_ = static_cast<int>(members_.size());
}

void CBenchStatusBlock::Close() {
  Erase();
  std::fflush(stdout);
}

void CBenchStatusBlock::Erase() {
  if (!live_ || drawn_ == 0) return;
  EraseLinesAbove(drawn_);
  drawn_ = 0;
}

// The port's column: the longest name, or what the line leaves beside the identification and
// the whole status (rate and bytes too) when that is at least 24, else up to 24 beside the
// status's first fields (bank, percent, time left), at least 10.
size_t CBenchStatusBlock::PortWidth() const {
  const long kFixed = 2 + 8 + 2;    // the identification between its blanks
  const long kFirstFields = 30;     // "bank 12 of 0-15  100%  12:34 left"
  const long kWholeStatus = 66;     // and "  123.4 KB/s  1234567/1234567 bytes"
  const long columns = static_cast<long>(Columns());
  const long beside = std::max(columns - kFixed - kWholeStatus, std::min(columns - kFixed - kFirstFields, 24L));
  return std::min(width_, static_cast<size_t>(std::max(beside, 10L)));
}
