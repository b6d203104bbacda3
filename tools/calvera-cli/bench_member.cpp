// What the bench knows of a member, message by message (see bench_member.h).
#include "bench_member.h"

#include <algorithm>

#include "exit_status.h"

namespace {

// A visitor with one overload per message type. Each overload copies its fields into the member
// and returns whether the status block should be redrawn at once.
struct Taker {
  BenchMember& m;
  bool operator()(const BenchIdentification& r) const {
    m.identification = r.identification;
    return false;
  }
  bool operator()(const BenchPhaseReport& r) const {
    // A report that repeats the current phase returns false.
    const bool changed = r.phase != m.phase;
    m.phase = r.phase;
    // The banks are shown with their first status (BenchStatus), not before it.
    return changed && r.phase != BenchPhase::kBanks;
  }
  bool operator()(const BenchStatus& r) const {
    m.status = r.line;
    // True only for the first status after a BenchBankStarted. Any later status in the same bank
    // returns false.
    const bool first = m.bankAwaitsStatus;
    m.bankAwaitsStatus = false;
    return first;
  }
  bool operator()(const BenchBankStarted& r) const {
    // Uses max, so a bank started again after a refusal never lowers the count. Bank 3 gives 4
    // banks started.
    m.banksStarted = std::max(m.banksStarted, r.bank + 1);
    m.bankAwaitsStatus = true;
    return false;
  }
  bool operator()(const BenchWireBytes& r) const {
    m.wireBytes = r.bytes;
    return false;
  }
  bool operator()(const BenchImageFiles& r) const {
    m.loaderPath = r.loaderPath;
    m.corePath = r.corePath;
    return false;
  }
  bool operator()(const BenchHeld& r) const {
    m.banksHeld = r.banksHeld;
    m.bankCount = r.banks;
    m.wireBytes = r.wireBytes;
    return false;
  }
  bool operator()(const BenchEnd& r) const {
    m.haveEnd = true;
    m.outcome = r.outcome;
    m.cause = r.cause;
    m.wireBytes = r.wireBytes;
    // The result and the bank counts are overwritten only when the end line carries a result;
    // otherwise the values from the last BenchHeld stay.
    if (r.hasResult) {
      m.haveResult = true;
      m.result = r.result;
      m.banksHeld = r.banksHeld;
      m.bankCount = r.banks;
    }
    return false;
  }
  bool operator()(const BenchRecord& r) const {
    m.record = r.json;
    return false;
  }
};

}  // namespace

bool TakeBenchMessage(BenchMember& member, const BenchMessage& message) { return std::visit(Taker{member}, message); }

// Checked in order: a failed start first, then a missing end line, then the exit status. That exit
// status is kExitFlashComplete, 0, or the outcome, with "failed" when the outcome is empty.
std::string ResultWord(const BenchMember& m) {
  if (!m.startError.empty()) return "not started";
  if (!m.haveEnd) return "killed";
  if (m.exitStatus == kExitFlashComplete) return "flash-complete";
  return m.exitStatus == 0 ? "completed" : m.outcome.empty() ? "failed" : m.outcome;
}
