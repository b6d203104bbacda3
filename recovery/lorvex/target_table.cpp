#include "target_table.h"

#include <cstdio>
#include <cstring>

#if !defined(_WIN32)
#include <strings.h>

#include <filesystem>
#endif

namespace {

constexpr size_t kPatternLength = 8;
constexpr size_t kMaxNameLength = 259;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string PatternProblem(const std::string& pattern) {
  if (pattern.size() == kPatternLength) return "'*' inside an 8-character pattern (only a pattern of '*' alone matches all)";
  return "pattern '" + pattern + "' has " + std::to_string(pattern.size()) +
         " characters; it must have 8 ('?' for any one character) or be '*'";
}

std::string NamesProblem(const std::vector<std::string>& fields) {
  if (fields.size() < 3) {
    return std::string("missing field: ") + (fields.size() == 1 ? "no file names" : "no OS-core file name") +
           " (PATTERN ILOADER-FILE OSCORE-FILE)";
  }
  if (fields.size() > 3) {
    return std::to_string(fields.size()) + " fields; a line has 3 (PATTERN ILOADER-FILE OSCORE-FILE; names hold no blanks)";
  }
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

bool TargetPatternMatches(const std::string& pattern, const char* identification) {
  if (pattern == "*") return true;
  if (std::strlen(identification) != kPatternLength) return false;
  for (size_t i = 0; i < kPatternLength; ++i) {
    if (pattern[i] != '?' && pattern[i] != identification[i]) return false;
  }
  return true;
}

std::vector<TargetTableLine> ParseTargetTable(const std::string& text) {
  std::vector<TargetTableLine> lines;
  unsigned long number = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    TargetTableLine entry;
    entry.fields = SplitTargetFields(line);
    if (entry.fields.empty() || entry.fields[0][0] == '#') continue;
    entry.number = number;
    entry.patternWellFormed = TargetPatternWellFormed(entry.fields[0]);
    entry.problem = entry.patternWellFormed ? NamesProblem(entry.fields) : PatternProblem(entry.fields[0]);
    lines.push_back(std::move(entry));
  }
  return lines;
}

const TargetTableLine* FindTargetLine(const std::vector<TargetTableLine>& lines, const char* identification) {
  for (const TargetTableLine& line : lines) {
    if (line.patternWellFormed && TargetPatternMatches(line.fields[0], identification)) return &line;
  }
  return nullptr;
}

#if defined(_WIN32)
// Windows file names ignore case already.
bool FindTargetTableFile(const std::string& folder, std::string& path) {
  path = folder;
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  path += "SYSTEM\\targets.txt";
  return true;
}
#else
namespace {
// The entry of `dir` whose name equals `name` ignoring case; the exact name wins.
bool FindEntryIgnoringCase(const std::filesystem::path& dir, const char* name, std::filesystem::path& found) {
  std::error_code ec;
  if (std::filesystem::exists(dir / name, ec)) {
    found = dir / name;
    return true;
  }
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return false;
  for (const auto& entry : it) {
    if (strcasecmp(entry.path().filename().c_str(), name) == 0) {
      found = entry.path();
      return true;
    }
  }
  return false;
}
}  // namespace

bool FindTargetTableFile(const std::string& folder, std::string& path) {
  std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder);
  std::filesystem::path system;
  std::filesystem::path table;
  if (!FindEntryIgnoringCase(dir, "SYSTEM", system)) return false;
  if (!FindEntryIgnoringCase(system, "targets.txt", table)) return false;
  path = table.string();
  return true;
}
#endif

bool ReadTargetTableText(const std::string& path, std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char chunk[4096];
  size_t got = 0;
  bool ok = true;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  if (std::ferror(file)) ok = false;
  std::fclose(file);
  return ok;
}
