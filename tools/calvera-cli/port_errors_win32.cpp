// What calvera-cli.exe says when a COM port cannot be opened: the system's text for the error,
// a hint for the common causes, and where to look for the right name.
#include <windows.h>

#include "console.h"
#include "port_errors.h"

namespace {

const char* Hint(uint32_t error) {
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

}  // namespace

std::string PortOpenFailureText(const std::string& name, uint32_t error) {
  std::string text = "calvera-cli: cannot open " + name + ": " +
                     (error != 0 ? SystemErrorText(error) : std::string("unknown reason")) + "\n";
  if (const char* hint = Hint(error)) text += std::string("calvera-cli: ") + hint + "\n";
  text += "calvera-cli: see --list-ports for the serial ports of this machine\n";
  return text;
}
