// The rules of SYSTEM\targets.txt (see lorvex.h), shared by the library and by the host tools that
// check a table line by line. Portable; no exported names.
#pragma once

#include <string>
#include <vector>

struct TargetTableLine {
  unsigned long number = 0;          // 1-based line number in the file
  std::vector<std::string> fields;   // fields[0] is the pattern
  bool patternWellFormed = true;     // false: the library refuses the whole table
  std::string problem;               // what is wrong with the line; "" when it is sound
};

// Fields of a line, separated by blanks and tabs.
std::vector<std::string> SplitTargetFields(const std::string& line);
// 8 characters without '*', or a single '*'.
bool TargetPatternWellFormed(const std::string& pattern);
bool TargetPatternMatches(const std::string& pattern, const char* identification);
// The lines of a table's text that count (blank lines and '#' comments left out), in file order,
// each with its problem: a pattern that is not well formed, a field missing or too many, a name
// over 259 characters, a NUL byte in a name.
std::vector<TargetTableLine> ParseTargetTable(const std::string& text);
// The first line whose pattern matches; null when none does.
const TargetTableLine* FindTargetLine(const std::vector<TargetTableLine>& lines, const char* identification);

// The path of SYSTEM\targets.txt below a tool folder (on POSIX hosts "SYSTEM" and "targets.txt"
// in any case); false when it is not there (Windows: always true, the path as it would be).
bool FindTargetTableFile(const std::string& folder, std::string& path);
bool ReadTargetTableText(const std::string& path, std::string& text);
