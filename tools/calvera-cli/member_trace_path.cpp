// The trace file of each member of a bench (options.h: MemberTracePath).
#include <cctype>
#include <cstring>
#include <string>

#include "options.h"

namespace {

// A port's whole device path as a piece of a file name: the usual device prefix ("/dev/",
// "\\.\") left out, every run of separators one '_', any other character outside letters,
// digits, '-', '_' and '.' a '_' ("/x/slot1/tty" gives "x_slot1_tty").
std::string PortFileName(const std::string& port) {
  std::string path = port;
  for (const char* prefix : {"\\\\.\\", "/dev/"}) {
    const size_t n = std::strlen(prefix);
    if (path.compare(0, n, prefix) == 0) {
      path = path.substr(n);
      break;
    }
  }
  std::string name;
  bool separator = false;
  for (char c : path) {
    if (c == '/' || c == '\\' || c == ':') {
      separator = true;
      continue;
    }
    if (separator && !name.empty()) name += '_';
    separator = false;
    name += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ? c : '_';
  }
  return name.empty() ? "port" : name;
}

}  // namespace

std::string MemberTracePath(const Options& options, const std::string& port) {
  if (options.ports.size() < 2) return options.trace;
  // "trace.txt" and /dev/ttyUSB0 give "trace-ttyUSB0.txt"; /x/slot1/tty gives "trace-x_slot1_tty.txt".
  // Two ports whose names still come out alike (/x/a_b and /x/a/b) are told apart by the later
  // one's place in the bench ("-2"): every port of a bench has a file of its own.
  std::string name = PortFileName(port);
  for (size_t i = 0; i < options.ports.size() && options.ports[i] != port; ++i) {
    if (PortFileName(options.ports[i]) != name) continue;
    for (size_t k = i + 1; k < options.ports.size(); ++k)
      if (options.ports[k] == port) name += "-" + std::to_string(k + 1);
    break;
  }
  const std::string& t = options.trace;
  const size_t slash = t.find_last_of("/\\");
  const size_t dot = t.find_last_of('.');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  if (dot != std::string::npos && dot > base)  // an extension (not a leading dot, nor a folder's)
    return t.substr(0, dot) + "-" + name + t.substr(dot);
  return t + "-" + name;
}
