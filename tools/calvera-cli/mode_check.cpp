// --check: the folder's target table, its images and the marker file, without a port. Checked
// once; printed as text or as JSON.
#include <cstdio>

#include "check.h"
#include "console.h"
#include "exit_status.h"
#include "json_output.h"
#include "modes.h"

int ModeCheck(const Options& options, const ModeContext& context) {
  const FolderFacts facts = ReadFolderFacts(context.programPath);
  const FolderCheck check = CheckFolder(facts);
  const int status = *context.interrupted ? InterruptExitStatus(*context.interrupted) : ExitStatus(check.Result());
  if (options.json) {
    std::printf("%s\n", CheckJson(check, status).c_str());
  } else {
    PrintFolderCheck(check, stdout);
  }
  return status;
}
