// The name tables of the decoder's enums, and the table of causes: every way a run can end, with
// one sentence for what happened and one for what to check. The ids are fixed: scripts and support
// tools match on them.
#include "trace_decode.h"

namespace calvera_decode {

// Gives each Outcome its fixed name; the names are the same strings as the outcome class names in
// html::PageHead's style sheet (".completed", ".b-flash-complete" and so on). A value outside the
// listed enumerators, such as one cast from a stray integer, skips every case and reaches the
// fallback below.
const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kCompleted: return "completed";
    case Outcome::kIdentified: return "identified";
    case Outcome::kFailed: return "failed";
    case Outcome::kCancelled: return "cancelled";
    case Outcome::kIncomplete: return "incomplete";
    case Outcome::kFlashComplete: return "flash-complete";
  }
  // Any unlisted value is named as the mildest unfinished state rather than left empty, so a
  // caller always gets a usable, non-null name.
  return "incomplete";
}

// Names a phase; Phase::kUnknown and any value outside the enum both give the empty string, so an
// unknown phase and a bad value cannot be told apart by name.
const char* PhaseName(Phase phase) {
  switch (phase) {
    case Phase::kUnknown: return "";
    case Phase::kPort: return "port";
    case Phase::kPrompt: return "prompt";
    case Phase::kBootMonitor: return "boot-monitor";
    case Phase::kInitialLoader: return "initial-loader";
    case Phase::kDownload: return "download";
    case Phase::kReset: return "reset";
  }
  return "";
}

