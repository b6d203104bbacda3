/*
 * Resolves names below a folder without regard to ASCII case and opens files without ever blocking
 * on a FIFO or device. ResolveBesideProgram hands the relative path to ResolveNow, which matches
 * one component at a time through FindEntry, trying the exact spelling with stat before any folder
 * is read. While a CFolderListingScope lives, thread-local pointers give FindEntry one listing per
 * folder and ResolveBesideProgram one answer per (folder, relative) pair. The scope's constructor
 * and destructor push and pop those pointers, so scopes must end in the reverse order they began.
 * Both open calls use O_NONBLOCK, check the kind with fstat, then clear O_NONBLOCK before stdio
 * takes the descriptor.
 */
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <unordered_map>
#include <utility>

#include "file_names.h"
#include "file_names_platform.h"

// One folder's entries by their name in ASCII lower case (the first entry in listing order for a
// name that several share in different cases), and the answers ResolveBesideProgram gave.
struct CFolderListingScope::Listings {
  // Keyed by the folder as FindEntry sees it ("." for an empty one); emplace keeps the first entry
  // when two names fold to the same key.
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> folders;  // folder -> key -> name
  // Failures are kept too, with the plain join, so a missing name is looked up once per scope.
  std::map<std::pair<std::string, std::string>, std::pair<bool, std::string>> resolved;  // (folder, relative)
};

