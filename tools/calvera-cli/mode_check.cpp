// --check: the folder's target table, its images and the marker file, without a port.
#include <cstdio>

#include "check.h"
#include "console.h"
#include "exit_status.h"
#include "json_output.h"
#include "modes.h"

int ModeCheck(const Options& options, const ModeContext& context) {
  const FolderFacts facts = ReadFolderFacts(context.programPath);
  if (options.json) {
    // The verdict is the table's (RunCheck); its text goes nowhere.
    std::FILE* sink = std::tmpfile();
    const int checked = sink != nullptr ? RunCheck(facts, sink) : kResultFailed;
    if (sink != nullptr) std::fclose(sink);
    const int status = *context.interrupted ? InterruptExitStatus(*context.interrupted) : ExitStatus(checked);
    std::printf("%s\n", CheckJson(facts, checked, status).c_str());
    return status;
  }
  const int checked = RunCheck(facts, stdout);
  return *context.interrupted ? InterruptExitStatus(*context.interrupted) : ExitStatus(checked);
}
