// --check: the folder's target table, its images and the marker file, without a port. Checked
// once; printed as text or as JSON.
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
  if (!options.json) {
    const int checked = RunCheck(facts, stdout, context.interrupted);
    return *context.interrupted ? Interrupted(*context.interrupted) : ExitStatus(checked);
  }
  CCheckJsonStream json(facts, stdout);
  const FolderCheck check =
      CheckFolder(facts, context.interrupted, [&json](const CheckedLine& line) { json.Line(line); });
  const int interrupt = *context.interrupted;
  // Cut short by an interrupt, the document holds the lines checked so far and the interrupt's
  // status.
  const int status = interrupt != 0 ? InterruptExitStatus(interrupt) : ExitStatus(check.Result());
  json.End(check, status);
  return interrupt != 0 ? Interrupted(interrupt) : status;
}
