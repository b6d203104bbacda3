// What the line itself showed when a run on a port ended: the port could not send (CTS off under
// the RTS/CTS handshake, bytes stuck in the output queue) or the device went away (a USB adapter
// pulled out, a hang-up). The port (interruptible_port.h) looks at the line when an answer does
// not come and as it closes; the run's ending, its trace record and the decoder's explanation say
// which, instead of blaming a target that never got the bytes.
#pragma once

#include <cstdint>
#include <string>

#include "serial_port.h"

enum class LineFault {
  kNone,     // nothing on the line explains a missing answer
  kHeld,     // CTS off under the handshake: the port held its output back
  kStuck,    // bytes still in the output queue although CTS did not hold them
  kRemoved,  // the device left the system (a USB adapter pulled out)
  kHungUp,   // the line hung up (its other end went away), the device still there
};

struct LineReport {
  LineFault fault = LineFault::kNone;
  SerialLineState state;  // as the port closed (or as the device went, for kRemoved / kHungUp)
};

// The fault from what the line showed. `closing`: the state as the port closed; `gone`: the state
// at the first failure of the port that showed the device gone (known == 0: none); `silent`: the
// run's last read ended without a byte (an answer did not come).
LineReport JudgeLine(const SerialLineState& closing, const SerialLineState& gone, bool silent);

// The trace record's text (protocol_facts.h: kRecordLineFormat), "" for kNone.
std::string LineRecordText(const LineReport& report);

// calvera-cli's line about it after a failed run on `port`, "" for kNone.
std::string LineEndingText(const LineReport& report, const std::string& port);
