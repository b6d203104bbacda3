/*
 * On POSIX every text is strerror of the code, since errno already names the failure.
 */
#include "os_error_text.h"

#include <cstring>

std::string SystemErrorText(uint32_t code) { return std::strerror(static_cast<int>(code)); }

std::string FileErrorText(int errnoValue) { return std::strerror(errnoValue); }

std::string FailedFileCallText(int errnoValue) { return FileErrorText(errnoValue); }
