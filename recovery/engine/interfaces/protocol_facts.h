// The facts of the line protocol and of the trace records that the engine writes and that the
// trace decoder and calvera-cli --identify read back: frame bytes, greetings and attempt counts,
// time-outs, the fixed answers and the 8-bit frame sum; the records' texts are in
// trace_record_texts.h, included here. One header, so that a reader cannot drift from the
// engine. Portable C++17, no state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "trace_record_texts.h"

// Frame bytes.
constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kEnq = 0x05;                 // the greeting byte
constexpr uint8_t kBootMonitorGreeting = 0x03;
constexpr uint8_t kInitialLoaderGreeting = 0x02;
constexpr uint8_t kBankAck[2] = {0x06, 0x1A};  // a bank command accepted: its data may follow
constexpr uint8_t kNak = 0x15;                 // a bank command refused (15 1A)

// Attempts.
constexpr int kCommandAttempts = 4;            // every ESC command, the bank commands included
constexpr int kBootMonitorGreetings = 30;      // greetings to the boot monitor as phase 1 begins
constexpr int kRetryGreetings = 10;            // greetings before a speed-change retry
constexpr int kInitialLoaderGreetings = 10;    // greetings to the started initial loader

// Time-out pairs (read, write) in ms.
constexpr int kHandshakeTimeoutMs = 700;     // the target answers a greeting within this
constexpr int kCommandTimeoutMs = 10000;     // ordinary commands
constexpr int kDownloadTimeoutMs = 30000;    // downloads, erase/write progress, the final reset

// Frame lengths, host to target (the engine's frames; --identify counts the bytes on the wire).
constexpr size_t kShortCommandBytes = 7;       // ESC "MID"/"OTN"/"RST" two letters, CR
constexpr size_t kSpeedCommandBytes = 9;       // ESC "COM2" speed code, sum, CR
constexpr size_t kPdlFrameBytes = 4 + 8 + 8 + 3;  // ESC "PDL", address, length, then sum and CR
constexpr size_t kPgoCommandBytes = 15;        // ESC "PGO", start address, sum, CR
constexpr size_t kBankCommandBytes = 14;       // ESC "OPD"/"OPK", bank, length, sum, CR
constexpr size_t kBankSumBytes = 2;            // the bank data's two sum digits after the data
constexpr size_t kFinalCommandBytes = 9;       // ESC "OPD$$" sum CR
constexpr int kTracedCommandBytes = 7;         // the bytes of a command the trace shows

// The reset's accepted answer (after its ESC).
constexpr uint8_t kResetAnswer[8] = {'R', 'S', 'T', '0', '2', '9', kCr, kLf};

// The frame sum: the 8-bit sum of the covered bytes, written as two upper-case hex digits.
constexpr uint8_t FrameSum(const uint8_t* bytes, size_t count) {
  uint8_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return sum;
}
constexpr char kSumDigits[] = "0123456789ABCDEF";

// The link speeds: each with its code in the speed-change command (ESC "COM2" code). The one table
// of them: the engine, the virtual panel, the decoder and calvera-cli's --speed (its values, help
// and refusal) take them from here; the completion and the manual page are tested against it.
struct LinkSpeed {
  int bps;
  char code;
  const char* text;  // bps in decimal, as options and traces spell it
};
constexpr LinkSpeed kLinkSpeeds[] = {
    {9600, '0', "9600"}, {19200, '1', "19200"}, {38400, '2', "38400"}, {57600, '3', "57600"}, {115200, '4', "115200"},
};
constexpr int kDefaultLinkSpeed = 115200;  // the transfer speed when none is chosen

// The speed's row; null for a speed not listed.
constexpr const LinkSpeed* FindLinkSpeed(int bps) {
  for (const LinkSpeed& speed : kLinkSpeeds)
    if (speed.bps == bps) return &speed;
  return nullptr;
}
// The row of a speed code; null for a code not listed.
constexpr const LinkSpeed* FindLinkSpeedCode(char code) {
  for (const LinkSpeed& speed : kLinkSpeeds)
    if (speed.code == code) return &speed;
  return nullptr;
}
// The speed code of the speed-change command ('0', the initial speed's, for any speed not listed).
constexpr char SpeedCode(int speed) { return FindLinkSpeed(speed) != nullptr ? FindLinkSpeed(speed)->code : '0'; }

// calvera-cli looked at the line when an answer did not come (as the port closed): what the line
// showed, as a word (below), then CTS ("on", "off", "unknown"), the handshake ("on", "off") and the
// output queue ("30 bytes", "unknown"). The tag and the "Line" word are calvera-cli's own.
constexpr char kRecordLineFormat[] = "[calvera-cli] Line %s: CTS %s, handshake %s, output queue %s";
constexpr char kTagLine[] = "Line ";  // the text after "[calvera-cli] " starts with it
constexpr char kLineHeld[] = "held";       // CTS off under the handshake: nothing could leave the port
constexpr char kLineStuck[] = "stuck";     // bytes in the output queue, not held by CTS
constexpr char kLineRemoved[] = "removed"; // the device left the system (a USB adapter pulled out)
constexpr char kLineHungUp[] = "hung-up";  // the line hung up (its other end went away)

// A trace record is one global atom: "_QTRACE_ID_40000:" (17) + text + CR LF within 255 bytes.
constexpr size_t kMaxRecordBytes = 255;
constexpr size_t kMaxRecordTextBytes = kMaxRecordBytes - 17 - 2;
