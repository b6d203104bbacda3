// The record file on POSIX: O_APPEND and one write() per line, then fsync, so that records of
// runs ending at the same moment never interleave and a crash leaves no torn line.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "run_record.h"

bool AppendWholeLine(const std::string& path, const std::string& line, std::string& error) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  const std::string whole = line + "\n";
  ssize_t n;
  do {
    n = write(fd, whole.data(), whole.size());
  } while (n < 0 && errno == EINTR);
  bool ok = n == static_cast<ssize_t>(whole.size());
  if (!ok) error = n < 0 ? std::strerror(errno) : "the disk took only part of the line";
  if (ok && fsync(fd) != 0) {
    error = std::strerror(errno);
    ok = false;
  }
  close(fd);
  return ok;
}

bool RecordFileWritable(const std::string& path, std::string& error) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  close(fd);
  return true;
}

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}
