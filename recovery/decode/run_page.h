// A page a person can look at: the runs of one or more saved traces as one self-contained HTML
// file (inline SVG and CSS; no script, font, image or link to anything outside the page).
//
// Each run gets a section: its facts (start, port, speed, identification, model verdict, images,
// coder, outcome, cause and advice as --explain gives them), a timeline on one time axis (prompts,
// greeting, speed change, identification, the loader's transfer and start, every bank with its
// sending, erase and write, the final command and the reset; retries, NAKs, refused banks,
// silences, lost records, the failure point and the interruption marked where they happened),
// each bank's effective rate against the line-rate bound of its speed, and the run's time split
// into wire time, the target's answers and waiting. Runs that did not complete come first.
//
// The page is built as the trace streams through: only the open run's marks and banks are held,
// each bounded (PageLimits), and a closed run is kept as its finished section (bounded too), so
// the memory and the page stay bounded whatever the size of the traces.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "bench_page.h"
#include "trace_decode.h"

namespace calvera_decode {

struct PageLimits {
  size_t banksFirst = 250;  // the first banks of a run drawn and listed one by one
  size_t banksLast = 50;    // and its last ones; the banks between are summarised
  size_t marks = 200;       // marks of a run drawn and listed; further ones counted
  size_t sections = 40;     // runs with a section of their own (those that did not complete first)
  size_t rows = 1000;       // further runs with a row each in the table of runs; then only counts
};

class CRunPage {
 public:
  explicit CRunPage(const PageLimits& limits = PageLimits());
  ~CRunPage();
  CRunPage(const CRunPage&) = delete;
  CRunPage& operator=(const CRunPage&) = delete;

  // The --record line of a run (before the traces): it is shown with the run that wrote it, the
  // runs of a trace file taking the records that name that file (by its base name) in order.
  // The facts the trace does not hold come from it: image sizes and SHA-256, the table line, the
  // coder. At most `rows` records are kept.
  void AddRecord(const RecordFacts& facts);
  // A trace file begins (its name as the user gave it, shown on the page); its lines follow.
  void BeginTrace(const std::string& name);
  // One line of the trace (with or without its line break; cut to kMaxLineBytes by the caller).
  void AddLine(const std::string& line);
  // The trace file ends: its open run is explained.
  void EndTrace();

  size_t Runs() const;
  // The whole page (call after the last EndTrace).
  std::string Page() const;

 private:
  struct Impl;
  Impl* impl_;
};

// The page of whole traces held in memory: each pair is a name and the trace's bytes (for tests).
std::string RunPageOf(const std::vector<std::pair<std::string, std::string>>& traces,
                      const PageLimits& limits = PageLimits());

}  // namespace calvera_decode
