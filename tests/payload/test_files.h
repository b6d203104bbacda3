// Helpers for the payload tests: whole-file writes, deterministic data; the scratch folder and the
// trace capture come from tests/support.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scratch_folder.h"  // ScratchFolder, shared with the other test programs
#include "trace_capture.h"  // TraceCapture, shared with the engine tests

using Bytes = std::vector<uint8_t>;

// "Suite_Test" of the running GoogleTest case: the prefix of its scratch folder's name.
std::string CurrentTestName();

void WriteBytes(const std::string& path, const Bytes& data);
Bytes ReadBytes(const std::string& path);
Bytes FromHex(const std::string& hex);  // "01 61 EE" -> bytes; spaces ignored
Bytes FromText(const std::string& text);

// Deterministic data for banks.
Bytes RandomBytes(size_t size, uint32_t seed);
// Code-like bytes, strings, tables and zero padding in runs.
Bytes FirmwareLikeBytes(size_t size, uint32_t seed);

