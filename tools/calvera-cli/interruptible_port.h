// A serial port that an interrupt (Ctrl-C) can stop at any time. It wraps the system port and
// keeps the engine's time-outs itself: reads and writes go to the system port in slices of at most
// kSliceMs, so the interrupt flag is looked at several times a second even while the engine waits
// 30 seconds for an answer. Once the flag is set, every call on the port fails (EINTR), so the run
// ends as a failure through the engine's own error paths, and the port is closed as usual.
//
// Modem lines. In the cts mode the status comes from the port. In the enter and none modes the
// lines are not consulted at all (the port may have none): the status read answers "CTS on" for
// enter, so that both prompts are shown, and "CTS off" for none, so that the target counts as
// already switched off and only the connect step (answered at once) remains.
//
// The line itself. When the port fails, and as it closes, the port looks at the line
// (ISerialPort::LineState): if the last answer did not come because the port could not send (CTS
// off under the handshake, bytes stuck in the output queue) or because the device went away, it
// writes "[calvera-cli] Line ..." (protocol_facts.h) into the trace before the run's end, and
// keeps the report in PortWatch::line for the run's ending.
#pragma once

#include <atomic>
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>

#include "line_report.h"
#include "serial_port.h"

enum class ModemLines { kFromPort, kAssumeOn, kAssumeOff };

// One run's stop by an interrupt (a signal, a console event), shared by its port and its prompts:
// the flag the handler sets (the interrupt's number, console.h) and the trace record of it. The
// first safe point that sees the flag writes "[calvera-cli] Interrupted by signal N (NAME)", so the
// record stands inside the run, before the records of its way out; from then on the port sends
// nothing. Each run has its own (a program running several ports at once makes one per run, all on
// the one flag).
class CRunInterruption {
 public:
  explicit CRunInterruption(const volatile std::sig_atomic_t* flag) : flag_(flag) {}
  // The interrupt's number once the flag is set, else 0. The first call that sees it writes the
  // record.
  int Check();
  // The number without writing anything.
  int Number() const { return flag_ != nullptr ? static_cast<int>(*flag_) : 0; }
  bool Recorded() const { return recorded_; }

 private:
  const volatile std::sig_atomic_t* flag_;
  std::atomic<bool> recorded_{false};
};

// What the ports of one run share with the program.
struct PortWatch {
  CRunInterruption* interruption = nullptr;  // the run's interruption (none: nothing stops the port)
  std::atomic<bool> modemStatusFailed{false};  // a status read of the real port failed
  std::atomic<uint64_t> wireBytes{0};  // bytes the run wrote to the line
  // What the line showed as the run's port closed (written on the engine's thread, read after
  // the run).
  LineReport line;
};

class CInterruptiblePort : public ISerialPort {
 public:
  static constexpr uint32_t kSliceMs = 100;

  CInterruptiblePort(std::unique_ptr<ISerialPort> port, PortWatch& watch, ModemLines lines);
  ~CInterruptiblePort() override;

  bool SetupQueues(uint32_t inputBytes, uint32_t outputBytes) override;
  bool GetLineSettings(SerialLineSettings& settings) override;
  bool SetLineSettings(const SerialLineSettings& settings) override;
  bool GetTimeouts(SerialTimeouts& timeouts) override;
  bool SetTimeouts(const SerialTimeouts& timeouts) override;
  bool Read(void* buffer, uint32_t count, uint32_t& received) override;
  bool Write(const void* buffer, uint32_t count, uint32_t& written) override;
  bool ClearError(uint32_t& inputQueue, uint32_t& outputQueue) override;
  bool GetModemStatus(uint32_t& status) override;
  void PauseMs(uint32_t milliseconds) override;
  void Close() override;
  uint32_t LastError() const override;

 private:
  bool Interrupted() const;
  bool Fail(uint32_t error);
  bool Pass(bool ok);
  // The port itself failed: did the device go?
  void LookAtLineAfterFailure();

  std::unique_ptr<ISerialPort> port_;
  PortWatch& watch_;
  ModemLines lines_;
  SerialTimeouts timeouts_;  // as the engine set them
  uint32_t lastError_ = 0;
  bool silent_ = false;       // the last read ended without a byte
  SerialLineState goneState_;  // the line as a failure showed the device gone
  bool closed_ = false;
};

// Opens system ports and wraps each in a CInterruptiblePort.
class CInterruptiblePortFactory : public ISerialPortFactory {
 public:
  CInterruptiblePortFactory(std::unique_ptr<ISerialPortFactory> system, PortWatch& watch, ModemLines lines)
      : system_(std::move(system)), watch_(watch), lines_(lines) {}
  std::unique_ptr<ISerialPort> Open(const std::string& name, uint32_t& osError) override;

 private:
  std::unique_ptr<ISerialPortFactory> system_;
  PortWatch& watch_;
  ModemLines lines_;
};
