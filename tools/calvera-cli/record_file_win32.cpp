// The record file on Windows: opened for appending only (FILE_APPEND_DATA: every write goes to the
// end, whoever else appends), one WriteFile per line, then FlushFileBuffers.
#include <windows.h>

#include "run_record.h"
#include "console.h"

namespace {

HANDLE OpenForAppend(const std::string& path) {
  return CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

bool AppendWholeLine(const std::string& path, const std::string& line, std::string& error) {
  const HANDLE file = OpenForAppend(path);
  if (file == INVALID_HANDLE_VALUE) {
    error = SystemErrorText(GetLastError());
    return false;
  }
  const std::string whole = line + "\n";
  DWORD written = 0;
  bool ok = WriteFile(file, whole.data(), static_cast<DWORD>(whole.size()), &written, nullptr) &&
            written == whole.size();
  if (!ok) error = SystemErrorText(GetLastError());
  if (ok && !FlushFileBuffers(file)) {
    error = SystemErrorText(GetLastError());
    ok = false;
  }
  CloseHandle(file);
  return ok;
}

bool RecordFileWritable(const std::string& path, std::string& error) {
  const HANDLE file = OpenForAppend(path);
  if (file == INVALID_HANDLE_VALUE) {
    error = SystemErrorText(GetLastError());
    return false;
  }
  CloseHandle(file);
  return true;
}

// In UTF-8, as every key of the record.
std::string HostName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &size) || size == 0) return std::string();
  char utf8[4 * (MAX_COMPUTERNAME_LENGTH + 1)];
  const int n = WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), utf8, sizeof utf8, nullptr, nullptr);
  return n > 0 ? std::string(utf8, static_cast<size_t>(n)) : std::string();
}
