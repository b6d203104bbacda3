// Lorvex stand-in: the targets.txt table described in lorvex.h.
#include "lorvex.h"

#include <cstring>
#include <string>
#include <vector>

#include "target_table.h"

namespace {

constexpr int kLorvexVersion = 100;  // 1.00

// Field indices of a line.
constexpr int kFieldILoader = 1;
constexpr int kFieldOSCore = 2;

}  // namespace

struct LorvexTargetTable {
  std::vector<TargetTableLine> lines;
};

LorvexProject::LorvexProject() : version_(kLorvexVersion) {}
LorvexProject::~LorvexProject() = default;
int LorvexProject::LorvexProjectVersion() const { return version_; }

LorvexTool::LorvexTool() : table_(nullptr) {}

LorvexTool::~LorvexTool() { delete table_; }

int LorvexTool::LorvexToolPath(char* folder) {
  // The previous table is dropped before any check, so a failed call leaves no table and later
  // lookups return kLorvexNoTable.
  delete table_;
  table_ = nullptr;
  if (folder == nullptr) return kLorvexBadArgument;

  std::string path;
  std::string text;
  if (!FindTargetTableFile(folder, path) || !ReadTargetTableText(path, text)) return kLorvexNoTable;

  LorvexTargetTable* table = new LorvexTargetTable{ParseTargetTable(text)};
  for (const TargetTableLine& line : table->lines) {
    // One line with a malformed pattern rejects the whole table, and the partly built table is
    // deleted.
    if (!line.patternWellFormed) {
      delete table;
      return kLorvexMalformed;
    }
  }
  table_ = table;
  return kLorvexOk;
}

int LorvexTool::Lookup(const char* identification, int field, char* name260,
                       unsigned long* lineNumber) {
  // The checks run in this order: null arguments, no table loaded, no matching line, then a line
  // with a recorded problem.
  if (identification == nullptr || name260 == nullptr || lineNumber == nullptr) {
    return kLorvexBadArgument;
  }
  if (table_ == nullptr) return kLorvexNoTable;
  const TargetTableLine* line = FindTargetLine(table_->lines, identification);
  if (line == nullptr) return kLorvexNoMatch;
  // Not exactly three fields, a name over 259 characters, or a NUL byte inside a name (which
  // would hand the caller a shorter name than the line holds).
  if (!line->problem.empty()) return kLorvexMalformed;
  // This relies on every line without a problem having its fields, so index 1 or 2 exists.
  const std::string& name = line->fields[static_cast<size_t>(field)];
  // The name is copied with its terminator, and the caller's buffer must hold 260 bytes.
  std::memcpy(name260, name.c_str(), name.size() + 1);
  *lineNumber = line->number;
  return kLorvexOk;
}

int LorvexTool::LorvexToolILoader(char* identification, char* name260, unsigned long* lineNumber) {
  return Lookup(identification, kFieldILoader, name260, lineNumber);
}

int LorvexTool::LorvexToolOSCore(char* identification, char* name260, unsigned long* lineNumber) {
  return Lookup(identification, kFieldOSCore, name260, lineNumber);
}

Lorvex::Lorvex() = default;
Lorvex::~Lorvex() = default;
