// The transfer object: construction, the bridge operations and the log helper.
#include "win_trans.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "trace.h"

// m_marker is taken from the probe here and only here. m_speed keeps its default until
// GetBaudrateParameter reads the speed box.
CWinTrans::CWinTrans(const IMarkerProbe& marker) {
  std::memset(m_machineId, 0, sizeof m_machineId);
  m_speed = kDefaultLinkSpeed;
  m_rawBlock = 1;
  m_dialog = nullptr;
  m_marker = marker.MarkerExists() ? 1 : 0;
}

void CWinTrans::LogMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // The first vsnprintf only measures the text and works on a copy, because a va_list can be read
  // only once. On an encoding error the length counts as 0, so the message is empty.
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length < 0) length = 0;
  m_message.assign(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(&m_message[0], m_message.size(), format, args);
  // This drops the extra NUL that vsnprintf needed room for, so m_message holds exactly the
  // formatted text.
  m_message.resize(static_cast<size_t>(length));
  va_end(args);
  AppendLog(m_message.c_str());
}

void CWinTrans::EnableCloseButton(int flag) {
  if (m_dialog != nullptr) m_dialog->EnableCloseButton(flag);
}

void CWinTrans::AppendLog(const char* text) {
  if (m_dialog != nullptr) m_dialog->AppendLog(text);
}

void CWinTrans::TrimLog(int count) {
  if (m_dialog != nullptr) m_dialog->TrimLog(count);
}

int CWinTrans::GetComPortParameter() {
  // Without a bound dialog this returns -8, and CWinTransMainProc reports that as a port failure.
  if (m_dialog == nullptr) return kResultNoImageOrDialog;
  m_portName = m_dialog->GetPortBoxText();
  TraceOut(kTraceChannel, kTraceId, kRecordPortNameFormat, m_portName.c_str());
  return kResultOk;
}

int32_t ParseDecimalLikeAtol(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t value = 0;
  // The negative limit is one larger so that "-2147483648" stays exact. For example, "99999999999"
  // gives 2147483647, and "  -12abc" gives -12.
  const int64_t limit = negative ? 2147483648LL : 2147483647LL;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + (text[i] - '0');
    if (value > limit) value = limit;
    ++i;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

int CWinTrans::GetBaudrateParameter() {
  if (m_dialog == nullptr) return kResultNoImageOrDialog;
  std::string text = m_dialog->GetSpeedBoxText();
  TraceOut(kTraceChannel, kTraceId, kRecordSpeedBoxFormat, text.c_str());
  // No range check is made here; SetCom turns an unsupported value into 9600 when it applies the
  // speed.
  m_speed = ParseDecimalLikeAtol(text);
  return kResultOk;
}

int CWinTrans::GetIloaderAndOsCoreFileName() {
  const int result = m_dialog == nullptr ? kResultNoImageOrDialog
                                         : m_dialog->ResolveImageFiles(m_machineId, m_iloaderPath, m_osCorePath);
  TraceOut(kTraceChannel, kTraceId, kRecordFileNamesResultFormat, result);
  return result;
}

int CWinTrans::GetTargetPowerStatus(ISerialPort* port) {
  uint32_t status = 0;
  if (!port->GetModemStatus(status)) {
    LogMessage("Failed to get COM port state.\r\n");
    return kResultPortFailure;
  }
  // The result is 1 when CTS is on and 0 when it is off. ConfirmTargetOff treats 0 as a target
  // that is already off.
  return (status & kModemStatusCtsOn) != 0 ? 1 : 0;
}

int CWinTrans::ConfirmTargetOff(ISerialPort* port) {
  if (m_dialog == nullptr) return kResultNoImageOrDialog;
  int status = GetTargetPowerStatus(port);
  if (status < 0) {
    TraceText(kRecordPowerStatusError);
    return status;
  }
  if (status == 0) {
    TraceText(kRecordAlreadyOff);
    return kResultGoOn;
  }
  // The dialog holds the port only while its prompt runs; it is cleared before the result goes
  // back.
  m_dialog->SetPromptPort(port);
  int result = m_dialog->PromptPowerOff();
  m_dialog->SetPromptPort(nullptr);
  if (result == kResultPromptLineLost) TraceText(kRecordPromptOffLineLost);
  return result;
}

int CWinTrans::ConfirmTargetOn(ISerialPort* port) {
  if (m_dialog == nullptr) return kResultNoImageOrDialog;
  m_dialog->SetPromptPort(port);
  int result = m_dialog->PromptConnect();
  m_dialog->SetPromptPort(nullptr);
  if (result == kResultPromptLineLost) TraceText(kRecordPromptOnLineLost);
  return result;
}
