// The device path under which Windows opens a COM port name. COM1 to COM9 are names the system
// knows everywhere; a higher number is reached only through the device namespace, "\\.\COM12".
// Other names (a path already, NUL, a name with no number) go through unchanged. Portable arithmetic.
#pragma once

#include <cctype>
#include <string>

inline std::string ComDevicePath(const std::string& name) {
  if (name.size() < 5 || name.size() > 6) return name;  // COM10 .. COM256
  for (int i = 0; i < 3; ++i)
    if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return name;
  unsigned number = 0;
  for (size_t i = 3; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return name;
    number = number * 10 + static_cast<unsigned>(name[i] - '0');
  }
  if (name[3] == '0' || number < 10 || number > 256) return name;
  return "\\\\.\\" + name;
}
