// calvera-decode --html: the page of the runs in trace files, and the page of a bench day's
// --record lines. Each returns calvera-decode's exit status (0 written, 1 no run or record,
// 2 a file could not be read or written) and says on stderr what went wrong.
#pragma once

#include <string>
#include <vector>

// `records` (may be empty): calvera-cli --record lines shown with the runs that wrote them.
int WriteRunPage(const std::vector<std::string>& traces, const std::string& out, const std::string& records);
int WriteBenchPage(const std::string& records, const std::string& out);
