// The recovery on one port, and the run of the engine that --identify shares.
#include <cstdio>
#include <filesystem>
#include <memory>

#include "interruptible_port.h"
#include "lzss_optimal.h"
#include "modes.h"
#include "port_check.h"
#include "result_codes.h"
#include "program_marker_probe.h"
#include "run_ending.h"
#include "serial_port_system.h"
#include "source_file_locator.h"
#include "terminal_bridge.h"
#include "win_trans.h"

std::string ProgramPathIn(const std::string& folder) {
  std::string path = folder;
  if (path.empty()) {
    std::error_code ec;
    path = std::filesystem::current_path(ec).string();
    if (ec || path.empty()) path = ".";
  }
  if (path.back() != '/' && path.back() != '\\') path += '/';
  return path + "calvera-cli";
}

PortRun RunOnPort(const Options& options, const ModeContext& context) {
  PortRun run;
  // A recovery needs the target table from the start, as the dialog does; --identify reads the
  // identification without one (it is how a table line is written).
  CSourceFileLocator locator;
  if ((locator.InitProgramFolder(context.programPath.c_str()) != 0 || locator.InitImageLibrary() != 0) &&
      !options.identify)
    return run;
  run.started = true;

  // Before the port opens: a device that is no serial line, or one that another program holds.
  const PortCheckResult check = CheckPortBeforeOpen(options.port);
  std::fputs(check.text.c_str(), stderr);
  if (check.refused) {
    run.portRefused = true;
    run.result = kResultPortFailure;
    return run;
  }

  PortWatch watch;
  watch.interrupted = context.interrupted;
  const ModemLines lines = options.mode == PromptMode::kCts     ? ModemLines::kFromPort
                           : options.mode == PromptMode::kEnter ? ModemLines::kAssumeOn
                                                                : ModemLines::kAssumeOff;
  CInterruptiblePortFactory factory(MakeSystemSerialPortFactory(), watch, lines);

  std::unique_ptr<CWinTrans> trans(new CWinTrans(CProgramMarkerProbe(context.programPath)));
  trans->SetPortFactory(&factory);
  if (options.optimalCoder) {
    run.optimalCoder = std::make_shared<CLzssOptimalEncoder>();
    trans->SetBankCoder(run.optimalCoder.get());
  }
  trans->SetIdentifyOnly(options.identify);
  CTerminalBridge bridge(options.port, options.speed, options.mode, locator, context.interrupted);
  run.result = trans->CWinTransMainProc(&bridge);
  bridge.EndOfRun();
  run.interrupted = *context.interrupted != 0;
  run.banksStarted = bridge.BanksStarted();
  run.machineId = trans->m_machineId;
  run.speed = static_cast<uint32_t>(trans->m_speed);
  run.openFailed = trans->PortOpenFailed();  // the engine keeps the system's reason beside its result
  run.openError = trans->PortOpenError();
  run.modemStatusFailed = watch.modemStatusFailed;
  return run;
}

int ModeRecover(const Options& options, const ModeContext& context) {
  return EndRun(options, context, RunOnPort(options, context));
}
