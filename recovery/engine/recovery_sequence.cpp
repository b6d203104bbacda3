// The recovery sequence: one run from the dialog's Start to the result code.
#include <memory>

#include "operator_messages.h"
#include "trace.h"
#include "win_trans.h"

namespace {

// The run's port: opened once, closed on every way out of the run.
class RunPort {
 public:
  RunPort() = default;
  ~RunPort() { Close(); }
  RunPort(const RunPort&) = delete;
  RunPort& operator=(const RunPort&) = delete;

  // False when the port did not open; `osError` then holds the system's error (0: none given).
  bool Open(ISerialPortFactory* factory, const std::string& name, uint32_t& osError) {
    osError = 0;
    if (factory == nullptr) return false;
    port_ = factory->Open(name, osError);
    return port_ != nullptr;
  }
  void Close() {
    if (port_) {
      port_->Close();
      port_.reset();
    }
  }
  ISerialPort* get() const { return port_.get(); }

 private:
  std::unique_ptr<ISerialPort> port_;
};

}  // namespace

bool ModelDigitAccepted(char digit, bool marker) {
  if (marker) return digit == '3';
  return !(digit >= '1' && digit <= '7');
}

int CWinTrans::CWinTransMainProc(IDialogBridge* dialog) {
  TraceText(kRecordRunStart);
  BindDialog(dialog);
  EnableCloseButton(0);

  RunPort port;
  uint32_t openError = 0;
  m_portOpenFailed = false;
  m_portOpenError = 0;
  int result = kResultOk;
  RunEnd end = RunEnd::kEnd;

  if (GetComPortParameter() != kResultOk) {
    result = kResultPortFailure;
    end = RunEnd::kComParameter;
  } else if (GetBaudrateParameter() != kResultOk) {
    result = kResultSpeedUnreadable;
    end = RunEnd::kBaudParameter;
  } else if (!port.Open(m_portFactory, m_portName, openError)) {
    // The system's reason stays beside the result, and in the trace.
    m_portOpenFailed = true;
    m_portOpenError = openError;
    TraceOut(kTraceChannel, kTraceId, kRecordPortOpenErrorFormat,
             static_cast<unsigned long>(openError));
    LogMessage("Failed to open %s port.\r\n", m_portName.c_str());
    result = kResultPortFailure;
    end = RunEnd::kOpen;
  } else if (InitializeComPort(port.get()) != kResultOk) {
    result = kResultPortFailure;
    end = RunEnd::kInitialize;
  } else {
    int confirmed = ConfirmTargetOff(port.get());
    if (confirmed == kResultGoOn) {
      confirmed = ConfirmTargetOn(port.get());
      if (confirmed != kResultGoOn) end = RunEnd::kControl2;
    } else {
      end = RunEnd::kControl;
    }
    if (confirmed == kResultPromptCancelled) {
      LogMessage("%s", kLogTransferCanceled);
      result = kResultOperatorCancelled;
    } else if (confirmed != kResultGoOn) {
      result = kResultPortFailure;
    } else {
      TraceText(kRecordStartTransfer);
      result = GoTransfer(port.get());
      if (result < 0) {
        LogMessage("%s", kLogTransferFailed);
        if (result == kResultFailed) result = kResultPortFailure;
      } else {
        if (!m_identifyOnly) LogMessage("Transfer completed.\r\n");
        result = kResultOk;
      }
    }
  }

  // Every way out: port closed, Close button back, dialog unbound, the end's trace, the result.
  // The Close button goes back through the dialog the run started with, even if something
  // unbound it on the way.
  port.Close();
  BindDialog(dialog);
  EnableCloseButton(1);
  BindDialog(nullptr);
  TraceOut(kTraceChannel, kTraceId, kRecordRunResultFormat, result);
  TraceText(RunEndText(end));
  return result;
}

int CWinTrans::GoTransfer(ISerialPort* port) {
  if (m_identifyOnly) return GoIdentify(port);
  int result = GoTransROM(port);
  if (result >= 0) {
    TraceText(kRecordLoaderRunning);
    result = GoTransOSCore(port);
    if (result >= 0) return kResultOk;
  }
  if (result != kResultFailed) GoReset(port);  // its own result does not change the run's
  return result;
}

int CWinTrans::GoIdentifyTarget(ISerialPort* port) {
  if (SetCom(port, kInitialBaud) != kResultOk) return kResultFailed;
  if (SetComTim(port, kHandshakeTimeoutMs, kHandshakeTimeoutMs) != kResultOk) return kResultFailed;
  LogMessage("Connecting...\r\n");
  if (GoHandshake(port, kBootMonitorGreeting, kBootMonitorGreetings) != kResultOk) return kResultFailed;
  TraceText(kRecordHandshakeOk);
  if (SetComTim(port, kCommandTimeoutMs, kCommandTimeoutMs) != kResultOk) return kResultFailed;
  LogMessage("Speed changed to %dbps.\r\n", static_cast<int>(m_speed));
  if (GoComBoundrate(port, m_speed) != kResultOk) return kResultFailed;
  TraceText(kRecordSpeedChangeOk);
  if (GoMachineNo(port) != kResultOk) return kResultFailed;
  return kResultOk;
}

int CWinTrans::GoTransROM(ISerialPort* port) {
  if (GoIdentifyTarget(port) != kResultOk) return kResultFailed;
  TraceText(kRecordMachineNoOk);
  const bool accepted = ModelDigitAccepted(m_machineId[7], m_marker != 0);
  TraceOut(kTraceChannel, kTraceId, kRecordModelCheckFormat,
           static_cast<unsigned>(static_cast<unsigned char>(m_machineId[7])), m_marker != 0 ? 1 : 0,
           accepted ? kWordAccepted : kWordRefused);
  if (!accepted) return kResultModelRefused;
  // What an earlier run verified says nothing about this one.
  m_verified[0] = VerifiedImage();
  m_verified[1] = VerifiedImage();
  int resolved = GetIloaderAndOsCoreFileName();
  if (resolved < 0) return resolved;
  TraceText(kRecordFileNamesOk);
  // Both files are verified before the initial loader goes out: a missing or broken file must not
  // leave the target with a started loader or a half-written flash.
  if (CheckSourceFiles() != kResultOk) return kResultNoImageOrDialog;
  const int loaded = GoOSLoader(port);
  if (loaded == kResultNoImageOrDialog) return loaded;  // the loader changed on disk since its check
  if (loaded != kResultOk) return kResultFailed;
  TraceText(kRecordLoaderOk);
  return kResultOk;
}

int CWinTrans::GoTransOSCore(ISerialPort* port) {
  if (SetComTim(port, kHandshakeTimeoutMs, kHandshakeTimeoutMs) != kResultOk) return kResultFailed;
  LogMessage("Connecting...\r\n");
  if (GoHandshake(port, kInitialLoaderGreeting, kInitialLoaderGreetings) != kResultOk) return kResultFailed;
  int type = GetOSCoreType(port);
  if (type == kResultForeignCore) return kResultForeignCore;
  if (type < 0) return kResultFailed;
  if (SetComTim(port, kDownloadTimeoutMs, kDownloadTimeoutMs) != kResultOk) return kResultFailed;
  int downloaded = GoFileDownload(port);
  if (downloaded < 0) return downloaded;
  if (m_dialog != nullptr) m_dialog->OnRunReachedReset();
  LogMessage("QRV is reset.\r\n");
  if (GoReset(port) != kResultOk) return kResultFailed;
  return kResultOk;
}
