// The record file on Windows: opened for appending only (FILE_APPEND_DATA: every write goes to the
// end, whoever else appends), one WriteFile per line, then FlushFileBuffers. Only a disk file is
// taken: a device name (NUL, COM1) or a pipe is refused. A line taken only in part is cut off
// again, so the next record parses.
#include <windows.h>

#include "run_record.h"
#include "console.h"

namespace {

HANDLE OpenForAppend(const std::string& path) {
  const HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE && GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    SetLastError(ERROR_BAD_FILE_TYPE);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

// A line the file took only in part (`written` bytes after `before`) is cut off again, through a
// second handle that may set the end, and only while nobody else has appended after it.
void CutBack(const std::string& path, HANDLE appended, LONGLONG before, DWORD written) {
  LARGE_INTEGER now;
  if (written == 0 || !GetFileSizeEx(appended, &now) || now.QuadPart != before + written) return;
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER at;
  at.QuadPart = before;
  if (SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) SetEndOfFile(file);
  CloseHandle(file);
}

}  // namespace

bool AppendWholeLine(const std::string& path, const std::string& line, std::string& error) {
  const HANDLE file = OpenForAppend(path);
  if (file == INVALID_HANDLE_VALUE) {
    error = SystemErrorText(GetLastError());
    return false;
  }
  const std::string whole = line + "\n";
  LARGE_INTEGER before;
  const bool sized = GetFileSizeEx(file, &before) != 0;
  DWORD written = 0;
  bool ok = WriteFile(file, whole.data(), static_cast<DWORD>(whole.size()), &written, nullptr) &&
            written == whole.size();
  if (!ok) {
    error = SystemErrorText(GetLastError());
    if (sized) CutBack(path, file, before.QuadPart, written);
  }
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
