// console-close: closes the console window whose title holds TEXT, as a person clicking its close
// button (WM_CLOSE to the window). Waits up to 30 s for such a window.
//   console-close TEXT    exit 0 closed, 1 no such window, 2 usage
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

const char* g_text = nullptr;
HWND g_found = nullptr;

BOOL CALLBACK Visit(HWND window, LPARAM) {
  char title[512] = {};
  GetWindowTextA(window, title, sizeof title);
  if (std::strstr(title, g_text) == nullptr) return TRUE;
  g_found = window;
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: console-close TEXT\n", stderr);
    return 2;
  }
  g_text = argv[1];
  for (int i = 0; i < 300 && g_found == nullptr; ++i) {
    EnumWindows(Visit, 0);
    if (g_found == nullptr) Sleep(100);
  }
  if (g_found == nullptr) return 1;
  char cls[128] = {};
  GetClassNameA(g_found, cls, sizeof cls);
  std::printf("closing %s\n", cls);
  PostMessageA(g_found, WM_CLOSE, 0, 0);
  return 0;
}
