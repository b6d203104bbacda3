// The record file on Windows: opened for appending only (FILE_APPEND_DATA: every write goes to the
// end, whoever else appends), one WriteFile per line, then FlushFileBuffers. Only a disk file is
// taken: a device name (NUL, COM1) or a pipe is refused.
#include <windows.h>

#include "run_record.h"
#include "console.h"

namespace {

HANDLE OpenForAppend(const std::string& path) {
  const HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE && GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    SetLastError(ERROR_BAD_FILE_TYPE);
    return INVALID_HANDLE_VALUE;
  }
  return file;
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
