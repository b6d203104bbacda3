// Serial ports on Windows: a thin layer over the communications calls.
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstring>

#include "com_device_path.h"
#include "dcb_flags.h"
#include "serial_port_system.h"

namespace {

// The flag word follows DCBlength and BaudRate.
constexpr size_t kDcbFlagWordOffset = 8;
// Checks that the four-byte flag word ends exactly where wReserved begins, at offset 12, so one
// uint32_t copy covers every DCB bit-field.
static_assert(offsetof(DCB, wReserved) == kDcbFlagWordOffset + 4, "DCB layout");

// The DCB bit-fields have no address of their own, so they are copied out as one word for
// UnpackDcbFlags to decode.
uint32_t FlagWord(const DCB& dcb) {
  uint32_t word;
  std::memcpy(&word, reinterpret_cast<const char*>(&dcb) + kDcbFlagWordOffset, sizeof word);
  return word;
}

// The packed word goes back over all the bit-fields at once.
void SetFlagWord(DCB& dcb, uint32_t word) {
  std::memcpy(reinterpret_cast<char*>(&dcb) + kDcbFlagWordOffset, &word, sizeof word);
}

// Wraps one handle from CreateFileA. Most calls pass their BOOL through Check, which stores
// GetLastError for LastError when they fail.
class Win32SerialPort : public ISerialPort {
 public:
  explicit Win32SerialPort(HANDLE handle) : handle_(handle) {}
  ~Win32SerialPort() override { Close(); }

  // The sizes are a request to the driver, which may use others.
  bool SetupQueues(uint32_t inputBytes, uint32_t outputBytes) override {
    return Check(SetupComm(handle_, inputBytes, outputBytes));
  }

  bool GetLineSettings(SerialLineSettings& s) override {
    DCB dcb;
    if (!ReadDcb(dcb)) return false;
    s.BaudRate = dcb.BaudRate;
    UnpackDcbFlags(FlagWord(dcb), s);
    s.ByteSize = dcb.ByteSize;
    s.Parity = dcb.Parity;
    s.StopBits = dcb.StopBits;
    return true;
  }

  bool SetLineSettings(const SerialLineSettings& s) override {
    // Fields the settings do not carry keep what the port holds now.
    DCB dcb;
    // The current DCB is read first, and its flag word is handed to PackDcbFlags, so whatever the
    // settings do not carry keeps the port's present value.
    if (!ReadDcb(dcb)) return false;
    dcb.BaudRate = s.BaudRate;
    SetFlagWord(dcb, PackDcbFlags(s, FlagWord(dcb)));
    dcb.ByteSize = s.ByteSize;
    dcb.Parity = s.Parity;
    dcb.StopBits = s.StopBits;
    return Check(SetCommState(handle_, &dcb));
  }

  bool GetTimeouts(SerialTimeouts& t) override {
    COMMTIMEOUTS ct;
    // On failure `t` is left as it was.
    if (!Check(GetCommTimeouts(handle_, &ct))) return false;
    t.ReadIntervalTimeout = ct.ReadIntervalTimeout;
    t.ReadTotalTimeoutMultiplier = ct.ReadTotalTimeoutMultiplier;
    t.ReadTotalTimeoutConstant = ct.ReadTotalTimeoutConstant;
    t.WriteTotalTimeoutMultiplier = ct.WriteTotalTimeoutMultiplier;
    t.WriteTotalTimeoutConstant = ct.WriteTotalTimeoutConstant;
    return true;
  }

  bool SetTimeouts(const SerialTimeouts& t) override {
    // All five fields are set from `t`, so none keeps its old value.
    COMMTIMEOUTS ct;
    ct.ReadIntervalTimeout = t.ReadIntervalTimeout;
    ct.ReadTotalTimeoutMultiplier = t.ReadTotalTimeoutMultiplier;
    ct.ReadTotalTimeoutConstant = t.ReadTotalTimeoutConstant;
    ct.WriteTotalTimeoutMultiplier = t.WriteTotalTimeoutMultiplier;
    ct.WriteTotalTimeoutConstant = t.WriteTotalTimeoutConstant;
    return Check(SetCommTimeouts(handle_, &ct));
  }

  bool Read(void* buffer, uint32_t count, uint32_t& received) override {
    DWORD got = 0;
    // A synchronous ReadFile on a port returns when the time-out rule is met, so success with
    // `received` below `count` is a time-out, not an error.
    BOOL ok = ReadFile(handle_, buffer, count, &got, nullptr);
    received = got;
    return Check(ok);
  }

