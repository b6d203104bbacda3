// calvera-panel: the virtual panel as a program, on a serial device or on a pseudo-terminal pair
// that it creates itself. The first line on stdout names the port to open ("port: /dev/pts/7");
// each exchange is logged on stderr in one line.
//
//   calvera-panel (--port DEVICE | --pty) [--id ID] [--core-type TEXT] [--dump DIR]
//                 [--fault FAULT]... [--once] [--off] [--line-state FILE] [--drop-line-in-bank N]
//                 [--paced]
//
// Power: on from the start unless --off; SIGUSR1 switches it on, SIGUSR2 off. On a serial device
// the panel's RTS carries its CTS to the host (null-modem cable); a pseudo-terminal has no modem
// lines, so there power is only logical, unless --line-state publishes it for the modem-line rig of
// the tests (tests/line), which answers a program's CTS queries on a pseudo-terminal from that file.
// --once: exit after one recovery: 0 when it ended with a reset after a complete download, 1 when
// the reset came without one or the host closed the port first.
// After each recovery two lines tell what it left: "loaded: nothing" (or the loader's bytes and the
// banks written) and "received: N bytes" (everything the host sent).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "panel_options.h"
#include "realtime_driver.h"
#include "virtual_panel.h"

namespace {

volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_powerOn = 0;
volatile sig_atomic_t g_powerOff = 0;

void OnSignal(int sig) {
  if (sig == SIGUSR1) g_powerOn = 1;
  else if (sig == SIGUSR2) g_powerOff = 1;
  else g_stop = 1;
}

constexpr int kIdlePollMs = 20;          // poll period while no host holds the pseudo-terminal
constexpr uint64_t kAfterResetUs = 300000;  // the host reads the reset answer before we go on

bool WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

void Dump(const VirtualPanel& panel, const std::string& dir) {
  mkdir(dir.c_str(), 0755);
  std::vector<uint8_t> core, loader;
  if (panel.ReassembleImages(core, loader)) {
    bool ok = WriteFile(dir + "/oscore.bin", core) && WriteFile(dir + "/iloader.bin", loader);
    std::fprintf(stderr, "dump: oscore.bin (%zu bytes), iloader.bin (%zu bytes)%s\n", core.size(), loader.size(),
                 ok ? "" : " - write failed");
  } else {
    std::fprintf(stderr, "dump: the banks do not make two complete images; none written\n");
  }
  if (!panel.LoaderRam().empty()) {
    bool ok = WriteFile(dir + "/ram.bin", panel.LoaderRam());
    std::fprintf(stderr, "dump: ram.bin (%zu bytes)%s\n", panel.LoaderRam().size(), ok ? "" : " - write failed");
  }
}

// What the recovery left in the panel, after its "recovery ended" line: "loaded: nothing" when no
// program reached its RAM and no bank its flash; and the bytes the host sent.
void Summary(const VirtualPanel& panel) {
  if (panel.LoaderRam().empty() && panel.Banks().empty()) {
    std::fprintf(stderr, "loaded: nothing\n");
  } else {
    std::fprintf(stderr, "loaded: initial loader %zu bytes%s, %zu banks written\n", panel.LoaderRam().size(),
                 panel.LoaderStarted() ? " (started)" : "", panel.Banks().size());
  }
  std::fprintf(stderr, "received: %llu bytes\n", static_cast<unsigned long long>(panel.BytesReceived()));
}

}  // namespace

