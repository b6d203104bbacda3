// The portable parts of file_names.h; the platform's steps are in file_names_posix.cpp or
// file_names_win32.cpp (file_names_platform.h).
#include <cerrno>

#include "file_names.h"
#include "file_names_platform.h"

std::string LastPathComponent(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::FILE* OpenRegularFileForAppend(const char* path, std::string& notRegular) {
  // What is there already and is no regular file is refused before anything is opened.
  notRegular = NotRegularFileKind(path);
  if (!notRegular.empty()) {
    errno = notRegular == "a directory" ? EISDIR : EINVAL;
    return nullptr;
  }
  std::FILE* file = OpenForAppendIfRegular(path, notRegular);
  if (file != nullptr) std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}
