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
// Why a well-formed pattern can never match ("holds a NUL byte (character 5); no identification
// can match it": an identification ends at its first NUL), or "" when it can. Such a line is dead,
// never a reason to refuse the table: the other lines work.
std::string TargetPatternDeadReason(const std::string& pattern);
// True when every identification `later` matches is matched by `earlier` too (both well formed):
// a line with `later` after a line with `earlier` can never be used.
bool TargetPatternCovers(const std::string& earlier, const std::string& later);
// The table starts with a UTF-8 byte-order mark (EF BB BF). ParseTargetTable skips it.
bool TargetTableHasByteOrderMark(const std::string& text);
// "" for 8-bit text; what the text is when it is not ("UTF-16 text (byte-order mark FF FE)...").
std::string TargetTableEncodingProblem(const std::string& text);
bool TargetPatternMatches(const std::string& pattern, const char* identification);
// The lines of a table's text that count (blank lines and '#' comments left out), in file order,
// each with its problem: a pattern that is not well formed, a field
// missing or too many, a name over 259 characters, a NUL byte in a name. A UTF-8 byte-order mark
// at the start is skipped; lines end in LF or CR LF, the last one may lack its end.
std::vector<TargetTableLine> ParseTargetTable(const std::string& text);
// The first line whose pattern matches; null when none does.
const TargetTableLine* FindTargetLine(const std::vector<TargetTableLine>& lines, const char* identification);

// Where the table lies below a tool folder, as the resolver of file names takes it.
constexpr char kTargetTableRelativePath[] = "SYSTEM\\targets.txt";
// The path of SYSTEM\targets.txt below a tool folder ("SYSTEM" and "targets.txt" in any case, as
// on Windows); false when it is not there (`path` is then where it was looked for).
bool FindTargetTableFile(const std::string& folder, std::string& path);
// The whole text; false when it cannot be read or is not a regular file (never waits on a FIFO).
bool ReadTargetTableText(const std::string& path, std::string& text);
