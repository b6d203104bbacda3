// POSIX: fseeko/ftello with a 64-bit off_t (_FILE_OFFSET_BITS=64, set for this file by the build).
#include <sys/types.h>

#include "file_offset.h"

static_assert(sizeof(off_t) >= 8, "file offsets must be 64 bits (_FILE_OFFSET_BITS=64)");

bool SeekFile64(std::FILE* file, int64_t offset, int origin) {
  return fseeko(file, static_cast<off_t>(offset), origin) == 0;
}

int64_t TellFile64(std::FILE* file) { return static_cast<int64_t>(ftello(file)); }
