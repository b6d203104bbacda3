/*
 * Finds the running program's path by reading the /proc/self/exe link.
 */
#include <unistd.h>

#include <vector>

#include "program_path.h"

std::string GetProgramPath() {
  // No fixed buffer: grow until the whole link fits.
  for (size_t size = 4096; size <= (size_t{1} << 24); size *= 2) {
    std::vector<char> buffer(size);
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0) return std::string();
    // readlink does not add a NUL and cuts silently, so a length that fills the buffer may be cut;
    // the buffer then doubles.
    if (static_cast<size_t>(length) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(length));
  }
  return std::string();
}
