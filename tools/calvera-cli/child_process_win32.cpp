// Members of the bench on Windows: CreateProcess with three pipes, each member in a process group of
// its own, so that the bench alone receives the console's Ctrl-C and passes a Ctrl-Break on to
// every member (each stops at its next safe point, as calvera-cli does at a Ctrl-C).
#include <windows.h>

#include "child_process.h"
#include "console.h"

namespace {

// One argument as the C runtime reads it back.
std::string Quote(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t slashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    out.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
    slashes = 0;
    out += c;
  }
  out.append(2 * slashes, '\\');
  return out + "\"";
}

class CWin32Child : public IChildProcess {
 public:
  CWin32Child(PROCESS_INFORMATION info, HANDLE in, HANDLE out, HANDLE err)
      : info_(info), in_(in), out_(out), err_(err) {}
  ~CWin32Child() override {
    if (in_ != nullptr) CloseHandle(in_);
    CloseHandle(out_);
    CloseHandle(err_);
    if (!waited_) {
      TerminateProcess(info_.hProcess, 1);
      WaitForSingleObject(info_.hProcess, INFINITE);
    }
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
  }
  size_t Read(bool fromStdout, char* buffer, size_t size) override {
    DWORD got = 0;
    if (!ReadFile(fromStdout ? out_ : err_, buffer, static_cast<DWORD>(size), &got, nullptr)) return 0;
    return got;
  }
  // A Ctrl-Break to the member's process group, and its stdin closed (StopWhenStdinEnds): the
  // second reaches it where the console passes no event to another group.
  void Interrupt(int) override {
    if (waited_) return;
    GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, info_.dwProcessId);
    if (in_ != nullptr) {
      CloseHandle(in_);
      in_ = nullptr;
    }
  }
  void Wait(int& exitStatus, int& signal) override {
    WaitForSingleObject(info_.hProcess, INFINITE);
    waited_ = true;
    DWORD code = 1;
    GetExitCodeProcess(info_.hProcess, &code);
    exitStatus = static_cast<int>(code);
    signal = 0;
  }

 private:
  PROCESS_INFORMATION info_;
  HANDLE in_;
  HANDLE out_;
  HANDLE err_;
  bool waited_ = false;
};

}  // namespace

std::unique_ptr<IChildProcess> StartChildProcess(const std::vector<std::string>& args, std::string& error) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr, inRead = nullptr,
         inWrite = nullptr;
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0) || !CreatePipe(&errRead, &errWrite, &inherit, 0) ||
      !CreatePipe(&inRead, &inWrite, &inherit, 0)) {
    error = SystemErrorText(GetLastError());
    return nullptr;
  }
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA start = {};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = inRead;  // the member's stop: the bench closes the other end
  start.hStdOutput = outWrite;
  start.hStdError = errWrite;
  std::string line;
  for (const std::string& arg : args) line += (line.empty() ? "" : " ") + Quote(arg);
  PROCESS_INFORMATION info = {};
  const BOOL ok = CreateProcessA(args[0].c_str(), &line[0], nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP, nullptr,
                                 nullptr, &start, &info);
  const DWORD code = GetLastError();
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  CloseHandle(inRead);
  if (!ok) {
    error = SystemErrorText(code);
    CloseHandle(outRead);
    CloseHandle(errRead);
    CloseHandle(inWrite);
    return nullptr;
  }
  return std::unique_ptr<IChildProcess>(new CWin32Child(info, inWrite, outRead, errRead));
}

bool MakeRoomForMembers(size_t, std::string&) { return true; }

std::string OwnProgramPath(const char* argv0) {
  char path[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  if (n == 0 || n >= sizeof path) return argv0;
  return std::string(path, n);
}

std::string SignalName(int signal) { return "signal " + std::to_string(signal); }
