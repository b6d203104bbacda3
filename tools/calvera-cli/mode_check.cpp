// --check: the folder's target table, its images and the marker file, without a port.
#include <cstdio>

#include "check.h"
#include "console.h"
#include "exit_status.h"
#include "file_names.h"
#include "json_output.h"
#include "modes.h"

namespace {

// A check cut short by an interrupt: said on stderr, and the status of an interrupted run.
int Interrupted(int number) {
  std::fflush(stdout);
  std::fprintf(stderr, "calvera-cli: the check was interrupted by %s; its table is incomplete\n",
               InterruptWords(number).c_str());
  return InterruptExitStatus(number);
}

}  // namespace

int ModeCheck(const Options& options, const ModeContext& context) {
  // Every folder listed once for the whole check, whatever the number of names the table holds.
  CFolderListingScope listings;
  const FolderFacts facts = ReadFolderFacts(context.programPath);
  if (options.json) {
    // The verdict is the table's (RunCheck); its text goes nowhere.
    std::FILE* sink = std::tmpfile();
    const int checked = sink != nullptr ? RunCheck(facts, sink, context.interrupted) : kResultFailed;
    if (sink != nullptr) std::fclose(sink);
    // Cut short by an interrupt, the document holds the lines checked so far and the interrupt's
    // status (CheckJson).
    const std::string document = CheckJson(facts, checked, ExitStatus(checked), context.interrupted);
    const int status = *context.interrupted ? Interrupted(*context.interrupted) : ExitStatus(checked);
    std::printf("%s\n", document.c_str());
    return status;
  }
  const int checked = RunCheck(facts, stdout, context.interrupted);
  return *context.interrupted ? Interrupted(*context.interrupted) : ExitStatus(checked);
}
