// --identify: the identification read as a recovery begins, then what a recovery of this panel
// would meet in the folder.
#include <cstdio>

#include "exit_status.h"
#include "identify.h"
#include "json_output.h"
#include "lzss_optimal.h"
#include "modes.h"
#include "result_codes.h"
#include "run_ending.h"
#include "run_explainer.h"

int ModeIdentify(const Options& options, const ModeContext& context) {
  const PortRun run = RunOnPort(options, context);
  if (run.result == kResultOk && !run.interrupted) {
    const FolderFacts facts = ReadFolderFacts(context.programPath);
    const TargetReport report = ReportTarget(run.machineId, facts, run.speed, run.optimalCoder.get());
    const int status = ExitStatus(report.result);
    if (options.json) {
      std::printf("%s\n", IdentifyJson(report, status, "").c_str());
    } else {
      for (const std::string& line : TargetReportLines(report)) std::printf("%s\n", line.c_str());
    }
    std::fflush(stdout);
    PrintFaults(report, report.result);
    return status;
  }
  const int status = EndRun(options, context, run);
  if (options.json) {
    // Nothing was identified: the document says how the run ended, and where the table is.
    TargetReport none;
    none.result = run.result;
    none.tablePath = ReadFolderFacts(context.programPath).tablePath;
    const calvera_decode::RunExplanation* last = context.explainer->Last();
    std::printf("%s\n", IdentifyJson(none, status, last != nullptr ? last->cause : "").c_str());
  }
  return status;
}
