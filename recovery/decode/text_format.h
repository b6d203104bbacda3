// printf into a std::string, the one such helper of the decoder and calvera-cli: the whole text,
// however long (nothing is cut at a buffer's end).
#pragma once

#include <string>

namespace calvera_decode {

std::string Format(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace calvera_decode
