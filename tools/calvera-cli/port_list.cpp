/*
 * Merges the port names of the device map with the descriptions found for them and puts them in
 * reading order; Upper makes every name comparison ignore case, and ComNumber gives the sort its
 * numeric key.
 */
#include "port_list.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// n of "COMn" (any case, 1 to 4 digits), or 0 for any other name.
long ComNumber(const std::string& name) {
  const std::string upper = Upper(name);
  // A length of 4 to 7 allows "COM" followed by 1 to 4 characters, which must all be digits:
  // "com12" gives 12, while "COM" or "COMX" gives 0. "COM0" also gives 0 and sorts with the other
  // names.
  if (upper.size() < 4 || upper.size() > 7 || upper.compare(0, 3, "COM") != 0) return 0;
  if (!std::all_of(upper.begin() + 3, upper.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
  return std::strtol(upper.c_str() + 3, nullptr, 10);
}

}  // namespace

std::vector<SerialPortInfo> ComPortList(const std::vector<std::string>& names,
                                        const std::vector<SerialPortInfo>& described) {
  std::vector<SerialPortInfo> ports;
  for (const std::string& name : names) {
    // Empty names are skipped, and of two names that differ only in case the first spelling is
    // kept.
    if (name.empty()) continue;
    const std::string key = Upper(name);
    if (std::any_of(ports.begin(), ports.end(), [&](const SerialPortInfo& p) { return Upper(p.device) == key; }))
      continue;
    SerialPortInfo port{name, ""};
    for (const SerialPortInfo& d : described)
      if (Upper(d.device) == key && !d.description.empty()) port.description = d.description;
    ports.push_back(port);
  }
  std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
    const long na = ComNumber(a.device), nb = ComNumber(b.device);
    // COMn names come before all others, by number, so COM2 sorts before COM10; names with no
    // number follow in uppercase text order.
    if ((na == 0) != (nb == 0)) return na != 0;  // COMn first
    if (na != nb) return na < nb;
    return Upper(a.device) < Upper(b.device);
  });
  return ports;
}
