// What calvera-cli says on a POSIX host when a serial device cannot be opened (errno texts and hints).
#include "port_errors.h"

#include <cerrno>
#include <cstring>

namespace {

const char* Hint(uint32_t error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return "no permission: serial devices usually belong to the group dialout; add your user to it "
             "(sudo usermod -aG dialout $USER) and log in again";
    case EBUSY:
      return "busy: another program has the port open (a terminal program, a modem manager, another "
             "calvera-cli); close it and try again";
    case ENOTTY:
    case EINVAL:
      return "not a serial device: the name does not lead to a serial port";
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return "no such device: the adapter may be unplugged, or it has another name";
    default:
      return nullptr;
  }
}

}  // namespace

std::string PortOpenFailureText(const std::string& name, uint32_t error) {
  std::string text = "calvera-cli: cannot open " + name + ": " +
                     (error != 0 ? std::strerror(static_cast<int>(error)) : "unknown reason") + "\n";
  if (const char* hint = Hint(error)) text += std::string("calvera-cli: ") + hint + "\n";
  text += "calvera-cli: see --list-ports for the serial ports of this machine\n";
  return text;
}
