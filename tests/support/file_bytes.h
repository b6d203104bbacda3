// Whole-file writes for the test programs: the one WriteFileBytes, which makes the folders on the
// way and reports a write that did not go through.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Writes `data` as the whole of `path` (its folders made first). False when it could not.
inline bool WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& data) {
  std::error_code ignored;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}