  bool Write(const void* buffer, uint32_t count, uint32_t& written) override {
    DWORD put = 0;
    // `written` holds what the driver took, even when the call fails.
    BOOL ok = WriteFile(handle_, buffer, count, &put, nullptr);
    written = put;
    return Check(ok);
  }

  bool ClearError(uint32_t& inputQueue, uint32_t& outputQueue) override {
    DWORD errors = 0;
    COMSTAT stat;
    std::memset(&stat, 0, sizeof stat);
    // ClearCommError also clears the port's error state so that I/O can go on; the zeroed COMSTAT
    // makes both counts 0 if the call fails.
    BOOL ok = ClearCommError(handle_, &errors, &stat);
    inputQueue = stat.cbInQue;
    outputQueue = stat.cbOutQue;
    return Check(ok);
  }

  bool GetModemStatus(uint32_t& status) override {
    DWORD lines = 0;
    // The modem-status bits are passed through unchanged.
    BOOL ok = GetCommModemStatus(handle_, &lines);
    status = lines;
    return Check(ok);
  }

  void PauseMs(uint32_t milliseconds) override { Sleep(milliseconds); }

  // Each of three queries adds what it learned to `known`. A failure with a removal code marks the
  // port gone and removed, and any other failure leaves that part unknown.
  SerialLineState LineState() override {
    SerialLineState state;
    if (handle_ == INVALID_HANDLE_VALUE) return state;
    state.known = kLineKnowsGone;
    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (GetCommState(handle_, &dcb)) {
      SerialLineSettings s;
      UnpackDcbFlags(FlagWord(dcb), s);
      // Only CTS output flow counts as the handshake here; the RTS control mode is not consulted,
      // unlike the POSIX adapter.
      state.handshake = s.fOutxCtsFlow != 0;
    } else {
      NoteGone(state, GetLastError());
    }
    DWORD lines = 0;
    if (GetCommModemStatus(handle_, &lines)) {
      state.known |= kLineKnowsCts;
      state.ctsOn = (lines & MS_CTS_ON) != 0;
    } else {
      NoteGone(state, GetLastError());
    }
    DWORD errors = 0;
    COMSTAT stat;
    std::memset(&stat, 0, sizeof stat);
    if (ClearCommError(handle_, &errors, &stat)) {
      state.known |= kLineKnowsOutputQueue;
      state.outputQueueBytes = stat.cbOutQue;
    } else {
      NoteGone(state, GetLastError());
    }
    return state;
  }

  // handle_ becomes INVALID_HANDLE_VALUE, so a second Close, the destructor's included, does
  // nothing.
  void Close() override {
    if (handle_ != INVALID_HANDLE_VALUE) {
      // What the line held back (CTS off under the handshake) never goes out after the run.
      PurgeComm(handle_, PURGE_TXABORT | PURGE_TXCLEAR);
      CloseHandle(handle_);
      handle_ = INVALID_HANDLE_VALUE;
    }
  }

  uint32_t LastError() const override { return last_error_; }

 private:
  // GetCommState needs DCBlength set to the structure size; the zeroing gives every other field a
  // known value.
  bool ReadDcb(DCB& dcb) {
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    return Check(GetCommState(handle_, &dcb));
  }

  // A USB adapter pulled out: its handle's calls fail with one of these.
  static void NoteGone(SerialLineState& state, DWORD error) {
    // Only these codes count as removal; any other failure leaves `gone` false.
    if (error == ERROR_BAD_COMMAND || error == ERROR_GEN_FAILURE || error == ERROR_DEVICE_NOT_CONNECTED ||
        error == ERROR_DEVICE_REMOVED || error == ERROR_ACCESS_DENIED)
      state.gone = state.removed = true;
  }

  // A success does not reset last_error_, so it keeps the code of the latest failure.
  bool Check(BOOL ok) {
    if (!ok) last_error_ = GetLastError();
    return ok != FALSE;
  }

  HANDLE handle_;
  std::atomic<uint32_t> last_error_{0};  // the prompt's line watch may set it too
};

class Win32SerialPortFactory : public ISerialPortFactory {
 public:
  std::unique_ptr<ISerialPort> Open(const std::string& name, uint32_t& osError) override {
    osError = 0;
    // Share mode 0 opens the port exclusively: another open of the same port fails, and its code
    // goes to osError.
    HANDLE handle = CreateFileA(ComDevicePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      osError = GetLastError();
      return nullptr;
    }
    return std::unique_ptr<ISerialPort>(new Win32SerialPort(handle));
  }
};

}  // namespace

std::unique_ptr<ISerialPortFactory> MakeSystemSerialPortFactory() {
  return std::unique_ptr<ISerialPortFactory>(new Win32SerialPortFactory());
}
