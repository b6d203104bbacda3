/*
 * Windows versions of the file-name helpers. They join a relative name onto the program's folder
 * and test that it exists, and open a path only when it is a disk file, for reading or for
 * appending. They also say what kind of non-regular thing a path is, tell whether two paths reach
 * the same file, and size or cut an open stream. Opening goes through fopen and then checks the
 * handle's type, so device names that open like files are turned away; the reason goes back in
 * `notRegular`, with errno set.
 */
#include <windows.h>
#include <io.h>

#include <cerrno>

#include "file_names.h"
#include "file_names_platform.h"

// Windows matches names whatever their case itself: nothing to keep.
struct CFolderListingScope::Listings {};

CFolderListingScope::CFolderListingScope() : outer_(nullptr), listings_(new Listings) {}

CFolderListingScope::~CFolderListingScope() = default;

bool ResolveBesideProgram(const std::string& folder, const std::string& relative, std::string& resolved) {
  std::string joined = folder;
  // A separator is added only when the folder lacks one, so "C:\app\" and "C:\app" with "system/x"
  // both give "C:\app\system\x"; an empty folder leaves the relative name alone.
  if (!joined.empty() && joined.back() != '\\' && joined.back() != '/') joined += '\\';
  for (char c : relative) joined += (c == '/') ? '\\' : c;
  // `resolved` is set even when nothing is there, so a caller can report the path it tried.
  resolved = joined;
  // Any attributes count as found, a directory's included.
  return GetFileAttributesA(joined.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// MAX_PATH counts the terminating NUL, so the longest usable path is one character shorter.
size_t PathLengthLimit() { return MAX_PATH - 1; }

char PlatformPathSeparator() { return '\\'; }

std::FILE* OpenRegularFile(const char* path, std::string& notRegular) {
  notRegular.clear();
  const DWORD attributes = GetFileAttributesA(path);
  // A directory is refused before fopen; a path whose attributes cannot be read falls through, and
  // fopen sets errno.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    notRegular = "a directory";
    errno = EISDIR;
    return nullptr;
  }
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return nullptr;
  // Device names (NUL, CON, COM1, a pipe) open like files: only a disk file is an image.
  const DWORD type = GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))));
  // A disk file is the only type kept; any other stream is closed before returning, with errno
  // EINVAL.
  if (type != FILE_TYPE_DISK) {
    notRegular = type == FILE_TYPE_PIPE ? "a pipe" : type == FILE_TYPE_CHAR ? "a character device" : "not a regular file";
    std::fclose(file);
    errno = EINVAL;
    return nullptr;
  }
  return file;
}

namespace {

// An empty result means a disk file; anything else is a phrase the callers put into their
// messages.
std::string KindOfHandle(HANDLE handle) {
  const DWORD type = GetFileType(handle);
  if (type == FILE_TYPE_DISK) return "";
  return type == FILE_TYPE_PIPE ? "a pipe" : type == FILE_TYPE_CHAR ? "a character device" : "not a regular file";
}

}  // namespace

std::FILE* OpenForAppendIfRegular(const char* path, std::string& notRegular) {
  // Append mode creates a missing file, so this call can bring a new file into being.
  std::FILE* file = std::fopen(path, "ab");
  if (file == nullptr) return nullptr;
  // Device names (NUL, CON, COM1, a pipe) open like files: only a disk file is taken.
  notRegular = KindOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))));
  if (!notRegular.empty()) {
    std::fclose(file);
    errno = EINVAL;
    return nullptr;
  }
  return file;
}

std::string NotRegularFileKind(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  // A missing path gives "", the same as a regular file, so this result alone cannot tell the two
  // apart.
  if (attributes == INVALID_FILE_ATTRIBUTES) return "";
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "a directory";
  // Access 0 opens for queries only, and full sharing lets a file that another program holds open
  // still yield a handle.
  const HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return "";
  const std::string kind = KindOfHandle(handle);
  CloseHandle(handle);
  return kind;
}

bool SameExistingFile(const std::string& a, const std::string& b) {
  // Two paths name one file when the volume serial number and both halves of the file index match,
  // however the paths are spelt.
  BY_HANDLE_FILE_INFORMATION info[2];
  const std::string* paths[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileA open directories too, so two directory paths can
    // be compared.
    const HANDLE handle = CreateFileA(paths[i]->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // A path that cannot be opened or queried makes the answer false.
    if (handle == INVALID_HANDLE_VALUE) return false;
    const BOOL ok = GetFileInformationByHandle(handle, &info[i]);
    CloseHandle(handle);
    if (!ok) return false;
  }
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
}

long long StreamFileSize(std::FILE* stream) {
  // Any negative length, which is a failure, comes back as -1.
  const long long size = _filelengthi64(_fileno(stream));
  return size < 0 ? -1 : size;
}

bool CutStreamFileBack(std::FILE* stream, long long size) {
  // A negative size is refused without touching the file; _chsize_s sets the length to exactly
  // `size`, shortening or lengthening.
  return size >= 0 && _chsize_s(_fileno(stream), size) == 0;
}
