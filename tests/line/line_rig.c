/* Modem-line rig for pseudo-terminals (tests only; never shipped).
 *
 * A pseudo-terminal has no modem lines: TIOCMGET on its slave fails, so a program that watches CTS
 * cannot be tried on one. Preloaded into such a program (calvera-cli, or Wine running calvera.exe),
 * this library answers the modem-line calls on pseudo-terminal slaves from a line state that the
 * virtual panel publishes (calvera-panel --line-state FILE):
 *
 *   CALVERA_LINE_STATE=FILE   the state: the first byte of FILE, read afresh on every call
 *                             '1' the target is powered: CTS, DSR and CD on
 *                             '0' the target is off (or its cable is pulled): all three off
 *                             'x' the adapter is pulled out: every modem-line call fails (EIO)
 *                             a missing or empty FILE counts as 'x'
 *   CALVERA_LINE_PORT=PATH    optional: only the terminal at PATH; without it every pty slave
 *   CALVERA_LINE_STATE_DIR=DIR instead of CALVERA_LINE_STATE, for several lines in one program (a
 *                             bench of panels): the state of pty slave /dev/pts/N is the file
 *                             DIR/N (each panel publishes its own)
 *
 *   TIOCMGET                  the state above; DTR and RTS (the program's own lines) read as on
 *   TIOCMSET/TIOCMBIS/TIOCMBIC succeed and change nothing
 *   everything else           passes through, as do calls on any other descriptor
 *
 * A line whose other end has gone (calvera-panel --drop-line-in-bank closes its pseudo-terminal,
 * which hangs up the slave) reads as end of file on Linux, and Wine then waits out the whole read
 * time-out of a serial port; a Windows program whose adapter has gone sees its ReadFile fail at
 * once. So a read that ends with nothing on a hung-up pty slave fails here with EIO.
 *
 * Wine's 32-bit unix side calls __ioctl_time64, its 64-bit side and most programs ioctl: both are
 * defined here. Build it for each architecture under DIR/lib/<triplet>/ and preload it as
 * LD_PRELOAD='DIR/$LIB/libcalvera_line_rig.so' (the loader expands $LIB), so that one setting
 * serves 32-bit and 64-bit processes alike. glibc's tcgetattr/tcsetattr do not go through ioctl:
 * line settings are untouched.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

typedef int (*ioctl_fn)(int, unsigned long, ...);

/* Unix98 pseudo-terminal slaves have the majors 136 to 143. */
static int is_pty_slave(dev_t dev) { return major(dev) >= 136 && major(dev) <= 143; }

static int watched(int fd) {
  struct stat st;
  if (getenv("CALVERA_LINE_STATE") == NULL && getenv("CALVERA_LINE_STATE_DIR") == NULL) return 0;
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return 0;
  const char *port = getenv("CALVERA_LINE_PORT");
  if (port != NULL && port[0] != '\0') {
    struct stat p;
    return stat(port, &p) == 0 && S_ISCHR(p.st_mode) && p.st_rdev == st.st_rdev;
  }
  return is_pty_slave(st.st_rdev);
}

/* The state file of the line on `line`: CALVERA_LINE_STATE, or DIR/N for /dev/pts/N. */
static const char *state_path(int line, char *buffer, size_t size) {
  const char *dir = getenv("CALVERA_LINE_STATE_DIR");
  struct stat st;
  if (dir == NULL || dir[0] == '\0') return getenv("CALVERA_LINE_STATE");
  if (fstat(line, &st) != 0) return NULL;
  /* Unix98 slaves: major 136 + minor / 256, minor % 256. */
  unsigned int n = (major(st.st_rdev) - 136u) * 256u + minor(st.st_rdev);
  snprintf(buffer, size, "%s/%u", dir, n);
  return buffer;
}

/* '1', '0' or 'x'. */
static char line_state(int line) {
  char c = 'x';
  char buffer[4096];
  const char *path = state_path(line, buffer, sizeof buffer);
  if (path == NULL) return 'x';
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 'x';
  if (pread(fd, &c, 1, 0) != 1) c = 'x';
  close(fd);
  return c == '1' || c == '0' ? c : 'x';
}

/* 1 when the call was answered here (result in *result), 0 to pass it on. */
static int answer(int fd, unsigned long request, void *arg, int *result) {
  unsigned int r = (unsigned int)request;
  if (r != TIOCMGET && r != TIOCMSET && r != TIOCMBIS && r != TIOCMBIC) return 0;
  if (!watched(fd)) return 0;
  char state = line_state(fd);
  if (state == 'x') {
    errno = EIO;
    *result = -1;
    return 1;
  }
  if (r == TIOCMGET) {
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (state == '1') lines |= TIOCM_CTS | TIOCM_DSR | TIOCM_CD;
    if (arg == NULL) {
      errno = EFAULT;
      *result = -1;
      return 1;
    }
    *(int *)arg = lines;
  }
  *result = 0;
  return 1;
}

static ioctl_fn next_fn(const char *name, ioctl_fn *cache) {
  ioctl_fn f = __atomic_load_n(cache, __ATOMIC_ACQUIRE);
  if (f == NULL) {
    f = (ioctl_fn)dlsym(RTLD_NEXT, name);
    if (f == NULL) f = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");
    __atomic_store_n(cache, f, __ATOMIC_RELEASE);
  }
  return f;
}

typedef ssize_t (*read_fn)(int, void *, size_t);
static read_fn next_read;

ssize_t read(int fd, void *buffer, size_t count) {
  read_fn f = __atomic_load_n(&next_read, __ATOMIC_ACQUIRE);
  if (f == NULL) {
    f = (read_fn)dlsym(RTLD_NEXT, "read");
    __atomic_store_n(&next_read, f, __ATOMIC_RELEASE);
  }
  ssize_t n = f(fd, buffer, count);
  if (n == 0 && count > 0) {
    int saved = errno;
    struct pollfd p = {fd, POLLIN, 0};
    if (watched(fd) && poll(&p, 1, 0) == 1 && (p.revents & POLLHUP)) {
      errno = EIO;
      return -1;
    }
    errno = saved;
  }
  return n;
}

static ioctl_fn next_ioctl;
static ioctl_fn next_ioctl_time64;

static int rig_ioctl(const char *name, ioctl_fn *cache, int fd, unsigned long request, void *arg) {
  int result;
  if (answer(fd, request, arg, &result)) return result;
  return next_fn(name, cache)(fd, request, arg);
}

int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  return rig_ioctl("ioctl", &next_ioctl, fd, request, arg);
}

int __ioctl_time64(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  return rig_ioctl("__ioctl_time64", &next_ioctl_time64, fd, request, arg);
}
