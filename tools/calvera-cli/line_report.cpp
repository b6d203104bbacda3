// What the line showed when a run ended (see line_report.h).
#include "line_report.h"

#include <cstdio>

#include "protocol_facts.h"

namespace {

// Maps a fault to its word from protocol_facts.h; kNone gives "".
const char* Word(LineFault fault) {
  switch (fault) {
    case LineFault::kHeld: return kLineHeld;
    case LineFault::kStuck: return kLineStuck;
    case LineFault::kRemoved: return kLineRemoved;
    case LineFault::kHungUp: return kLineHungUp;
    case LineFault::kNone: break;
  }
  return "";
}

std::string Cts(const SerialLineState& s) {
  // ctsOn is read only when the known mask has the kLineKnowsCts bit set.
  if ((s.known & kLineKnowsCts) == 0) return "unknown";
  return s.ctsOn ? "on" : "off";
}

std::string Queue(const SerialLineState& s) {
  if ((s.known & kLineKnowsOutputQueue) == 0) return "unknown";
  return std::to_string(s.outputQueueBytes) + " bytes";
}

}  // namespace

LineReport JudgeLine(const SerialLineState& closing, const SerialLineState& gone, bool silent) {
  LineReport report;
  // A device that went away outweighs any silence, and silent is not looked at in that case. The
  // state captured at the failure is preferred over the closing one. A removed flag in either
  // state gives kRemoved; otherwise the fault is kHungUp.
  if (gone.gone || closing.gone) {
    report.state = gone.gone ? gone : closing;
    report.fault = gone.removed || closing.removed ? LineFault::kRemoved : LineFault::kHungUp;
    return report;
  }
  report.state = closing;
  // The run got its last answer, so the fault stays kNone, but the closing state is still kept.
  if (!silent) return report;
  const bool ctsOff = (closing.known & kLineKnowsCts) != 0 && !closing.ctsOn;
  const bool queued = (closing.known & kLineKnowsOutputQueue) != 0 && closing.outputQueueBytes > 0;
  // kHeld wins over kStuck. With handshake on, CTS known off and 5 bytes queued, the fault is
  // kHeld; with handshake off it is kStuck. CTS that is not known never counts as off.
  if (closing.handshake && ctsOff) report.fault = LineFault::kHeld;
  else if (queued) report.fault = LineFault::kStuck;
  return report;
}

std::string LineRecordText(const LineReport& report) {
  if (report.fault == LineFault::kNone) return std::string();
  // snprintf cuts any longer text to kMaxRecordTextBytes.
  char text[kMaxRecordTextBytes + 1];
  std::snprintf(text, sizeof text, kRecordLineFormat, Word(report.fault), Cts(report.state).c_str(),
                report.state.handshake ? "on" : "off", Queue(report.state).c_str());
  return text;
}

std::string LineEndingText(const LineReport& report, const std::string& port) {
  const SerialLineState& s = report.state;
  const bool queueKnown = (s.known & kLineKnowsOutputQueue) != 0;
  // Gives, for example, "12 bytes", or "the bytes written" when the queue size is not known.
  std::string queued = queueKnown ? std::to_string(s.outputQueueBytes) + " bytes" : "the bytes written";
  switch (report.fault) {
    case LineFault::kHeld:
      // The text that speaks of held bytes is used only when a nonzero queue is known; otherwise
      // the shorter text below it is used.
      if (queueKnown && s.outputQueueBytes > 0)
        return "calvera-cli: the port could not send: CTS was off under the RTS/CTS handshake and " + queued +
               " were still held in the output queue, so the target never got them (its silence says nothing "
               "about it). Check that the target is on and that the cable carries CTS (a null-modem cable with "
               "RTS/CTS); the held bytes were discarded, none went out after the run\n";
      return "calvera-cli: CTS was off under the RTS/CTS handshake while the target did not answer: the port "
             "holds back what it sends while CTS is off (the target is off, or the cable has no CTS wire). Check "
             "that the target is on and that the cable carries CTS (a null-modem cable with RTS/CTS)\n";
    case LineFault::kStuck:
      return "calvera-cli: the port could not send: " + queued + " were still in the output queue when the run "
             "ended (CTS " + Cts(s) + "); the adapter or its driver did not pass them on, so the target never got "
             "them. Unplug and plug in the adapter (or try another port); the queued bytes were discarded\n";
    case LineFault::kRemoved:
      return "calvera-cli: the adapter was removed: " + port + " went away during the run (the target did not fail "
             "to answer); plug it in again (calvera-cli --list-ports finds it) and run the recovery again\n";
    case LineFault::kHungUp:
      return "calvera-cli: the line hung up: the other end of " + port + " went away during the run\n";
    case LineFault::kNone: break;
  }
  return std::string();
}
