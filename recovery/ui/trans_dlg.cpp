/*
 * Runs the transfer dialog and bridges it to the transfer engine, which runs on a worker thread.
 * OnInitDialog marks the window, locates the program folder and image library through locator_,
 * and fills the port and speed boxes. OK starts a worker that runs trans_->CWinTransMainProc with
 * the dialog as its bridge. Every bridge call that touches a window goes through RunOnUiThread,
 * which sends kMsgRunOnUiThread so the dialog's thread runs the action while the worker waits.
 * Prompts are modal on the worker's thread; a line-watch thread polls the modem status and closes
 * the prompt when CTS changes.
 */
#include "trans_dlg.h"

#include <cstdio>
#include <vector>

#include "about_dlg.h"
#include "resource.h"
#include "operator_messages.h"
#include "program_marker_probe.h"
#include "version_line.h"
#include "win_trans.h"

namespace {

// A bridge call from the worker: lParam points to the action to run on the dialog's thread.
constexpr UINT kMsgRunOnUiThread = WM_APP + 1;
// The property by which a second start recognises the running copy's window.
const char kInstanceName[] = "Tesmark_Calvera.exe";
const char kCaption[] = "Calvera";
// The virtual-key codes of the letters B and P, which PreTranslateMessage turns into focus moves
// to the speed and port boxes.
constexpr int kVirtualKeyB = 66;
constexpr int kVirtualKeyP = 80;
constexpr int kMaxStringLength = 1024;

// Waits for a thread that may still be sending a message to a window of the calling thread.
void WaitForThreadPumpingSent(HANDLE thread) {
  // WAIT_OBJECT_0 + 1 means a message sent from another thread is waiting. Peeking with
  // PM_QS_SENDMESSAGE delivers it, so a watch thread blocked in SendMessageA to a window of this
  // thread can finish instead of deadlocking the wait.
  while (::MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
    MSG msg;
    ::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

}  // namespace

// trans_ is owned and deleted in the destructor. The engine gets rig_'s factory so that it opens
// its ports through the rig.
CTransDlg::CTransDlg(HWND parent)
    : CResizableDlg(IDD_TRANS_DIALOG, parent),
      trans_(new CWinTrans(CProgramMarkerProbe())),
      prompt_(nullptr),
      rig_(MakeRecoveryRig()) {
  trans_->SetPortFactory(rig_->Factory());
}

// The worker runs trans_ and uses this, so it must end before trans_ is deleted.
CTransDlg::~CTransDlg() {
  if (worker_ != nullptr) {
    ::WaitForSingleObject(worker_, INFINITE);
    ::CloseHandle(worker_);
  }
  delete trans_;
}

std::string CTransDlg::LoadText(int id) const {
  // The buffer is zeroed, so a missing string gives ""; longer strings are cut at 1023 characters.
  char text[kMaxStringLength] = {};
  ::LoadStringA(Instance(), static_cast<UINT>(id), text, sizeof text);
  return text;
}

// ---- initialisation and the dialog thread's handlers ----

BOOL CTransDlg::OnInitDialog() {
  // Set before anything else, so that bridge calls made from this handler (AppendLog below) run
  // directly.
  uiThreadId_ = ::GetCurrentThreadId();
  CDialogBase::SetMainWindow(hwnd_);
  CResizableDlg::OnInitDialog();
  ::SetPropA(hwnd_, kInstanceName, reinterpret_cast<HANDLE>(static_cast<INT_PTR>(1)));

  if (HMENU menu = ::GetSystemMenu(hwnd_, FALSE)) {
    std::string about = LoadText(IDS_ABOUTBOX);
    if (!about.empty()) {
      ::AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
      ::AppendMenuA(menu, MF_STRING, IDM_ABOUTBOX, about.c_str());
    }
  }
  ::SendMessageA(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
  ::SendMessageA(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));

  AddAnchor(IDC_LOG, ANCHOR_SIZE_X | ANCHOR_SIZE_Y);
  AddAnchor(IDOK, ANCHOR_MOVE_Y);
  AddAnchor(IDCANCEL, ANCHOR_MOVE_Y);

  // On failure a message box is shown and the dialog is asked to end with IDCANCEL.
  if (InitProgramFolder() != 0) {
    ShowResult(kResultNoImageOrDialog);
    EndModal(IDCANCEL);
  }
  if (InitImageLibrary() != 0) {
    // Problem() is non-empty only when a table path over the platform's limit explains the
    // refusal.
    if (!locator_.Problem().empty()) AppendLog(("Transfer source file refused: " + locator_.Problem() + ".\r\n").c_str());
    ShowResult(kResultNoImageOrDialog);
    EndModal(IDCANCEL);
  }

  HWND port = GetDlgItem(IDC_PORT);
  // Offers COM1 to COM9 and selects COM1; the worker reads the choice back as text through
  // GetPortBoxText.
  for (int i = 1; i <= 9; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "COM%d", i);
    ::SendMessageA(port, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
  }
  ::SendMessageA(port, CB_SETCURSEL, 0, 0);
  HWND speed = GetDlgItem(IDC_SPEED);
  for (const char* text : {"115200", "38400", "9600"}) {
    ::SendMessageA(speed, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  }
  ::SendMessageA(speed, CB_SETCURSEL, 0, 0);

  // The build line is set but hidden.
  std::string version = BuildVersionLine(__DATE__, __TIME__);
  ::SetDlgItemTextA(hwnd_, IDC_BUILD_VERSION, version.c_str());
  ::ShowWindow(GetDlgItem(IDC_BUILD_VERSION), SW_HIDE);
  return TRUE;
}

void CTransDlg::OnCommand(int id, int notifyCode, HWND control) {
  (void)notifyCode;
  (void)control;
  if (id == IDOK) {
    // A second OK during a transfer is ignored.
    if (!running_) OnStart();
  } else if (id == IDCANCEL) {
    OnCancel();
  }
}

void CTransDlg::OnCancel() {
  if (running_) return;  // the window's close request does nothing during a transfer
  // Only after a successful transfer is the DIP-switch reminder shown before closing.
  if (succeeded_) {
    ::MessageBoxA(hwnd_, LoadText(IDS_DIP_SWITCH_BACK).c_str(), kCaption, MB_OK);
  }
  EndModal(IDCANCEL);
}

LRESULT CTransDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // lParam points to the std::function in RunOnUiThread's caller. It is still alive because
    // SendMessageA does not return until this case has run.
    case kMsgRunOnUiThread:
      (*reinterpret_cast<const std::function<void()>*>(lParam))();
      return 0;
    case WM_SYSCOMMAND:
      OnSysCommand(wParam, lParam);
      return 0;
    case WM_PAINT:
      OnPaint();
      return 0;
    case WM_QUERYDRAGICON:
      return reinterpret_cast<LRESULT>(icon_);
    default:
      return CResizableDlg::WindowProc(message, wParam, lParam);
  }
}

void CTransDlg::OnSysCommand(WPARAM command, LPARAM lParam) {
  // The system uses the low four bits of a WM_SYSCOMMAND code, so they are masked off before
  // comparing.
  if ((command & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg about(hwnd_);
    about.DoModal();
    return;
  }
  CallDefault(WM_SYSCOMMAND, command, lParam);
}

bool CTransDlg::PreTranslateMessage(MSG* message) {
  // Only key downs meant for the dialog or one of its controls are examined; all others are left
  // to normal dispatch.
  if (message->message != WM_KEYDOWN) return false;
  if (message->hwnd != hwnd_ && !::IsChild(hwnd_, message->hwnd)) return false;
  // While EnableCloseButton(0) is in force, every key is swallowed.
  if (!keyboardEnabled_) return true;
  // Escape is always swallowed, so it can never close the dialog through IDCANCEL.
  if (message->wParam == VK_ESCAPE) return true;
  if (message->wParam == kVirtualKeyB) {
    ::SetFocus(GetDlgItem(IDC_SPEED));
    return true;
  }
  if (message->wParam == kVirtualKeyP) {
    ::SetFocus(GetDlgItem(IDC_PORT));
    return true;
  }
  // Loaded once, on the first key that gets this far.
  static HACCEL accelerators = ::LoadAcceleratorsA(Instance(), MAKEINTRESOURCEA(IDR_ACCELERATOR));
  return accelerators != nullptr && ::TranslateAcceleratorA(hwnd_, accelerators, message) != 0;
}

void CTransDlg::OnPaint() {
  if (::IsIconic(hwnd_)) {
    PAINTSTRUCT paint;
    HDC dc = ::BeginPaint(hwnd_, &paint);
    ::SendMessageA(hwnd_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    ::GetClientRect(hwnd_, &client);
    // Centres the icon; the +1 rounds an odd gap up. For example, width 37 with a 32-pixel icon
    // gives (37 - 32 + 1) / 2 = 3.
    int x = (client.right - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
    int y = (client.bottom - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
    ::DrawIcon(dc, x, y, icon_);
    ::EndPaint(hwnd_, &paint);
  } else {
    OnPaintBase();
  }
  RECT client;
  ::GetClientRect(hwnd_, &client);
  // After every paint a size grip is drawn in the bottom-right corner, one scroll-arrow wide and
  // high.
  RECT grip = {client.right - ::GetSystemMetrics(SM_CXHSCROLL),
               client.bottom - ::GetSystemMetrics(SM_CYVSCROLL), client.right, client.bottom};
  if (HDC dc = ::GetDC(hwnd_)) {
    ::DrawFrameControl(dc, &grip, DFC_SCROLL, DFCS_SCROLLSIZEGRIP);
    ::ReleaseDC(hwnd_, dc);
  }
}

void CTransDlg::OnDestroy() {
  FreeImageLibrary();
  ::RemovePropA(hwnd_, kInstanceName);
}

void CTransDlg::OnStart() {
  // Controls are greyed before the thread exists, so no second start or close can slip in.
  EnableControls(0);
  SetLogText("");
  // The old worker has finished, or is about to: the controls only come back as its last step.
  if (worker_ != nullptr) {
    ::WaitForSingleObject(worker_, INFINITE);  // the previous run has ended (controls came back)
    ::CloseHandle(worker_);
    worker_ = nullptr;
  }
  // Set before CreateThread so that OnCancel and OK are ignored from this point on.
  running_ = true;
  worker_ = ::CreateThread(nullptr, 0, WorkerProc, this, 0, nullptr);
  if (worker_ == nullptr) {
    running_ = false;
    EnableControls(1);
  }
}

// ---- the worker ----

DWORD WINAPI CTransDlg::WorkerProc(void* dialog) {
  // The thread's exit code is the engine's result.
  return static_cast<DWORD>(static_cast<CTransDlg*>(dialog)->Worker());
}

int CTransDlg::Worker() {
  int result = trans_->CWinTransMainProc(this);
  if (result == kResultOk) {
    succeeded_ = 1;
  } else {
    // A failure is reported from the worker thread with a message box owned by the dialog.
    ShowResult(result);
  }
  // Always the worker's last step. running_ is cleared on the dialog's thread, in order with
  // OnCancel and OnStart.
  RunOnUiThread([this] {
    EnableControls(1);
    running_ = false;
  });
  return result;
}

void CTransDlg::RunOnUiThread(const std::function<void()>& action) {
  // On the dialog's thread the action runs at once. From any other thread SendMessageA blocks
  // until the action has run, so its captured references stay valid.
  if (::GetCurrentThreadId() == uiThreadId_) {
    action();
    return;
  }
  ::SendMessageA(hwnd_, kMsgRunOnUiThread, 0, reinterpret_cast<LPARAM>(&action));
}

// ---- bridge operations ----

void CTransDlg::SetLogText(const std::string& text) {
  HWND log = GetDlgItem(IDC_LOG);
  ::SetWindowTextA(log, text.c_str());
  ::SendMessageA(log, EM_LINESCROLL, 0, 32767);
  ::RedrawWindow(log, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

void CTransDlg::AppendLog(const char* text) {
  // The caller's pointer is captured; it stays usable because the worker waits until this lambda
  // has run. The whole text is read and rewritten on every call.
  RunOnUiThread([this, text] {
    HWND log = GetDlgItem(IDC_LOG);
    int length = ::GetWindowTextLengthA(log);
    std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
    ::GetWindowTextA(log, buffer.data(), length + 1);
    SetLogText(std::string(buffer.data()) + (text != nullptr ? text : ""));
  });
}

void CTransDlg::TrimLog(int count) {
  RunOnUiThread([this, count] {
    HWND log = GetDlgItem(IDC_LOG);
    int length = ::GetWindowTextLengthA(log);
    std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
    ::GetWindowTextA(log, buffer.data(), length + 1);
    std::string text(buffer.data());
    // More than the log holds does not occur; clearing it all is enough then.
    size_t drop = count < 0 ? 0 : static_cast<size_t>(count);
    text.resize(drop >= text.size() ? 0 : text.size() - drop);
    SetLogText(text);
  });
}

void CTransDlg::EnableCloseButton(int flag) {
  RunOnUiThread([this, flag] {
    ::EnableWindow(GetDlgItem(IDCANCEL), flag != 0);
    // keyboardEnabled_ is what PreTranslateMessage checks.
    keyboardEnabled_ = flag;
  });
}

void CTransDlg::EnableControls(int enable) {
  RunOnUiThread([this, enable] {
    ::EnableMenuItem(::GetSystemMenu(hwnd_, FALSE), SC_CLOSE,
                     MF_BYCOMMAND | (enable ? MF_ENABLED : MF_GRAYED));
    ::EnableWindow(GetDlgItem(IDOK), enable != 0);
    ::EnableWindow(GetDlgItem(IDC_SPEED), enable != 0);
    ::EnableWindow(GetDlgItem(IDC_PORT), enable != 0);
  });
}

std::string CTransDlg::GetPortBoxText() {
  std::string text;
  // text is captured by reference and filled before RunOnUiThread returns.
  RunOnUiThread([this, &text] {
    char buffer[256] = {};
    ::GetWindowTextA(GetDlgItem(IDC_PORT), buffer, sizeof buffer);
    text = buffer;
  });
  return text;
}

std::string CTransDlg::GetSpeedBoxText() {
  std::string text;
  RunOnUiThread([this, &text] {
    char buffer[256] = {};
    ::GetWindowTextA(GetDlgItem(IDC_SPEED), buffer, sizeof buffer);
    text = buffer;
  });
  return text;
}

void CTransDlg::ShowResult(int code) {
  int id = ResultStringId(code);
  // A code for which ResultStringId gives 0 shows no box.
  if (id == 0) return;
  ::MessageBoxA(hwnd_, LoadText(id).c_str(), kCaption, MB_OK);
}

void CTransDlg::SetPromptPort(ISerialPort* port) { promptPort_ = port; }

int CTransDlg::PromptPowerOff() {
  // The reference has CTS on, so the prompt closes once CTS goes off. PromptConnect uses 0 and
  // closes once CTS comes on.
  return RunPrompt(IDS_PROMPT_POWER_OFF, static_cast<int>(kModemStatusCtsOn), PromptKind::kPowerOff);
}

int CTransDlg::PromptConnect() { return RunPrompt(IDS_PROMPT_CONNECT, 0, PromptKind::kConnect); }

int CTransDlg::RunPrompt(int stringId, int referenceLineState, PromptKind kind) {
  prompt_.SetPromptText(LoadText(stringId));
  // The watch thread checks this flag, so it must be set before the prompt is shown.
  prompt_.ResultFlag() = kPromptWatching;
  referenceLineState_ = referenceLineState;
  // The watch starts once the prompt's window exists, so that a change it sees at once still
  // closes the prompt with 1.
  prompt_.SetOnShown([this, kind] {
    lineWatch_ = ::CreateThread(nullptr, 0, LineWatchProc, this, 0, nullptr);
    if (lineWatch_ == nullptr) {
      prompt_.ResultFlag() = kPromptLineUnreadable;
      ::PostMessageA(prompt_.GetSafeHwnd(), WM_CLOSE, 0, 0);
    }
    rig_->OnPromptShown(kind);
  });
  rig_->OnPromptRequested(kind);
  INT_PTR result = prompt_.DoModal();
  if (lineWatch_ != nullptr) {
    // Waits while still delivering sent messages, because the watch thread may be in SendMessageA
    // to the prompt at that moment.
    WaitForThreadPumpingSent(lineWatch_);
    ::CloseHandle(lineWatch_);
    lineWatch_ = nullptr;
  }
  // Idle tells any later watch thread that no prompt is open.
  prompt_.ResultFlag() = kPromptIdle;
  prompt_.SetOnShown(nullptr);
  rig_->OnPromptEnded(kind);
  return result == -1 ? -1 : static_cast<int>(result);
}

DWORD WINAPI CTransDlg::LineWatchProc(void* dialog) {
  CTransDlg* self = static_cast<CTransDlg*>(dialog);
  std::atomic<int>& flag = self->prompt_.ResultFlag();
  HWND prompt = self->prompt_.GetSafeHwnd();
  // The prompt has already ended, so there is nothing to watch.
  if (flag == kPromptIdle) return kResultPromptCancelled;
  while (true) {
    uint32_t status = 0;
    ISerialPort* port = self->promptPort_;
    // A missing port or a failed status read closes the prompt and marks the line as unreadable.
    if (port == nullptr || !port->GetModemStatus(status)) {
      flag = kPromptLineUnreadable;
      ::SendMessageA(prompt, WM_CLOSE, 0, 0);
      return kResultPromptCancelled;
    }
    // XOR keeps only the bits that differ from the reference, and the mask keeps CTS. For example,
    // reference CTS on and a status without CTS leave the CTS bit set, so the prompt closes with
    // kResultGoOn.
    if (((static_cast<uint32_t>(self->referenceLineState_) ^ status) & kModemStatusCtsOn) != 0) {
      flag = kPromptWatching;
      ::SendMessageA(prompt, WM_CLOSE, 0, 0);
      return kResultGoOn;
    }
    ::Sleep(1);
    if (flag == kPromptIdle) return kResultPromptCancelled;
  }
}

// ---- source-file locator ----

int CTransDlg::InitProgramFolder() {
  char path[CSourceFileLocator::kPathBufferSize] = {};
  DWORD length = ::GetModuleFileNameA(nullptr, path, sizeof path);
  // GetModuleFileNameA returns the buffer size when it had to cut the path, so a length that fills
  // the buffer is refused like no path at all.
  if (length == 0 || length >= sizeof path) return kResultFailed;  // none, or cut short
  return locator_.InitProgramFolder(path);
}

int CTransDlg::InitImageLibrary() { return locator_.InitImageLibrary(); }

int CTransDlg::FreeImageLibrary() { return locator_.FreeImageLibrary(); }

int CTransDlg::ResolveImageFiles(const char* machineId, std::string& initialLoaderPath,
                                 std::string& osCorePath) {
  const int result = locator_.ResolveImageFiles(machineId, initialLoaderPath, osCorePath);
  // A path the file calls cannot take is refused by name, with its length and the limit.
  if (result != 0 && !locator_.Problem().empty()) AppendLog(("Transfer source file refused: " + locator_.Problem() + ".\r\n").c_str());
  return result;
}
