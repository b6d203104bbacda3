// A run's state to its explanation: how it ended, in which phase and step, and the cause from the
// table of causes.
#include "decode_internal.h"

namespace calvera_decode {
namespace detail {

namespace {

struct Failure {
  Cause cause = Cause::kIncompleteTrace;
  std::string step;
  Phase phase = Phase::kUnknown;
  int bank = -1, attempts = -1;
};

Failure Make(Cause cause, const char* step, Phase phase) {
  Failure f;
  f.cause = cause;
  f.step = step;
  f.phase = phase;
  return f;
}

// The command in progress when the run ended, as a cause.
bool ActiveFailure(const Run& run, Failure& f) {
  f.phase = run.phase;
  if (run.lastActiveIsGreeting && !run.greetingDone) {
    if (run.greetingInSpeedChange) {
      f.cause = Cause::kSpeedChange;
      f.step = "GoComBoundrate";
      f.attempts = run.escAttempt;
    } else {
      f.cause = run.loaderRunning ? Cause::kLoaderGreeting : Cause::kNoGreeting;
      f.step = "GoHandshake";
      f.attempts = run.greeting;
    }
    return true;
  }
  if (run.escOp.empty() || run.escDone) return false;
  static const struct {
    const char* op;
    Cause cause;
  } kCauses[] = {{"GoComBoundrate", Cause::kSpeedChange},      {"GoMachineNo", Cause::kMachineId},
                 {"GoOSloaderDown", Cause::kLoaderRefused},    {"GoOSloaderRun", Cause::kLoaderStart},
                 {"GetOSCoreType", Cause::kCoreType},          {"SendFileDownloadBank", Cause::kBankNoAnswer},
                 {"SendFileDownloadBankWrite", Cause::kFinalWrite}, {"GoReset", Cause::kReset}};
  for (const auto& row : kCauses) {
    if (run.escOp == row.op) {
      f.cause = row.cause;
      f.step = row.op;
      f.attempts = run.escAttempt;
      if (run.escOp == "SendFileDownloadBank") {
        f.bank = run.bank;
        if (run.bankFailCode != 0) f.cause = Cause::kBankRefused;
        else if (run.bankNaks > 0 && run.bankNaks >= run.escAttempt) f.cause = Cause::kBankRejected;
      }
      return true;
    }
  }
  return false;
}

// What calvera-cli saw on the line before it closed the port, over a cause that blames the target
// or the line in general: the port could not send (the target never got the frames), or the
// adapter was removed. A reset that was not confirmed keeps its own cause (the flash is complete).
Cause LineCause(const Run& run, Cause cause) {
  if (run.lineFault == kLineRemoved && cause != Cause::kReset) return Cause::kAdapterRemoved;
  if ((run.lineFault == kLineHeld || run.lineFault == kLineStuck) && cause != Cause::kReset &&
      cause != Cause::kLineLost && cause != Cause::kBankRefused && cause != Cause::kBankRejected)
    return Cause::kLineHeld;
  return cause;
}

// A run result that names its cause by itself.
bool ResultNamesCause(long long result) {
  switch (result) {
    case kResultSpeedUnreadable:
    case kResultForeignCore:
    case kResultModelRefused:
    case kResultNotSupported:
    case kResultNoImageOrDialog:
    case kResultOperatorCancelled: return true;
    default: return false;
  }
}

// An --identify run that read the identification and reset the target.
bool IdentifiedOnly(const Run& run) {
  if (run.identifyOnly) return true;
  // Older traces without the record: the identification read, no model check, nothing loaded.
  return run.hasIdentification && !run.machineNoOk && !run.loaderRunning && !run.finalWriteDone &&
         run.escOp == "GoReset";
}

}  // namespace

RunExplanation Explain(const Run& run) {
  RunExplanation e;
  e.index = run.index;
  e.firstLine = run.firstLine;
  e.lastLine = run.lastLine;
  e.startSeen = run.startSeen;
  e.hasResult = run.hasResult;
  e.result = static_cast<int>(run.result);
  e.hasIdentification = run.hasIdentification;
  e.identification = run.identification;
  e.lostRecords = run.lost;

  Failure f;
  f.phase = run.phase;
  const bool completed = (run.hasResult && run.result == kResultOk) ||
                         (!run.hasResult && run.ended && run.end == RunEnd::kEnd && run.finalReset &&
                          run.resetAcknowledged && run.finalWriteDone);
  const bool atPrompt = run.ended && (run.end == RunEnd::kControl || run.end == RunEnd::kControl2);
  if (!run.ended) {
    f.cause = Cause::kIncompleteTrace;
    Failure active;
    if (ActiveFailure(run, active)) {
      f.step = active.step;
      f.bank = active.bank;
      f.attempts = active.attempts;
    }
    if (f.bank < 0 && run.phase == Phase::kDownload) f.bank = run.bank;
  } else if (run.signal != 0) {
    // Stopped by a signal: where it was when the signal came.
    Failure active;
    if (ActiveFailure(run, active)) f = active;
    f.phase = run.phase;
    if (atPrompt) {
      f.phase = Phase::kPrompt;
      f.step = run.end == RunEnd::kControl ? "ConfirmTargetOff" : "ConfirmTargetOn";
    }
    if (f.bank < 0 && run.phase == Phase::kDownload) f.bank = run.bank;
    f.cause = Cause::kCancelled;
    e.cancelledBy = CancelledBy::kSignal;
  } else if (completed) {
    f.cause = IdentifiedOnly(run) ? Cause::kIdentified : Cause::kCompleted;
  } else if (run.finalWriteDone) {
    // Every bank and the final write acknowledged: whatever befell the reset (no answer, a refusal,
    // the line lost), the flash is complete.
    f = Make(Cause::kReset, "GoReset", Phase::kReset);
    if (run.escOp == "GoReset") f.attempts = run.escAttempt;
  } else if (run.end == RunEnd::kComParameter || run.end == RunEnd::kBaudParameter) {
    f = Make(Cause::kPortSetup, run.end == RunEnd::kComParameter ? "GetComPortParameter" : "GetBaudrateParameter",
             Phase::kPort);
  } else if (run.end == RunEnd::kOpen) {
    f = Make(Cause::kPortOpen, "CWinTransMainProc", Phase::kPort);
  } else if (run.end == RunEnd::kInitialize) {
    f = Make(Cause::kPortSetup, "InitializeComPort", Phase::kPort);
  } else if (atPrompt) {
    // The operator cancelled (kResultOperatorCancelled). The CTS line unreadable (before or during a prompt): the
    // modem status. Any other result: the prompt itself failed (no prompt could be shown).
    Cause cause;
    if (run.hasResult ? run.result == kResultOperatorCancelled : !run.powerStatusError && !run.promptLineLost) cause = Cause::kCancelled;
    else if (run.powerStatusError || run.promptLineLost) cause = Cause::kModemStatus;
    else cause = Cause::kPromptFailed;
    f = Make(cause, run.end == RunEnd::kControl ? "ConfirmTargetOff" : "ConfirmTargetOn", Phase::kPrompt);
    if (cause == Cause::kCancelled) e.cancelledBy = CancelledBy::kOperator;
  } else if (run.hasVerdict) {
    f = Make(run.verdict, run.verdictStep.c_str(), run.verdictPhase);
  } else if (run.hasResult && ResultNamesCause(run.result)) {
    switch (run.result) {
      case kResultForeignCore: f = Make(Cause::kForeignCore, "GetOSCoreType", f.phase); break;
      case kResultModelRefused: f = Make(Cause::kModelRefused, "GoTransROM", f.phase); break;
      case kResultNotSupported: f = Make(Cause::kNotSupported, "GetIloaderAndOsCoreFileName", f.phase); break;
      case kResultNoImageOrDialog: f.cause = Cause::kImageBroken; break;
      case kResultSpeedUnreadable: f = Make(Cause::kPortSetup, "GetBaudrateParameter", f.phase); break;
      default:
        f.cause = Cause::kCancelled;
        e.cancelledBy = CancelledBy::kOperator;
        break;
    }
  } else if (run.machineNoOk && !run.imagesResolved && run.resetAfterIdentification) {
    // Older traces: model check, library and image resolution all end the same way. A model digit
    // from '1' to '7' other than '3' is refused with and without the marker file.
    const char digit = run.identification.size() == 8 ? run.identification[7] : '\0';
    const bool refused = digit >= '1' && digit <= '7' && digit != '3';
    f = Make(refused ? Cause::kModelRefused : Cause::kNotSupported,
             refused ? "GoTransROM" : "GetIloaderAndOsCoreFileName", Phase::kBootMonitor);
  } else if (ActiveFailure(run, f)) {
    // The port itself failed while the command waited or wrote: the line is gone, whatever the
    // command was.
    if (run.lineError) f.cause = Cause::kLineLost;
    f.cause = LineCause(run, f.cause);
  } else if (run.lineError) {
    f.cause = LineCause(run, Cause::kLineLost);
  } else {
    // Every command that ran went through: a port setting that the trace does not show failed.
    f.cause = Cause::kPortSetup;
  }

  e.causeId = f.cause;
  e.step = f.step;
  e.phaseId = f.phase;
  if (f.cause == Cause::kReset && run.finalReset) e.phaseId = Phase::kReset;
  e.bank = f.bank;
  e.attempts = f.attempts;
  switch (f.cause) {
    case Cause::kCompleted: e.outcomeId = Outcome::kCompleted; break;
    case Cause::kIdentified: e.outcomeId = Outcome::kIdentified; break;
    case Cause::kCancelled: e.outcomeId = Outcome::kCancelled; break;
    case Cause::kIncompleteTrace: e.outcomeId = Outcome::kIncomplete; break;
    case Cause::kReset: e.outcomeId = run.finalWriteDone ? Outcome::kFlashComplete : Outcome::kFailed; break;
    default: e.outcomeId = Outcome::kFailed; break;
  }
  e.outcome = OutcomeName(e.outcomeId);
  e.phase = PhaseName(e.phaseId);
  e.cause = CauseName(e.causeId);
  const CauseInfo& info = CauseRow(e.causeId);
  e.summary = info.summary;
  e.advice = info.advice;
  if (e.cancelledBy == CancelledBy::kSignal) {
    e.signal = run.signal;
    e.signalName = run.signalName;
    e.summary = Format("The run was stopped by signal %d", run.signal) +
                (run.signalName.empty() ? "" : " (" + run.signalName + ")") +
                " at its next safe point; no frame went out after it.";
    e.advice = run.phase >= Phase::kInitialLoader
                   ? "Switch the target off and on and run the recovery again from the start."
                   : "Start again when the line is free.";
  }
  return e;
}

}  // namespace detail
}  // namespace calvera_decode
