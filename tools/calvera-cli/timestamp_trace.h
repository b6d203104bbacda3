// calvera-cli's trace receiver: each record on one line with the local time it was written in
// front, "YYYY-MM-DD HH:MM:SS.mmm<TAB>" + the record unchanged (it ends in CR LF), in one write so
// that records do not mix. A write that fails (a full disk, an I/O error) is said on stderr at once;
// the run goes on and nothing more is written to the file (a later record would follow a cut one);
// the program says it again at its end (FailureText).
#pragma once

#include <cstdio>
#include <string>

#include "trace.h"

class CTimestampTraceReceiver : public ITraceReceiver {
 public:
  // `name` names the stream in the messages.
  CTimestampTraceReceiver(std::FILE* stream, std::string name) : stream_(stream), name_(std::move(name)) {}
  explicit CTimestampTraceReceiver(std::FILE* stream) : stream_(stream), name_("the trace stream") {}
  // Appends to the file: only a regular file (or a new one) is taken, opened without blocking;
  // OpenProblem() says why it was not.
  explicit CTimestampTraceReceiver(const std::string& path);
  ~CTimestampTraceReceiver() override;
  CTimestampTraceReceiver(const CTimestampTraceReceiver&) = delete;
  CTimestampTraceReceiver& operator=(const CTimestampTraceReceiver&) = delete;

  bool IsOpen() const { return stream_ != nullptr; }
  const std::string& OpenProblem() const { return openProblem_; }
  bool IsListening() override { return stream_ != nullptr && !failed_; }
  void Deliver(const char* record) override;

  // A write failed: the records from `FailedRecord()` (1-based) on are not in the file.
  bool Failed() const { return failed_; }
  size_t FailedRecord() const { return failedRecord_; }
  // The line said at the end of the program about a failed write (empty when none failed).
  std::string FailureText() const;

  // "YYYY-MM-DD HH:MM:SS.mmm" of a time in milliseconds since the epoch, in local time.
  static std::string TimeColumn(long long epochMs);

 private:
  std::FILE* stream_ = nullptr;
  bool owned_ = false;
  std::string name_;
  size_t records_ = 0;
  bool failed_ = false;
  size_t failedRecord_ = 0;
  int failedErrno_ = 0;
  std::string openProblem_;
};
