// Corpora of the LZSS benchmarks: deterministic generated data, and 64 KiB banks cut from program
// files found on the machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

Bytes RandomCorpus(size_t size);
// Sentences of a small vocabulary with spaces and line ends.
Bytes TextCorpus(size_t size);
// Code-like 32-bit instruction words, strings, address tables and zero/0xFF padding.
Bytes FirmwareCorpus(size_t size);

// Up to `banks` banks of `bankSize` bytes cut from the files, in the order given: up to `perFile`
// banks per file, spread evenly from its start to its last whole bank. Files shorter than a bank
// and unreadable files are skipped.
Bytes BanksFromFiles(const std::vector<std::string>& paths, size_t bankSize, size_t banks, size_t perFile);
// Regular files in `dir` (not below it) that start with `magic` and hold at least `minSize` bytes,
// sorted by name; with `stride` n only every n-th of them.
std::vector<std::string> FilesWithMagic(const std::string& dir, const std::string& magic, uintmax_t minSize,
                                        size_t stride);
// Files below `dir` (recursively, Wine prefixes and CMake's own folders left out) whose name ends in
// `suffix` and that start with `magic`, sorted; of files with the same name only the first.
std::vector<std::string> FilesBelow(const std::string& dir, const std::string& suffix, const std::string& magic);
