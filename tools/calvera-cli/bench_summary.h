// The bench's end: the table of its runs on stdout, or with --json one document.
#pragma once

#include <string>
#include <vector>

#include "bench_member.h"

// The table of the runs. On a terminal (`live`) it fits its width (the port's name gives way, its
// end kept; below 74 columns the wire bytes, below 63 the time); elsewhere every port stands whole
// for scripts.
void PrintBenchSummary(const std::vector<BenchMember>& members, bool live);
// The --json document: a run per member (the keys mean what they mean in the records), the counts
// and the bench's exit status.
std::string BenchSummaryJson(const std::vector<BenchMember>& members, int status);
