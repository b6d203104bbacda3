/*
 * Sends trace records to one process-wide receiver that is held atomically and can be swapped at
 * any time. TraceOut builds each record as "_QTRACE_ID_<id>:", then the formatted text, then CR
 * LF, cuts the text so the whole record fits the buffer, and drops it when the channel mask is
 * empty or no receiver is listening. TraceFrame traces bytes as lowercase hex, and TracePathTail
 * shortens a path from its front.
 */
#include "trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
std::atomic<ITraceReceiver*> g_receiver{nullptr};
}

void SetTraceReceiver(ITraceReceiver* receiver) { g_receiver.store(receiver); }

ITraceReceiver* GetTraceReceiver() { return g_receiver.load(); }

void TraceOut(int channelMask, int traceId, const char* format, ...) {
  if ((channelMask & 0xFFFF) == 0) return;
  ITraceReceiver* receiver = g_receiver.load();
  if (receiver == nullptr || !receiver->IsListening()) return;

  char text[kTraceBufferSize];
  char record[kTraceBufferSize];
  // Zeroing both buffers provides the terminators: the CR LF overwrites the text's NUL, and the
  // memcpy copies no NUL of its own.
  std::memset(text, 0, sizeof text);
  std::memset(record, 0, sizeof record);

  int prefixLength = std::snprintf(record, sizeof record, "_QTRACE_ID_%d:", traceId);
  if (prefixLength < 0) return;
  // Room for the text: both buffers must still hold "\r\n" and the terminator.
  size_t roomInText = sizeof text - 3;
  // For example, with the prefix "_QTRACE_ID_7:" (13 characters) and a 256-byte buffer, the text
  // may take 240 characters.
  size_t roomInRecord = sizeof record - 3 - static_cast<size_t>(prefixLength);
  size_t limit = roomInText < roomInRecord ? roomInText : roomInRecord;

  va_list args;
  va_start(args, format);
  std::vsnprintf(text, limit + 1, format, args);
  va_end(args);

  size_t textLength = std::strlen(text);
  text[textLength] = '\r';
  text[textLength + 1] = '\n';
  std::memcpy(record + prefixLength, text, textLength + 2);
  receiver->Deliver(record);
}

void TraceFrame(const char* tag, const void* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  char hex[kTraceBufferSize];
  // At most (size−1)/2 bytes are shown, so the two hex digits per byte plus the NUL always fit.
  const size_t shown = count < (sizeof hex - 1) / 2 ? count : (sizeof hex - 1) / 2;
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < shown; ++i) {
    hex[2 * i] = kDigits[b[i] >> 4];
    hex[2 * i + 1] = kDigits[b[i] & 0x0F];
  }
  hex[2 * shown] = '\0';
  TraceOut(kTraceChannel, kTraceId, "%s[%s]", tag, hex);
}

std::string TracePathTail(const std::string& path, size_t room) {
  if (path.size() <= room) return path;
  if (room <= 3) return std::string("...").substr(0, room);
  // For example, "C:\img\core.bin" with room 8 gives "...e.bin", and with room 2 it gives "..".
  return "..." + path.substr(path.size() - (room - 3));
}
