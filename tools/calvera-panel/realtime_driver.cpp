/*
 * Carries the virtual panel's bytes over a serial device or a pseudo-terminal. Time is counted in
 * microseconds from construction; idleAt_ follows when the line would be free at the speed in
 * force. Unpaced output is written at once, while paced output queues each byte with its due time
 * and FlushDueOutput writes what is due. Input pacing is bookkeeping only: the caller asks
 * InputAllowance how many bytes a read may take and reports them to InputTaken. Timers are kept
 * ordered by due time and popped one at a time; SetCts publishes power through the line-state file
 * and, on a serial device, RTS.
 */
#include "realtime_driver.h"

#include <cerrno>
#include <cstdio>
#include <limits>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Any speed not listed falls back to 9600: 4800 gives B9600.
speed_t SpeedConstant(uint32_t bps) {
  switch (bps) {
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B9600;
  }
}

}  // namespace

bool SetRawLine(int fd, uint32_t bitsPerSecond) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  // Raw 8-bit bytes with no hardware flow control, one stop bit and no parity; CLOCAL makes the
  // modem lines not gate the port, and VMIN 1 with VTIME 0 makes a blocking read return as soon as
  // one byte is there.
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSTOPB | PARENB);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, SpeedConstant(bitsPerSecond));
  cfsetospeed(&t, SpeedConstant(bitsPerSecond));
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

FdPanelWire::FdPanelWire(int fd, bool isPty) : fd_(fd), isPty_(isPty), start_(std::chrono::steady_clock::now()) {}

FdPanelWire::~FdPanelWire() {
  if (lineStateFd_ >= 0) close(lineStateFd_);
}

bool FdPanelWire::PublishLineState(const std::string& path) {
  // Opened without truncation: whatever the file held stays until the first SetCts writes its
  // first byte.
  lineStateFd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  return lineStateFd_ >= 0;
}

uint64_t FdPanelWire::NowUs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_).count());
}

void FdPanelWire::WriteAll(const uint8_t* data, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = write(fd_, data + done, count - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd_, POLLOUT, 0};
      // On a full buffer it waits up to a second for room, then drops the rest of the answer
      // without setting writeFailed_; only other errors set it.
      if (poll(&p, 1, 1000) <= 0) break;  // the other end does not take bytes: give up on this answer
    } else {
      writeFailed_ = true;
      break;
    }
  }
}

void FdPanelWire::Send(const uint8_t* data, size_t count) {
  uint64_t now = NowUs();
  if (idleAt_ < now) idleAt_ = now;
  if (paced_) {
    for (size_t i = 0; i < count; ++i) pending_.emplace_back(idleAt_ + (i + 1) * ByteUs(), data[i]);
  } else {
    WriteAll(data, count);
  }
  // Ten bits a byte: at 9600 bit/s, 5 bytes move idleAt_ by 5·10·1000000/9600 = 5208 µs. When
  // paced, each byte is queued one byte time after the one before, starting from idleAt_.
  idleAt_ += count * 10ull * 1000000ull / speed_;
}

void FdPanelWire::FlushDueOutput(uint64_t now) {
  if (pending_.empty() || pending_.front().first > now) return;
  uint8_t due[4096];
  size_t n = 0;
  // At most 4096 bytes a call; the rest stay queued for the next flush.
  while (!pending_.empty() && pending_.front().first <= now && n < sizeof due) {
    due[n++] = pending_.front().second;
    pending_.pop_front();
  }
  WriteAll(due, n);
  lastFlushUs_ = now;
}

uint64_t FdPanelWire::NextOutputUs() const {
  if (pending_.empty()) return std::numeric_limits<uint64_t>::max();
  const uint64_t slice = lastFlushUs_ + kPaceSliceUs;
  // The later of the first byte's due time and one slice after the last flush, so queued bytes
  // leave in slices rather than one write each.
  return pending_.front().first > slice ? pending_.front().first : slice;
}

void FdPanelWire::InputArrives(uint64_t now) {
  inputIdle_ = false;
  inputFreeUs_ = now;
  nextReadUs_ = now + kPaceSliceUs;
}

size_t FdPanelWire::InputAllowance(uint64_t now) const {
  if (inputIdle_ || now <= inputFreeUs_) return 0;
  // Whole byte times since the line was last free: a byte time of 1000 µs and 3500 µs elapsed
  // allow 3 bytes.
  return static_cast<size_t>((now - inputFreeUs_) / ByteUs());
}

void FdPanelWire::InputTaken(size_t count, size_t allowed, uint64_t now) {
  // Advanced only by the bytes actually read; fewer than allowed means the host has stopped
  // sending.
  inputFreeUs_ += count * ByteUs();
  if (count < allowed) {
    inputIdle_ = true;  // the host had no more: the line is idle until its next byte
    return;
  }
  nextReadUs_ = now + kPaceSliceUs;
}

uint64_t FdPanelWire::OutputIdleAtUs() {
  uint64_t now = NowUs();
  return idleAt_ > now ? idleAt_ : now;
}

void FdPanelWire::DiscardOutput() {
  pending_.clear();
  if (!isPty_) tcflush(fd_, TCOFLUSH);
}

void FdPanelWire::SetSpeed(uint32_t bitsPerSecond) {
  speed_ = bitsPerSecond == 0 ? 9600 : bitsPerSecond;
  // On a serial device the bytes already queued drain at the old speed before the change; a speed
  // of 0 is taken as 9600.
  if (!isPty_) tcdrain(fd_);
  termios t{};
  if (tcgetattr(fd_, &t) == 0) {
    cfsetispeed(&t, SpeedConstant(speed_));
    cfsetospeed(&t, SpeedConstant(speed_));
    tcsetattr(fd_, TCSANOW, &t);
  }
}

void FdPanelWire::SetCts(bool on) {
  // One byte written in place: a reader never sees a half-written state.
  if (lineStateFd_ >= 0) {
    const char state = on ? '1' : '0';
    if (pwrite(lineStateFd_, &state, 1, 0) != 1) std::perror("calvera-panel: line state");
  }
  // The host's CTS is our RTS through a null-modem cable; a pseudo-terminal has no such line.
  if (isPty_) return;
  int bits = TIOCM_RTS;
  ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits);
}

void FdPanelWire::Schedule(uint64_t atUs, uint64_t token) { timers_.emplace(atUs, token); }

void FdPanelWire::CancelTimers() { timers_.clear(); }

uint64_t FdPanelWire::NextTimerUs() const {
  return timers_.empty() ? std::numeric_limits<uint64_t>::max() : timers_.begin()->first;
}

bool FdPanelWire::PopDueTimer(uint64_t now, uint64_t& token) {
  // Pops only the earliest due timer; the caller loops until this returns false.
  if (timers_.empty() || timers_.begin()->first > now) return false;
  token = timers_.begin()->second;
  timers_.erase(timers_.begin());
  return true;
}
