// The serial ports of this machine for calvera-cli --list-ports. No device is opened. One header;
// port_list_posix.cpp or port_list_win32.cpp is built, port_list.cpp in both.
//
// POSIX hosts: found through sysfs. /dev/ttyS* count only when the kernel knows a UART behind them
// (its "type" in sysfs is not 0), /dev/ttyUSB* and /dev/ttyACM* always. A ttyS carries its UART
// (type, I/O port, interrupt), a USB port the description the system has for its device
// (vendor:product, manufacturer, product, serial) and its latency timer where the driver has one;
// each then the names udev made for it under /dev/serial/by-id/.
// Windows: the ports of the serial device map (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM), each with the
// friendly name device setup has for it ("USB Serial Port (COM12)") where there is one.
#pragma once

#include <string>
#include <vector>

struct SerialPortInfo {
  std::string device;       // "/dev/ttyUSB0", "COM12"
  std::string description;  // "0403:6001 FTDI FT232R USB UART serial A1B2C3", "USB Serial Port (COM12)", or ""
};

std::vector<SerialPortInfo> ListSerialPorts();

// POSIX: the ports under other roots than "/dev" and "/sys" (for tests). Sorted by kind (ttyS,
// ttyUSB, ttyACM) and then by number.
std::vector<SerialPortInfo> ListSerialPorts(const std::string& devRoot, const std::string& sysRoot);

// Windows, portable arithmetic: the port names of the device map (each once) with the description
// `described` has for the same name (compared without regard to case), sorted as a technician
// reads them: COMn by number, then any other names by text.
std::vector<SerialPortInfo> ComPortList(const std::vector<std::string>& names,
                                        const std::vector<SerialPortInfo>& described);
