// Each operation's records to words, updating the run's state as they are read.
#include <cstring>

#include "decode_internal.h"

namespace calvera_decode {
namespace detail {

namespace {

void RaisePhase(Run& run, Phase phase) {
  // The phase only moves forward, by the order of Phase's values. A late record from an earlier
  // phase never lowers it.
  if (phase > run.phase) run.phase = phase;
}

void SetVerdict(Run& run, Cause cause, const char* step) {
  // The first verdict wins and later causes are ignored. DecodeImageCheck clears hasVerdict when
  // it needs to replace one.
  if (run.hasVerdict) return;
  run.hasVerdict = true;
  run.verdict = cause;
  run.verdictStep = step;
  // The early image check belongs to phase 1, whatever its records followed.
  run.verdictPhase = std::strcmp(step, "CheckSourceFiles") == 0 ? Phase::kBootMonitor : run.phase;
}

std::string AttemptText(int attempt, int limit) { return Format("attempt %d of %d", attempt, limit); }

// An ESC command went out: counts its attempt.
void EscCommand(Run& run, const std::string& op) {
  // The attempt count starts again when the operation changes or the previous series finished. For
  // example, three GoMachineNo commands without success count attempts 1, 2 and 3. After escDone,
  // the next command counts as 1 again.
  if (op != run.escOp || run.escDone) {
    run.escOp = op;
    run.escAttempt = 0;
    run.escDone = false;
  }
  ++run.escAttempt;
  // attemptOpen marks a traced command whose outcome is still pending. DecodePortRecord uses it to
  // avoid counting a write failure twice.
  run.attemptOpen = true;
  run.escSinceGreeting = true;
  run.lastActiveIsGreeting = false;
}

std::string DecodeGreeting(Run& run, const std::string& text) {
  Bytes b;
  if (StartsWith(text, kFramesGreeting.command)) {
    // A new greeting series starts after a completed greeting or after any ESC command. Otherwise
    // the count keeps growing within the current series.
    if (run.greetingDone || run.escSinceGreeting) {
      run.greeting = 0;
      run.greetingDone = false;
      run.escSinceGreeting = false;
      // Greetings sent while a speed change is still unfinished use the retry limit. Otherwise the
      // limit depends on whether the initial loader is running.
      run.greetingInSpeedChange = run.escOp == "GoComBoundrate" && !run.escDone;
      run.greetingLimit = run.greetingInSpeedChange ? kRetryGreetings
                          : run.loaderRunning ? kInitialLoaderGreetings : kBootMonitorGreetings;
      run.greetingExpected = run.loaderRunning ? kInitialLoaderGreeting : kBootMonitorGreeting;
    }
    ++run.greeting;
    run.lastActiveIsGreeting = true;
    RaisePhase(run, run.loaderRunning ? Phase::kInitialLoader : Phase::kBootMonitor);
    return Format("greeting %d of %d to the %s: 05 sent", run.greeting, run.greetingLimit,
                  run.loaderRunning ? "initial loader" : "boot monitor");
  }
  // A greeting answer is exactly two bytes: the expected byte, then a line feed.
  if (HexField(text, kFieldAnswer, b) && b.size() == 2) {
    if (b[0] == run.greetingExpected && b[1] == kLf) {
      run.greetingDone = true;
      return Format("greeted: %02X 0A from the %s", b[0], run.loaderRunning ? "initial loader" : "boot monitor");
    }
    return Format("answer %02X %02X is no greeting (expected %02X 0A)", b[0], b[1], run.greetingExpected);
  }
  return "greeting record not understood";
}

std::string DecodeSpeedChange(Run& run, const std::string& text) {
  Bytes b;
  if (text == kRecordSpeedCommandBuilt) return "speed command built";
  if (text == kRecordSpeedAnswerSumOk) return "the answer's sum is right";
  if (text == kRecordSpeedSettingChanged) {
    // After the PC changes its own speed, the next 8-byte answer is read as the echo, not as the
    // first answer.
    run.echoNext = true;
    return Format("PC at %s bit/s; echo awaited", SpeedOfCode(run.speedCode));
  }
  if (text == kRecordSpeedEchoWrong) return "the echo does not repeat the command: attempt failed";
  if (HexField(text, kFieldCommand, b)) {
    EscCommand(run, "GoComBoundrate");
    run.echoNext = false;
    // The speed code is taken from byte 5 only when the command is long enough. Otherwise the last
    // known code stays.
    if (b.size() >= 6) run.speedCode = b[5];
    return Format("COM2: %s bit/s (code %c), %s", SpeedOfCode(run.speedCode),
                  run.speedCode >= 0x20 && run.speedCode < 0x7F ? run.speedCode : '?',
                  AttemptText(run.escAttempt, kCommandAttempts).c_str());
  }
  if (HexField(text, kFieldAnswer, b)) {
    if (b.size() != 8) return Format("answer of %lu bytes (8 expected): record cut", static_cast<unsigned long>(b.size()));
    if (run.echoNext) {
      run.echoNext = false;
      // The echo carries "COM", '2' and the speed code in bytes 0 to 4, and their sum in bytes 5
      // and 6. It must repeat the code that was sent.
      const std::string sum = SumProblem(b, 0, 5);
      if (Letters(b, "COM") && b[3] == '2' && b[4] == run.speedCode && sum.empty()) {
        run.escDone = true;
        return Format("echo: %s bit/s confirmed", SpeedOfCode(b[4]));
      }
      return Format("echo %s differs from the command%s%s", Printable(b, 0, 5).c_str(), sum.empty() ? "" : ", ",
                    sum.c_str());
    }
    // The first answer, at the old speed, has its sum in bytes 4 and 5 over bytes 0 to 3, and it
    // must read "COM0".
    const std::string sum = SumProblem(b, 0, 4);
    if (!sum.empty()) return "speed answer: " + sum;
    if (!Letters(b, "COM") || b[3] != '0') return "speed answer refused: " + Printable(b, 0, 4);
    return "speed accepted (COM0) at the old speed";
  }
  return "speed-change record not understood";
}

std::string DecodeMachineNo(Run& run, const std::string& text) {
  Bytes b;
  if (HexField(text, kFieldCommand, b)) {
    EscCommand(run, "GoMachineNo");
    RaisePhase(run, Phase::kBootMonitor);
    // Only a 7-byte command is checked, with its sum at bytes 4 and 5 over bytes 1 to 3. Other
    // lengths are shown without a sum check.
    std::string sum = b.size() == 7 ? SumProblem(b, 1, 4) : "";
    return "MID: identification, " + AttemptText(run.escAttempt, kCommandAttempts) + (sum.empty() ? "" : ", " + sum);
  }
  if (HexField(text, kFieldAnswer, b)) {
    if (b.size() != 16) return Format("answer of %lu bytes (16 expected): record cut", static_cast<unsigned long>(b.size()));
    // The 16-byte answer holds "MID0", eight identification bytes at 4 to 11, their sum at 12 and
    // 13, then CR LF.
    const std::string sum = SumProblem(b, 0, 12);
    std::string id;
    // The stored identification stops at the first zero byte. The message still shows all eight
    // bytes, with '.' for bytes that are not printable.
    for (size_t i = 4; i < 12 && b[i] != 0; ++i) id += static_cast<char>(b[i]);
    if (!sum.empty()) return "id " + Printable(b, 4, 12) + ": " + sum;
    if (!Letters(b, "MID") || b[3] != '0' || b[14] != 0x0D || b[15] != 0x0A)
      return "answer refused: " + Printable(b, 0, 4);
    run.escDone = true;
    run.hasIdentification = true;
    run.identification = id;
    const char digit = b[11];
    return "identification " + Printable(b, 4, 12) + " (model digit " +
           (digit >= 0x20 && digit < 0x7F ? std::string(1, digit) : Format("%02x", static_cast<uint8_t>(digit))) + ")";
  }
  return "identification record not understood";
}

std::string DecodeCoreType(Run& run, const std::string& text) {
  Bytes b;
  // The phase is raised before the record's form is known, so any record of this operation marks
  // the initial-loader phase.
  RaisePhase(run, Phase::kInitialLoader);
  if (HexField(text, kFieldCommand, b)) {
    EscCommand(run, "GetOSCoreType");
    std::string sum = b.size() == 7 ? SumProblem(b, 1, 4) : "";
    return "OTN: core type, " + AttemptText(run.escAttempt, kCommandAttempts) + (sum.empty() ? "" : ", " + sum);
  }
  if (StartsWith(text, kTagCoreType)) {
    std::string type = Bracketed(text, "Type[");
    run.escDone = true;
    std::string lower;
    // ASCII-only lowercasing, so the type name below is matched regardless of letter case.
    for (char c : type) lower += static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    if (lower == "scrivel") {
      SetVerdict(run, Cause::kForeignCore, "GetOSCoreType");
      return "core type \"" + type + "\": another product's core";
    }
    return "core type \"" + type + "\"";
  }
  if (HexField(text, kFieldAnswer, b)) {
    if (b.size() != 8) return Format("answer of %lu bytes (8 expected): record cut", static_cast<unsigned long>(b.size()));
    // The 8-byte answer has its sum at bytes 6 and 7 over bytes 0 to 5. A status other than '0'
    // means the target has no type text, and that also ends the command.
    const std::string sum = SumProblem(b, 0, 6);
    if (!sum.empty()) return "core type answer: " + sum;
    if (!Letters(b, "OTN")) return "answer refused: " + Printable(b, 0, 4);
    if (b[3] != '0') {
      run.escDone = true;
      return "the target holds no core type text";
    }
    int high = HexDigit(static_cast<char>(b[4])), low = HexDigit(static_cast<char>(b[5]));
    if (high < 0 || low < 0) return "type length " + Printable(b, 4, 6) + " is not hex";
    // Bytes 4 and 5 are the text's length as two hex characters. For example, '1' and 'A' give 26.
    return Format("a type text of %d characters follows", high * 16 + low);
  }
  return "core type record not understood";
}

std::string DecodeReset(Run& run, const std::string& text) {
  Bytes b;
  if (HexField(text, kFieldCommand, b)) {
    EscCommand(run, "GoReset");
    // A reset after the final write is the last step of the run. A reset after identification,
    // while the images are unresolved, is recorded separately, and DecodeSequence clears
    // imagesResolved when a model is refused.
    if (run.finalWriteDone) {
      run.finalReset = true;
      RaisePhase(run, Phase::kReset);
    } else if (run.machineNoOk && !run.imagesResolved) {
      run.resetAfterIdentification = true;
    }
    std::string sum = b.size() == 7 ? SumProblem(b, 1, 4) : "";
    return std::string("RST: reset") + (run.finalReset ? "" : " after the failure") + ", " +
           AttemptText(run.escAttempt, kCommandAttempts) + (sum.empty() ? "" : ", " + sum);
  }
  if (HexField(text, kFieldAnswer, b)) {
    if (b.size() != 8) return Format("answer of %lu bytes (8 expected): record cut", static_cast<unsigned long>(b.size()));
    // Only the first sizeof kResetAnswer bytes of the 8-byte answer are compared.
    if (std::memcmp(b.data(), kResetAnswer, sizeof kResetAnswer) == 0) {
      run.escDone = true;
      // resetAcknowledged is set only for the final reset. An acknowledged reset after a failure
      // does not count.
      if (run.finalReset) run.resetAcknowledged = true;
      return "reset confirmed (RST0)";
    }
    return "reset answer refused: " + Printable(b, 0, 6);
  }
  return "reset record not understood";
}

// PDL / PGO answers: letters, status '0', sum over 0-3, CR LF.
std::string LoaderAnswer(Run& run, const Bytes& b, const char* letters, const char* accepted) {
  // The checks run in order: length, sum at bytes 4 and 5 over bytes 0 to 3, the three letters,
  // status '0', then CR LF at bytes 6 and 7. escDone is set only when every check passes.
  if (b.size() != 8) return Format("answer of %lu bytes (8 expected): record cut", static_cast<unsigned long>(b.size()));
  const std::string sum = SumProblem(b, 0, 4);
  if (!sum.empty()) return std::string(letters) + " answer: " + sum;
  if (!Letters(b, letters)) return "answer refused: " + Printable(b, 0, 4);
  if (b[3] != '0') return Format("%s refused with status %c", letters, b[3] >= 0x20 && b[3] < 0x7F ? b[3] : '?');
  if (b[6] != 0x0D || b[7] != 0x0A) return "answer refused: no CR LF";
  run.escDone = true;
  return accepted;
}

// An image file changed on disk after the early check: the engine stopped before sending it (the
// loader's copy before PDL, a core-download bank before it goes out). The record names the first
// bank that differs counted from the file's start ("<operation> Source file changed, file bank n:
// path"); earlier versions wrote "<operation> Source file changed Bank[n] [path]", the core
// download's n counted across both files.
std::string SourceChanged(Run& run, const char* operation, const std::string& text) {
  // The verdict is set before the record's form is read, so even an unparsed change record names
  // the cause.
  SetVerdict(run, Cause::kImageChanged, operation);
  const bool loader = std::strcmp(operation, "GoOSloaderDown") == 0;
  const size_t field = text.find(kFieldSourceChanged);
  if (field != std::string::npos) {
    long long n = 0;
    NumberAfter(text, kFieldSourceChanged, n);
    const size_t colon = text.find(": ", field + std::strlen(kFieldSourceChanged));
    const std::string path = colon == std::string::npos ? std::string() : text.substr(colon + 2);
    // The first FileName counts as the core image, so when more than one file has been named, the
    // change belongs to the initial-loader image.
    const char* file = loader || run.filesNamed > 1 ? "initial-loader image" : "core image";
    return Format("%s changed on disk before it went out (from its bank %lld): ", file, n) + BaseName(path);
  }
  long long n = 0;
  NumberAfter(text, "Bank[", n);
  const size_t open = text.find("] [");
  // In the older form, the path is the bracket after "] [". Starting at that '[', Bracketed runs
  // to the last ']'.
  const std::string path = open == std::string::npos ? std::string() : Bracketed(text.substr(open + 2), "[");
  if (loader) return "initial-loader image changed on disk before it went out: " + BaseName(path);
  return Format("image changed on disk before bank %lld: ", n) + BaseName(path);
}

bool IsSourceChanged(const std::string& text) {
  return text.find(kFieldSourceChanged) != std::string::npos || text.find(kFieldSourceChangedOlder) != std::string::npos;
}

std::string DecodeLoader(Run& run, const std::string& op, const std::string& text) {
  Bytes b;
  RaisePhase(run, Phase::kInitialLoader);
  if (op == "GoOSLoader") {
    if (text == kRecordLoaderTimeoutsSet) {
      // From here until the file-ok record, an ErrCloseFree error is attributed to the loader
      // file.
      run.fileStep = Run::FileStep::kLoaderFile;
      return "the initial loader goes out next";
    }
    if (text == kRecordLoaderSent) return "initial loader sent";
    if (text == kRecordLoaderStarted) return "initial loader started";
    return "loader record not understood";
  }
  if (op == "GoOSloaderDown") {
    // The change record is tested before the other forms, since its text would not match them
    // anyway.
    if (IsSourceChanged(text)) return SourceChanged(run, "GoOSloaderDown", text);
    if (text == kRecordLoaderFileOk) {
      run.fileStep = Run::FileStep::kNone;
      return "loader file read, header sound";
    }
    if (HexField(text, kFieldCommand, b)) {
      EscCommand(run, "GoOSloaderDown");
      return "PDL: initial loader, " + AttemptText(run.escAttempt, kCommandAttempts);
    }
    if (HexField(text, kFieldAnswer, b)) return LoaderAnswer(run, b, "PDL", "initial loader accepted (PDL0)");
    return "loader record not understood";
  }
  // GoOSloaderRun
  if (HexField(text, kFieldCommand, b)) {
    EscCommand(run, "GoOSloaderRun");
    // Bytes 4 to 6 of the command are shown as the start of the address field.
    return "PGO: start at " + Printable(b, 4, 7) + "xxxxx, " + AttemptText(run.escAttempt, kCommandAttempts);
  }
  if (HexField(text, kFieldAnswer, b)) return LoaderAnswer(run, b, "PGO", "loader start confirmed (PGO0)");
  return "loader record not understood";
}

// Progress answers of a bank and of the final command: "OPD", state, code.
std::string Progress(Run& run, const Bytes& b, bool final) {
  // Exactly 7 bytes: "OPD", a state byte, and a code. State 'E' means finished, where code '0' is
  // success and any other code is a failure.
  if (b.size() != 7) return Format("answer of %lu bytes (7 expected): record cut", static_cast<unsigned long>(b.size()));
  if (!Letters(b, "OPD")) return "answer is no OPD progress: " + Printable(b, 0, 5);
  const char code = static_cast<char>(b[4]);
  const std::string what = final ? "final write" : Format("bank %d", run.bank);
  if (b[3] == 'E') {
    if (code == '0') {
      run.escDone = true;
      if (final) run.finalWriteDone = true;
      return what + " finished (E0)";
    }
    // A zero code is stored as '?', so a nonzero bankFailCode always marks a failed finish. The
    // attempt also closes.
    run.bankFailCode = code != 0 ? code : '?';
    run.attemptOpen = false;
    return what + Format(" failed: finished with code %c", code >= 0x20 && code < 0x7F ? code : '?');
  }
  // In a state other than 'E', code '1' reports erasing and any other code reports writing.
  return what + (code == '1' ? ": erasing" : ": writing");
}

std::string DecodeDownload(Run& run, const std::string& op, const std::string& text) {
  Bytes b;
  RaisePhase(run, Phase::kDownload);
  long long n = 0;
  if (op == "GoFileDownload") {
    if (NumberAfter(text, "Banks[", n)) {
      // A bank count that cannot fit a bank number is a verdict of its own, blamed on this step.
      SetVerdict(run, Cause::kImageTooLarge, "GoFileDownload");
      return Format("%lld banks: more than the 256 a bank number can count", n);
    }
    if (StartsWith(text, kTagCoder)) {
      const std::string coder = text.substr(std::strlen(kTagCoder));
      return coder == "optimal" ? "banks packed by the optimal-parse coder" : "banks packed by the " + coder + " coder";
    }
    return "download record not understood";
  }
  if (op == "FileDownload") {
    if (StartsWith(text, kTagFileName)) {
      // Files are counted in the order they are named: the first is the core image, and later ones
      // are the initial-loader image. fileStep sends ErrCloseFree errors to FileDownload.
      ++run.filesNamed;
      run.fileStep = Run::FileStep::kDownloadFile;
      return std::string(run.filesNamed == 1 ? "core image " : "initial-loader image ") +
             BaseName(Bracketed(text, "FileName ["));
    }
    if (IsSourceChanged(text)) return SourceChanged(run, "FileDownload", text);
    if (NumberAfter(text, "Bank[", n)) {
      run.fileStep = Run::FileStep::kNone;
      run.bank = static_cast<int>(n);
      run.escDone = true;  // a new bank: its attempts count from 1
      return Format("bank %lld goes out", n);
    }
    if (text == kRecordFileSent) return "file sent";
    return "download record not understood";
  }
  if (op == "SendFileDownloadBank") {
    if (text == kRecordBankNoAnswer)
      return Format("no progress answer within %lld ms", run.readTimeoutMs);
    if (text == kRecordBankAnswerNotProgress) {
      run.attemptOpen = false;
      return "the answer is no OPD progress answer";
    }
    if (HexField(text, kFieldCommand, b)) {
      if (b.size() >= 6) {
        // Bytes 4 and 5 carry the bank number as two hex characters, which wrap at 256. For
        // example, bank 257 sends "01", which matches 257 % 256 and keeps 257. A different value
        // replaces the bank and starts a new series.
        int high = HexDigit(static_cast<char>(b[4])), low = HexDigit(static_cast<char>(b[5]));
        if (high >= 0 && low >= 0 && high * 16 + low != run.bank % 256) {
          run.bank = high * 16 + low;
          run.escDone = true;
        }
      }
      // This must run before EscCommand, which changes escOp and escDone. The NAK count restarts
      // with each new bank or series.
      if (run.escOp != "SendFileDownloadBank" || run.escDone) run.bankNaks = 0;
      EscCommand(run, "SendFileDownloadBank");
      run.bankFailCode = 0;
      // 'K' at byte 3 marks the plain form, OPK. Anything else is the packed form, OPD.
      const bool plain = b.size() > 3 && b[3] == 'K';
      std::string length = b.size() > 6 ? Printable(b, 6, 7) + "xxxx" : "?";
      return Format("%s bank %d, %s, 0x%s bytes, ", plain ? "OPK" : "OPD", run.bank, plain ? "plain" : "packed",
                    length.c_str()) +
             AttemptText(run.escAttempt, kCommandAttempts);
    }
    if (HexField(text, kFieldAnswer, b)) return Progress(run, b, false);
    if (StartsWith(text, kTagBankAnswer) && HexField(text, kFieldAck, b)) {
      run.attemptOpen = false;
      // Each NAK is counted for the bank's current series, and any acknowledgement record closes
      // the attempt.
      if (b.size() == 2 && b[0] == kNak) {
        ++run.bankNaks;
        return Format("NAK %02X %02X: the target refused the command (it arrived damaged)", b[0], b[1]);
      }
      return b.size() == 2 ? Format("answer %02X %02X is no acknowledgement (06 1A)", b[0], b[1])
                           : "acknowledgement record cut";
    }
    return "bank record not understood";
  }
  // SendFileDownloadBankWrite
  if (HexField(text, kFieldCommand, b)) {
    EscCommand(run, "SendFileDownloadBankWrite");
    // Only a 9-byte final command is checked, with its sum at bytes 6 and 7 over bytes 1 to 5.
    std::string sum = b.size() == 9 ? SumProblem(b, 1, 6) : "";
    return "OPD$$: final write, " + AttemptText(run.escAttempt, kCommandAttempts) + (sum.empty() ? "" : ", " + sum);
  }
  if (HexField(text, kFieldAnswer, b)) return Progress(run, b, true);
  return "final command record not understood";
}

std::string DecodeImageCheck(Run& run, const std::string& text) {
  RaisePhase(run, Phase::kBootMonitor);
  long long n = 0;
  const size_t notFile = text.find(kFieldNotRegularFile);
  if (notFile != std::string::npos) {
    // Follows the file's "not found": the name is there, but it is no file to read.
    if (!run.hasVerdict || (run.verdict == Cause::kImageMissing && run.verdictStep == "CheckSourceFiles")) {
      run.hasVerdict = false;
      SetVerdict(run, Cause::kImageNotFile, "CheckSourceFiles");
    }
    // The role word is expected right after "[CheckSourceFiles] ".
    const bool coreFile = text.compare(std::strlen("[CheckSourceFiles] "), std::strlen(kRoleCore), kRoleCore) == 0;
    return std::string(coreFile ? "core image" : "initial-loader image") + " is no file to read: " +
           text.substr(notFile + std::strlen(kFieldNotRegularFile));
  }
  const std::string role = text.substr(0, text.find('[', 1));  // "[CheckSourceFiles] OSCore"
  const bool core = role == std::string("[CheckSourceFiles] ") + kRoleCore;
  if (core || role == std::string("[CheckSourceFiles] ") + kRoleLoader) {
    // "[CheckSourceFiles] OSCore[PATH] state": the path ends at the last "] ".
    const size_t open = text.find('[', 1) + 1;
    const size_t close = text.rfind("] ");
    if (close == std::string::npos || close < open) return "image check record not understood";
    const std::string shown = (core ? "core image " : "initial-loader image ") + BaseName(text.substr(open, close - open));
    const std::string state = text.substr(close + 2);
    if (StartsWith(state, "ok") && NumberAfter(state, "banks[", n)) return shown + Format(": sound, %lld banks", n);
    // Any other state is shown as written, without a verdict.
    if (state == "not found") SetVerdict(run, Cause::kImageMissing, "CheckSourceFiles");
    if (state == "broken") SetVerdict(run, Cause::kImageBroken, "CheckSourceFiles");
    return shown + ": " + state;
  }
  if (NumberAfter(text, "Banks[", n)) {
    SetVerdict(run, Cause::kImageTooLarge, "CheckSourceFiles");
    return Format("%lld banks in all: more than 256", n);
  }
  if (NumberAfter(text, "Result[", n)) {
    // Result 0 means both files passed. Any other number is taken as a broken image.
    if (n == 0) return "both image files sound";
    SetVerdict(run, Cause::kImageBroken, "CheckSourceFiles");
    return Format("image check failed (%lld)", n);
  }
  return "image check record not understood";
}

std::string DecodeMainProc(Run& run, const std::string& text) {
  long long n = 0;
  if (text == kRecordRunStart) return "run starts";
  if (text == kRecordStartTransfer) {
    RaisePhase(run, Phase::kBootMonitor);
    return "both prompts done; the transfer starts";
  }
  // Both spellings of the port-open error are read.
  if (NumberAfter(text, kTagPortOpenError, n) || NumberAfter(text, kTagPortOpenErrorOlder, n))
    return Format("the port did not open: system error %lld", n);  // errno, or GetLastError on Windows
  if (NumberAfter(text, "[CWinTransMainProc] Result[", n)) {
    run.hasResult = true;
    run.result = n;
    return Format("the run's result: %lld", n);
  }
  struct EndWords {
    RunEnd end;
    const char* words;
  };
  static const EndWords kEndWords[] = {
      {RunEnd::kEnd, "run ends"},
      {RunEnd::kComParameter, "run ends: port name unreadable"},
      {RunEnd::kBaudParameter, "run ends: speed unreadable"},
      {RunEnd::kOpen, "run ends: the port could not be opened"},
      {RunEnd::kInitialize, "run ends: port set-up refused"},
      {RunEnd::kControl, "run ends at the power-off prompt"},
      {RunEnd::kControl2, "run ends at the power-on prompt"},
  };
  // Texts are matched exactly against RunEndText for each end. Only a match marks the run as ended
  // and records how.
  for (const EndWords& row : kEndWords) {
    if (text == RunEndText(row.end)) {
      run.ended = true;
      run.end = row.end;
      return row.words;
    }
  }
  return "record not understood";
}

std::string DecodePortRecord(Run& run, const std::string& op, const std::string& text) {
  long long a = 0, b = 0;
  if (op == "SetComTim" && NumberAfter(text, "RD[", a) && NumberAfter(text, "WR[", b)) {
    // These time-outs are quoted later in the read and bank messages.
    run.readTimeoutMs = a;
    run.writeTimeoutMs = b;
    return Format("time-outs now: read %lld ms, write %lld ms", a, b);
  }
  if (op == "SetCom" && NumberAfter(text, "Baud[", a)) return Format("port set to %lld bit/s, 8N1, RTS/CTS", a);
  if (op == "InitializeComPort") {
    RaisePhase(run, Phase::kPort);
    return "port initialised at 9600 bit/s";
  }
  // The error field must follow right after the bracketed operation name. lineError stays set
  // until Decode sees a record with a response.
  if ((op == "RcvCom" || op == "SndCom") && text.compare(op.size() + 2, std::strlen(kFieldPortError), kFieldPortError) == 0) {
    run.lineError = true;
    NumberAfter(text, "Error [", a);
    return Format("the port failed (system error %lld): the line is gone", a);
  }
  if (op == "RcvCom" && NumberAfter(text, "Buff[", a) && NumberAfter(text, "Recv[", b)) {
    // A negative read time-out leaves out the "within" clause.
    std::string within = run.readTimeoutMs >= 0 ? Format(" within %lld ms", run.readTimeoutMs) : std::string();
    run.attemptOpen = false;
    // While a bank command waits for its two-byte acknowledgement, a short read is reported as a
    // missing acknowledgement. The greeting check keeps greeting reads out of this case.
    if (run.escOp == "SendFileDownloadBank" && !run.escDone && a == 2 && !run.lastActiveIsGreeting)
      return Format("no acknowledgement 06 1A: %lld of 2 bytes", b) + within;
    if (a == 1 && b == 0) return "no answer" + within;
    return Format("read %lld of %lld bytes", b, a) + within + " (time-out)";
  }
  if (op == "SndCom") {
    if (text.find("WriteFile") != std::string::npos) run.lineError = true;
    // The written count is read in hex from the record's last bracket.
    const long long written = HexNumberAfter(text.substr(text.rfind('[')), "[");
    if (text.find("BufferSize changed") != std::string::npos)
      return Format("driver took %lld bytes of a chunk; smaller chunks now", written);
    // A write that fails before its command was traced is an attempt of its own.
    // After a signal the engine runs out its attempts without the port: they are no attempts.
    if (!run.escDone && !run.escOp.empty() && !run.lastActiveIsGreeting && run.signal == 0) {
      // For example, a traced command opens attempt 1, and a write failure then only closes it, so
      // the count stays at 1. A second failure with no new command traced counts as attempt 2.
      if (run.attemptOpen) {
        run.attemptOpen = false;
      } else {
        ++run.escAttempt;
        return Format("write failed after %lld bytes: ", written) + AttemptText(run.escAttempt, kCommandAttempts);
      }
    }
    return Format("write failed after %lld bytes", written);
  }
  if (op == "ErrCloseFree" && NumberAfter(text, "Error ID [", a)) {
    // By the number's meaning: while a file is opened and checked, and also between banks (a file
    // cut or changed during the transfer is read short: 3). 0 between banks closes the file after a
    // failed send and says nothing about it.
    const bool fileStep = run.fileStep == Run::FileStep::kLoaderFile || run.fileStep == Run::FileStep::kDownloadFile;
    // Errors are judged only inside a file step or from the initial-loader phase on. Earlier
    // errors are shown but give no verdict.
    if (fileStep || run.phase >= Phase::kInitialLoader) {
      // The loader-file step means GoOSloaderDown. The download-file step or the download phase
      // means FileDownload. Any other case from the initial-loader phase on falls back to
      // GoOSloaderDown.
      const char* step = run.fileStep == Run::FileStep::kLoaderFile ? "GoOSloaderDown"
                         : run.fileStep == Run::FileStep::kDownloadFile || run.phase >= Phase::kDownload ? "FileDownload"
                                                                                                 : "GoOSloaderDown";
      if (a == kErrIdOpen) SetVerdict(run, Cause::kImageMissing, step);
      else if (a == kErrIdSeek || a == kErrIdRead || a == kErrIdLoaderHeader) SetVerdict(run, Cause::kImageBroken, step);
      else if (a == kErrIdBuffer) SetVerdict(run, Cause::kNoMemory, step);
      else if (a == kErrIdNone && fileStep) SetVerdict(run, Cause::kImageBroken, step);
    }
    return Format("error %lld: %s", a, ErrCloseFreeMeaning(a));
  }
  // Appending ']' gives Bracketed a close at the end, so the value runs to the end of the record.
  if (op == "GetComPortParameter") return "port " + Bracketed(text + "]", "Port is ");
  if (op == "GetBaudrateParameter") return "speed box " + Bracketed(text + "]", "Baudrate is ");
  // The lost-line text is checked for both prompts before the power-off cases below.
  if ((op == "ConfirmTargetOff" || op == "ConfirmTargetOn") && text.find(kFieldPromptLineLost) != std::string::npos) {
    RaisePhase(run, Phase::kPrompt);
    run.promptLineLost = true;
    return "the CTS line could not be read while the prompt waited (adapter pulled?)";
  }
  if (op == "ConfirmTargetOff") {
    RaisePhase(run, Phase::kPrompt);
    if (text == kRecordAlreadyOff) return "target already off: no power-off prompt";
    // Any power-off record other than "already off" means the CTS line could not be read.
    run.powerStatusError = true;
    return "the CTS line could not be read";
  }
  return "record not understood";
}

std::string DecodeSequence(Run& run, const std::string& op, const std::string& text) {
  long long n = 0;
  if (op == "GoTransfer") {
    // From here on, greetings are counted and judged as the initial loader's.
    run.loaderRunning = true;
    RaisePhase(run, Phase::kInitialLoader);
    return "the initial loader runs; phase 2 starts";
  }
  if (op == "GetIloaderAndOsCoreFileName") {
    RaisePhase(run, Phase::kBootMonitor);
    if (NumberAfter(text, "Result[", n)) {
      if (n == 0) {
        run.imagesResolved = true;
        return "image files resolved";
      }
      // The not-supported result has its own verdict. Every other nonzero result counts as missing
      // images.
      if (n == kResultNotSupported) {
        SetVerdict(run, Cause::kNotSupported, "GetIloaderAndOsCoreFileName");
        return "no image files for this target (-7)";
      }
      SetVerdict(run, Cause::kImageMissing, "GetIloaderAndOsCoreFileName");
      return Format("image files not resolved (%lld)", n);
    }
    return "record not understood";
  }
  // GoTransROM milestones.
  RaisePhase(run, Phase::kBootMonitor);
  if (text == kRecordHandshakeOk) {
    run.greetingDone = true;
    return "boot monitor greeted";
  }
  if (text == kRecordSpeedChangeOk) {
    run.escDone = true;
    return "transfer speed in force on both ends";
  }
  if (text == kRecordMachineNoOk) {
    run.machineNoOk = true;
    return "identification read";
  }
  if (text == kRecordFileNamesOk) {
    run.imagesResolved = true;
    return "image files resolved";
  }
  if (text == kRecordLoaderOk) return "initial loader sent and started";
  if (StartsWith(text, kTagModelCheck)) {
    long long marker = 0;
    // The digit is read in hex and the marker in decimal. Without a marker field, marker stays 0
    // and is shown as "no marker file".
    const long long digit = HexNumberAfter(text, "digit[");
    NumberAfter(text, "marker[", marker);
    const bool refused = text.find(kWordRefused) != std::string::npos;
    if (refused) {
      // Clearing imagesResolved lets a reset after identification be recorded as such in
      // DecodeReset.
      run.imagesResolved = false;
      SetVerdict(run, Cause::kModelRefused, "GoTransROM");
    }
    const std::string shown = digit >= 0x20 && digit < 0x7F ? Format("'%c'", static_cast<char>(digit))
                                                            : Format("0x%02llx", digit < 0 ? 0 : digit);
    return Format("model digit %s %s (%s)", shown.c_str(), refused ? "refused" : "accepted",
                  marker != 0 ? "marker file present: only '3' passes" : "no marker file: '1' to '7' refused");
  }
  return "record not understood";
}

}  // namespace

// Words for one record; updates the run.
// calvera-cli's look at the line as the port closed: "[calvera-cli] Line held: CTS off, ...".
std::string DecodeLineRecord(Run& run, const std::string& text) {
  // The fault word runs from after the tag to the first colon. Whatever follows the colon is
  // appended to the words.
  const size_t from = std::string("[calvera-cli] ").size() + std::string(kTagLine).size();
  const size_t colon = text.find(':', from);
  const std::string word = text.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
  const std::string rest = colon == std::string::npos ? std::string() : text.substr(colon + 1);
  run.lineFault = word;
  if (word == kLineHeld) return "the line held the output: CTS off under the RTS/CTS handshake, nothing could leave the port;" + rest;
  if (word == kLineStuck) return "the line did not send: bytes still in the output queue;" + rest;
  if (word == kLineRemoved) return "the adapter was removed: the device left the system;" + rest;
  if (word == kLineHungUp) return "the line hung up: its other end went away;" + rest;
  // Only the four words above leave lineFault set. Any other word clears it.
  run.lineFault.clear();
  return "record not understood";
}

std::string Decode(Run& run, const std::string& op, const std::string& text) {
  // Any record carrying a response shows the line works, so this runs before dispatch clears an
  // earlier line error.
  if (text.find(" Rsp[") != std::string::npos) run.lineError = false;  // the line answers
  if (op == "CWinTransMainProc") return DecodeMainProc(run, text);
  if (op == "GoHandshake") return DecodeGreeting(run, text);
  if (op == "GoComBoundrate") {
    RaisePhase(run, Phase::kBootMonitor);
    return DecodeSpeedChange(run, text);
  }
  if (op == "GoMachineNo") return DecodeMachineNo(run, text);
  if (op == "GetOSCoreType") return DecodeCoreType(run, text);
  if (op == "GoReset") return DecodeReset(run, text);
  if (op == "GoOSLoader" || op == "GoOSloaderDown" || op == "GoOSloaderRun") return DecodeLoader(run, op, text);
  if (op == "GoFileDownload" || op == "FileDownload" || op == "SendFileDownloadBank" ||
      op == "SendFileDownloadBankWrite")
    return DecodeDownload(run, op, text);
  if (op == "CheckSourceFiles") return DecodeImageCheck(run, text);
  if (op == "GoTransfer" || op == "GoTransROM" || op == "GetIloaderAndOsCoreFileName")
    return DecodeSequence(run, op, text);
  // A power-on record carrying the lost-line text falls through to DecodePortRecord, which reports
  // the lost line.
  if (op == "ConfirmTargetOn" && text.find(kFieldPromptLineLost) == std::string::npos) {
    RaisePhase(run, Phase::kPrompt);
    return "power-on prompt";
  }
  if (op == "GoIdentify") {
    run.identifyOnly = true;
    return "identification only: nothing is loaded or written";
  }
  if (op == "calvera-cli") {
    if (StartsWith(text, (std::string("[calvera-cli] ") + kTagLine).c_str())) return DecodeLineRecord(run, text);
    long long n = 0;
    // The signal number is kept because DecodePortRecord stops counting write failures as attempts
    // once a signal is seen. The name comes from the last pair of parentheses.
    if (NumberAfter(text, "signal ", n)) {
      run.signal = static_cast<int>(n);
      const size_t open = text.rfind('(');
      const size_t close = text.rfind(')');
      run.signalName = open != std::string::npos && close != std::string::npos && close > open
                           ? text.substr(open + 1, close - open - 1)
                           : std::string();
      return Format("stopped by signal %lld", n) + (run.signalName.empty() ? "" : " (" + run.signalName + ")") +
             ": no frame goes out after this";
    }
    return "record not understood";
  }
  // An empty operation is checked before the known-name test, so it gets its own message.
  if (op.empty()) return "no operation named: not a record of this program";
  if (!KnownOp(op)) return "operation unknown to this decoder";
  return DecodePortRecord(run, op, text);
}

}  // namespace detail
}  // namespace calvera_decode
