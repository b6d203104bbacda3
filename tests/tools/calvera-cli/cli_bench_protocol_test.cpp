// The bench's member protocol: each message as the line it is written as and back, the lines a
// member's output may hold that are no message, and what the bench takes from a message.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_member.h"
#include "bench_protocol.h"
#include "bench_status_block.h"

namespace {

const std::string kMark(1, kBenchMark);

BenchEnd EndOf(int exitStatus, const std::string& outcome, const std::string& cause, uint64_t wire, double seconds,
               const std::string& id, int result, int held, int banks) {
  BenchEnd e;
  e.exitStatus = exitStatus;
  e.outcome = outcome;
  e.cause = cause;
  e.wireBytes = wire;
  e.seconds = seconds;
  e.identification = id;
  e.result = result;
  e.banksHeld = held;
  e.banks = banks;
  return e;
}

BenchEnd OldEnd() {
  BenchEnd e = EndOf(2, "failed", "bank-no-answer", 5000, 3.5, "QRV50008", 0, 0, 0);
  e.hasResult = false;
  return e;
}

// The message read back from its line; the line of a message read.
struct RoundTrip {
  BenchMessage message;
  std::string line;  // byte for byte as members write it
};

const RoundTrip kRoundTrips[] = {
    {BenchIdentification{"QRV50008"}, kMark + "I QRV50008"},
    {BenchIdentification{"QRV\\x01ABC"}, kMark + "I QRV\\x01ABC"},  // PrintableId's escape stands as it is
    {BenchPhaseReport{BenchPhase::kConnecting}, kMark + "P connecting"},
    {BenchPhaseReport{BenchPhase::kPrompt}, kMark + "P prompt"},
    {BenchPhaseReport{BenchPhase::kBanks}, kMark + "P banks"},
    {BenchPhaseReport{BenchPhase::kReset}, kMark + "P reset"},
    {BenchStatus{"bank 2 of 0-5  42%  0:16 left  11.5 KB/s  131072/310000 bytes"},
     kMark + "S bank 2 of 0-5  42%  0:16 left  11.5 KB/s  131072/310000 bytes"},
    {BenchBankStarted{0}, kMark + "B 0"},
    {BenchBankStarted{kBenchMaxBanks - 1}, kMark + "B " + std::to_string(kBenchMaxBanks - 1)},
    {BenchWireBytes{0}, kMark + "W 0"},
    {BenchWireBytes{UINT64_MAX}, kMark + "W 18446744073709551615"},
    {BenchImageFiles{"/srv/img/SYSTEM/ILOADER.BIN", "/srv/img/SYSTEM/OSCORE.BIN"},
     kMark + "F /srv/img/SYSTEM/ILOADER.BIN\t/srv/img/SYSTEM/OSCORE.BIN"},
    // A Windows path keeps its backslashes; UTF-8 and blanks stand as they are.
    {BenchImageFiles{"C:\\Serwis \xC5\x81\xC3\xB3\x64\xC5\xBA\\SYSTEM\\IL.BIN", "C:\\x\\SYSTEM\\OS.BIN"},
     kMark + "F C:\\Serwis \xC5\x81\xC3\xB3\x64\xC5\xBA\\SYSTEM\\IL.BIN\tC:\\x\\SYSTEM\\OS.BIN"},
    // Paths that hold a tab, a line break, a carriage return or the mark itself: escaped.
    {BenchImageFiles{"/srv/a\tb/IL.BIN", "/srv/c\nd\re/OS.BIN"},
     kMark + "F /srv/a" + kMark + "tb/IL.BIN\t/srv/c" + kMark + "nd" + kMark + "re/OS.BIN"},
    {BenchImageFiles{"/srv/" + kMark + "t/IL.BIN", ""}, kMark + "F /srv/" + kMark + "et/IL.BIN\t"},
    {BenchImageFiles{"", ""}, kMark + "F \t"},
    {BenchHeld{3, 6, 290208}, kMark + "H 3\t6\t290208"},
    {BenchHeld{0, 0, 0}, kMark + "H 0\t0\t0"},
    {EndOf(0, "completed", "completed", 290208, 42.5, "QRV50008", 0, 6, 6),
     kMark + "E 0\tcompleted\tcompleted\t290208\t42.5\tQRV50008\t0\t6\t6"},
    {EndOf(2, "failed", "bank-no-answer", 100, 0.0, "", -2, 1, 4), kMark + "E 2\tfailed\tbank-no-answer\t100\t0.0\t\t-2\t1\t4"},
    {EndOf(130, "cancelled", "", 0, 1.0, "QRV\tX", -32768, 0, 0),
     kMark + "E 130\tcancelled\t\t0\t1.0\tQRV" + kMark + "tX\t-32768\t0\t0"},
    {OldEnd(), kMark + "E 2\tfailed\tbank-no-answer\t5000\t3.5\tQRV50008"},  // an end line without its result
    {BenchRecord{"{\"schema\":2,\"port\":\"/dev/ttyUSB0\"}"}, kMark + "R {\"schema\":2,\"port\":\"/dev/ttyUSB0\"}"},
    {BenchRecord{"{\"path\":\"a\tb\"}"}, kMark + "R {\"path\":\"a" + kMark + "tb\"}"},
};

TEST(BenchProtocol, EachMessageIsItsLineAndBack) {
  for (const RoundTrip& t : kRoundTrips) {
    SCOPED_TRACE(t.line);
    EXPECT_EQ(FormatBenchMessage(t.message), t.line);
    BenchMessage read;
    ASSERT_EQ(ParseBenchLine(t.line, read), BenchLineKind::kMessage);
    EXPECT_EQ(FormatBenchMessage(read), t.line);
    ASSERT_EQ(read.index(), t.message.index());
    // The fields that could be mistaken for one another, compared one by one.
    if (const auto* f = std::get_if<BenchImageFiles>(&read)) {
      EXPECT_EQ(f->loaderPath, std::get<BenchImageFiles>(t.message).loaderPath);
      EXPECT_EQ(f->corePath, std::get<BenchImageFiles>(t.message).corePath);
    }
    if (const auto* e = std::get_if<BenchEnd>(&read)) {
      const BenchEnd& want = std::get<BenchEnd>(t.message);
      EXPECT_EQ(e->identification, want.identification);
      EXPECT_EQ(e->hasResult, want.hasResult);
      EXPECT_EQ(e->result, want.result);
      EXPECT_EQ(e->seconds, want.seconds);
    }
    // No field ends the line: the bench cuts at line breaks and takes a carriage return off.
    EXPECT_EQ(t.line.find_first_of("\r\n"), std::string::npos);
  }
}

TEST(BenchProtocol, EveryPhaseHasOneWord) {
  for (const BenchPhase phase : {BenchPhase::kConnecting, BenchPhase::kPrompt, BenchPhase::kBanks, BenchPhase::kReset}) {
    BenchPhase read = BenchPhase::kConnecting;
    ASSERT_TRUE(BenchPhaseOfWord(BenchPhaseWord(phase), read)) << BenchPhaseWord(phase);
    EXPECT_EQ(read, phase);
  }
  BenchPhase read;
  for (const char* word : {"", "Banks", "banks ", "download", "connecting\t"}) EXPECT_FALSE(BenchPhaseOfWord(word, read)) << word;
}

// A member's output is taken as untrusted: whatever a line holds, it is a log line (no mark in
// front) or refused whole, never read in part.
TEST(BenchProtocol, HostileLinesAreRefusedWhole) {
  const std::string m = kMark;
  const struct {
    std::string line;
    BenchLineKind kind;
  } cases[] = {
      {"", BenchLineKind::kLogLine},
      {"Sending Data No. 1", BenchLineKind::kLogLine},
      {" " + m + "I QRV50008", BenchLineKind::kLogLine},  // the mark only counts in front
      {m, BenchLineKind::kRefused},
      {m + "I", BenchLineKind::kRefused},
      {m + "IQRV50008", BenchLineKind::kRefused},
      {m + "X anything", BenchLineKind::kRefused},
      {m + "i QRV50008", BenchLineKind::kRefused},
      {m + m + " x", BenchLineKind::kRefused},
      // A raw tab in a one-field message, a field too many or too few.
      {m + "I QRV\t50008", BenchLineKind::kRefused},
      {m + "S bank 1\tof 3", BenchLineKind::kRefused},
      {m + "F /only/one/path", BenchLineKind::kRefused},
      {m + "F a\tb\tc", BenchLineKind::kRefused},
      {m + "H 1\t2", BenchLineKind::kRefused},
      {m + "H 1\t2\t3\t4", BenchLineKind::kRefused},
      {m + "E 0\tcompleted\tcompleted\t1\t1.0", BenchLineKind::kRefused},
      {m + "E 0\tcompleted\tcompleted\t1\t1.0\tID\t0\t4", BenchLineKind::kRefused},
      {m + "E 0\tcompleted\tcompleted\t1\t1.0\tID\t0\t4\t4\t", BenchLineKind::kRefused},
      // Numbers that are none, or out of range.
      {m + "B ", BenchLineKind::kRefused},
      {m + "B -1", BenchLineKind::kRefused},
      {m + "B +1", BenchLineKind::kRefused},
      {m + "B 1 ", BenchLineKind::kRefused},
      {m + "B  1", BenchLineKind::kRefused},
      {m + "B 01", BenchLineKind::kRefused},
      {m + "B 0x10", BenchLineKind::kRefused},
      {m + "B 2147483647", BenchLineKind::kRefused},  // one more would overflow the count of banks
      {m + "B " + std::to_string(kBenchMaxBanks), BenchLineKind::kRefused},
      {m + "B 99999999999999999999999", BenchLineKind::kRefused},
      {m + "W 18446744073709551616", BenchLineKind::kRefused},
      {m + "W 1e6", BenchLineKind::kRefused},
      {m + "W -5", BenchLineKind::kRefused},
      {m + "H -1\t4\t0", BenchLineKind::kRefused},
      {m + "H 1\tfour\t0", BenchLineKind::kRefused},
      {m + "E 256\tfailed\t\t0\t1.0\tID\t-2\t0\t4", BenchLineKind::kRefused},
      {m + "E -1\tfailed\t\t0\t1.0\tID\t-2\t0\t4", BenchLineKind::kRefused},
      {m + "E 2\tfailed\t\t0\t1\tID\t-2\t0\t4", BenchLineKind::kRefused},
      {m + "E 2\tfailed\t\t0\t1.25\tID\t-2\t0\t4", BenchLineKind::kRefused},
      {m + "E 2\tfailed\t\t0\tnan\tID\t-2\t0\t4", BenchLineKind::kRefused},
      {m + "E 2\tfailed\t\t0\t-1.0\tID\t-2\t0\t4", BenchLineKind::kRefused},
      {m + "E 2\tfailed\t\t0\t99999999999.0\tID\t-2\t0\t4", BenchLineKind::kRefused},
      {m + "E 2\tfailed\t\t0\t1.0\tID\t-0\t0\t4", BenchLineKind::kRefused},
      {m + "E 2\tfailed\t\t0\t1.0\tID\t2147483648\t0\t4", BenchLineKind::kRefused},
      {m + "E 2\tfailed\t\t0\t1.0\tID\t-2147483649\t0\t4", BenchLineKind::kRefused},
      // Phases not in the table, escapes that are none, a record that is no object.
      {m + "P download", BenchLineKind::kRefused},
      {m + "P ", BenchLineKind::kRefused},
      {m + "I QRV" + m, BenchLineKind::kRefused},
      {m + "I QRV" + m + "x", BenchLineKind::kRefused},
      {m + "I QRV\r", BenchLineKind::kRefused},
      {m + "F a" + m + "\tb", BenchLineKind::kRefused},
      {m + "R ", BenchLineKind::kRefused},
      {m + "R not json", BenchLineKind::kRefused},
      {m + "R {", BenchLineKind::kRefused},
      {m + "R {\"a\":1}\t{\"b\":2}", BenchLineKind::kRefused},
      {m + "B 1" + std::string(1, '\0'), BenchLineKind::kRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    BenchMessage message = BenchWireBytes{7};
    EXPECT_EQ(ParseBenchLine(c.line, message), c.kind);
    // Nothing is taken from a line that is no message.
    ASSERT_TRUE(std::holds_alternative<BenchWireBytes>(message));
    EXPECT_EQ(std::get<BenchWireBytes>(message).bytes, 7u);
  }
}

// Lines of random bytes from those that matter to the parser: none crashes it, and a line it
// takes is exactly the line its message is written as (nothing is read loosely).
TEST(BenchProtocol, RandomLinesAreTakenOnlyAsTheirOwnMessage) {
  const std::string letters = "IPSBWFHERX";
  const std::string bytes = std::string("0123456789-.\t ") + kMark + "tnre{}xQ\\\r\n" + std::string(1, '\0');
  uint32_t state = 12345;
  auto next = [&state](uint32_t bound) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % bound;
  };
  int taken = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string line = kMark + letters[next(static_cast<uint32_t>(letters.size()))] + ' ';
    const uint32_t length = next(24);
    for (uint32_t k = 0; k < length; ++k) line += bytes[next(static_cast<uint32_t>(bytes.size()))];
    BenchMessage message;
    if (ParseBenchLine(line, message) != BenchLineKind::kMessage) continue;
    ++taken;
    ASSERT_EQ(FormatBenchMessage(message), line);
  }
  EXPECT_GT(taken, 100) << "the random lines reach the messages";
}

