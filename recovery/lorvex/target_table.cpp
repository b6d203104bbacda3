/*
 * Turns the text of a targets table into the lines that count and finds the first usable line for
 * an identification. Each kept line carries its 1-based file line number, its fields, whether its
 * pattern is well formed, and a message for its first problem. A caller locates the file with
 * FindTargetTableFile, reads it with ReadTargetTableText, parses it with ParseTargetTable, then
 * calls FindTargetLine on the result. The encoding, dead-pattern and covering checks are separate
 * calls that a table checker can make on the same text and patterns.
 */
#include "target_table.h"

#include <cstdio>
#include <cstring>

#include "file_names.h"

namespace {

constexpr size_t kPatternLength = 8;
constexpr size_t kMaxNameLength = 259;
const char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A NUL byte in a text line as \x00, so that the message stays one C string.
std::string ShownPattern(const std::string& pattern) {
  std::string shown;
  // Each NUL becomes the four characters \x00, so "AB\0C" is shown as AB\x00C; every other byte is
  // copied as it is.
  for (char c : pattern) shown += c == '\0' ? std::string("\\x00") : std::string(1, c);
  return shown;
}

std::string PatternProblem(const std::string& pattern) {
  // Only patterns that fail TargetPatternWellFormed reach this point, and an 8-character pattern
  // fails only by holding a '*', so its length alone picks the message.
  if (pattern.size() == kPatternLength) return "'*' inside an 8-character pattern (only a pattern of '*' alone matches all)";
  return "pattern '" + ShownPattern(pattern) + "' has " + std::to_string(pattern.size()) +
         " characters; it must have 8 ('?' for any one character) or be '*'";
}

std::string NamesProblem(const std::vector<std::string>& fields) {
  // Callers pass only lines whose pattern is well formed, so fields is never empty here: a size of
  // 1 means both names are missing, and a size of 2 means only the OS-core name is missing.
  if (fields.size() < 3) {
    return std::string("missing field: ") + (fields.size() == 1 ? "no file names" : "no OS-core file name") +
           " (PATTERN ILOADER-FILE OSCORE-FILE)";
  }
  if (fields.size() > 3) {
    return std::to_string(fields.size()) + " fields; a line has 3 (PATTERN ILOADER-FILE OSCORE-FILE; names hold no blanks)";
  }
  // Index 0 is the pattern and has no role, which keeps each index equal to the field's position.
  static const char* const kRoles[] = {"", "initial-loader", "OS-core"};
  for (int i = 1; i <= 2; ++i) {
    if (fields[i].size() > kMaxNameLength) {
      return std::string(kRoles[i]) + " file name has " + std::to_string(fields[i].size()) +
             " characters (at most 259)";
    }
    if (fields[i].find('\0') != std::string::npos) return std::string(kRoles[i]) + " file name holds a NUL byte";
  }
  return std::string();
}

}  // namespace

std::vector<std::string> SplitTargetFields(const std::string& line) {
  std::vector<std::string> fields;
  size_t i = 0;
  // Each pass skips blanks and then takes one run of non-blanks; trailing blanks give an empty
  // run, which is not kept. For example, " a\tb " gives {"a", "b"}.
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

bool TargetPatternWellFormed(const std::string& pattern) {
  if (pattern == "*") return true;
  return pattern.size() == kPatternLength && pattern.find('*') == std::string::npos;
}

std::string TargetPatternDeadReason(const std::string& pattern) {
  const size_t nul = pattern.find('\0');
  if (nul == std::string::npos) return std::string();
  // nul + 1 is the 1-based position, so "AB\0xxxxx" reports character 3.
  return "holds a NUL byte (character " + std::to_string(nul + 1) + "); no identification can match it";
}

bool TargetPatternCovers(const std::string& earlier, const std::string& later) {
  // A '*' covers everything; a later '*' can only be covered by an earlier '*', which the line
  // above already returned.
  if (earlier == "*") return true;
  if (later == "*") return false;
  if (earlier.size() != kPatternLength || later.size() != kPatternLength) return false;
  for (size_t i = 0; i < kPatternLength; ++i) {
    if (earlier[i] != '?' && earlier[i] != later[i]) return false;
  }
  return true;
}

bool TargetTableHasByteOrderMark(const std::string& text) { return text.compare(0, 3, kUtf8ByteOrderMark) == 0; }

std::string TargetTableEncodingProblem(const std::string& text) {
  // Only the two UTF-16 byte-order marks are reported; any other text, a UTF-8 mark included,
  // gives "".
  if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF && static_cast<unsigned char>(text[1]) == 0xFE)
    return "UTF-16 text (byte-order mark FF FE): save targets.txt as plain text";
  if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFE && static_cast<unsigned char>(text[1]) == 0xFF)
    return "UTF-16 text (byte-order mark FE FF): save targets.txt as plain text";
  return std::string();
}

