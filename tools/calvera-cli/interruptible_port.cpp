/*
 * Wraps a serial port so that each call first checks the run's interruption and fails with EINTR
 * once it is set. The wrapper keeps the caller's timeouts itself. Read and Write wait on the real
 * port only one slice at a time: each round installs short timeouts, moves what it can, restores
 * the caller's timeouts and checks again. ReadTimeoutRule and WriteTimeLimitMs supply the caller's
 * overall limits. Failures keep the port's error and the first state showing the line gone; Close
 * judges the line once and stores the verdict in the shared PortWatch, which also counts the bytes
 * written. The factory wraps every port the system opens.
 */
#include "interruptible_port.h"

#include <cerrno>
#include <chrono>

#include "console.h"
#include "protocol_facts.h"
#include "serial_timeout_rule.h"
#include "trace.h"

namespace {

uint64_t NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

CInterruptiblePort::CInterruptiblePort(std::unique_ptr<ISerialPort> port, PortWatch& watch, ModemLines lines)
    : port_(std::move(port)), watch_(watch), lines_(lines) {
  // The caller's view of the timeouts starts as whatever the real port has.
  port_->GetTimeouts(timeouts_);
}

CInterruptiblePort::~CInterruptiblePort() { Close(); }

int CRunInterruption::Check() {
  const int number = Number();
  // `exchange` writes the trace record once, however often Check is called after the interruption.
  if (number != 0 && !recorded_.exchange(true))
    TraceOut(kTraceChannel, kTraceId, kRecordInterruptedFormat, number, InterruptName(number).c_str());
  return number;
}

bool CInterruptiblePort::Interrupted() const {
  return watch_.interruption != nullptr && watch_.interruption->Check() != 0;
}

bool CInterruptiblePort::Fail(uint32_t error) {
  lastError_ = error;
  return false;
}

// On failure, takes the port's own error and notes whether the line has gone.
bool CInterruptiblePort::Pass(bool ok) {
  if (!ok) {
    lastError_ = port_->LastError();
    LookAtLineAfterFailure();
  }
  return ok;
}

void CInterruptiblePort::LookAtLineAfterFailure() {
  // The first state that shows the line gone is kept; later failures do not replace it.
  if (goneState_.gone) return;
  const SerialLineState state = port_->LineState();
  if (state.gone) goneState_ = state;
}

bool CInterruptiblePort::SetupQueues(uint32_t inputBytes, uint32_t outputBytes) {
  if (Interrupted()) return Fail(EINTR);
  return Pass(port_->SetupQueues(inputBytes, outputBytes));
}

bool CInterruptiblePort::GetLineSettings(SerialLineSettings& settings) {
  if (Interrupted()) return Fail(EINTR);
  return Pass(port_->GetLineSettings(settings));
}

bool CInterruptiblePort::SetLineSettings(const SerialLineSettings& settings) {
  if (Interrupted()) return Fail(EINTR);
  return Pass(port_->SetLineSettings(settings));
}

bool CInterruptiblePort::GetTimeouts(SerialTimeouts& timeouts) {
  if (Interrupted()) return Fail(EINTR);
  timeouts = timeouts_;
  return true;
}

bool CInterruptiblePort::SetTimeouts(const SerialTimeouts& timeouts) {
  if (Interrupted()) return Fail(EINTR);
  // The real port checks what it can (an open handle); the values stay here.
  if (!Pass(port_->SetTimeouts(timeouts))) return false;
  timeouts_ = timeouts;
  return true;
}

bool CInterruptiblePort::Read(void* buffer, uint32_t count, uint32_t& received) {
  received = 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  const uint64_t start = NowMs();
  // The rule computes the time left from the caller's timeouts, the count, the bytes received and
  // the time of the last byte.
  ReadTimeoutRule rule(timeouts_, count, start);
  uint64_t lastByte = start;
  for (;;) {
    if (Interrupted()) return Fail(EINTR);
    const int64_t wait = rule.WaitMs(received, lastByte, NowMs());
    // Zero means the caller's limit has been reached, which counts as success with what arrived.
    // `silent_` records that a non-empty request got nothing, for Close's judgement.
    if (wait == 0) {
      silent_ = count > 0 && received == 0;
      return true;
    }
    // Slices never exceed kSliceMs, so the interruption is checked at least that often even when
    // there is no limit.
    const uint32_t slice =
        wait == ReadTimeoutRule::kNoLimit || wait > static_cast<int64_t>(kSliceMs) ? kSliceMs : static_cast<uint32_t>(wait);
    // One slice: back as soon as at least one byte is there, or after `slice` ms without one.
    SerialTimeouts t = timeouts_;
    t.ReadIntervalTimeout = ReadTimeoutRule::kMaxDword;
    t.ReadTotalTimeoutMultiplier = ReadTimeoutRule::kMaxDword;
    t.ReadTotalTimeoutConstant = slice;
    if (!port_->SetTimeouts(t)) return Pass(false);
    uint32_t got = 0;
    const bool ok = port_->Read(out + received, count - received, got);
    // The caller's timeouts are put back even after a failed read; the result of restoring them is
    // not checked.
    port_->SetTimeouts(timeouts_);
    if (!ok) return Pass(false);
    // `lastByte` moves only when bytes arrive, so the gap between bytes is measured from the
    // latest one.
    if (got > 0) {
      received += got;
      lastByte = NowMs();
    }
  }
}

bool CInterruptiblePort::Write(const void* buffer, uint32_t count, uint32_t& written) {
  written = 0;
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  const uint64_t start = NowMs();
  // With kNoLimit the loop runs until every byte is written, an error occurs or the run is
  // interrupted.
  const int64_t limit = WriteTimeLimitMs(timeouts_, count);
  while (written < count) {
    if (Interrupted()) return Fail(EINTR);
    uint32_t slice = kSliceMs;
    if (limit != ReadTimeoutRule::kNoLimit) {
      const uint64_t elapsed = NowMs() - start;
      // A time-out is no failure, as with a COM port: `written` tells how far it got.
      if (elapsed >= static_cast<uint64_t>(limit)) return true;
      const uint64_t left = static_cast<uint64_t>(limit) - elapsed;
      if (left < slice) slice = static_cast<uint32_t>(left);
    }
    SerialTimeouts t = timeouts_;
    // A zero multiplier makes `slice` the whole time limit for this round, whatever the count.
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = slice;
    if (!port_->SetTimeouts(t)) return Pass(false);
    uint32_t moved = 0;
    const bool ok = port_->Write(in + written, count - written, moved);
    // The error is taken before restoring the timeouts, since that call could replace it.
    const uint32_t error = ok ? 0 : port_->LastError();
    port_->SetTimeouts(timeouts_);
    written += moved;
    // Partly written rounds still count toward the wire total.
    watch_.wireBytes += moved;
    // A slice that runs out is not a failure; the loop goes round again.
    if (!ok && error != ETIMEDOUT) {
      LookAtLineAfterFailure();
      return Fail(error);
    }
  }
  return true;
}

bool CInterruptiblePort::ClearError(uint32_t& inputQueue, uint32_t& outputQueue) {
  // Zeroed first, so an interrupted call reports empty queues.
  inputQueue = outputQueue = 0;
  if (Interrupted()) return Fail(EINTR);
  return Pass(port_->ClearError(inputQueue, outputQueue));
}

bool CInterruptiblePort::GetModemStatus(uint32_t& status) {
  status = 0;
  if (Interrupted()) return Fail(EINTR);
  // Unless the lines are read from the port, this returns fixed values: CTS on, or no lines at
  // all.
  switch (lines_) {
    case ModemLines::kAssumeOn:
      status = kModemStatusCtsOn;
      return true;
    case ModemLines::kAssumeOff:
      return true;
    case ModemLines::kFromPort:
      break;
  }
  if (port_->GetModemStatus(status)) return true;
  watch_.modemStatusFailed = true;
  // Not Pass: the prompt's line watch calls this from its own thread, and the line is looked at
  // on the engine's thread only.
  lastError_ = port_->LastError();
  return false;
}

void CInterruptiblePort::PauseMs(uint32_t milliseconds) {
  if (!Interrupted()) port_->PauseMs(milliseconds);
}

void CInterruptiblePort::Close() {
  if (!port_) return;
  // The line is judged and traced only once, but the real port is told to close on every call.
  if (!closed_) {
    // Before the port discards what it still holds: what the line shows now.
    closed_ = true;
    watch_.line = JudgeLine(port_->LineState(), goneState_, silent_);
    const std::string record = LineRecordText(watch_.line);
    if (!record.empty()) TraceOut(kTraceChannel, kTraceId, "%s", record.c_str());
  }
  port_->Close();
}

uint32_t CInterruptiblePort::LastError() const { return lastError_; }

// Each port the system opens is wrapped with the same watch and modem-line setting.
std::unique_ptr<ISerialPort> CInterruptiblePortFactory::Open(const std::string& name, uint32_t& osError) {
  std::unique_ptr<ISerialPort> port = system_->Open(name, osError);
  if (!port) return nullptr;  // the engine keeps osError beside the run's result
  return std::unique_ptr<ISerialPort>(new CInterruptiblePort(std::move(port), watch_, lines_));
}