namespace {

// The innermost scope of this thread and its caches; null outside every scope, which makes each
// lookup go to the file system.
thread_local CFolderListingScope* t_scope = nullptr;
thread_local CFolderListingScope::Listings* t_listings = nullptr;

// Folds only 'A' to 'Z': bytes outside ASCII must match exactly.
std::string AsciiLower(const std::string& name) {
  std::string key = name;
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

// stat follows symbolic links, so a dangling link counts as missing.
bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Avoids a doubled separator: Join("/", "a") is "/a" and Join("", "a") is "a".
std::string Join(const std::string& folder, const std::string& name) {
  return (folder.empty() || folder == "/") ? folder + name : folder + "/" + name;
}

// Name of an entry of `folder` equal to `name` without regard to ASCII case; exact match first.
bool FindEntry(const std::string& folder, const std::string& name, std::string& found) {
  // The exact name is tried first, so a listing is read only when the spelling on disk differs.
  const std::string base = folder.empty() ? std::string(".") : folder;
  if (Exists(base + "/" + name)) {
    found = name;
    return true;
  }
  // A folder that cannot be opened is cached as empty, so every later name in it fails without
  // another opendir.
  if (t_listings != nullptr) {  // the folder read once for the life of the scope
    auto folder = t_listings->folders.find(base);
    if (folder == t_listings->folders.end()) {
      folder = t_listings->folders.emplace(base, std::unordered_map<std::string, std::string>()).first;
      if (DIR* dir = opendir(base.c_str())) {
        while (dirent* entry = readdir(dir)) folder->second.emplace(AsciiLower(entry->d_name), entry->d_name);
        closedir(dir);
      }
    }
    const auto entry = folder->second.find(AsciiLower(name));
    if (entry == folder->second.end()) return false;
    found = entry->second;
    return true;
  }
  // Without a scope the folder is read on each call, stopping at the first match in listing order.
  DIR* dir = opendir(base.c_str());
  if (dir == nullptr) return false;
  bool ok = false;
  while (dirent* entry = readdir(dir)) {
    if (strcasecmp(entry->d_name, name.c_str()) == 0) {
      found = entry->d_name;
      ok = true;
      break;
    }
  }
  closedir(dir);
  return ok;
}

}  // namespace

// Pushes this scope; the outer one is remembered and restored by the destructor.
CFolderListingScope::CFolderListingScope() : outer_(t_scope), listings_(new Listings) {
  t_scope = this;
  t_listings = listings_.get();
}

CFolderListingScope::~CFolderListingScope() {
  t_scope = outer_;
  // The outer scope's caches come back with what they held before this scope began.
  t_listings = outer_ != nullptr ? outer_->listings_.get() : nullptr;
}

namespace {

bool ResolveNow(const std::string& folder, const std::string& relative, std::string& resolved);

}  // namespace

bool ResolveBesideProgram(const std::string& folder, const std::string& relative, std::string& resolved) {
  if (t_listings == nullptr) return ResolveNow(folder, relative, resolved);
  // The pair as given is the key: "img/a.bin" and "img\\a.bin" are cached apart.
  const auto key = std::make_pair(folder, relative);
  auto known = t_listings->resolved.find(key);
  if (known == t_listings->resolved.end()) {
    std::string path;
    const bool ok = ResolveNow(folder, relative, path);
    known = t_listings->resolved.emplace(key, std::make_pair(ok, path)).first;
  }
  resolved = known->second.second;
  return known->second.first;
}

namespace {

bool ResolveNow(const std::string& folder, const std::string& relative, std::string& resolved) {
  std::string current = folder;
  while (current.size() > 1 && (current.back() == '/' || current.back() == '\\')) current.pop_back();
  std::string plain = current;
  bool ok = true;
  size_t start = 0;
  // The <= takes the last component too; for "img//core.bin" the components are "img", "" and
  // "core.bin", and the empty one is skipped.
  while (start <= relative.size()) {
    size_t end = relative.find_first_of("\\/", start);
    if (end == std::string::npos) end = relative.size();
    const std::string component = relative.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    plain = Join(plain, component);
    // After the first miss, plain still grows, so resolved shows the whole path asked for.
    if (!ok) continue;
    std::string found;
    // "." and ".." are joined as they are, never looked up in a listing.
    if (component == "." || component == "..") {
      current = Join(current, component);
    } else if (FindEntry(current, component, found)) {
      current = Join(current, found);
    } else {
      ok = false;
    }
  }
  resolved = ok ? current : plain;
  return ok;
}

}  // namespace

size_t PathLengthLimit() { return 0; }

char PlatformPathSeparator() { return '/'; }

std::FILE* OpenRegularFile(const char* path, std::string& notRegular) {
  notRegular.clear();
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one for ever.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat info;
  if (fstat(fd, &info) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return nullptr;
  }
  if (!S_ISREG(info.st_mode)) {
    if (S_ISDIR(info.st_mode)) notRegular = "a directory";
    else if (S_ISFIFO(info.st_mode)) notRegular = "a FIFO";
    else if (S_ISCHR(info.st_mode)) notRegular = "a character device";
    else if (S_ISBLK(info.st_mode)) notRegular = "a block device";
    else if (S_ISSOCK(info.st_mode)) notRegular = "a socket";
    else notRegular = "not a regular file";
    close(fd);
    // errno is set after close, so close cannot change what the caller sees.
    errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return nullptr;
  }
  // Blocking is turned back on, so stdio reads behave as on any regular file.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return file;
}

namespace {

std::string KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return "";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

std::FILE* OpenForAppendIfRegular(const char* path, std::string& notRegular) {
  // O_NONBLOCK: a FIFO put there meanwhile is refused (ENXIO without a reader), never waited on.
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return nullptr;
  struct stat info;
  // A failed fstat is refused too, with an empty kind.
  const bool known = fstat(fd, &info) == 0;
  if (!known || !S_ISREG(info.st_mode)) {
    notRegular = known ? KindOfMode(info.st_mode) : "";
    close(fd);
    errno = EINVAL;
    return nullptr;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* file = fdopen(fd, "ab");
  if (file == nullptr) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return file;
}

// stat follows links, so a link to a FIFO is "a FIFO"; a missing name gives "", as a regular file
// does.
std::string NotRegularFileKind(const char* path) {
  struct stat info;
  if (stat(path, &info) != 0) return "";
  return KindOfMode(info.st_mode);
}

// Both must exist: either failed stat gives false.
bool SameExistingFile(const std::string& a, const std::string& b) {
  struct stat one;
  struct stat two;
  return stat(a.c_str(), &one) == 0 && stat(b.c_str(), &two) == 0 && one.st_dev == two.st_dev &&
         one.st_ino == two.st_ino;
}

long long StreamFileSize(std::FILE* stream) {
  struct stat info;
  return fstat(fileno(stream), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

// A negative size, as StreamFileSize returns on failure, is refused without touching the file.
bool CutStreamFileBack(std::FILE* stream, long long size) {
  return size >= 0 && ftruncate(fileno(stream), static_cast<off_t>(size)) == 0;
}
