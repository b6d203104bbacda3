#include "port_errors.h"

#include "console.h"

std::string PortOpenFailureText(const std::string& name, uint32_t error) {
  std::string text = "calvera-cli: cannot open " + name + ": " +
                     (error != 0 ? SystemErrorText(error) : std::string("unknown reason")) + "\n";
  if (const char* hint = PortOpenHint(error)) text += std::string("calvera-cli: ") + hint + "\n";
  if (!PortOpenErrorIsAccess(error)) text += "calvera-cli: see --list-ports for the serial ports of this machine\n";
  return text;
}
