// The bench's one queue of what its members write: each member's stdout and stderr are read by a
// thread of their own, cut into lines and queued in order, with an event when a stream ends; the
// bench's loop takes them one at a time (mode_bench.cpp).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

#include "child_process.h"

struct BenchEvent {
  size_t member;  // its index in the bench
  enum Kind { kOut, kErr, kEnd } kind;  // a line of stdout or stderr (no line break); kEnd: a stream closed
  std::string line;
};

class CBenchEventQueue {
 public:
  void Push(BenchEvent e);
  // Waits at most `wait` for an event; false when none came.
  bool Pop(BenchEvent& e, std::chrono::milliseconds wait);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<BenchEvent> events_;
};

// Reads one stream of `child` to its end, each line (a last one without its break too) an event
// of `member`, then kEnd. Runs on a thread of its own.
void ReadMemberStream(IChildProcess* child, bool fromStdout, size_t member, CBenchEventQueue* queue);
