// The serial ports of a Windows machine: the serial device map in the registry, and the friendly
// names of the devices of class Ports from device setup. Nothing is opened but registry keys.
#include <windows.h>
#include <setupapi.h>

#include "port_list.h"

namespace {

// The device setup class of serial and parallel ports, {4D36E978-E325-11CE-BFC1-08002BE10318}.
const GUID kPortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

std::string TextValue(HKEY key, const char* name) {
  char text[256] = {};
  DWORD type = 0;
  DWORD size = sizeof text - 1;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return std::string();
  return std::string(text);
}

// The port names of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM: each value's data ("COM5").
std::vector<std::string> DeviceMapPorts() {
  std::vector<std::string> names;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return names;
  for (DWORD index = 0;; ++index) {
    char valueName[256];
    DWORD nameLength = sizeof valueName;
    char data[256] = {};
    DWORD dataSize = sizeof data - 1;
    DWORD type = 0;
    const LONG result = RegEnumValueA(key, index, valueName, &nameLength, nullptr, &type,
                                      reinterpret_cast<BYTE*>(data), &dataSize);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result == ERROR_SUCCESS && type == REG_SZ) names.push_back(data);
  }
  RegCloseKey(key);
  return names;
}

// Present devices of class Ports: their "PortName" (device parameters) with their friendly name.
std::vector<SerialPortInfo> FriendlyNames() {
  std::vector<SerialPortInfo> found;
  HDEVINFO devices = SetupDiGetClassDevsA(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
  if (devices == INVALID_HANDLE_VALUE) return found;
  SP_DEVINFO_DATA device;
  device.cbSize = sizeof device;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
    HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    const std::string port = TextValue(key, "PortName");
    RegCloseKey(key);
    char name[256] = {};
    DWORD type = 0;
    if (port.empty() || !SetupDiGetDeviceRegistryPropertyA(devices, &device, SPDRP_FRIENDLYNAME, &type,
                                                           reinterpret_cast<BYTE*>(name), sizeof name - 1, nullptr))
      continue;
    found.push_back({port, name});
  }
  SetupDiDestroyDeviceInfoList(devices);
  return found;
}

}  // namespace

std::vector<SerialPortInfo> ListSerialPorts() { return ComPortList(DeviceMapPorts(), FriendlyNames()); }
