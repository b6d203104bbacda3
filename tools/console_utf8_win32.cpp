// Linked into each Windows console tool (calvera_console_tool in tools/CMakeLists.txt): the
// program's code page is UTF-8 (console_tool.manifest), so its text is UTF-8; a console shows
// bytes in its own output code page, which the manifest does not change. While the program runs
// the console takes UTF-8 ("Łódź serwis" shown as typed); the console's code page is given back
// at the end, so the command prompt after it is as it was. A file or a pipe gets the UTF-8 bytes
// as they are.
#include <windows.h>

namespace {

class ConsoleOutputUtf8 {
 public:
  ConsoleOutputUtf8() : previous_(GetConsoleOutputCP()) {
    if (previous_ != 0 && previous_ != CP_UTF8 && !SetConsoleOutputCP(CP_UTF8)) previous_ = 0;
  }
  ~ConsoleOutputUtf8() {
    if (previous_ != 0 && previous_ != CP_UTF8) SetConsoleOutputCP(previous_);
  }
  ConsoleOutputUtf8(const ConsoleOutputUtf8&) = delete;
  ConsoleOutputUtf8& operator=(const ConsoleOutputUtf8&) = delete;

 private:
  UINT previous_;  // 0: no console, or nothing changed
};

const ConsoleOutputUtf8 g_consoleOutputUtf8;

}  // namespace
