#include "timestamp_trace.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>

#include "console.h"  // FileErrorText
#include "file_names.h"

CTimestampTraceReceiver::CTimestampTraceReceiver(const std::string& path) : owned_(true), name_("the trace file " + path) {
  std::string notRegular;
  errno = 0;
  stream_ = OpenRegularFileForAppend(path.c_str(), notRegular);
  if (stream_ == nullptr) openProblem_ = !notRegular.empty() ? "not a regular file: " + notRegular : FileErrorText(errno);
}

CTimestampTraceReceiver::~CTimestampTraceReceiver() {
  if (owned_ && stream_ != nullptr) std::fclose(stream_);
}

std::string CTimestampTraceReceiver::TimeColumn(long long epochMs) {
  const std::time_t seconds = static_cast<std::time_t>(epochMs / 1000);
  std::tm local {};
  {
    // std::localtime shares one result between threads on some systems: copied out under a lock.
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    if (const std::tm* shared = std::localtime(&seconds)) local = *shared;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(epochMs % 1000));
  return text;
}

std::string CTimestampTraceReceiver::FailureText() const {
  if (!failed_) return std::string();
  return "calvera-cli: " + name_ + " is incomplete: writing failed at record " + std::to_string(failedRecord_) +
         " (" + FileErrorText(failedErrno_) + "); the records from there on are not in it\n";
}

void CTimestampTraceReceiver::Deliver(const char* record) {
  if (stream_ == nullptr || failed_) return;
  ++records_;
  const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
  std::string line = TimeColumn(now);
  line += '\t';
  line += record;
  // A file's size before the record: a record it takes only in part (a full disk, the file size
  // limit) is cut off again, so the trace ends in the last whole record.
  const long long before = owned_ ? StreamFileSize(stream_) : -1;
  errno = 0;
  const bool written = std::fwrite(line.data(), 1, line.size(), stream_) == line.size();
  if (written && std::fflush(stream_) == 0) return;
  const int error = errno;
  if (before >= 0) CutStreamFileBack(stream_, before);
  errno = error;
  failed_ = true;
  failedRecord_ = records_;
  failedErrno_ = errno != 0 ? errno : EIO;
  std::fprintf(stderr, "calvera-cli: %s cannot be written (%s); the run goes on without it\n", name_.c_str(),
               FileErrorText(failedErrno_).c_str());
}
