// The hints of calvera-cli on a POSIX host for a serial device that cannot be opened (errno).
#include "port_errors.h"

#include <cerrno>

#include "serial_port_system.h"

// The device shown beside the name comes from SerialDevicePath, so a name and its device differ
// only where that function maps the name to another path.
std::string PortDeviceOf(const std::string& name) { return SerialDevicePath(name); }

// The same three codes that PortOpenHint groups as "no such device" count as missing, so only
// these make port_errors.cpp list the existing ports and offer name hints.
bool PortMissing(uint32_t error) { return error == ENOENT || error == ENODEV || error == ENXIO; }

// Any name may be a path here, so no name is refused before the open.
std::string PortNameProblem(const std::string&) { return std::string(); }

const char* PortOpenHint(uint32_t error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return "no permission: serial devices usually belong to the group dialout; add your user to it "
             "(sudo usermod -aG dialout $USER) and log in again";
    case EBUSY:
      return "busy: another program has the port open (a terminal program, a modem manager, another "
             "calvera-cli); close it and try again";
    // ENOTTY and EINVAL mean something answered to the name but is no serial port; they are
    // neither missing nor access errors, so the --list-ports pointer still follows.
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

// EBUSY counts with the permission errors: in each case the device exists.
bool PortOpenErrorIsAccess(uint32_t error) { return error == EACCES || error == EPERM || error == EBUSY; }
