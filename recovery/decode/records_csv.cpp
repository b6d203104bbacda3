/*
 * Turns record lines into a CSV table. Each line is one JSON object, and CJsonReader flattens it
 * into pairs of leaf path and text. CRecordTable::AddLine maps each path to a column index through
 * Column, which appends unseen paths. It stores a row as pairs of column index and text. Csv then
 * writes the header, and spreads each row into cells as wide as the final column list. A column
 * first met in a late record therefore leaves empty cells in every earlier row.
 */
#include "records_csv.h"

#include <cctype>

#include "json_string.h"

namespace calvera_decode {

namespace {

// A small reader of one JSON value: the records' own grammar (objects, arrays, strings, numbers,
// true, false, null), strict enough to refuse a torn line.
class CJsonReader {
 public:
  // s_ is a reference, so the reader must not outlive the line it was built on; at_ is the only
  // cursor, and every method moves it forward.
  explicit CJsonReader(const std::string& text) : s_(text) {}

  // Reads the value at the cursor into `leaves` (the path of each leaf and its text).
  bool Value(const std::string& path, std::vector<std::pair<std::string, std::string>>& leaves) {
    // A null leaf is kept with empty text, so it becomes an empty cell rather than a missing one.
    Space();
    if (at_ >= s_.size()) return false;
    const char c = s_[at_];
    // depth_ counts open objects and arrays together, so 32 levels of any mix is the limit.
    if (c == '{' || c == '[') {
      // Nesting deeper than any record's is no record (and never exhausts the stack).
      if (depth_ >= kMaxDepth) return false;
      ++depth_;
      const bool read = c == '{' ? Object(path, leaves) : Array(path, leaves);
      --depth_;
      return read;
    }
    std::string text;
    if (c == '"') {
      if (!String(text)) return false;
    } else if (Word("true")) {
      text = "true";
    } else if (Word("false")) {
      text = "false";
    } else if (Word("null")) {
      text.clear();
    } else if (!Number(text)) {
      return false;
    }
    leaves.emplace_back(path, text);
    return true;
  }
  bool AtEnd() {
    Space();
    return at_ == s_.size();
  }
  bool StartsObject() {
    Space();
    return at_ < s_.size() && s_[at_] == '{';
  }

 private:
  void Space() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\r' || s_[at_] == '\n')) ++at_;
  }
  bool Take(char c) {
    Space();
    if (at_ < s_.size() && s_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool Word(const char* word) {
    const std::string w = word;
    // compare is safe at at_ == size(), but Value has already checked at_ < size() before any Word
    // call.
    if (s_.compare(at_, w.size(), w) != 0) return false;
    at_ += w.size();
    return true;
  }
  // Takes the longest run of digits, signs, dots and exponent letters and keeps it as written, so
  // 1.50 stays "1.50" in its cell.
  bool Number(std::string& text) {
    const size_t start = at_;
    while (at_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[at_])) || s_[at_] == '-' ||
                               s_[at_] == '+' || s_[at_] == '.' || s_[at_] == 'e' || s_[at_] == 'E'))
      ++at_;
    text = s_.substr(start, at_ - start);
    return !text.empty();
  }
  bool String(std::string& out) {
    Space();
    if (at_ >= s_.size() || s_[at_] != '"') return false;
    std::string ignored;
    // The reader's error text is dropped, because a failed line is only reported as false by
    // AddLine.
    return ReadJsonString(s_, at_, out, ignored);
  }
  bool Object(const std::string& path, std::vector<std::pair<std::string, std::string>>& leaves) {
    Take('{');
    if (Take('}')) return true;
    do {
      std::string key;
      if (!String(key) || !Take(':')) return false;
      // Keys join with a dot: "images" then "sha256" gives "images.sha256"; at the top level the
      // key stands alone.
      if (!Value(path.empty() ? key : path + "." + key, leaves)) return false;
    } while (Take(','));
    return Take('}');
  }
  bool Array(const std::string& path, std::vector<std::pair<std::string, std::string>>& leaves) {
    Take('[');
    if (Take(']')) return true;
    size_t index = 0;
    do {
      std::vector<std::pair<std::string, std::string>> item;
      // Each element is read with an empty path first, so its leaves can be named once its role is
      // known.
      if (!Value("", item)) return false;
      // Objects with a role are named by it ("images.os-core.path"), others by position.
      std::string name = std::to_string(index++);
      for (const auto& leaf : item)
        if (leaf.first == "role" && !leaf.second.empty()) name = leaf.second;
      for (const auto& leaf : item)
        leaves.emplace_back(path + "." + name + (leaf.first.empty() ? "" : "." + leaf.first), leaf.second);
    } while (Take(','));
    return Take(']');
  }

  static constexpr int kMaxDepth = 32;
  const std::string& s_;
  size_t at_ = 0;
  int depth_ = 0;
};

}  // namespace

// Quotes only when the text holds a comma, a quote, CR or LF; each quote is doubled, so a"b
// becomes "a""b".
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Linear search, so columns keep first-seen order; a new key is appended and gets the next index.
size_t CRecordTable::Column(const std::string& key) {
  for (size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i] == key) return i;
  columns_.push_back(key);
  return columns_.size() - 1;
}

bool CRecordTable::AddLine(const std::string& line) {
  CJsonReader reader(line);
  // A blank or whitespace-only line adds no row but still counts as read.
  if (reader.AtEnd()) return true;
  std::vector<std::pair<std::string, std::string>> leaves;
  // The line must open with '{', hold one complete value and end after it, so a torn or doubled
  // line is refused whole.
  if (!reader.StartsObject() || !reader.Value("", leaves) || !reader.AtEnd()) return false;
  std::vector<std::pair<size_t, std::string>> row;
  for (const auto& leaf : leaves) row.emplace_back(Column(leaf.first), leaf.second);
  rows_.push_back(std::move(row));
  return true;
}

std::string CRecordTable::Csv() const {
  std::string out;
  for (size_t i = 0; i < columns_.size(); ++i) out += (i ? "," : "") + CsvField(columns_[i]);
  out += "\r\n";
  for (const auto& row : rows_) {
    std::vector<std::string> cells(columns_.size());
    // When one record repeats a leaf path, the later value overwrites the earlier in the same
    // cell.
    for (const auto& cell : row) cells[cell.first] = cell.second;
    for (size_t i = 0; i < cells.size(); ++i) out += (i ? "," : "") + CsvField(cells[i]);
    out += "\r\n";
  }
  return out;
}

}  // namespace calvera_decode
