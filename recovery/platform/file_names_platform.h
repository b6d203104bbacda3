// The platform's own steps behind file_names.h, for file_names_common.cpp (not for users of the
// library): file_names_posix.cpp or file_names_win32.cpp defines them.
#pragma once

#include <cstdio>
#include <string>

// Opens `path` for appending, created when missing, without ever waiting: what turns out not to be
// a regular file once opened (a FIFO or device put there after the first look, a device name) is
// closed again and refused with errno EINVAL and `notRegular` naming it. Null when refused or not
// opened (errno tells why). The stream keeps the platform's buffering.
std::FILE* OpenForAppendIfRegular(const char* path, std::string& notRegular);
