// Windows (MinGW-w64 runtime): _fseeki64/_ftelli64; fseek/ftell take a 32-bit long there.
#include "file_offset.h"

bool SeekFile64(std::FILE* file, int64_t offset, int origin) { return _fseeki64(file, offset, origin) == 0; }

int64_t TellFile64(std::FILE* file) { return _ftelli64(file); }
