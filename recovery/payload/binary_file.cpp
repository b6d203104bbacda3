/*
 * Wraps a stdio stream for reading regular files in binary mode, with 64-bit seeking and size
 * through the file_offset helpers. Open and Close keep a process-wide count of open files. A move
 * hands over the stream and leaves the source closed, so only one object ever closes it. The
 * static WriteWholeFile replaces a file by writing a temporary file and renaming it over the
 * target.
 */
#include "binary_file.h"

#include <atomic>
#include <cerrno>
#include <random>
#include <string>
#include <utility>

#include "file_names.h"
#include "file_offset.h"
#include "os_error_text.h"

namespace {
// It goes up only on a successful Open and down only when Close actually closes a stream, so moves
// leave it unchanged.
std::atomic<int> g_openFiles{0};
}

CBinaryFile::~CBinaryFile() { Close(); }

CBinaryFile::CBinaryFile(CBinaryFile&& other) noexcept
    : file_(other.file_), notRegular_(std::move(other.notRegular_)), openProblem_(std::move(other.openProblem_)) {
  other.file_ = nullptr;
}

CBinaryFile& CBinaryFile::operator=(CBinaryFile&& other) noexcept {
  // Without this guard, a self-move would close the stream and then keep the closed pointer.
  if (this != &other) {
    Close();
    file_ = other.file_;
    notRegular_ = std::move(other.notRegular_);
    openProblem_ = std::move(other.openProblem_);
    other.file_ = nullptr;
  }
  return *this;
}

bool CBinaryFile::Open(const char* path) {
  Close();
  // Cleared first, so a successful Open leaves no message from an earlier failure.
  notRegular_.clear();
  openProblem_.clear();
  if (path == nullptr) {
    errno = EINVAL;
    openProblem_ = FileErrorText(EINVAL);
    return false;
  }
  file_ = OpenRegularFile(path, notRegular_);
  if (file_ == nullptr) {
    // errno is saved before the message strings are built and restored afterwards. An error of 0
    // is reported as ENOENT, so the message never reads as success.
    const int error = errno;
    openProblem_ = !notRegular_.empty() ? notRegular_ + ", not a regular file"
                                        : FailedFileCallText(error != 0 ? error : ENOENT);
    errno = error;
    return false;
  }
  ++g_openFiles;
  return true;
}

void CBinaryFile::Close() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
    --g_openFiles;
  }
}

bool CBinaryFile::Read(void* buffer, size_t count, size_t& received) {
  received = 0;
  if (file_ == nullptr) return false;
  if (count == 0) return true;
  received = std::fread(buffer, 1, count, file_);
  // A short read without ferror is the end of the file and returns true. clearerr resets the flag,
  // so the next Read is not failed by this error.
  if (received < count && std::ferror(file_)) {
    std::clearerr(file_);
    return false;
  }
  return true;
}

bool CBinaryFile::Seek(int64_t offset) {
  if (file_ == nullptr || offset < 0) return false;
  return SeekFile64(file_, offset, SEEK_SET);
}

int64_t CBinaryFile::Size() {
  if (file_ == nullptr) return -1;
  // It measures by seeking to the end and back: at position 100 in a 5000-byte file, it returns
  // 5000 and the position is 100 again.
  const int64_t position = TellFile64(file_);
  if (position < 0) return -1;
  if (!SeekFile64(file_, 0, SEEK_END)) return -1;
  const int64_t end = TellFile64(file_);
  if (!SeekFile64(file_, position, SEEK_SET)) return -1;
  return end < 0 ? -1 : end;
}

int CBinaryFile::OpenCount() { return g_openFiles.load(); }

bool CBinaryFile::WriteWholeFile(const char* path, const void* data, size_t size) {
  if (path == nullptr || *path == '\0') {
    errno = EINVAL;
    return false;
  }
  // Renaming over a device node, a FIFO or a directory would replace it: refused.
  if (!NotRegularFileKind(path).empty()) {
    errno = EINVAL;
    return false;
  }
  std::random_device seed;
  // The temporary name is the path plus ".tmp" and a number below 1000000, for example
  // out.bin.tmp4711, in the same folder as the target.
  const std::string temp = std::string(path) + ".tmp" + std::to_string(seed() % 1000000u);
  std::FILE* out = std::fopen(temp.c_str(), "wb");
  if (out == nullptr) return false;
  // A size of 0 skips fwrite and writes an empty file. fflush and fclose always run, and ok stays
  // false after the first failure.
  bool ok = size == 0 || std::fwrite(data, 1, size, out) == size;
  ok = std::fflush(out) == 0 && ok;
  ok = std::fclose(out) == 0 && ok;
  if (ok && std::rename(temp.c_str(), path) != 0) {
    // Windows does not rename over an existing file: remove the old one and try once more.
    const int renameError = errno;
    ok = std::remove(path) == 0 && std::rename(temp.c_str(), path) == 0;
    // errno is set back to the first rename's error, so it does not show the error of the retry or
    // of remove.
    if (!ok) errno = renameError;
  }
  if (!ok) {
    const int savedError = errno;
    // remove may change errno, so the failing step's errno is saved and restored for the caller.
    std::remove(temp.c_str());
    errno = savedError;
  }
  return ok;
}
