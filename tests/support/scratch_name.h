// A name for a scratch folder that no other test process running at the same time can pick:
// ctest starts every test case as a process of its own, several at once, and each of them counts
// its folders from 1, so the process id is part of the name.
#pragma once

#include <unistd.h>

#include <string>

inline std::string UniqueScratchName(const std::string& prefix) {
  static int counter = 0;
  return prefix + "_" + std::to_string(static_cast<long>(getpid())) + "_" + std::to_string(++counter);
}
