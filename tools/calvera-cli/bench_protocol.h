// What a run of the bench tells the bench besides its log lines. Each run is a calvera-cli of its
// own (--bench-member) whose stdout is a pipe to the bench: its log lines as usual, and between
// them lines that begin with kBenchMark, a byte no log line holds:
//   <mark>I <identification>      the panel's identification, once known (printable)
//   <mark>P <phase>               connecting | prompt | banks | reset
//   <mark>S <status>              the bank status line ("bank 2 of 5  ...  0:16 left")
//   <mark>B <bank>                a bank's send begins (numbered from 0)
//   <mark>W <bytes>               the bytes written to the line so far (at most four a second)
//   <mark>F <loader>\t<core>      the image files named for the panel
//   <mark>H <held>\t<banks>\t<wire> after each bank the panel acknowledged: banks it holds
//                                 (0 .. held - 1), banks of the run, bytes written to the line
//   <mark>E <facts>               at the end: exit status, outcome, cause, wire bytes, seconds,
//                                 identification, result code, banks held and banks, separated by
//                                 tabs (the bench's table)
//   <mark>R <record>              at the end: the run's record, one JSON object (run_record.h)
// A run that ends without its R line (killed, crashed) is recorded by the bench from what it
// reported (identification, images, banks held, bytes on the wire).
#pragma once

constexpr char kBenchMark = '\x1e';
