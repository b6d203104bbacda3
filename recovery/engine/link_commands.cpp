// Link commands: greeting, speed change, machine identification, core type, reset.
#include <cstring>

#include "hex_fields.h"
#include "trace.h"
#include "win_trans.h"

namespace {

// Recomputes the two sum characters over the first `count` bytes with MakeSum and compares them
// with the two bytes at `sumField`. In every answer below, that field sits right after the covered
// bytes.
bool SumMatches(const uint8_t* covered, int count, const uint8_t* sumField) {
  char sum[2];
  CWinTrans::MakeSum(sum, covered, count);
  return sum[0] == static_cast<char>(sumField[0]) && sum[1] == static_cast<char>(sumField[1]);
}

bool LettersAre(const uint8_t* body, const char* letters) {
  return std::memcmp(body, letters, 3) == 0;
}

// Lower-cases only A to Z, so other bytes must match exactly. The loop stops at the shorter
// string, and the last test is true only when both end together, so a longer type that merely
// starts with the foreign name does not match.
bool EqualsIgnoringAsciiCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char ca = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
    char cb = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (ca != cb) return false;
  }
  return *a == *b;
}

// The other product's core type; the target must not be overwritten when it holds it.
const char kForeignCoreType[] = "Scrivel";

const uint8_t kMachineNoCommand[kShortCommandBytes] = {kEsc, 'M', 'I', 'D', 'D', 'A', kCr};
const uint8_t kCoreTypeCommand[kShortCommandBytes] = {kEsc, 'O', 'T', 'N', 'F', '1', kCr};
const uint8_t kResetCommand[kShortCommandBytes] = {kEsc, 'R', 'S', 'T', 'F', '9', kCr};

}  // namespace

char CWinTrans::SpeedCode(int speed) { return ::SpeedCode(speed); }

// Input is flushed first so that stale bytes are not taken as the answer. Each attempt sends one
// greeting byte and needs two bytes back: the low byte of `expected`, then LF. A failed send or
// short read only moves on to the next attempt. Zero or negative `attempts` fails right after the
// flush.
int CWinTrans::GoHandshake(ISerialPort* port, int expected, int attempts) {
  if (FlushRcv(port) != kResultOk) return kResultFailed;
  if (attempts <= 0) return kResultFailed;
  const uint8_t greeting = kEnq;
  const uint8_t expectedByte = static_cast<uint8_t>(expected & 0xFF);
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (SndCom(port, &greeting, 1) != kResultOk) continue;
    TraceFrame(kFramesGreeting.command, &greeting, 1);
    uint8_t answer[2] = {0, 0};
    if (RcvCom(port, answer, 2) != kResultOk) continue;
    TraceFrame(kFramesGreeting.answer, answer, 2);
    if (answer[0] == expectedByte && answer[1] == kLf) return kResultOk;
  }
  return kResultFailed;
}

int CWinTrans::GoComBoundrate(ISerialPort* port, int speed) {
  uint8_t command[kSpeedCommandBytes] = {kEsc, 'C', 'O', 'M', '2', static_cast<uint8_t>(SpeedCode(speed)), 0, 0, kCr};
  // The sum covers bytes 1 to 5 ("COM2" and the speed code) and is written into bytes 6 and 7,
  // ahead of CR.
  MakeSum(reinterpret_cast<char*>(command + 6), command + 1, 5);
  TraceText(kRecordSpeedCommandBuilt);

  // Each retry after the first re-greets at the handshake time-outs, then restores the command
  // time-outs. A failure in any of these three steps ends the whole speed change at once.
  for (int attempt = 0; attempt < kCommandAttempts; ++attempt) {
    if (attempt > 0) {
      // The target may have missed the speed change: greet it again before the next try.
      if (SetComTim(port, kHandshakeTimeoutMs, kHandshakeTimeoutMs) != kResultOk) return kResultFailed;
      if (GoHandshake(port, kBootMonitorGreeting, kRetryGreetings) != kResultOk) return kResultFailed;
      if (SetComTim(port, kCommandTimeoutMs, kCommandTimeoutMs) != kResultOk) return kResultFailed;
    }
    uint8_t body[9] = {};
    if (SendCommandGetAnswer(port, kFramesSpeed, command, sizeof command, kTracedCommandBytes,
            body, 8) != kResultOk) continue;
    // The answer is "COM", a status that must be '0', two sum characters over those four bytes,
    // then CR LF: 8 bytes in all.
    if (!SumMatches(body, 4, body + 4)) continue;
    TraceText(kRecordSpeedAnswerSumOk);
    if (!LettersAre(body, "COM") || body[3] != '0' || body[6] != kCr || body[7] != kLf) continue;

    // The port changes speed only after a valid answer. It stays at the new speed, so a later
    // retry greets the target at that speed.
    if (SetCom(port, speed) != kResultOk) return kResultFailed;
    TraceText(kRecordSpeedSettingChanged);

    // At the new speed the target echoes the command after its ESC.
    if (RcvRsp(port, body, 9) != kResultOk) continue;
    // Only the first 8 received bytes are traced and compared; they must equal command bytes 1 to
    // 8, the whole command after its ESC.
    TraceFrame(kFramesSpeed.answer, body, 8);
    if (std::memcmp(body, command + 1, 8) == 0) return kResultOk;
    TraceText(kRecordSpeedEchoWrong);
  }
  return kResultFailed;
}

