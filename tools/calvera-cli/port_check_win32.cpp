// calvera-cli.exe: nothing to check before a COM port opens. Windows gives a COM port to one
// program at a time (a second open fails with ERROR_ACCESS_DENIED, which port_errors_win32.cpp
// explains), and a COM name always leads to a serial driver.
#include "port_check.h"

PortCheckResult CheckPortBeforeOpen(const std::string&) { return PortCheckResult(); }
