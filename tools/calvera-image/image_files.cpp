// calvera-image's failures and whole files.
#include "image_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "binary_file.h"
#include "file_names.h"
#include "image_check.h"  // kBankSize
#include "os_error_text.h"

// Prints the one stderr line and hands back `code`, so each caller can end with `return
// Fail(...)`.
int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "calvera-image: %s\n", message.c_str());
  return code;
}

int OpenToRead(const std::string& path, CBinaryFile& file) {
  return file.Open(path.c_str()) ? 0 : Fail(kExitUsage, "cannot open " + path + ": " + file.OpenProblem());
}

int ReadOrFail(const std::string& path, CBinaryFile& file, uint8_t* buffer, size_t size, size_t& received) {
  received = 0;
  // Cleared first, so a failed read that sets no errno prints no reason left over from an earlier
  // call; it is copied before the message strings are built, since building them may change errno.
  errno = 0;
  if (file.Read(buffer, size, received)) return 0;
  const int err = errno;
  return Fail(kExitUsage, "cannot read " + path + (err != 0 ? ": " + FileErrorText(err) : ""));
}

int ReadWhole(const std::string& path, size_t limit, const std::string& what, std::vector<uint8_t>& data) {
  CBinaryFile file;
  if (const int code = OpenToRead(path, file)) return code;
  data.clear();
  uint8_t chunk[kBankSize];
  for (;;) {
    size_t received = 0;
    if (const int code = ReadOrFail(path, file, chunk, sizeof chunk, received)) return code;
    // Checked before the bytes are kept: a file of exactly `limit` bytes passes, and one more byte
    // is refused.
    if (data.size() + received > limit) return Fail(kExitBroken, path + ": " + what + ", refused");
    data.insert(data.end(), chunk, chunk + received);
    // A read shorter than the chunk ends the file, so a file a whole number of chunks long ends on
    // one empty read.
    if (received < sizeof chunk) return 0;
  }
}

int WriteWhole(const std::string& path, const std::vector<uint8_t>& data) {
  // Renaming over a device node, a FIFO or a directory would replace it (as root even /dev/null).
  const std::string kind = NotRegularFileKind(path.c_str());
  if (!kind.empty()) return Fail(kExitUsage, path + " is " + kind + ", not a regular file: nothing written");
  if (!CBinaryFile::WriteWholeFile(path.c_str(), data.data(), data.size())) {
    return Fail(kExitUsage, "cannot write " + path + ": " + FailedFileCallText(errno));
  }
  return 0;
}
