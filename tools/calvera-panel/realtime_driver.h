// Real-time driver of the virtual panel over a file descriptor (serial device or pseudo-terminal
// master): a poll loop feeds received bytes to the panel and fires its timers on the wall clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "virtual_panel.h"

class FdPanelWire : public IPanelWire {
 public:
  // `isPty`: the line has no modem lines; CTS is then only logical.
  FdPanelWire(int fd, bool isPty);
  ~FdPanelWire() override;

  // Publishes CTS as the line state in `path` (one byte at its start: '1' on, '0' off), for the
  // modem-line rig of the tests (tests/line). False when the file cannot be created.
  bool PublishLineState(const std::string& path);

  uint64_t NowUs() override;
  void Send(const uint8_t* data, size_t count) override;
  uint64_t OutputIdleAtUs() override;
  void DiscardOutput() override;
  void SetSpeed(uint32_t bitsPerSecond) override;
  void SetCts(bool on) override;
  void Schedule(uint64_t atUs, uint64_t token) override;
  void CancelTimers() override;
  std::recursive_mutex& mutex() override { return mutex_; }

  // Paced: each direction carries at most what the line would, 10 bits per byte at the speed in
  // force (SetSpeed; 9600 bit/s until the speed change), in slices of kPaceSliceUs. The answers
  // wait in the panel until the line has carried them (FlushDueOutput); the host's bytes are read
  // no faster than they arrive on a line (InputAllowance), so the host's writes wait in the
  // system's buffer as they do on a UART. Unpaced (the default): bytes move as fast as the system
  // moves them.
  static constexpr uint64_t kPaceSliceUs = 5000;  // ~58 bytes at 115200 bit/s: one wake-up each
  void SetPaced(bool paced) { paced_ = paced; }
  bool Paced() const { return paced_; }
  // Writes the answers' bytes the line has carried by `now`.
  void FlushDueOutput(uint64_t now);
  // When FlushDueOutput has more to write (UINT64_MAX: nothing waits).
  uint64_t NextOutputUs() const;
  // Input while paced. The line idle: the host's first byte arrives now (InputArrives); after a
  // slice, up to InputAllowance bytes may be read; InputTaken tells how many were, and fewer than
  // allowed leaves the line idle again.
  bool InputIdle() const { return inputIdle_; }
  void InputArrives(uint64_t now);
  uint64_t NextInputUs() const { return inputIdle_ ? UINT64_MAX : nextReadUs_; }
  size_t InputAllowance(uint64_t now) const;
  void InputTaken(size_t count, size_t allowed, uint64_t now);

  // Time of the earliest timer (UINT64_MAX when none); pops and returns due tokens one by one.
  uint64_t NextTimerUs() const;
  bool PopDueTimer(uint64_t now, uint64_t& token);
  bool WriteFailed() const { return writeFailed_; }

 private:
  int fd_;
  bool isPty_;
  std::chrono::steady_clock::time_point start_;
  uint32_t speed_ = 9600;
  uint64_t idleAt_ = 0;
  bool writeFailed_ = false;
  bool paced_ = false;
  std::deque<std::pair<uint64_t, uint8_t>> pending_;  // paced answers: when each byte has crossed
  uint64_t lastFlushUs_ = 0;
  bool inputIdle_ = true;
  uint64_t inputFreeUs_ = 0;  // the line has carried the host's bytes read so far by then
  uint64_t nextReadUs_ = 0;
  uint64_t ByteUs() const { return 10ull * 1000000ull / speed_; }
  void WriteAll(const uint8_t* data, size_t count);
  int lineStateFd_ = -1;
  std::multimap<uint64_t, uint64_t> timers_;
  std::recursive_mutex mutex_;
};

// Puts a terminal into raw 8N1 at `bitsPerSecond` without flow control. False on failure.
bool SetRawLine(int fd, uint32_t bitsPerSecond);
