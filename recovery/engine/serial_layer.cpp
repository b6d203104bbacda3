// The serial port layer: queue sizes, line settings, time-outs, raw send and receive.
#include <cstdlib>

#include "binary_file.h"
#include "trace.h"
#include "win_trans.h"

// Only the line format and the flow-control fields are overwritten; SetupPort reads the port's
// current settings first, so every other field keeps the value the driver reported. With CTS
// output flow and RTS in handshake mode, writes pause while the other side holds CTS low.
void CWinTrans::ApplyLinkSettings(SerialLineSettings& settings, uint32_t baud) {
  // 8N1, RTS/CTS handshake, DTR on; fBinary, fTXContinueOnXoff, fErrorChar, fNull and
  // fAbortOnError keep what the port reported.
  settings.BaudRate = baud;
  settings.fParity = 1;
  settings.fOutxCtsFlow = 1;
  settings.fOutxDsrFlow = 0;
  settings.fDtrControl = kDtrControlEnable;
  settings.fDsrSensitivity = 0;
  settings.fOutX = 0;
  settings.fInX = 0;
  settings.fRtsControl = kRtsControlHandshake;
  settings.ByteSize = 8;
  settings.Parity = 0;
  settings.StopBits = 0;
}

// FindLinkSpeed decides whether the speed is supported. For example, 12345 is returned as 12345
// only if FindLinkSpeed finds it; otherwise the result is 9600.
uint32_t CWinTrans::SupportedBaud(int speed) {
  return FindLinkSpeed(speed) != nullptr ? static_cast<uint32_t>(speed) : kInitialBaud;
}

// The order is queue sizes first, then a read-modify-write of the line settings. Any refusal logs
// a message and returns -1.
int CWinTrans::SetupPort(ISerialPort* port, uint32_t baud) {
  // The 1024-byte queues are asked for only after the 10240-byte request is refused. The call
  // fails only when both are refused.
  if (!port->SetupQueues(kQueueBytes, kQueueBytes) &&
      !port->SetupQueues(kFallbackQueueBytes, kFallbackQueueBytes)) {
    LogMessage("Failed to set COM port speed.\r\n");
    return kResultFailed;
  }
  SerialLineSettings settings;
  // The settings are read before they are changed, so the fields ApplyLinkSettings leaves alone
  // stay as the port had them.
  if (!port->GetLineSettings(settings)) {
    LogMessage("Failed to get COM port state.\r\n");
    return kResultFailed;
  }
  ApplyLinkSettings(settings, baud);
  if (!port->SetLineSettings(settings)) {
    LogMessage("Failed in COM port copmmunication setting.\r\n");
    return kResultFailed;
  }
  return kResultOk;
}

int CWinTrans::InitializeComPort(ISerialPort* port) {
  // The link always starts at 9600. The transfer speed from m_speed is only reached later, after
  // the target has accepted the speed command.
  if (SetupPort(port, kInitialBaud) != kResultOk) return kResultFailed;
  TraceText(kRecordPortInitialized);
  return kResultOk;
}

int CWinTrans::SetCom(ISerialPort* port, int speed) {
  uint32_t baud = SupportedBaud(speed);
  if (SetupPort(port, baud) != kResultOk) return kResultFailed;
  TraceOut(kTraceChannel, kTraceId, kRecordSpeedSetFormat, static_cast<int>(baud));
  return kResultOk;
}

// A read ends when readMs passes with no further byte, or when readMs has passed in total,
// whichever comes first. A write is allowed writeMs in all, whatever its length. If the current
// time-outs cannot be read, nothing is set.
int CWinTrans::SetComTim(ISerialPort* port, int readMs, int writeMs) {
  SerialTimeouts timeouts;
  bool ok = port->GetTimeouts(timeouts);
  if (ok) {
    timeouts.ReadIntervalTimeout = static_cast<uint32_t>(readMs);
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = static_cast<uint32_t>(readMs);
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = static_cast<uint32_t>(writeMs);
    ok = port->SetTimeouts(timeouts);
  }
  if (!ok) {
    LogMessage("Failed in COM port timeout setting.\r\n");
    return kResultFailed;
  }
  TraceOut(kTraceChannel, kTraceId, kRecordTimeoutsFormat, readMs, writeMs);
  return kResultOk;
}

int CWinTrans::RcvCom(ISerialPort* port, void* buffer, int count) {
  uint32_t received = 0;
  // A negative count fails without touching the port. A time-out shows as ok with fewer bytes than
  // asked, and that also returns -1.
  bool ok = count >= 0 && port->Read(buffer, static_cast<uint32_t>(count), received);
  if (!ok || received != static_cast<uint32_t>(count)) {
    TraceOut(kTraceChannel, kTraceId, kRecordReadShortFormat, count,
             static_cast<int>(received));
    // A failure of the port itself, not a time-out: the line is gone (adapter pulled, port closed).
    if (count >= 0 && !ok) TraceOut(kTraceChannel, kTraceId, kRecordReadFailedFormat, static_cast<unsigned>(port->LastError()));
    return kResultFailed;
  }
  return kResultOk;
}

