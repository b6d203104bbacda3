// The bench on a terminal: one status line per member below the members' log lines, taken back
// and drawn again in place; elsewhere the log lines alone, each with its port in front.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_member.h"

// When the block is drawn again: a change that should show at once (bench_member.h) at the next
// turn, any other at most every kRedrawEveryMs. Plain arithmetic on the caller's clock.
class CRedrawPacer {
 public:
  static constexpr uint64_t kRedrawEveryMs = 250;
  void Changed(bool atOnce) {
    dirty_ = true;
    atOnce_ = atOnce_ || atOnce;
  }
  bool Due(uint64_t nowMs) const { return dirty_ && (atOnce_ || !drawn_ || nowMs - drawnMs_ >= kRedrawEveryMs); }
  void Drawn(uint64_t nowMs) {
    dirty_ = atOnce_ = false;
    drawn_ = true;
    drawnMs_ = nowMs;
  }

 private:
  bool dirty_ = true;
  bool atOnce_ = false;
  bool drawn_ = false;
  uint64_t drawnMs_ = 0;
};

class CBenchStatusBlock {
 public:
  // `live`: stdout is a terminal (the block is drawn); `logOut`: where members' log lines go.
  CBenchStatusBlock(const std::vector<BenchMember>& members, bool live, std::FILE* logOut);
  // A member's --progress json line: on stderr as it is (it names its port), for an integration
  // to read one JSON object per line.
  void Feed(const std::string& json);
  // A member's line: log lines on `logOut`, its stderr on stderr, the port in front.
  void Line(const BenchMember& member, bool err, const std::string& text);
  // A member's state changed (`atOnce`: show it at the next turn, not at the block's pace).
  void Changed(bool atOnce) { pacer_.Changed(atOnce); }
  // Draws the block when it is due at `nowMs` (the bench's steady clock).
  void RedrawIfDue(uint64_t nowMs);
  // The status lines go for good (before the summary).
  void Close();

 private:
  void Redraw();
  void Erase();
  size_t PortWidth() const;

  const std::vector<BenchMember>& members_;
  bool live_;
  std::FILE* logOut_;
  size_t width_ = 4;
  int drawn_ = 0;
  CRedrawPacer pacer_;
};
