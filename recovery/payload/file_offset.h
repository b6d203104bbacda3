// 64-bit positions in a stdio stream on every platform: image files may be 2 GiB or longer (a
// sound image followed by other bytes), and `long` is 32 bits on Windows. The build picks
// file_offset_posix.cpp or file_offset_win32.cpp.
#pragma once

#include <cstdint>
#include <cstdio>

// Sets the position of `file` to `offset` bytes from `origin` (SEEK_SET, SEEK_CUR, SEEK_END).
// Returns false when it cannot be set.
bool SeekFile64(std::FILE* file, int64_t offset, int origin);

// The position of `file` in bytes, or -1 when it cannot be told.
int64_t TellFile64(std::FILE* file);
