// A small portable file type for reading image files (stdio underneath, so the same code runs in
// the Linux and the Windows build). Files are opened for binary reading only; the one writer is
// WriteWholeFile, which replaces a file in one step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

class CBinaryFile {
 public:
  CBinaryFile() = default;
  ~CBinaryFile();
  CBinaryFile(const CBinaryFile&) = delete;
  CBinaryFile& operator=(const CBinaryFile&) = delete;
  CBinaryFile(CBinaryFile&& other) noexcept;
  CBinaryFile& operator=(CBinaryFile&& other) noexcept;

  // Opens an existing regular file for binary reading; closes whatever this object held before.
  // Returns false when the file cannot be opened (errno tells why) or is not a regular file: a
  // FIFO, a device, a directory or a socket is refused at once, never waited on (NotRegular()
  // then names it).
  bool Open(const char* path);
  // What the last Open refused as not a regular file ("a FIFO", "a directory", ...); "" otherwise.
  const std::string& NotRegular() const { return notRegular_; }
  // Why the last Open failed, for a message: "a FIFO, not a regular file", or the system's text of
  // its error as it failed (FailedFileCallText: "No such file or directory").
  const std::string& OpenProblem() const { return openProblem_; }
  void Close();
  bool IsOpen() const { return file_ != nullptr; }

  // Reads up to `count` bytes from the current position. `received` is the number of bytes read.
  // Returns false on a read error or when the file is not open; reaching the end of the file is
  // not an error (received < count then).
  bool Read(void* buffer, size_t count, size_t& received);

  // Moves the position to `offset` bytes from the start. Returns false when the file is not open,
  // the offset is negative or the position cannot be set. Offsets are 64 bits on every platform.
  bool Seek(int64_t offset);

  // Length of the file in bytes (files of 2 GiB and more included), or -1 when it is not open or
  // cannot be measured. The position is kept.
  int64_t Size();

  // Files currently open through this type, over the whole process (for leak checks).
  static int OpenCount();

  // Writes `size` bytes to a temporary file beside `path`, then renames it over `path`, so that
  // `path` is either left as it was or holds the whole new content. Returns false on any failure
  // (the temporary file is removed again). A `path` that is there as anything but a regular file
  // (a device, a FIFO, a directory) is refused (EINVAL) and left as it is.
  static bool WriteWholeFile(const char* path, const void* data, size_t size);

 private:
  std::FILE* file_ = nullptr;
  std::string notRegular_;
  std::string openProblem_;
};
