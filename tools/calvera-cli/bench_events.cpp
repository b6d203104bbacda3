// The queue of the members' lines (see bench_events.h).
#include "bench_events.h"

#include <utility>

// The lock is released before the notify, so the woken Pop does not have to wait for the mutex.
void CBenchEventQueue::Push(BenchEvent e) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(e));
  }
  ready_.notify_one();
}

bool CBenchEventQueue::Pop(BenchEvent& e, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate form absorbs spurious wakeups. It returns false only when the queue is still
  // empty when the wait runs out.
  if (!ready_.wait_for(lock, wait, [this] { return !events_.empty(); })) return false;
  e = std::move(events_.front());
  events_.pop_front();
  return true;
}

void ReadMemberStream(IChildProcess* child, bool fromStdout, size_t member, CBenchEventQueue* queue) {
  const BenchEvent::Kind kind = fromStdout ? BenchEvent::kOut : BenchEvent::kErr;
  std::string pending;
  char buffer[4096];
  for (;;) {
    const size_t n = child->Read(fromStdout, buffer, sizeof buffer);
    if (n == 0) break;
    pending.append(buffer, n);
    size_t start = 0;
    // Only complete lines are queued. A trailing '\r' is dropped so that CRLF output gives the
    // same lines as LF output. The unfinished rest stays in `pending` until the next read.
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string line = pending.substr(start, nl - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      queue->Push(BenchEvent{member, kind, std::move(line)});
    }
    pending.erase(0, start);
  }
  // A last line without a line break is queued before kEnd.
  if (!pending.empty()) queue->Push(BenchEvent{member, kind, pending});
  queue->Push(BenchEvent{member, BenchEvent::kEnd, ""});
}
