// calvera-cli's console on Windows: the console control handler, the console screen buffer for the
// status line, console input events (or a pipe or file) for the operator's Enter.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "console.h"

namespace {

volatile std::sig_atomic_t* g_flag = nullptr;
volatile LONG g_event = -1;  // the console event behind the flag
// A run of a bench stops when the bench closes its stdin (the bench's own console had the Ctrl-C).
constexpr LONG kBenchStop = -2;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  // The first event counts: it names the interruption.
  if (g_flag != nullptr && *g_flag == 0) {
    g_event = static_cast<LONG>(event);
    *g_flag = SIGINT;
  }
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // The window is closing (or the user logs off, or the system shuts down): the process ends as
  // soon as this returns, so the run gets its time to close the port and leave main first; main's
  // return ends the process, this thread included.
  Sleep(kCloseGraceMs);
  return TRUE;
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

OperatorInput ReadConsoleChar(HANDLE in, int waitMs, char& c) {
  if (WaitForSingleObject(in, static_cast<DWORD>(waitMs)) != WAIT_OBJECT_0) return OperatorInput::kNothing;
  INPUT_RECORD record;
  DWORD count = 0;
  if (!ReadConsoleInputA(in, &record, 1, &count) || count == 0) return OperatorInput::kNothing;
  if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) return OperatorInput::kNothing;
  c = record.Event.KeyEvent.uChar.AsciiChar;
  if (c == '\r') c = '\n';
  return c != 0 ? OperatorInput::kChar : OperatorInput::kNothing;
}

// A pipe is asked for bytes first: a read would block past waitMs.
OperatorInput ReadPipeChar(HANDLE in, int waitMs, char& c) {
  constexpr DWORD kPipePollMs = 10;
  for (int waited = 0;; waited += kPipePollMs) {
    DWORD available = 0;
    if (!PeekNamedPipe(in, nullptr, 0, nullptr, &available, nullptr)) return OperatorInput::kEnd;
    if (available > 0) break;
    if (waited >= waitMs) return OperatorInput::kNothing;
    Sleep(kPipePollMs);
  }
  DWORD got = 0;
  if (!ReadFile(in, &c, 1, &got, nullptr)) return OperatorInput::kEnd;
  return got == 1 ? OperatorInput::kChar : OperatorInput::kNothing;
}

}  // namespace

const char kPathSeparator = '\\';

const char kPortHelpText[] =
    "the COM port, COM1 to COM256 (\"COM12\"; --list-ports shows the ports of\n"
    "this machine)";
const char kFolderHelpText[] =
    "the program folder holding SYSTEM\\ (image files, targets.txt) and\n"
    "system\\QMTrans.cfg (default: the current directory)";

char FolderSeparatorFor(const std::string& path) {
  return path.find('/') != std::string::npos && path.find('\\') == std::string::npos ? '/' : '\\';
}

const char kInterruptHelp[] = "Ctrl-C (and Ctrl-Break, closing the console window, log-off)";
const char kInterruptExitHelp[] =
    "130 interrupted (Ctrl-C, Ctrl-Break, the console closed) or cancelled at a prompt; ";

void InstallInterruptHandler(volatile std::sig_atomic_t* flag) {
  g_flag = flag;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

std::string InterruptName(int) {
  switch (g_event) {
    case CTRL_BREAK_EVENT: return "Ctrl-Break";
    case CTRL_CLOSE_EVENT: return "console closed";
    case CTRL_LOGOFF_EVENT: return "log-off";
    case CTRL_SHUTDOWN_EVENT: return "shutdown";
    case kBenchStop: return "the bench's stop (Ctrl-C at the bench)";
    default: return "Ctrl-C";
  }
}

std::string InterruptWords(int number) { return InterruptName(number); }

int InterruptExitStatus(int) { return 130; }

bool StdoutIsTerminal() { return IsConsole(GetStdHandle(STD_OUTPUT_HANDLE)); }

void EraseToLineEnd() {
  std::fflush(stdout);
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(out, &info)) return;
  const DWORD length = static_cast<DWORD>(info.dwSize.X - info.dwCursorPosition.X);
  DWORD done = 0;
  FillConsoleOutputCharacterA(out, ' ', length, info.dwCursorPosition, &done);
  FillConsoleOutputAttribute(out, info.wAttributes, length, info.dwCursorPosition, &done);
}

void StopWhenStdinEnds(volatile std::sig_atomic_t* flag) {
  std::thread([flag] {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    char byte;
    DWORD got = 0;
    while (ReadFile(in, &byte, 1, &got, nullptr) && got != 0) {
    }
    if (*flag == 0) {  // as a console event sets it; an event that came first names the stop
      g_event = kBenchStop;
      *flag = SIGINT;
    }
  }).detach();
}

bool BenchDied() { return false; }

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 80;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

void EraseLinesAbove(int lines) {
  std::fflush(stdout);
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(out, &info)) return;
  COORD at = {0, static_cast<SHORT>(info.dwCursorPosition.Y > lines ? info.dwCursorPosition.Y - lines : 0)};
  // From there to the cursor's line: the block and nothing below it (the screen buffer may hold
  // thousands of lines; filling them all makes every redraw slow).
  const DWORD length = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwCursorPosition.Y - at.Y + 1);
  DWORD done = 0;
  FillConsoleOutputCharacterA(out, ' ', length, at, &done);
  FillConsoleOutputAttribute(out, info.wAttributes, length, at, &done);
  SetConsoleCursorPosition(out, at);
}

OperatorInput ReadOperatorChar(int waitMs, char& c) {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return OperatorInput::kEnd;
  if (IsConsole(in)) return ReadConsoleChar(in, waitMs, c);
  if (GetFileType(in) == FILE_TYPE_PIPE) return ReadPipeChar(in, waitMs, c);
  DWORD got = 0;  // a file or a device: a read does not wait for anybody
  if (!ReadFile(in, &c, 1, &got, nullptr) || got == 0) return OperatorInput::kEnd;
  return OperatorInput::kChar;
}