// What the bench takes from each message, and when its status block shows it at once: a new
// phase and a new bank's first status, never skipped however late the bench reads them.
TEST(BenchMemberState, TakesEachMessageAndShowsPhasesAndBanksAtOnce) {
  BenchMember m;
  const struct {
    BenchMessage message;
    bool atOnce;
  } steps[] = {
      {BenchIdentification{"QRV50008"}, false},
      {BenchImageFiles{"/a/IL.BIN", "/a/OS.BIN"}, false},
      {BenchPhaseReport{BenchPhase::kPrompt}, true},
      {BenchPhaseReport{BenchPhase::kPrompt}, false},  // no change
      {BenchPhaseReport{BenchPhase::kConnecting}, true},
      {BenchPhaseReport{BenchPhase::kBanks}, false},   // shown with the bank's first status
      {BenchBankStarted{0}, false},
      {BenchStatus{"bank 0 of 0-3  0%"}, true},
      {BenchWireBytes{1000}, false},
      {BenchStatus{"bank 0 of 0-3  10%"}, false},      // within the bank: at the block's pace
      {BenchHeld{1, 4, 70000}, false},
      {BenchBankStarted{1}, false},
      {BenchStatus{"bank 1 of 0-3  30%"}, true},
      {BenchBankStarted{1}, false},                    // the same bank again, after a refusal
      {BenchStatus{"bank 1 of 0-3  30%"}, true},
      {BenchPhaseReport{BenchPhase::kReset}, true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(FormatBenchMessage(s.message).substr(1));
    EXPECT_EQ(TakeBenchMessage(m, s.message), s.atOnce);
  }
  EXPECT_EQ(m.identification, "QRV50008");
  EXPECT_EQ(m.loaderPath, "/a/IL.BIN");
  EXPECT_EQ(m.corePath, "/a/OS.BIN");
  EXPECT_EQ(m.phase, BenchPhase::kReset);
  EXPECT_EQ(m.banksStarted, 2);
  EXPECT_EQ(m.banksHeld, 1);
  EXPECT_EQ(m.bankCount, 4);
  EXPECT_EQ(m.wireBytes, 70000u);
  EXPECT_FALSE(m.haveEnd);
  EXPECT_EQ(ResultWord(m), "killed");

  TakeBenchMessage(m, OldEnd());
  EXPECT_TRUE(m.haveEnd);
  EXPECT_FALSE(m.haveResult) << "the older end line has no result";
  EXPECT_EQ(m.bankCount, 4) << "nor banks: those told on the way stand";
  TakeBenchMessage(m, EndOf(0, "completed", "completed", 290208, 4.0, "QRV50008", 0, 4, 4));
  EXPECT_TRUE(m.haveResult);
  EXPECT_EQ(m.banksHeld, 4);
  EXPECT_EQ(m.wireBytes, 290208u);
  EXPECT_EQ(ResultWord(m), "completed");
}

// The block's pace on a clock that stands still: a change to show at once is drawn at the next
// turn, any other waits for kRedrawEveryMs since the last drawing.
TEST(BenchStatusBlockPace, AtOnceChangesAreNeverHeldBack) {
  CRedrawPacer pacer;
  EXPECT_TRUE(pacer.Due(1000)) << "the first drawing at once";
  pacer.Drawn(1000);
  EXPECT_FALSE(pacer.Due(1000)) << "nothing changed";
  pacer.Changed(false);
  EXPECT_FALSE(pacer.Due(1000));
  EXPECT_FALSE(pacer.Due(1000 + CRedrawPacer::kRedrawEveryMs - 1));
  EXPECT_TRUE(pacer.Due(1000 + CRedrawPacer::kRedrawEveryMs));
  pacer.Changed(true);
  EXPECT_TRUE(pacer.Due(1001));
  pacer.Drawn(1001);
  EXPECT_FALSE(pacer.Due(1001));
  for (int bank = 0; bank < 4; ++bank) {  // a burst of banks read at one instant: each drawn
    pacer.Changed(true);
    EXPECT_TRUE(pacer.Due(1001)) << bank;
    pacer.Drawn(1001);
  }
}

}  // namespace
