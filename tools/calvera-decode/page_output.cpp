/*
 * Turns trace files and a bench day's record lines into a written page and an exit status.
 * ReadLines feeds each line of a file, or of standard input for "-", to a CRunPage or CBenchPage,
 * and reports on stderr any lines it cut and any read error. For the run page, the records file is
 * read before any trace, and each trace's lines are bracketed by BeginTrace and EndTrace. The page
 * is written out even when it found no run or record; only then does the status become 1.
 */
#include "page_output.h"

#include <cstdio>

#include "bench_page.h"
#include "line_reader.h"
#include "run_page.h"

namespace {

// Exit statuses: 0 when a page with something on it was written, 1 when the page was written but
// holds no run or record, 2 when a file could not be read or written.
constexpr int kExitWritten = 0;
constexpr int kExitNothing = 1;
constexpr int kExitIo = 2;

// The page written in binary mode, so that it is the same bytes on every platform.
bool WriteFile(const std::string& path, const std::string& page) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "calvera-decode: cannot write %s\n", path.c_str());
    return false;
  }
  // A short write is remembered here but still goes on to fclose, so the file is closed in every
  // case; an empty page writes zero bytes and counts as written.
  const bool ok = std::fwrite(page.data(), 1, page.size(), file) == page.size();
  // fclose is checked too, because buffered bytes that fail to reach the file only show up as a
  // failing close.
  if (std::fclose(file) != 0 || !ok) {
    std::fprintf(stderr, "calvera-decode: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

std::FILE* OpenInput(const std::string& path) {
  // "-" reads standard input, which ReadLines later leaves open rather than closing it.
  std::FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) std::fprintf(stderr, "calvera-decode: cannot read %s\n", path.c_str());
  return file;
}

// Reads FILE line by line into `add`; false (and a message) when it cannot be read.
template <typename Add>
bool ReadLines(const std::string& path, Add add) {
  std::FILE* file = OpenInput(path);
  if (file == nullptr) return false;
  CLineReader reader(file);
  std::string line;
  bool cut = false;
  size_t cutLines = 0;
  // `cut` marks a line the reader shortened to kMaxLineBytes; the line is still passed on, and the
  // cut lines are only counted for one message after the loop.
  while (reader.Next(line, cut)) {
    if (cut) ++cutLines;
    add(line);
  }
  // A read error also ends the loop, just as end of file does, so ferror is asked before the file
  // is closed.
  const bool failed = std::ferror(file) != 0;
  if (file != stdin) std::fclose(file);
  if (cutLines > 0)
    std::fprintf(stderr, "calvera-decode: %s: %lu lines longer than %lu bytes were cut\n", path.c_str(),
                 static_cast<unsigned long>(cutLines), static_cast<unsigned long>(calvera_decode::kMaxLineBytes));
  if (failed) std::fprintf(stderr, "calvera-decode: cannot read %s\n", path.c_str());
  return !failed;
}

}  // namespace

int WriteRunPage(const std::vector<std::string>& traces, const std::string& out, const std::string& records) {
  calvera_decode::CRunPage page;
  if (!records.empty()) {
    size_t bad = 0;
    calvera_decode::RecordFacts facts;
    const bool read = ReadLines(records, [&](const std::string& line) {
      // A line that is not a record counts as bad only if it holds something other than spaces,
      // tabs or CR, so blank lines and a stray "\r" pass silently.
      if (calvera_decode::ParseRecordLine(line, facts)) page.AddRecord(facts);
      else if (line.find_first_not_of(" \t\r") != std::string::npos) ++bad;
    });
    // A records file that cannot be read stops everything before any trace is opened, and no page
    // is written.
    if (!read) return kExitIo;
    if (bad > 0)
      std::fprintf(stderr, "calvera-decode: %s: %lu lines are not records\n", records.c_str(), static_cast<unsigned long>(bad));
  }
  for (const std::string& path : traces) {
    // EndTrace runs even when reading failed, keeping each BeginTrace paired before the return
    // with status 2.
    page.BeginTrace(path);
    const bool read = ReadLines(path, [&](const std::string& line) { page.AddLine(line); });
    page.EndTrace();
    if (!read) return kExitIo;
  }
  // The page is written before Runs() is checked, so a page with no run still exists on disk when
  // the status is 1.
  if (!WriteFile(out, page.Page())) return kExitIo;
  if (page.Runs() == 0) {
    std::fprintf(stderr, "calvera-decode: no run in the traces; the page says so\n");
    return kExitNothing;
  }
  return kExitWritten;
}

int WriteBenchPage(const std::string& records, const std::string& out) {
  calvera_decode::CBenchPage page;
  // The name is set before any line is added.
  page.SetName(records);
  if (!ReadLines(records, [&](const std::string& line) { page.AddLine(line); })) return kExitIo;
  if (page.BadLines() > 0)
    std::fprintf(stderr, "calvera-decode: %s: %lu lines are not records (named on the page)\n", records.c_str(),
                 static_cast<unsigned long>(page.BadLines()));
  if (!WriteFile(out, page.Page())) return kExitIo;
  // A page with only bad lines is still written, but ends with status 1.
  return page.Records() == 0 ? kExitNothing : kExitWritten;
}
