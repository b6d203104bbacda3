// The operating system's serial ports behind ISerialPort. One header; serial_port_win32.cpp or
// serial_port_posix.cpp is built.
//
// Names: on Windows the name goes to CreateFileA as given ("COM1"), except that COM10 to COM256 are
// opened as "\\.\COMn" (com_device_path.h). On POSIX hosts a name starting
// with '/' is a device path; "COMn" (any case) stands for /dev/ttyS<n-1>.
//
// The POSIX adapter reproduces the Windows behaviour the engine relies on:
//  - exclusive open (TIOCEXCL and an advisory lock), never becoming the controlling terminal;
//  - line settings 9600..115200 bps, 5-8 data bits, none/odd/even parity, 1 or 2 stop bits,
//    RTS/CTS flow control (CRTSCTS), DTR; unsupported values are refused (EINVAL);
//  - the Win32 read time-out rule (serial_timeout_rule.h), enforced with poll();
//  - writes bounded by the write time-out: when it passes, Write returns false with ETIMEDOUT and
//    `written` counts the bytes the driver took;
//  - queue counts from FIONREAD and TIOCOUTQ; modem lines from TIOCMGET (a pseudo-terminal has
//    none, so GetModemStatus fails there).
//  - low latency for the run where the driver allows it (a USB adapter's latency timer at 1 ms
//    through sysfs, the ASYNC_LOW_LATENCY flag), put back by Close;
//  - LineState from TIOCMGET (CTS), TIOCOUTQ (output queue), a hang-up, and the device node (a
//    pulled USB adapter's node goes away).
// SetupQueues succeeds without changing anything (the kernel's buffers are fixed). Close discards
// what is still queued for output (tcflush) and then puts back the line settings (termios) the
// device had when it was opened. The Win32 adapter's Close purges the output (PurgeComm) first too.
#pragma once

#include <memory>
#include <string>

#include "serial_port.h"

std::unique_ptr<ISerialPortFactory> MakeSystemSerialPortFactory();

// POSIX hosts: the device path that a port name opens ("COM3" gives /dev/ttyS2; a bare name such
// as "ttyUSB0" that is no file of the current folder gives /dev/ttyUSB0 when that exists; a path
// stays).
std::string SerialDevicePath(const std::string& name);
