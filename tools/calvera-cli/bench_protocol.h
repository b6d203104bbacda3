// What a run of the bench tells the bench besides its log lines. Each run is a calvera-cli of its
// own (--bench-member) whose stdout is a pipe to the bench: its log lines as usual, and between
// them lines that begin with kBenchMark, a byte no log line holds:
//   <mark>I <identification>      the panel's identification, once known (printable)
//   <mark>P <phase>               connecting | prompt | banks | reset
//   <mark>S <status>              the bank status line ("bank 2 of 5  ...  0:16 left")
//   <mark>E <facts>               at the end: exit status, outcome, cause, wire bytes, seconds and
//                                 identification, separated by tabs (the bench's table)
//   <mark>R <record>              at the end: the run's record, one JSON object (run_record.h)
// A run that ends without its R line (killed, crashed) is recorded by the bench from what it saw.
#pragma once

constexpr char kBenchMark = '\x1e';
