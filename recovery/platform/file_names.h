// Image and table files by name: the one resolver of file names below a folder, used by the target table reader, the source-file
// locator, the marker probe and calvera-cli's folder facts. Names are matched without regard to
// ASCII case on every platform, as Windows does: a folder that works on Windows works the same on
// a Linux laptop. One header; file_names_posix.cpp or file_names_win32.cpp is
// built (the file system of Windows ignores case already).
#pragma once

#include <cstdio>
#include <memory>
#include <string>

// Resolves `relative` (components separated by '\\' or '/') below `folder`. On Windows the names
// are joined as given. On POSIX hosts each component is matched without regard to ASCII case, an
// exact match first; paths are built without any length limit. Returns false when nothing exists
// there; `resolved` receives the full path found (when nothing is found, the plain join).
bool ResolveBesideProgram(const std::string& folder, const std::string& relative, std::string& resolved);

// While an object of this class lives, ResolveBesideProgram in the thread that made it reads each
// folder's listing once and answers a name it has resolved before from memory: a check of a whole
// table names the same images on thousands of lines, each found whatever its letter case. For one
// pass over files that do not change meanwhile (calvera-cli --check); nothing else keeps a listing.
// Scopes nest; the innermost answers. Windows resolves no letter case: there it does nothing.
class CFolderListingScope {
 public:
  CFolderListingScope();
  ~CFolderListingScope();
  CFolderListingScope(const CFolderListingScope&) = delete;
  CFolderListingScope& operator=(const CFolderListingScope&) = delete;

  struct Listings;  // the platform's own

 private:
  CFolderListingScope* outer_;
  std::unique_ptr<Listings> listings_;
};

// The last component of a path (after the last '\\' or '/').
std::string LastPathComponent(const std::string& path);

// Longest path the platform's file calls take (259 characters on Windows, whose ANSI file calls
// stop at MAX_PATH), or 0 when there is no such limit (POSIX).
size_t PathLengthLimit();
// The separator this platform writes between folders ('\\' on Windows, '/' elsewhere).
char PlatformPathSeparator();

// Opens an existing regular file for binary reading without ever blocking: a FIFO, a device, a
// directory or a socket is refused at once. Null when the file cannot be opened (errno tells why)
// or is not a regular file: then `notRegular` names what it is ("a FIFO", "a directory", ...),
// otherwise it is left empty.
std::FILE* OpenRegularFile(const char* path, std::string& notRegular);

// Opens a file for appending, created when missing, without ever blocking: only a regular file is
// taken (a FIFO without a reader, a device, a directory or a socket is refused at once, as
// OpenRegularFile refuses it). The stream is unbuffered: each write goes to the file as it is
// made. Null when refused or not opened (errno tells why; `notRegular` names what it is).
std::FILE* OpenRegularFileForAppend(const char* path, std::string& notRegular);

// What `path` is when it exists and is no regular file ("a FIFO", "a directory", "a character
// device", ...); "" for a regular file or a name that is not there (a symbolic link is followed).
std::string NotRegularFileKind(const char* path);

// `a` and `b` name the same existing file (the same device and inode, or on Windows the same
// volume and file index), whatever links or spellings lead to them.
bool SameExistingFile(const std::string& a, const std::string& b);

// The size of the file behind `stream` (-1 when it cannot be told), and the file cut back to
// `size` bytes: a write that went in only in part is taken out again, so the file ends where the
// last whole write ended.
long long StreamFileSize(std::FILE* stream);
bool CutStreamFileBack(std::FILE* stream, long long size);
