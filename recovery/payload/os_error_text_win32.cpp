#include "os_error_text.h"

#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Without its closing full stop: the text stands inside a sentence.
std::string InSentence(std::string text) {
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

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
  // The C library keeps errno of a failed call; the system's error behind it, by its meaning.
  DWORD code = 0;
  switch (errnoValue) {
    case ENOENT: code = ERROR_FILE_NOT_FOUND; break;
    case EACCES: code = ERROR_ACCESS_DENIED; break;
    case EEXIST: code = ERROR_FILE_EXISTS; break;
    case ENOSPC: code = ERROR_DISK_FULL; break;
    case EMFILE: code = ERROR_TOO_MANY_OPEN_FILES; break;
    case ENAMETOOLONG: code = ERROR_FILENAME_EXCED_RANGE; break;
    default: break;
  }
  return code != 0 ? InSentence(SystemErrorText(code)) : std::string(std::strerror(errnoValue));
}

std::string FailedFileCallText(int errnoValue) {
  // The C library sets _doserrno with errno when it maps the system's error, several to one errno:
  // a missing folder from a missing file (ENOENT), a file held open by another program (a sharing
  // or lock violation) from one this user may not open (EACCES). Taken where it is one of those.
  const unsigned long code = _doserrno;
  bool behind = false;
  switch (errnoValue) {
    case ENOENT: behind = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_DRIVE; break;
    case EACCES:
      behind = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
      break;
    default: break;
  }
  return behind ? InSentence(SystemErrorText(static_cast<uint32_t>(code))) : FileErrorText(errnoValue);
}
