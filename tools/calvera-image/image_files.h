// What calvera-image's commands share: the exit statuses, the one line a failure prints, and whole
// files read under a limit and written through a temporary file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr int kExitOk = 0;
constexpr int kExitBroken = 1;  // a broken image or bad input data
constexpr int kExitUsage = 2;   // a usage or I/O error
// One limit, on the plain size (bodies and what a stream expands to): 256 MiB (kLzssPlainLimit). A
// stream may be longer than the plain bytes it holds (up to 9/8 of them), and is read up to that
// length.
constexpr const char* kPlainLimitText = "256 MiB";

// "calvera-image: MESSAGE" on stderr; returns `code`.
int Fail(int code, const std::string& message);

class CBinaryFile;

// Opens `path` to read it: 0, else prints "cannot open PATH: the reason" and returns the exit status.
int OpenToRead(const std::string& path, CBinaryFile& file);

// Reads up to `size` bytes of the open `file` (named `path`): 0, else prints "cannot read PATH: the
// reason" and returns the exit status.
int ReadOrFail(const std::string& path, CBinaryFile& file, uint8_t* buffer, size_t size, size_t& received);

// Reads a whole file of at most `limit` bytes (`what` names the limit in the refusal). 0 on
// success, else prints one line and returns the exit status.
int ReadWhole(const std::string& path, size_t limit, const std::string& what, std::vector<uint8_t>& data);

// Writes `data` to `path` through a temporary file renamed over it: nothing is overwritten on
// failure, and a `path` that is there as anything but a regular file is refused and left as it is.
// 0 on success, else prints one line and returns the exit status.
int WriteWhole(const std::string& path, const std::vector<uint8_t>& data);
