/*
 * Builds the stderr text for a port that would not open out of the platform's own pieces: the
 * device the name stands for, the system's reason, the hint for the error code and, when no such
 * device exists, name hints checked against the ports the machine lists.
 */
#include "port_errors.h"

#include "console.h"
#include "name_hints.h"
#include "port_list.h"

std::string PortOpenFailureText(const std::string& name, uint32_t error) {
  const std::string tried = PortDeviceOf(name);
  // The device appears in parentheses only when it differs from the name given, and an error code
  // of 0 reads "unknown reason".
  std::string text = "calvera-cli: cannot open " + name + (tried != name ? " (the device " + tried + ")" : "") + ": " +
                     (error != 0 ? SystemErrorText(error) : std::string("unknown reason")) + "\n";
  if (const char* hint = PortOpenHint(error)) text += std::string("calvera-cli: ") + hint + "\n";
  if (PortMissing(error)) {
    // Which device the name stood for, and the port meant or the ports there are.
    std::vector<std::string> existing;
    for (const SerialPortInfo& port : ListSerialPorts()) existing.push_back(port.device);
    for (const std::string& hint : PortNameHints(name, tried, existing)) text += "calvera-cli: " + hint + "\n";
  }
  // A port that exists but is refused or busy gets no pointer to --list-ports.
  if (!PortOpenErrorIsAccess(error)) text += "calvera-cli: see --list-ports for the serial ports of this machine\n";
  return text;
}