bool TargetPatternMatches(const std::string& pattern, const char* identification) {
  if (pattern == "*") return true;
  // The identification counts only up to its NUL and must be exactly 8 bytes. A NUL in the pattern
  // therefore never equals one of those bytes, so such a pattern never matches.
  if (std::strlen(identification) != kPatternLength) return false;
  for (size_t i = 0; i < kPatternLength; ++i) {
    if (pattern[i] != '?' && pattern[i] != identification[i]) return false;
  }
  return true;
}

std::vector<TargetTableLine> ParseTargetTable(const std::string& text) {
  std::vector<TargetTableLine> lines;
  unsigned long number = 0;
  // A UTF-8 byte-order mark (a Windows editor writes one) is not part of the first pattern: it is
  // invisible in the editor, and with it the first line could never match.
  size_t pos = TargetTableHasByteOrderMark(text) ? 3 : 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line with no LF ends at the end of the text; pos then goes past the size and the loop
    // stops. A final LF therefore adds no empty line.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    // The count goes up for every physical line, blank and comment lines included, so numbers
    // match the file.
    ++number;
    // Drops the CR of a CR LF ending, so it does not become part of the last field.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    TargetTableLine entry;
    entry.fields = SplitTargetFields(line);
    // SplitTargetFields keeps no empty fields, so fields[0][0] exists. A line is a comment only
    // when its first field starts with '#'.
    if (entry.fields.empty() || entry.fields[0][0] == '#') continue;
    entry.number = number;
    entry.patternWellFormed = TargetPatternWellFormed(entry.fields[0]);
    // A line with a bad pattern gets only the pattern message; its names are not checked.
    entry.problem = entry.patternWellFormed ? NamesProblem(entry.fields) : PatternProblem(entry.fields[0]);
    lines.push_back(std::move(entry));
  }
  return lines;
}

const TargetTableLine* FindTargetLine(const std::vector<TargetTableLine>& lines, const char* identification) {
  for (const TargetTableLine& line : lines) {
    // Lines with a bad pattern are passed over, but a line with a name problem can still be
    // returned. The pointer points into `lines` and stays valid only while that vector is
    // unchanged.
    if (line.patternWellFormed && TargetPatternMatches(line.fields[0], identification)) return &line;
  }
  return nullptr;
}

bool FindTargetTableFile(const std::string& folder, std::string& path) {
  return ResolveBesideProgram(folder, kTargetTableRelativePath, path);
}

bool ReadTargetTableText(const std::string& path, std::string& text) {
  std::string notRegular;  // a FIFO or a directory named targets.txt is refused, never waited on
  std::FILE* file = OpenRegularFile(path.c_str(), notRegular);
  if (file == nullptr) return false;
  char chunk[4096];
  size_t got = 0;
  bool ok = true;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  // A short read that is only the end of the file leaves ferror clear. Bytes are appended to
  // whatever `text` already holds, even when the function returns false.
  if (std::ferror(file)) ok = false;
  std::fclose(file);
  return ok;
}
