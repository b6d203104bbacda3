// --list-ports: the serial ports of this machine; nothing is opened.
#include <cstdio>

#include "modes.h"
#include "port_list.h"

int ModeListPorts(const Options&) {
  for (const SerialPortInfo& port : ListSerialPorts()) {
    if (port.description.empty()) std::printf("%s\n", port.device.c_str());
    else std::printf("%-16s %s\n", port.device.c_str(), port.description.c_str());
  }
  return 0;
}
