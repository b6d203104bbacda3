#include <windows.h>

#include "trace_receiver_win32.h"

const char kTraceViewerClass[] = "_QTVIEW_EXE_MUTEX_";

namespace {
// The viewer found by this thread's IsListening, for the Deliver of the same record: one window
// lookup per record, so the record goes to the viewer that was asked.
thread_local HWND t_viewer = nullptr;
}  // namespace

bool CViewerTraceReceiver::IsListening() {
  t_viewer = FindWindowA(kTraceViewerClass, nullptr);
  return t_viewer != nullptr;
}

void CViewerTraceReceiver::Deliver(const char* record) {
  HWND viewer = t_viewer;
  t_viewer = nullptr;
  if (viewer == nullptr) return;
  ATOM atom = GlobalAddAtomA(record);
  PostMessageA(viewer, kTraceViewerMessage, static_cast<WPARAM>(atom), 0);
}
