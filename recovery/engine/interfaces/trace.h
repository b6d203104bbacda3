// Process-wide trace channel. Records are "_QTRACE_ID_<id>:" + text + "\r\n" and go to one receiver:
// the Win32 viewer window (atom + posted message), a file or stderr in the host tools, a capture in
// tests. With no receiver, or one that reports nobody listening, nothing is formatted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int kTraceChannel = 128;
constexpr int kTraceId = 40000;
// Size of the text buffer and of the record buffer, terminator included.
constexpr size_t kTraceBufferSize = 512;
// A record travels to the viewer as one global atom of at most 255 characters: the prefix
// "_QTRACE_ID_40000:" (17), the text and CR LF. New records keep their text within this.
constexpr size_t kTraceAtomLimit = 255;
constexpr size_t kTraceTextLimit = kTraceAtomLimit - 17 - 2;  // 236

// `path` when it has at most `room` characters; else "..." followed by its last room - 3
// characters (the file name is what the reader needs). For records that carry a path: `room` is
// kTraceTextLimit less the rest of the record's text.
std::string TracePathTail(const std::string& path, size_t room);

class ITraceReceiver {
 public:
  virtual ~ITraceReceiver() = default;
  // Asked on every call before anything is formatted (the Win32 receiver looks for the viewer here).
  virtual bool IsListening() = 0;
  // One whole record, NUL-terminated, at most kTraceBufferSize - 1 characters.
  virtual void Deliver(const char* record) = 0;
};

// Installs the process-wide receiver (null: none). The caller keeps ownership and must uninstall
// before destroying it. Safe to call from any thread.
void SetTraceReceiver(ITraceReceiver* receiver);
ITraceReceiver* GetTraceReceiver();

// printf-style. Only the low 16 bits of channelMask count; all zero means no record.
// Text that would not fit the 512-byte buffers is cut so that the record still ends in "\r\n".
void TraceOut(int channelMask, int traceId, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// A record without arguments on the engine's channel: TraceText(kRecordRunStart).
inline void TraceText(const char* text) { TraceOut(kTraceChannel, kTraceId, "%s", text); }

// One frame record on the engine's channel (kTraceChannel, kTraceId): `tag`, then `count` bytes as
// two lower-case hex digits each in square brackets: TraceFrame("[GoReset] Cmd", c, 7) gives
// "[GoReset] Cmd[1b525354463943]". Cut like any record that would not fit.
void TraceFrame(const char* tag, const void* bytes, size_t count);