int main(int argc, char** argv) {
  PanelOptions options;
  const std::string refused = ParsePanelOptions(argc, argv, options);
  if (options.help && refused.empty()) {
    PrintPanelHelp(stdout);
    return 0;
  }
  if (options.version && refused.empty()) {
    std::printf("calvera-panel %s\n", CALVERA_VERSION_TEXT);
    return 0;
  }
  if (options.optionWords && refused.empty()) {
    PrintPanelOptionWords(stdout);
    return 0;
  }
  if (!refused.empty()) {
    std::fprintf(stderr, "calvera-panel: %s\n%s", refused.c_str(), kPanelUsage);
    return 2;
  }
  const std::string& device = options.device;
  const std::string& dumpDir = options.dumpDir;
  const std::string& lineState = options.lineState;
  const int dropBank = options.dropBank;
  const bool pty = options.pty, once = options.once, startOff = options.startOff, paced = options.paced;
  const VirtualPanelConfig& config = options.config;

  int fd = -1;
  std::string portName = device;
  if (pty) {
    fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname(fd) == nullptr) {
      std::fprintf(stderr, "calvera-panel: cannot create a pseudo-terminal: %s\n", std::strerror(errno));
      return 2;
    }
    portName = ptsname(fd);
  } else {
    fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
      std::fprintf(stderr, "calvera-panel: cannot open %s: %s\n", device.c_str(), std::strerror(errno));
      return 2;
    }
    if (!SetRawLine(fd, 9600)) {
      std::fprintf(stderr, "calvera-panel: %s is not a serial line: %s\n", device.c_str(), std::strerror(errno));
      close(fd);
      return 2;
    }
  }
  // Non-blocking: the loop polls before it reads, and an answer the host does not take in time
  // is dropped instead of stopping the panel.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2}) sigaction(s, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  FdPanelWire wire(fd, pty);
  wire.SetPaced(paced);
  if (!lineState.empty() && !wire.PublishLineState(lineState)) {
    std::fprintf(stderr, "calvera-panel: cannot write the line state %s: %s\n", lineState.c_str(),
                 std::strerror(errno));
    close(fd);
    return 2;
  }
  auto newPanel = [&](bool powered) {
    std::unique_ptr<VirtualPanel> p(new VirtualPanel(config, wire));
    p->SetLogSink([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    if (powered) p->PowerOn();
    return p;
  };
  std::unique_ptr<VirtualPanel> panel = newPanel(!startOff);
  // Named only now: the line state is in place before anyone can open the port.
  std::printf("port: %s\n", portName.c_str());
  std::fflush(stdout);

  bool clientSeen = false;
  bool resetHandled = false;
  uint64_t endAt = 0;
  int status = 1;
  uint64_t bytesIn = 0;  // in all, whatever the panel made of them
  bool lineDropped = false;
  for (;;) {
    if (g_stop) break;
    if (g_powerOn) {
      g_powerOn = 0;
      panel->PowerOn();
    }
    if (g_powerOff) {
      g_powerOff = 0;
      panel->PowerOff();
    }

    uint64_t now = wire.NowUs();
    uint64_t next = wire.NextTimerUs();
    if (endAt != 0 && endAt < next) next = endAt;
    if (paced) next = std::min({next, wire.NextOutputUs(), wire.NextInputUs()});
    int timeoutMs = 200;
    if (next != UINT64_MAX) timeoutMs = next <= now ? 0 : static_cast<int>(std::min<uint64_t>((next - now + 999) / 1000, 200));
    // Paced, between two slices of the host's bytes the poll waits for time alone (a hang-up still
    // wakes it).
    pollfd p{fd, static_cast<short>(paced && !wire.InputIdle() ? 0 : POLLIN), 0};
    int r = poll(&p, 1, timeoutMs);
    if (r < 0 && errno != EINTR) break;
    bool hostLeft = false;
    uint8_t buf[4096];
    // What to make of a read of at most `size` bytes.
    const auto readHost = [&](size_t size) -> ssize_t {
      ssize_t n = read(fd, buf, size);
      if (n > 0) {
        clientSeen = true;
        bytesIn += static_cast<uint64_t>(n);
        std::lock_guard<std::recursive_mutex> lock(wire.mutex());
        for (ssize_t k = 0; k < n && !lineDropped; ++k) {
          panel->OnByte(buf[k]);
          lineDropped = dropBank >= 0 && panel->BankBeingReceived() == dropBank;
        }
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        // nothing after all
      } else if (pty) {
        // EIO (or end of file): no one holds the other end of the pseudo-terminal.
        hostLeft = clientSeen;
        if (!clientSeen) poll(nullptr, 0, kIdlePollMs);
      }
      return n;
    };
    if (paced && !wire.InputIdle()) {
      now = wire.NowUs();
      if (now >= wire.NextInputUs()) {
        const size_t allowed = std::min(wire.InputAllowance(now), sizeof buf);
        const ssize_t n = allowed > 0 ? readHost(allowed) : 0;
        wire.InputTaken(n > 0 ? static_cast<size_t>(n) : 0, allowed, now);
      } else if (r > 0 && (p.revents & (POLLHUP | POLLERR))) {
        hostLeft = clientSeen;
      }
    } else if (r > 0 && (p.revents & POLLIN)) {
      if (paced) {
        wire.InputArrives(wire.NowUs());  // the first byte is on the line: read after a slice
      } else {
        readHost(sizeof buf);
      }
    } else if (r > 0 && (p.revents & (POLLHUP | POLLERR))) {
      // A pseudo-terminal master reports a hang-up while no one holds the other end.
      hostLeft = clientSeen;
      if (!hostLeft) poll(nullptr, 0, kIdlePollMs);
    }
    if (paced) {
      std::lock_guard<std::recursive_mutex> lock(wire.mutex());
      wire.FlushDueOutput(wire.NowUs());
    }

    if (lineDropped) {
      // A pulled cable: our end goes away at once and the host's CTS with it.
      wire.SetCts(false);
      close(fd);
      fd = -1;
      std::fprintf(stderr, "recovery ended: line dropped in bank %d\n", dropBank);
      if (!dumpDir.empty()) Dump(*panel, dumpDir);
      status = 1;
      break;
    }

    now = wire.NowUs();
    uint64_t token = 0;
    while (wire.PopDueTimer(now, token)) panel->OnTimer(token);

    if (panel->ResetSeen() && !resetHandled) {
      resetHandled = true;
      status = panel->ResetAfterCompleteDownload() ? 0 : 1;
      std::fprintf(stderr, "%s\n",
                   status == 0 ? "recovery ended: reset after complete download"
                               : "recovery ended: reset without complete download");
      Summary(*panel);
      if (!dumpDir.empty()) Dump(*panel, dumpDir);
      endAt = wire.NowUs() + kAfterResetUs;
    }
    bool runOver = hostLeft || (endAt != 0 && wire.NowUs() >= endAt);
    if (runOver) {
      if (!resetHandled) {
        std::fprintf(stderr, "recovery ended: the host closed the port before a reset\n");
        Summary(*panel);
        if (!dumpDir.empty()) Dump(*panel, dumpDir);
        status = 1;
      }
      if (once) break;
      // Next recovery: a fresh panel, as after switching the target off and on again.
      panel.reset();
      wire.CancelTimers();
      panel = newPanel(!startOff);
      clientSeen = false;
      resetHandled = false;
      endAt = 0;
    }
  }
  panel.reset();
  if (fd >= 0) close(fd);
  std::fprintf(stderr, "bytes received in all: %llu\n", static_cast<unsigned long long>(bytesIn));
  return status;
}
