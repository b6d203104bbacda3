// The folder look-ups of the name hints on a POSIX host (name_hints.h).
#include <dirent.h>
#include <sys/stat.h>

#include "name_hints.h"

// stat follows symbolic links, so a link to a folder is kFolder; any stat failure gives kMissing.
PathKind KindOfPath(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return PathKind::kMissing;
  return S_ISDIR(info.st_mode) ? PathKind::kFolder : PathKind::kOther;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  // Empty means the current folder; one that cannot be opened yields no names; readdir's order is
  // kept, unsorted.
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}
