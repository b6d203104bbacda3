// The system's words for a failed call, in messages that name a file or a port: one place for the
// tools of both builds (calvera-cli, calvera-image).
#pragma once

#include <cstdint>
#include <string>

// The system's text for an error code of the serial adapter or another system call (errno on
// POSIX, GetLastError on Windows), without a trailing line break.
std::string SystemErrorText(uint32_t code);

// The system's text for the errno of a failed file call of the C library, without a closing full
// stop (it stands inside a sentence): strerror on POSIX; on Windows the system's own text of the
// error behind it ("The system cannot find the file specified"), where there is one.
std::string FileErrorText(int errnoValue);

// FileErrorText of a file call that failed just now (nothing called since): on Windows by the
// system's own code that the C library keeps beside errno, so that a file another program holds
// open is said so ("The process cannot access the file because it is being used by another
// process") where errno alone (EACCES) would say "Access is denied", and a missing folder ("The
// system cannot find the path specified") where ENOENT would say the file is not found.
std::string FailedFileCallText(int errnoValue);
