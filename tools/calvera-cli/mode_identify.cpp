// --identify: the identification read as a recovery begins, then what a recovery of this panel
// would meet in the folder.
#include <cstdio>

#include "exit_status.h"
#include "identify.h"
#include "lzss_optimal.h"
#include "modes.h"
#include "result_codes.h"
#include "run_ending.h"

int ModeIdentify(const Options& options, const ModeContext& context) {
  const PortRun run = RunOnPort(options, context);
  if (run.result == kResultOk && !run.interrupted) {
    const TargetReport report =
        ReportTarget(run.machineId, ReadFolderFacts(context.programPath), run.speed, run.optimalCoder.get());
    for (const std::string& line : report.lines) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    PrintFaults(report, report.result);
    return ExitStatus(report.result);
  }
  return EndRun(options, context, run);
}
