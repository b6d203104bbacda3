// The hints of calvera-cli.exe for a COM port that cannot be opened (GetLastError).
#include <windows.h>

#include "name_hints.h"
#include "port_errors.h"

// The name is opened as given, so the failure text shows no "(the device ...)" part.
std::string PortDeviceOf(const std::string& name) { return name; }

// ERROR_INVALID_NAME has its own hint but is not counted as missing, so it brings no name hints
// and no list of ports.
bool PortMissing(uint32_t error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

std::string PortNameProblem(const std::string& name) { return ComNameProblem(name); }

const char* PortOpenHint(uint32_t error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "no such port: the adapter may be unplugged, or Windows gave it another number";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return "busy: another program has the port open (a terminal program, calvera.exe, another "
             "calvera-cli.exe); close it and try again";
    case ERROR_INVALID_NAME:
      return "not a port name: give COM1 to COM256";
    default:
      return nullptr;
  }
}

// Both codes come with the "busy" hint; the port exists, so port_errors.cpp leaves out the
// --list-ports pointer.
bool PortOpenErrorIsAccess(uint32_t error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}
