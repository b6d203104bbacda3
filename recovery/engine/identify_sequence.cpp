// Identification only (host tools): the beginning of a recovery up to the machine identification,
// then the reset, so that the target goes back to its boot monitor with nothing loaded or written.
#include "trace.h"
#include "win_trans.h"

int CWinTrans::GoIdentify(ISerialPort* port) {
  TraceText(kRecordIdentifyOnly);
  if (GoIdentifyTarget(port) != kResultOk) return kResultFailed;
  return GoReset(port) == kResultOk ? kResultOk : kResultFailed;
}
