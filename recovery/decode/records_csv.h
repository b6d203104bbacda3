// calvera-cli's records (JSON Lines, one object per run) as a table for a spreadsheet: one row per
// record, one column per key in the order the keys first appear (a record without a key leaves
// its cell empty). A nested value gets a column per leaf: an array of objects that carry a "role"
// is indexed by it ("images.os-core.sha256"), any other array by position ("x.0"). Strings are
// written as UTF-8 (\u00XX of a byte that was not UTF-8 as the letter U+00XX), numbers as
// written, true/false, null as an empty cell. RFC 4180: fields with a comma, a quote or a line
// break are quoted, quotes doubled, rows end in CR LF.
#pragma once

#include <string>
#include <vector>

namespace calvera_decode {

class CRecordTable {
 public:
  // One record line; false (the line is left out) when it is not one JSON object. Blank lines
  // are skipped and count as read.
  bool AddLine(const std::string& line);
  size_t Rows() const { return rows_.size(); }
  // The whole table, its header first.
  std::string Csv() const;

 private:
  size_t Column(const std::string& key);

  std::vector<std::string> columns_;
  std::vector<std::vector<std::pair<size_t, std::string>>> rows_;
};

// One CSV field (RFC 4180).
std::string CsvField(const std::string& text);

}  // namespace calvera_decode
