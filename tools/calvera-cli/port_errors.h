// What calvera-cli says when a serial port cannot be opened: the system's own reason, a hint for
// the common causes, and where to look for the right name.
#pragma once

#include <cstdint>
#include <string>

// Lines for stderr (each ending in '\n'), for the device `name` and the errno of the failed open.
std::string PortOpenFailureText(const std::string& name, uint32_t error);
