#include "os_error_text.h"

#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

std::string SystemErrorText(uint32_t code) {
  char text[512] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                      text, sizeof text, nullptr);
  std::string message(text, length);
  while (!message.empty() && (message.back() == '\r' || message.back() == '\n' || message.back() == ' '))
    message.pop_back();
  if (message.empty()) message = "system error " + std::to_string(code);
  return message;
}

std::string FileErrorText(int errnoValue) {
  // The C library keeps errno of a failed call; the system's error behind it, by its meaning. For
  // EACCES the system's own code (_doserrno, set with it) tells a file held open by another
  // program (a sharing or lock violation) from a file this user may not open.
  DWORD code = 0;
  switch (errnoValue) {
    case ENOENT: code = ERROR_FILE_NOT_FOUND; break;
    case EACCES:
      code = _doserrno == ERROR_SHARING_VIOLATION || _doserrno == ERROR_LOCK_VIOLATION
                 ? static_cast<DWORD>(_doserrno)
                 : ERROR_ACCESS_DENIED;
      break;
    case EEXIST: code = ERROR_FILE_EXISTS; break;
    case ENOSPC: code = ERROR_DISK_FULL; break;
    case EMFILE: code = ERROR_TOO_MANY_OPEN_FILES; break;
    case ENAMETOOLONG: code = ERROR_FILENAME_EXCED_RANGE; break;
    default: break;
  }
  std::string text = code != 0 ? SystemErrorText(code) : std::string(std::strerror(errnoValue));
  if (!text.empty() && text.back() == '.') text.pop_back();  // it stands inside a sentence
  return text;
}
