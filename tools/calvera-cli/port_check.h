// What calvera-cli looks at before it opens a port, so that nothing is sent where it does harm or
// goes unanswered: a device that is no serial line (a virtual console takes the greeting as typed
// text), and a serial device that another process holds open (its reads would take the target's
// answers). The checks are the system's own: port_check_posix.cpp reads sysfs and /proc;
// port_check_win32.cpp has nothing to add (Windows opens a COM port for one program only, and a
// second open fails with its own reason).
#pragma once

#include <string>
#include <vector>

// The verdict on the port a name opens: refused or not, and the lines for stderr (each ending in
// '\n'): why it is refused, or a note that does not refuse (empty when there is nothing to say).
struct PortCheckResult {
  bool refused = false;
  std::string text;
};
PortCheckResult CheckPortBeforeOpen(const std::string& name);

// ---- the POSIX parts, exposed for the tests ----

// The note for a user who may not open the port: the group that may, by name, and the command
// that puts the user in it.
std::string PermissionNote(const std::string& name, const std::string& group, const std::string& user);

// What a character device is, from its numbers and its sysfs class ("tty", "mem"; empty when
// sysfs has no entry for it).
enum class CharDeviceKind { kSerialLine, kPseudoTerminal, kNotSerialLine };
struct CharDeviceVerdict {
  CharDeviceKind kind = CharDeviceKind::kSerialLine;
  std::string what;  // for kNotSerialLine: what it is instead ("a virtual console")
};
CharDeviceVerdict ClassifyCharDevice(unsigned major, unsigned minor, const std::string& sysClass);

// A process that has a file open.
struct OpenFileHolder {
  long pid = 0;
  std::string program;  // its name (/proc/PID/comm)
};
// The processes other than this one that hold `path` open, found by the device or file it names
// (so a symbolic link such as /dev/serial/by-id/... finds the same holders), from `procRoot`.
// `unreadable` receives the processes whose open files this user may not read.
std::vector<OpenFileHolder> ProcessesHolding(const std::string& path, const std::string& procRoot,
                                             std::vector<OpenFileHolder>* unreadable);

// The verdict and its lines for the port `name`, from what was found about it: refused when it is
// no serial line or other processes hold it (ModemManager with its own hint); a note only when
// ModemManager runs where its open files cannot be read; nothing for a pseudo-terminal.
PortCheckResult PortVerdict(const std::string& name, const CharDeviceVerdict& verdict,
                            const std::vector<OpenFileHolder>& holders,
                            const std::vector<OpenFileHolder>& unreadable);
