// --list-ports: the serial ports of this machine; nothing is opened.
#include <cstdio>

#include "json_output.h"
#include "modes.h"
#include "port_list.h"

int ModeListPorts(const Options& options) {
  const std::vector<SerialPortInfo> ports = ListSerialPorts();
  if (options.json) {
    std::printf("%s\n", PortListJson(ports).c_str());
    return 0;
  }
  for (const SerialPortInfo& port : ports) {
    if (port.description.empty()) std::printf("%s\n", port.device.c_str());
    else std::printf("%-16s %s\n", port.device.c_str(), port.description.c_str());
  }
  return 0;
}
