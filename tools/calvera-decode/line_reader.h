// The input of calvera-decode read line by line: a line longer than kMaxLineBytes is cut there and
// its rest skipped (never held), so the memory stays small whatever the file.
#pragma once

#include <cstdio>
#include <string>

#include "trace_decode.h"

class CLineReader {
 public:
  explicit CLineReader(std::FILE* file) : file_(file) {}
  // False at the end of the input. `cut` tells that the line was longer and was cut.
  bool Next(std::string& line, bool& cut) {
    line.clear();
    cut = false;
    int c;
    bool any = false;
    while ((c = std::getc(file_)) != EOF) {
      any = true;
      if (c == '\n') return true;
      if (line.size() < calvera_decode::kMaxLineBytes) line += static_cast<char>(c);
      else cut = true;
    }
    return any;
  }

 private:
  std::FILE* file_;
};
