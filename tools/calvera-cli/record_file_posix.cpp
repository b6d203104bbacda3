// The record file on POSIX: opened without blocking and only as a regular file, O_APPEND and one
// write() per line, then fsync, so that records of runs ending at the same moment never
// interleave. A line the file takes only in part (a full disk, the file size limit) is cut off
// again, so the file always ends in a whole line and the next record parses.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file_names.h"
#include "run_record.h"

namespace {

std::FILE* OpenRecord(const std::string& path, std::string& error) {
  std::string notRegular;
  std::FILE* file = OpenRegularFileForAppend(path.c_str(), notRegular);
  if (file == nullptr) error = !notRegular.empty() ? "not a regular file: " + notRegular : std::strerror(errno);
  return file;
}

}  // namespace

bool AppendWholeLine(const std::string& path, const std::string& line, std::string& error) {
  std::FILE* file = OpenRecord(path, error);
  if (file == nullptr) return false;
  const int fd = fileno(file);
  const std::string whole = line + "\n";
  const long long before = StreamFileSize(file);
  ssize_t n;
  do {
    n = write(fd, whole.data(), whole.size());
  } while (n < 0 && errno == EINTR);
  bool ok = n == static_cast<ssize_t>(whole.size());
  if (!ok) {
    error = n < 0 ? std::strerror(errno) : "the disk took only part of the line";
    // Only the part this write put at the end is taken out (another writer's line after it stays).
    if (n > 0 && StreamFileSize(file) == before + n) {
      if (CutStreamFileBack(file, before)) error += " (the part written was taken out again)";
    }
  }
  if (ok && fsync(fd) != 0) {
    error = std::strerror(errno);
    ok = false;
  }
  std::fclose(file);
  return ok;
}

bool RecordFileWritable(const std::string& path, std::string& error) {
  std::FILE* file = OpenRecord(path, error);
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}
