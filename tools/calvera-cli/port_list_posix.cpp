// The serial ports of a POSIX host, from sysfs.
#include "port_list.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

const char* const kKinds[] = {"ttyS", "ttyUSB", "ttyACM"};

std::string FirstLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::string();
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// The number after the kind's name, or -1 when the rest is not all digits.
long NumberAfter(const std::string& name, const std::string& kind) {
  if (name.size() <= kind.size() || name.compare(0, kind.size(), kind) != 0) return -1;
  const std::string digits = name.substr(kind.size());
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return -1;
  return std::strtol(digits.c_str(), nullptr, 10);
}

// Walks up from the tty's device folder to the USB device (the folder with idVendor).
std::string UsbDescription(const fs::path& ttyClassDir) {
  std::error_code ec;
  fs::path dir = fs::canonical(ttyClassDir / "device", ec);
  if (ec) return std::string();
  for (int up = 0; up < 5 && !dir.empty() && dir != dir.root_path(); ++up, dir = dir.parent_path()) {
    if (!fs::exists(dir / "idVendor", ec)) continue;
    std::string text = FirstLine(dir / "idVendor") + ":" + FirstLine(dir / "idProduct");
    for (const char* field : {"manufacturer", "product"}) {
      const std::string value = FirstLine(dir / field);
      if (!value.empty()) text += " " + value;
    }
    const std::string serial = FirstLine(dir / "serial");
    if (!serial.empty()) text += " serial " + serial;
    return text;
  }
  return std::string();
}

// The UART behind a ttyS from its sysfs type (the kernel's PORT_* numbers), with its I/O port
// and interrupt: "16550A UART, port 0x2f8, irq 3". "" for type 0 (no UART: a phantom port).
std::string UartDescription(const fs::path& ttyClassDir) {
  static const char* const kTypes[] = {"",       "8250",   "16450",    "16550",     "16550A",
                                       "Cirrus", "16650",  "16650V2",  "16750",     "Startech",
                                       "16C950", "16654",  "16850",    "RSA",       "NS16550A"};
  const std::string type = FirstLine(ttyClassDir / "type");
  const long number = type.empty() ? 0 : std::strtol(type.c_str(), nullptr, 10);
  if (number <= 0) return std::string();
  std::string text = number < static_cast<long>(std::size(kTypes)) ? std::string(kTypes[number]) + " UART"
                                                                     : "UART type " + type;
  const std::string port = FirstLine(ttyClassDir / "port");
  if (!port.empty()) {
    const unsigned long address = std::strtoul(port.c_str(), nullptr, 0);
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", address);
    text += std::string(", port ") + hex;
  }
  const std::string irq = FirstLine(ttyClassDir / "irq");
  if (!irq.empty()) text += ", irq " + irq;
  return text;
}

// A USB adapter's latency timer (ftdi_sio and others keep it in sysfs): ", latency timer 16 ms".
std::string LatencyText(const fs::path& ttyClassDir) {
  const std::string ms = FirstLine(ttyClassDir / "device" / "latency_timer");
  return ms.empty() ? std::string() : ", latency timer " + ms + " ms";
}

// The stable names udev made for `device` under /dev/serial/by-id ("" when none).
std::string ByIdNames(const fs::path& devRoot, const fs::path& device) {
  std::error_code ec;
  std::string names;
  const fs::path target = fs::weakly_canonical(device, ec);
  for (fs::directory_iterator it(devRoot / "serial" / "by-id", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code linkEc;
    fs::path link = fs::read_symlink(it->path(), linkEc);
    if (linkEc) continue;
    if (link.is_relative()) link = it->path().parent_path() / link;
    if (fs::weakly_canonical(link, linkEc) == target && !linkEc) names += ", " + it->path().string();
  }
  return names;
}

}  // namespace

std::vector<SerialPortInfo> ListSerialPorts() { return ListSerialPorts("/dev", "/sys"); }

std::vector<SerialPortInfo> ListSerialPorts(const std::string& devRoot, const std::string& sysRoot) {
  struct Found {
    int kind;
    long number;
    SerialPortInfo info;
  };
  std::vector<Found> found;
  std::error_code ec;
  const fs::path ttyClass = fs::path(sysRoot) / "class" / "tty";
  for (fs::directory_iterator it(devRoot, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    for (int kind = 0; kind < 3; ++kind) {
      const long number = NumberAfter(name, kKinds[kind]);
      if (number < 0) continue;
      const fs::path classDir = ttyClass / name;
      std::string description;
      if (kind == 0) {
        // A ttyS with no UART behind it (type 0, or no sysfs entry) is no port.
        description = UartDescription(classDir);
        if (description.empty()) break;
      } else {
        description = UsbDescription(classDir);
        if (!description.empty()) description += LatencyText(classDir);
      }
      const fs::path device = fs::path(devRoot) / name;
      std::string byId = ByIdNames(devRoot, device);
      if (!byId.empty()) description += description.empty() ? byId.substr(2) : byId;
      found.push_back({kind, number, {device.string(), description}});
      break;
    }
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.kind != b.kind ? a.kind < b.kind : a.number < b.number;
  });
  std::vector<SerialPortInfo> ports;
  for (Found& f : found) ports.push_back(std::move(f.info));
  return ports;
}
