// The pieces of calvera-cli's records and JSON output that need no port: SHA-256 against the
// published test vectors, JSON strings with every byte a path or identification may hold, the
// record's time stamp, and the trace file of each port of a bench.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "json_writer.h"
#include "modes.h"
#include "run_record.h"
#include "sha256.h"

namespace {

TEST(Sha256, PublishedVectorsAndBlockEdges) {
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // 56 bytes: the length needs a block of its own
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    CSha256 whole;
    whole.Add(c.input.data(), c.input.size());
    EXPECT_EQ(whole.Hex(), c.digest) << c.input.size() << " bytes";
    // Fed in pieces of odd sizes: the same digest.
    CSha256 pieces;
    for (size_t at = 0; at < c.input.size(); at += 61) pieces.Add(c.input.data() + at, std::min<size_t>(61, c.input.size() - at));
    EXPECT_EQ(pieces.Hex(), c.digest) << c.input.size() << " bytes in pieces";
  }
  std::string hex;
  uint64_t size = 0;
  EXPECT_FALSE(Sha256OfFile("/nonexistent/calvera/file", hex, size));
}

TEST(JsonWriter, StringsKeepEveryByteAndStayOneLine) {
  const struct {
    std::string text;
    const char* json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"C:\\calvera\\SYSTEM\\\"x\".bin", "\"C:\\\\calvera\\\\SYSTEM\\\\\\\"x\\\".bin\""},
      {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
      {std::string("QRV\x01\x1f\x7f", 6), "\"QRV\\u0001\\u001f\\u007f\""},
      {std::string("\0", 1), "\"\\u0000\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},  // UTF-8 passes as it is
  };
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.text), c.json);
  CJsonObject o;
  o.Str("s", "x").StrOrNull("n", "").Int("i", -2).UInt("u", 18446744073709551615ull).Num("d", 1.23456, 3).Bool("b", false)
      .Raw("a", JsonArray({"1", "{}"}));
  EXPECT_EQ(o.Text(), "{\"s\":\"x\",\"n\":null,\"i\":-2,\"u\":18446744073709551615,\"d\":1.235,\"b\":false,\"a\":[1,{}]}");
  EXPECT_EQ(CJsonObject().Text(), "{}");
}

TEST(RunRecord, StartInUtcAndAKilledRunsRecord) {
  const auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1765580679120LL));
  EXPECT_EQ(UtcIso8601(when), "2025-12-12T23:04:39.120Z");
  RunRecord r;
  r.start = UtcIso8601(when);
  r.port = "COM12";
  r.coder = "standard";
  r.exitStatus = 137;
  r.outcome = "killed";
  r.ended = "SIGKILL";
  const std::string line = RecordJson(r);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_NE(line.find("\"result\":null,"), std::string::npos) << line;
  EXPECT_NE(line.find("\"identification\":null,"), std::string::npos) << line;
  EXPECT_NE(line.find("\"images\":[],"), std::string::npos) << line;
  EXPECT_NE(line.find("\"ended\":\"SIGKILL\"}"), std::string::npos) << line;
}

// The keys a service shop files by: schema, host, tag, speed, banks held, whether the flash is
// complete, what the ending said; a path that is not UTF-8 stays valid JSON.
TEST(RunRecord, KeysOfACompleteFlashWhoseResetFailed) {
  RunRecord r;
  r.start = "2026-12-13T10:00:00.000Z";
  r.host = "bench-3";
  r.tag = "SN-1041";
  r.port = "/dev/ttyUSB0";
  r.speed = 115200;
  r.banks = 6;
  r.banksStarted = 6;
  r.banksHeld = 6;
  r.flashComplete = true;
  r.hasResult = true;
  r.result = -2;
  r.exitStatus = 10;
  r.outcome = "flash-complete";
  r.cause = "reset";
  r.message = "the recovery is complete";
  r.trace = std::string("/srv/\xdc" "bung/trace.txt");
  const std::string line = RecordJson(r);
  EXPECT_EQ(line.compare(0, 12, "{\"schema\":2,"), 0) << line;
  for (const char* part : {"\"host\":\"bench-3\"", "\"tag\":\"SN-1041\"", "\"speed\":115200", "\"banks_held\":6",
                           "\"flash_complete\":true", "\"result\":-2", "\"exit_status\":10",
                           "\"outcome\":\"flash-complete\"", "\"message\":\"the recovery is complete\"",
                           "\"advice\":null", "\"trace\":\"/srv/\\u00dcbung/trace.txt\""})
    EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
}

TEST(Bench, EachPortHasATraceFileOfItsOwn) {
  Options o;
  o.trace = "/var/log/run.txt";
  o.ports = {"/dev/ttyUSB0"};
  EXPECT_EQ(MemberTracePath(o, "/dev/ttyUSB0"), "/var/log/run.txt") << "one port: the file as given";
  o.ports = {"/dev/ttyUSB0", "COM12", "\\\\.\\COM13"};
  const struct {
    const char* trace;
    const char* port;
    const char* path;
  } cases[] = {
      {"/var/log/run.txt", "/dev/ttyUSB0", "/var/log/run-ttyUSB0.txt"},
      {"run.txt", "COM12", "run-COM12.txt"},
      {"run.txt", "\\\\.\\COM13", "run-COM13.txt"},
      {"C:\\logs\\run", "COM12", "C:\\logs\\run-COM12"},
      {"/var/log.d/run", "/dev/ttyS0", "/var/log.d/run-ttyS0"},  // the dot of a folder is no extension
      {".trace", "/dev/ttyS0", ".trace-ttyS0"},
      {"t.txt", "/dev/serial/by-id/usb-FTDI A:1", "t-serial_by-id_usb-FTDI_A_1.txt"},
      {"t.txt", "/dev/odd name", "t-odd_name.txt"},
  };
  for (const auto& c : cases) {
    o.trace = c.trace;
    EXPECT_EQ(MemberTracePath(o, c.port), c.path) << c.trace << " " << c.port;
  }
  // The whole device path names the file: ports that share a last name (or whose names come out
  // alike) each have a file of their own.
  o.trace = "t.txt";
  o.ports = {"/x/slot1/tty", "/x/slot2/tty", "/x/a_b", "/x/a/b", "/dev//pts/1", "/dev/pts/1"};
  const char* expected[] = {"t-x_slot1_tty.txt", "t-x_slot2_tty.txt", "t-x_a_b.txt", "t-x_a_b-4.txt",
                            "t-pts_1.txt", "t-pts_1-6.txt"};
  std::set<std::string> names;
  for (size_t i = 0; i < o.ports.size(); ++i) {
    EXPECT_EQ(MemberTracePath(o, o.ports[i]), expected[i]) << o.ports[i];
    names.insert(MemberTracePath(o, o.ports[i]));
  }
  EXPECT_EQ(names.size(), o.ports.size());
}

}  // namespace