int CWinTrans::SndCom(ISerialPort* port, const void* buffer, int count) {
  return SendInChunks(port, buffer, count, false);
}

// For example, count 25000 goes out as two 10240-byte writes and then one 4520-byte write. That
// logs three dots, and TrimLog(3) removes them again, on success and on every failure path alike.
int CWinTrans::SendInChunks(ISerialPort* port, const void* buffer, int count, bool reportBankData) {
  const uint8_t* next = static_cast<const uint8_t*>(buffer);
  int chunk = kSendChunkBytes;
  int remaining = count;
  int dots = 0;
  uint32_t written = 0;

  while (remaining >= chunk) {
    LogMessage("%s", kLogProgressDot);
    ++dots;
    written = 0;
    bool ok = port->Write(next, static_cast<uint32_t>(chunk), written);
    if (!ok) {
      // A failed write that took nothing, or that reports the whole chunk, ends the send. Only a
      // failed write that took part of the chunk is carried on.
      if (written == 0 || written >= static_cast<uint32_t>(chunk)) {
        TrimLog(dots);
        TraceOut(kTraceChannel, kTraceId, kRecordWriteShortFormat, static_cast<unsigned>(written));
        TraceOut(kTraceChannel, kTraceId, kRecordWriteFailedFormat, static_cast<unsigned>(port->LastError()));
        return kResultFailed;
      }
      // The driver took part of the chunk: that part counts, and it is the chunk size from now on.
      TraceOut(kTraceChannel, kTraceId, kRecordChunkSmallerFormat, static_cast<unsigned>(written));
      // For example, if 4096 of 10240 bytes went through, 4096 bytes are counted and every later
      // write is 4096 bytes.
      chunk = static_cast<int>(written);
    }
    // Each chunk must leave the output queue before the next one is written.
    if (WaitSnd(port) != kResultOk) {
      TrimLog(dots);
      TraceOut(kTraceChannel, kTraceId, kRecordWriteShortFormat, static_cast<unsigned>(written));
      return kResultFailed;
    }
    next += chunk;
    remaining -= chunk;
    // The bridge hears the running total sent so far, not the size of this chunk.
    if (reportBankData && m_dialog != nullptr) m_dialog->OnBankDataSent(static_cast<uint32_t>(count - remaining));
  }

  if (remaining > 0) {
    LogMessage("%s", kLogProgressDot);
    ++dots;
    written = 0;
    bool ok = port->Write(next, static_cast<uint32_t>(remaining), written);
    if (!ok || written != static_cast<uint32_t>(remaining)) {
      TrimLog(dots);
      TraceOut(kTraceChannel, kTraceId, kRecordWriteLastShortFormat, static_cast<unsigned>(written));
      if (!ok) TraceOut(kTraceChannel, kTraceId, kRecordWriteFailedFormat, static_cast<unsigned>(port->LastError()));
      return kResultFailed;
    }
    if (reportBankData && m_dialog != nullptr) m_dialog->OnBankDataSent(static_cast<uint32_t>(count));
  }
  TrimLog(dots);
  return kResultOk;
}

// Only the bytes queued at the time of the ClearError call are read and dropped. Bytes that arrive
// later stay in the queue.
int CWinTrans::FlushRcv(ISerialPort* port) {
  uint32_t inputQueue = 0;
  uint32_t outputQueue = 0;
  if (!port->ClearError(inputQueue, outputQueue)) return kResultFailed;
  for (uint32_t i = 0; i < inputQueue; ++i) {
    uint8_t discarded = 0;
    uint32_t received = 0;
    if (!port->Read(&discarded, 1, received) || received == 0) return kResultFailed;
  }
  return kResultOk;
}

// The queue is polled up to 10000 times, with a 1 ms pause between polls, so it gets roughly ten
// seconds to drain before the call fails.
int CWinTrans::WaitSnd(ISerialPort* port) {
  uint32_t inputQueue = 0;
  uint32_t outputQueue = 0;
  if (!port->ClearError(inputQueue, outputQueue)) return kResultFailed;
  int pauses = 0;
  while (outputQueue != 0) {
    if (pauses >= kWaitSndPauses) return kResultFailed;
    port->PauseMs(1);
    ++pauses;
    if (!port->ClearError(inputQueue, outputQueue)) return kResultFailed;
  }
  return kResultOk;
}

void* CWinTrans::AllocBuffer(size_t bytes) { return std::malloc(bytes); }

void CWinTrans::FreeBuffer(void* buffer) { std::free(buffer); }

// The result is always -1 whatever errorId is; errorId only reaches the trace. The file is closed
// before the buffers are freed.
int CWinTrans::ErrCloseFree(int errorId, CBinaryFile* file, void* buffer1, void* buffer2) {
  if (file != nullptr) file->Close();
  if (buffer1 != nullptr) FreeBuffer(buffer1);
  if (buffer2 != nullptr) FreeBuffer(buffer2);
  TraceOut(kTraceChannel, kTraceId, kRecordErrCloseFreeFormat, errorId);
  return kResultFailed;
}
