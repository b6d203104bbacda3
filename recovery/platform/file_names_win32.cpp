#include <windows.h>
#include <io.h>

#include <cerrno>

#include "file_names.h"

// Windows matches names whatever their case itself: nothing to keep.
struct CFolderListingScope::Listings {};

CFolderListingScope::CFolderListingScope() : outer_(nullptr), listings_(new Listings) {}

CFolderListingScope::~CFolderListingScope() = default;

bool ResolveBesideProgram(const std::string& folder, const std::string& relative, std::string& resolved) {
  std::string joined = folder;
  if (!joined.empty() && joined.back() != '\\' && joined.back() != '/') joined += '\\';
  for (char c : relative) joined += (c == '/') ? '\\' : c;
  resolved = joined;
  return GetFileAttributesA(joined.c_str()) != INVALID_FILE_ATTRIBUTES;
}

size_t PathLengthLimit() { return MAX_PATH - 1; }

char PlatformPathSeparator() { return '\\'; }

std::FILE* OpenRegularFile(const char* path, std::string& notRegular) {
  notRegular.clear();
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    notRegular = "a directory";
    errno = EISDIR;
    return nullptr;
  }
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return nullptr;
  // Device names (NUL, CON, COM1, a pipe) open like files: only a disk file is an image.
  const DWORD type = GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))));
  if (type != FILE_TYPE_DISK) {
    notRegular = type == FILE_TYPE_PIPE ? "a pipe" : type == FILE_TYPE_CHAR ? "a character device" : "not a regular file";
    std::fclose(file);
    errno = EINVAL;
    return nullptr;
  }
  return file;
}
