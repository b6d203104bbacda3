// What calvera-cli says when a serial port cannot be opened: the system's own reason, a hint for
// the common causes, and where to look for the right name. port_errors.cpp writes the lines; the
// hints are the system's own (port_errors_posix.cpp or port_errors_win32.cpp).
#pragma once

#include <cstdint>
#include <string>

// Lines for stderr (each ending in '\n'), for the device `name` and the system's error code of the
// failed open (errno on POSIX, GetLastError on Windows).
std::string PortOpenFailureText(const std::string& name, uint32_t error);

// The hint for an error code of a failed open, or null when there is none.
const char* PortOpenHint(uint32_t error);
// Whether the error says that the port exists but may not be used now (permission, busy): then
// the list of ports would be beside the point.
bool PortOpenErrorIsAccess(uint32_t error);

// The device a port name opens on this system ("COM3" is /dev/ttyS2 on Linux, "ttyUSB0"
// /dev/ttyUSB0 when that exists; on Windows the name itself).
std::string PortDeviceOf(const std::string& name);
// The error code says that no device of that name exists (not that one exists and refused).
bool PortMissing(uint32_t error);
// A port name that can never name a port of this system, as a usage error ("--port \"COM 3\" is no
// COM name; did you mean COM3?"), or "" (Windows: ComNameProblem; POSIX: every name may be a path).
std::string PortNameProblem(const std::string& name);