int CWinTrans::GoMachineNo(ISerialPort* port) {
  const uint8_t* c = kMachineNoCommand;
  for (int attempt = 0; attempt < kCommandAttempts; ++attempt) {
    uint8_t b[16] = {};
    if (SendCommandGetAnswer(port, kFramesMachineNo, c, sizeof kMachineNoCommand, kTracedCommandBytes,
            b, sizeof b) != kResultOk)
      continue;
    // The 16-byte answer is "MID", the status '0', 8 identification bytes at 4 to 11, the sum of
    // bytes 0 to 11 at 12 and 13, then CR LF.
    if (!SumMatches(b, 12, b + 12)) continue;
    if (!LettersAre(b, "MID") || b[3] != '0' || b[14] != kCr || b[15] != kLf) continue;
    // At most 8 characters, stopping at a NUL among them; the rest become NUL.
    std::memset(m_machineId, 0, sizeof m_machineId);
    for (int i = 0; i < 8 && b[4 + i] != 0; ++i) m_machineId[i] = static_cast<char>(b[4 + i]);
    return kResultOk;
  }
  return kResultFailed;
}

int CWinTrans::GetOSCoreType(ISerialPort* port) {
  const uint8_t* c = kCoreTypeCommand;
  for (int attempt = 0; attempt < kCommandAttempts; ++attempt) {
    if (SetComTim(port, kCommandTimeoutMs, kCommandTimeoutMs) != kResultOk) return kResultFailed;
    uint8_t b[8] = {};
    if (SendCommandGetAnswer(port, kFramesCoreType, c, sizeof kCoreTypeCommand, kTracedCommandBytes,
            b, sizeof b) != kResultOk)
      continue;
    if (!SumMatches(b, 6, b + 6) || !LettersAre(b, "OTN")) continue;

    // The 8-byte header is "OTN", a status, two hex length digits, and the sum of those six bytes.
    // Any status other than '0' returns kResultOk, so no foreign core is reported.
    if (b[3] != '0') {
      // No type text: two more bytes follow, neither their content nor their arrival matters.
      uint8_t tail[2];
      RcvCom(port, tail, 2);
      return kResultOk;
    }
    uint32_t length = 0;
    // Two hex digits cap the length at 255, which is why the block holds 255 + 4 bytes. For
    // example, "03" reads 7 bytes: the text at 0 to 2, the sum at 3 and 4, CR at 5, LF at 6.
    if (HexToInt(reinterpret_cast<const char*>(b + 4), length, 2) != 0) continue;
    uint8_t block[255 + 4] = {};
    if (RcvCom(port, block, static_cast<int>(length) + 4) != kResultOk) continue;
    if (!SumMatches(block, static_cast<int>(length), block + length) || block[length + 2] != kCr ||
        block[length + 3] != kLf)
      continue;

    // Zero-filled and one byte longer than the largest text, so the copy always stays terminated.
    char type[256] = {};
    std::memcpy(type, block, length);  // ends at the first NUL among the characters
    m_message = type;
    TraceOut(kTraceChannel, kTraceId, kRecordCoreTypeFormat, m_message.c_str());
    return EqualsIgnoringAsciiCase(m_message.c_str(), kForeignCoreType) ? kResultForeignCore : kResultOk;
  }
  return kResultFailed;
}

int CWinTrans::GoReset(ISerialPort* port) {
  const uint8_t* c = kResetCommand;
  for (int attempt = 0; attempt < kCommandAttempts; ++attempt) {
    uint8_t b[8] = {};
    if (SendCommandGetAnswer(port, kFramesReset, c, sizeof kResetCommand, kTracedCommandBytes,
            b, sizeof b) != kResultOk) continue;
    // Only the fixed expected answer is compared here; no sum is checked.
    if (std::memcmp(b, kResetAnswer, sizeof kResetAnswer) == 0) return kResultOk;
  }
  return kResultFailed;
}
