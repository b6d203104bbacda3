/*
 * Gets the running program's path, empty when the call fails or the path may be cut short.
 */
#include <windows.h>

#include "program_path.h"

std::string GetProgramPath() {
  char buffer[MAX_PATH + 1] = {};
  DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::string();
  return std::string(buffer, length);
}
