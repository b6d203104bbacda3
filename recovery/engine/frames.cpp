// Command frames: the frame sum and finding a response in the byte stream.
#include <string>

#include "trace.h"
#include "win_trans.h"

void CWinTrans::MakeSum(char* out, const uint8_t* bytes, int count) {
  const uint8_t sum = count > 0 ? FrameSum(bytes, static_cast<size_t>(count)) : 0;
  out[0] = kSumDigits[sum >> 4];
  out[1] = kSumDigits[sum & 0x0F];
}

int CWinTrans::RcvEsc(ISerialPort* port) {
  // Bytes before the ESC are noise and are dropped; a line that never sends an ESC ends like a
  // time-out once kMaxBytesBeforeEsc bytes have been dropped.
  for (int discarded = 0; discarded < kMaxBytesBeforeEsc; ++discarded) {
    uint8_t byte = 0;
    if (RcvCom(port, &byte, 1) != kResultOk) break;
    if (byte == kEsc) return kResultOk;
  }
  LogMessage("Failed to receive data.\r\n");
  return kResultFailed;
}

int CWinTrans::RcvRsp(ISerialPort* port, void* buffer, int count) {
  if (RcvEsc(port) != kResultOk) return kResultFailed;
  return RcvCom(port, buffer, count);
}

int CWinTrans::SendCommandGetAnswer(ISerialPort* port, const FrameTags& tags, const uint8_t* command,
                                    int commandBytes, int tracedBytes, uint8_t* answer, int answerBytes) {
  if (SndCom(port, command, commandBytes) != kResultOk) return kResultFailed;
  TraceFrame(tags.command, command, static_cast<size_t>(tracedBytes));
  if (RcvRsp(port, answer, answerBytes) != kResultOk) return kResultFailed;
  TraceFrame(tags.answer, answer, static_cast<size_t>(answerBytes));
  return kResultOk;
}
