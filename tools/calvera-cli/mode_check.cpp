// --check: the folder's target table, its images and the marker file, without a port.
#include "check.h"
#include "exit_status.h"
#include "modes.h"

int ModeCheck(const Options&, const ModeContext& context) {
  const int checked = RunCheck(ReadFolderFacts(context.programPath), stdout);
  return *context.interrupted ? kExitCancelled : ExitStatus(checked);
}
