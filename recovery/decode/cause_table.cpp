// The table of causes: every way a run can end, with one sentence for what happened and one for
// what to check. The ids are fixed: scripts and support tools match on them.
#include "trace_decode.h"

namespace calvera_decode {

const std::vector<CauseInfo>& CauseTable() {
  static const std::vector<CauseInfo> table = {
      {"completed", "The recovery completed: both images were written and the target was reset.",
       "Nothing to check."},
      {"cancelled", "The operator cancelled the run at a power prompt.",
       "Start again when the target can be switched off and on."},
      {"port-open", "The serial port could not be opened.",
       "Check the port name and that no other program holds the port."},
      {"port-setup", "A setting of the serial port (speed, line settings or time-outs) was refused.",
       "Check the port and its driver (USB adapter); try another port."},
      {"modem-status", "The state of the port's CTS line could not be read for the power prompts.",
       "Use a port and cable that carry CTS (null-modem cable with RTS/CTS)."},
      {"no-greeting", "The target's boot monitor never answered the greeting.",
       "Check the cable, that the target is on and that its DIP switch selects the boot monitor."},
      {"speed-change", "Both ends could not be moved to the transfer speed.",
       "Choose a lower speed (38400 or 9600) and check the cable."},
      {"machine-id", "The target's machine identification could not be read.",
       "Check the cable and try a lower speed."},
      {"model-refused", "The target's model digit is not accepted by this program.",
       "Check that this program suits the panel, and the marker file system\\QMTrans.cfg."},
      {"not-supported", "No image files are listed for this target.",
       "Check SYSTEM\\targets.txt for a line that matches the identification."},
      {"image-missing", "An image file could not be found.",
       "Check that the files SYSTEM\\targets.txt names are in SYSTEM\\."},
      {"image-broken", "An image file failed its checks (header, body check or reading).",
       "Replace the image files with sound copies (calvera-image verify checks them)."},
      {"image-too-large", "The two images need more than the 256 banks the target can count.",
       "Use the image files meant for this panel."},
      {"loader-refused", "The boot monitor did not accept the initial loader (PDL).",
       "Check the cable; try a lower speed."},
      {"loader-start", "The boot monitor did not confirm the start of the initial loader (PGO).",
       "Switch the target off and on and try again; try a lower speed."},
      {"loader-greeting", "The initial loader did not answer its greeting.",
       "Switch the target off and on and try again; try a lower speed."},
      {"core-type", "The initial loader did not report the core type.",
       "Check the cable; try a lower speed."},
      {"foreign-core", "The target holds another product's core; this program does not overwrite it.",
       "Use the recovery program of that product."},
      {"bank-refused", "The target reported a failure for a bank it was writing.",
       "Try again; if the same bank fails, the target's flash may be faulty."},
      {"bank-no-answer", "The target did not acknowledge or finish a bank.",
       "Check the cable and the target's power; try a lower speed."},
      {"final-write", "The final write command after the last bank failed.",
       "Try again; check the cable and the target's power."},
      {"reset", "Everything was written, but the final reset was not confirmed.",
       "Switch the target off and on; run again if it does not start."},
      {"incomplete-trace", "The trace ends before the run does.",
       "Save the trace again after the run has ended (or a record was lost)."},
  };
  return table;
}

const CauseInfo* FindCause(const std::string& id) {
  for (const CauseInfo& cause : CauseTable())
    if (id == cause.id) return &cause;
  return nullptr;
}

}  // namespace calvera_decode