// Builds the cause table once, on first call, as a function-local static; since C++11 that first
// initialisation is thread-safe. Each row holds the cause, its fixed id, one sentence for what
// happened and one for what to check. Row order is a rule, not a style: CauseRow finds a cause by
// using its enum value as the row index. Row i must therefore hold the cause whose value is i, and
// a new cause must be inserted at its enum position, not appended.
const std::vector<CauseInfo>& CauseTable() {
  static const std::vector<CauseInfo> table = {
      {Cause::kCompleted, "completed",
       "The recovery completed: both images were written and the target was reset.", "Nothing to check."},
      {Cause::kIdentified, "identified",
       "The target's identification was read and the target reset; nothing was loaded or written.",
       "Nothing to check."},
      {Cause::kCancelled, "cancelled", "The operator cancelled the run at a power prompt.",
       "Start again when the target can be switched off and on."},
      {Cause::kPortOpen, "port-open", "The serial port could not be opened.",
       "Check the port name and that no other program holds the port."},
      {Cause::kPortSetup, "port-setup", "A setting of the serial port (speed, line settings or time-outs) was refused.",
       "Check the port and its driver (USB adapter); try another port."},
      {Cause::kModemStatus, "modem-status", "The state of the port's CTS line could not be read for the power prompts.",
       "Check that the adapter is still plugged in; use a port and cable that carry CTS (null-modem cable "
       "with RTS/CTS), or answer the prompts with Enter."},
      {Cause::kPromptFailed, "prompt-failed", "A power prompt could not be shown.",
       "Start again; the prompts need the program's window or console."},
      {Cause::kLineLost, "line-lost",
       "The serial line itself failed (a read or write error): the adapter was pulled, the cable cut or the "
       "target switched off.",
       "Check the adapter, the cable and the target's power, then run the recovery again from the start."},
      {Cause::kNoGreeting, "no-greeting", "The target's boot monitor never answered the greeting.",
       "Check the cable, that the target is on and that its DIP switch selects the boot monitor."},
      {Cause::kSpeedChange, "speed-change", "The target did not answer at the new speed.",
       "Choose a lower speed (38400 or 9600) and check the cable."},
      {Cause::kMachineId, "machine-id", "The target's machine identification could not be read.",
       "Check the cable and try a lower speed."},
      {Cause::kModelRefused, "model-refused", "The target's model digit is not accepted by this program.",
       "Check that this program suits the panel, and the marker file system\\QMTrans.cfg."},
      {Cause::kNotSupported, "not-supported", "No image files are listed for this target.",
       "Check SYSTEM\\targets.txt for a line that matches the identification."},
      {Cause::kImageMissing, "image-missing", "An image file could not be found or opened.",
       "Check that the files SYSTEM\\targets.txt names are in SYSTEM\\ and can be read."},
      {Cause::kImageBroken, "image-broken",
       "An image file failed its checks (header, body check, file position or reading).",
       "Replace the image files with sound copies (calvera-image verify checks them)."},
      {Cause::kImageNotFile, "image-not-file", "An image file named is a directory or a FIFO, not a file.",
       "Name regular image files in SYSTEM\\targets.txt."},
      {Cause::kImageChanged, "image-changed", "An image file changed on disk during the transfer.",
       "Let nothing write the image files during a recovery; switch the target off and on and run again."},
      {Cause::kImageTooLarge, "image-too-large", "The two images need more than the 256 banks the target can count.",
       "Use the image files meant for this panel."},
      {Cause::kNoMemory, "no-memory",
       "The transfer buffers could not be reserved: no memory, or an image header shorter than 32 bytes.",
       "Close other programs and run again; check the image files (calvera-image verify)."},
      {Cause::kLoaderRefused, "loader-refused", "The boot monitor did not accept the initial loader (PDL).",
       "Check the cable; try a lower speed."},
      {Cause::kLoaderStart, "loader-start", "The boot monitor did not confirm the start of the initial loader (PGO).",
       "Switch the target off and on and try again; try a lower speed."},
      {Cause::kLoaderGreeting, "loader-greeting", "The initial loader did not answer its greeting.",
       "Switch the target off and on and try again; try a lower speed."},
      {Cause::kCoreType, "core-type", "The initial loader did not report the core type.",
       "Check the cable; try a lower speed."},
      {Cause::kForeignCore, "foreign-core",
       "The target holds another product's core; this program does not overwrite it.",
       "Use the recovery program of that product."},
      {Cause::kBankRefused, "bank-refused", "The target reported a failure for a bank it was writing.",
       "Try again; if the same bank fails, the target's flash may be faulty."},
      {Cause::kBankRejected, "bank-rejected",
       "The target answered NAK to every attempt of a bank: the frames arrive damaged.",
       "Choose a lower speed; check the cable and for electrical noise near it."},
      {Cause::kBankNoAnswer, "bank-no-answer", "The target did not acknowledge or finish a bank.",
       "Check the cable and the target's power; try a lower speed."},
      {Cause::kFinalWrite, "final-write", "The final write command after the last bank failed.",
       "Try again; check the cable and the target's power."},
      {Cause::kReset, "reset",
       "Every bank was written and acknowledged, but the final reset was not confirmed (not answered, refused, "
       "or the line lost at the reset): the flash is complete.",
       "Switch the target off and on; it starts with the new system. No need to run the recovery again."},
      {Cause::kIncompleteTrace, "incomplete-trace", "The trace ends before the run does.",
       "Save the trace again after the run has ended (or a record was lost)."},
  };
  // The reference stays valid for the whole program, so callers may keep pointers into the table.
  return table;
}

// Looks up a row by position in constant time rather than by searching. The table has 30 rows,
// indices 0 to 29; any value of 30 or more falls back to the last row, incomplete-trace, instead
// of reading past the end.
const CauseInfo& CauseRow(Cause cause) {
  const std::vector<CauseInfo>& table = CauseTable();
  const size_t at = static_cast<size_t>(cause);
  return at < table.size() ? table[at] : table.back();
}

// The id comes from a string literal held in the static table, so the pointer never dangles and
// needs no freeing.
const char* CauseName(Cause cause) { return CauseRow(cause).id; }

// Searches the rows in order by id with an exact, case-sensitive comparison. It returns a pointer
// into the static table, or nullptr when no row has that id, so every caller must check for null.
const CauseInfo* FindCause(const std::string& id) {
  for (const CauseInfo& cause : CauseTable())
    if (id == cause.id) return &cause;
  return nullptr;
}

}  // namespace calvera_decode
