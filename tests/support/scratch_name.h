// A name for a scratch folder that no other test process running at the same time can pick:
// ctest starts every test case as a process of its own, several at once, and each of them counts
// its folders from 1, so the process id is part of the name. The prefix is kept to letters,
// digits, '-', '_' and '.' (a parameterised test's "Suite/Case/0" gives one folder, not three).
#pragma once

#include <unistd.h>

#include <string>

inline std::string UniqueScratchName(const std::string& prefix) {
  static int counter = 0;
  std::string name = prefix;
  for (char& c : name) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.';
    if (!kept) c = '_';
  }
  return name + "_" + std::to_string(static_cast<long>(getpid())) + "_" + std::to_string(++counter);
}
