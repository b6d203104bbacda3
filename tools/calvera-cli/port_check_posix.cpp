// calvera-cli on a POSIX host: the port looked at before it opens (port_check.h).
#include "port_check.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "serial_port_system.h"

namespace {

// Device numbers of the kernel's fixed assignments.
constexpr unsigned kTtyMajor = 4;             // 0-63 virtual consoles, 64-255 ttyS
constexpr unsigned kFirstSerialMinor = 64;
constexpr unsigned kAuxTtyMajor = 5;          // 0 /dev/tty, 1 /dev/console, 2 /dev/ptmx
constexpr unsigned kBsdPtySlaveMajor = 3;     // ttyp*
constexpr unsigned kPtySlaveMajorFirst = 136;  // /dev/pts/*: 136 to 143
constexpr unsigned kPtySlaveMajorLast = 143;

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The class a character device has in sysfs ("tty", "mem", ...), or empty.
std::string SysClass(unsigned major, unsigned minor) {
  const std::string link = "/sys/dev/char/" + std::to_string(major) + ":" + std::to_string(minor) + "/subsystem";
  char target[512];
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return std::string();
  target[n] = '\0';
  const std::string path(target);
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool AllDigits(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}

const char kModemManager[] = "ModemManager";

std::string ModemManagerHint(const std::string& device) {
  return "calvera-cli: ModemManager opens new serial adapters to look for modems; stop it while you work "
         "(sudo systemctl stop ModemManager), or have it leave " + device +
         " alone for good with a udev rule that sets ENV{ID_MM_DEVICE_IGNORE}=\"1\" for the adapter\n";
}

}  // namespace

CharDeviceVerdict ClassifyCharDevice(unsigned major, unsigned minor, const std::string& sysClass) {
  CharDeviceVerdict verdict;
  if (major == kBsdPtySlaveMajor || (major >= kPtySlaveMajorFirst && major <= kPtySlaveMajorLast)) {
    verdict.kind = CharDeviceKind::kPseudoTerminal;
    return verdict;
  }
  verdict.kind = CharDeviceKind::kNotSerialLine;
  if (major == kTtyMajor && minor < kFirstSerialMinor) {
    verdict.what = "a virtual console";
  } else if (major == kAuxTtyMajor) {
    verdict.what = minor == 0 ? "the controlling terminal" : minor == 1 ? "the system console"
                                                                        : "the pseudo-terminal multiplexer";
  } else if (!sysClass.empty() && sysClass != "tty") {
    verdict.what = "a character device of the class " + sysClass;
  } else {
    // A terminal device of its own driver (ttyS, ttyUSB, ttyACM and the like), or one sysfs does
    // not describe: it is given the benefit of the doubt.
    verdict.kind = CharDeviceKind::kSerialLine;
  }
  return verdict;
}

std::vector<OpenFileHolder> ProcessesHolding(const std::string& path, const std::string& procRoot,
                                             std::vector<OpenFileHolder>* unreadable) {
  std::vector<OpenFileHolder> holders;
  struct stat target;
  if (stat(path.c_str(), &target) != 0) return holders;
  const bool device = S_ISCHR(target.st_mode) || S_ISBLK(target.st_mode);
  const long self = static_cast<long>(getpid());
  DIR* proc = opendir(procRoot.c_str());
  if (proc == nullptr) return holders;
  while (dirent* entry = readdir(proc)) {
    if (!AllDigits(entry->d_name)) continue;
    const long pid = std::strtol(entry->d_name, nullptr, 10);
    if (pid == self) continue;
    const std::string base = procRoot + "/" + entry->d_name;
    DIR* fds = opendir((base + "/fd").c_str());
    if (fds == nullptr) {
      if (unreadable != nullptr && (errno == EACCES || errno == EPERM))
        unreadable->push_back({pid, FirstLine(base + "/comm")});
      continue;
    }
    bool holds = false;
    while (dirent* fd = readdir(fds)) {
      if (!AllDigits(fd->d_name)) continue;
      struct stat open;
      // stat follows the descriptor's link to the file itself.
      if (stat((base + "/fd/" + fd->d_name).c_str(), &open) != 0) continue;
      if (device ? (open.st_mode & S_IFMT) == (target.st_mode & S_IFMT) && open.st_rdev == target.st_rdev
                 : open.st_dev == target.st_dev && open.st_ino == target.st_ino) {
        holds = true;
        break;
      }
    }
    closedir(fds);
    if (holds) holders.push_back({pid, FirstLine(base + "/comm")});
  }
  closedir(proc);
  return holders;
}

PortCheckResult PortVerdict(const std::string& name, const CharDeviceVerdict& verdict,
                            const std::vector<OpenFileHolder>& holders,
                            const std::vector<OpenFileHolder>& unreadable) {
  PortCheckResult result;
  if (verdict.kind == CharDeviceKind::kPseudoTerminal) return result;  // the virtual panel's side
  if (verdict.kind == CharDeviceKind::kNotSerialLine) {
    result.refused = true;
    result.text = "calvera-cli: " + name + " is not a serial line but " + verdict.what +
                  "; nothing was sent to it\n"
                  "calvera-cli: see --list-ports for the serial ports of this machine\n";
    return result;
  }
  if (!holders.empty()) {
    result.refused = true;
    std::string list;
    bool modemManager = false;
    bool others = false;
    for (const OpenFileHolder& holder : holders) {
      if (!list.empty()) list += ", ";
      list += "pid " + std::to_string(holder.pid) + " (" + holder.program + ")";
      (holder.program == kModemManager ? modemManager : others) = true;
    }
    result.text = "calvera-cli: " + name + " is open in another program, whose reads would take the panel's "
                  "answers: " + list + "\n";
    if (modemManager) result.text += ModemManagerHint(name);
    if (others) {
      std::string pids;
      for (const OpenFileHolder& holder : holders)
        if (holder.program != kModemManager) pids += " " + std::to_string(holder.pid);
      result.text += "calvera-cli: close that program (or end it: kill" + pids + ") and try again\n";
    }
    return result;
  }
  // ModemManager runs as another user: whether it holds the port cannot be seen, only that it runs.
  for (const OpenFileHolder& process : unreadable) {
    if (process.program != kModemManager) continue;
    result.text = "calvera-cli: note: ModemManager (pid " + std::to_string(process.pid) +
                  ") is running and may open the port while it probes it; if the panel does not answer:\n" +
                  ModemManagerHint(name);
    break;
  }
  return result;
}

PortCheckResult CheckPortBeforeOpen(const std::string& name) {
  const std::string path = SerialDevicePath(name);
  struct stat info;
  // What is no character device (a regular file, a folder, a name that does not exist) is left to
  // the open, which refuses it with the system's own reason before anything is sent.
  if (stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return PortCheckResult();
  const unsigned major = major(info.st_rdev);
  const unsigned minor = minor(info.st_rdev);
  const CharDeviceVerdict verdict = ClassifyCharDevice(major, minor, SysClass(major, minor));
  std::vector<OpenFileHolder> holders, unreadable;
  if (verdict.kind == CharDeviceKind::kSerialLine) holders = ProcessesHolding(path, "/proc", &unreadable);
  PortCheckResult result = PortVerdict(path == name ? name : name + " (" + path + ")", verdict, holders, unreadable);
  // This user may not open the device: the group that may, by its name (the open's own message
  // follows).
  if (!result.refused && verdict.kind == CharDeviceKind::kSerialLine && access(path.c_str(), R_OK | W_OK) != 0 &&
      errno == EACCES) {
    const group* owner = getgrgid(info.st_gid);
    const passwd* user = getpwuid(geteuid());
    result.text += PermissionNote(name, owner != nullptr ? owner->gr_name : std::to_string(info.st_gid),
                                  user != nullptr ? user->pw_name : std::to_string(geteuid()));
  }
  return result;
}

std::string PermissionNote(const std::string& name, const std::string& group, const std::string& user) {
  return "calvera-cli: " + name + " may be opened by the members of the group " + group + ", and " + user +
         " is not one of them: sudo usermod -aG " + group + " " + user + ", then log in again\n";
}
