/*
 * Gives paths as 8-bit text via u8path and u8string, falling back to the given path, or "." for
 * the current folder, when the system reports an error.
 */
#include "path_text.h"

#include <filesystem>

std::string AbsolutePathText(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path whole = std::filesystem::absolute(std::filesystem::u8path(path), ec);
  return ec ? path : whole.lexically_normal().u8string();
}

std::string CurrentFolderText() {
  std::error_code ec;
  const std::string folder = std::filesystem::current_path(ec).u8string();
  return ec || folder.empty() ? std::string(".") : folder;
}
