// calvera-decode --html: the page of the runs in trace files, and the page of a bench day's
// --record lines. Each returns calvera-decode's exit status (0 written, 1 no run or record,
// 2 a file could not be read or written) and says on stderr what went wrong.
#pragma once

#include <string>
#include <vector>

int WriteRunPage(const std::vector<std::string>& traces, const std::string& out);
int WriteBenchPage(const std::string& records, const std::string& out);
