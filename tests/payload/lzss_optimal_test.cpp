// The optimal-parse coder: its streams decode by the target's rule to exactly the input, are never
// longer than the greedy coder's, and beat it where a shorter choice pays off later.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lzss_decoder.h"
#include "lzss_encoder.h"
#include "lzss_optimal.h"
#include "lzss_test_support.h"
#include "test_files.h"

namespace {

constexpr size_t kBank = 65536;

// Decodes by the target's rule into a buffer exactly as long as the expected output.
bool DecodesTo(const Bytes& stream, const Bytes& expected) {
  Bytes out(expected.size() + 1, kGuard);
  size_t produced = 0;
  const LzssDecodeStatus status = LzssDecode(stream.data(), stream.size(), out.data(), expected.size(), &produced);
  out.resize(produced);
  return status == LzssDecodeStatus::kOk && out == expected;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class LzssOptimalTest : public ::testing::Test {
 protected:
  std::unique_ptr<CLzssEncoder> greedy = std::make_unique<CLzssEncoder>();
  std::unique_ptr<CLzssOptimalEncoder> optimal = std::make_unique<CLzssOptimalEncoder>();
};

// Hand examples where the two parses differ. Ring position of input byte i: (4078 + i) mod 4096.
// Bits: 9 per literal, 17 per reference; bytes = ceil(bits / 8).
TEST_F(LzssOptimalTest, HandExamplesWhereTheParsesDiffer) {
  struct Case {
    const char* name;
    Bytes input;
    size_t greedyBytes;
    size_t optimalBytes;
    Bytes optimalStream;
  };
  const Case cases[] = {
      // "abcd" "xbcdefghijklm" "abcdefghijklm". Both code "bcd" of the second part as a reference
      // to 4079. Third part, greedy: "abcd" (4) from 4078, then "efghijklm" (9): 14 literals and
      // 3 references, 177 bits. Optimal: the literal "a", then "bcdefghijklm" (12) from 4083:
      // 15 literals and 2 references, 169 bits.
      {"a literal, then a longer reference",
       Cat({FromText("abcd"), FromText("xbcdefghijklm"), FromText("abcdefghijklm")}), 23, 22,
       FromHex("DF 61 62 63 64 78 EF F0 65 66  FF 67 68 69 6A 6B 6C 6D 61  00 F3 F9")},
      // "012345" "ABCDEFGHIJKLMNOPQR" "-" "QRST" "-" "ABCDEFGHIJKLMNOPQRST". Greedy, last part: 18
      // from 4084, then "S" and "T" as literals: 32 literals and 1 reference, 305 bits. Optimal:
      // 17 from 4084, then "RST" (3) from 8: 30 literals and 2 references, 304 bits (of equally
      // cheap choices the longer reference comes first).
      {"a shorter reference instead of a tail of literals",
       Cat({FromText("012345ABCDEFGHIJKLMNOPQR-QRST-"), FromText("ABCDEFGHIJKLMNOPQRST")}), 39, 38,
       FromHex("FF 30 31 32 33 34 35 41 42  FF 43 44 45 46 47 48 49 4A  FF 4B 4C 4D 4E 4F 50 51 52"
               "3F 2D 51 52 53 54 2D F4 FE 08 00")},
      // Twenty zeros. Greedy: 18 from 4060, then two literals (35 bits). Optimal: 17 from 4060, then
      // 3 from 4094 (34 bits). The parse differs, the byte count ties.
      {"twenty zeros", Bytes(20, 0), 5, 5, FromHex("00 DC FE FE F0")},
  };
  for (const auto& c : cases) {
    const Bytes g = EncodeChecked(*greedy, c.input);
    const Bytes o = EncodeChecked(*optimal, c.input);
    EXPECT_TRUE(DecodesTo(g, c.input)) << c.name;
    EXPECT_TRUE(DecodesTo(o, c.input)) << c.name;
    EXPECT_EQ(g.size(), c.greedyBytes) << c.name;
    EXPECT_EQ(o.size(), c.optimalBytes) << c.name;
    EXPECT_EQ(o, c.optimalStream) << c.name;
  }
}

// Text of words with spaces and line ends.
Bytes TextBytes(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"bank ", "erase ", "write ", "the ", "panel ", "loader\r\n", "core ", "of "};
  const Bytes pick = RandomBytes(size, seed);
  Bytes out;
  for (size_t i = 0; out.size() < size; ++i) {
    const char* w = kWords[pick[i] % 8];
    out.insert(out.end(), w, w + std::char_traits<char>::length(w));
  }
  out.resize(size);
  return out;
}

struct Corpus {
  const char* name;
  Bytes data;
};

std::vector<Corpus> Banks() {
  Bytes ramp(kBank);
  for (size_t i = 0; i < kBank; ++i) ramp[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  Bytes twoSymbols = RandomBytes(kBank, 5);
  for (auto& b : twoSymbols) b &= 0x01;
  return {
      {"random", RandomBytes(kBank, 1)},
      {"zeros", Bytes(kBank, 0)},
      {"ones", Bytes(kBank, 0xFF)},
      {"firmware 1", FirmwareLikeBytes(kBank, 1)},
      {"firmware 2", FirmwareLikeBytes(kBank, 2)},
      {"text", TextBytes(kBank, 3)},
      {"ramp", ramp},
      {"two symbols", twoSymbols},
      {"short last bank", FirmwareLikeBytes(4133, 9)},
  };
}

TEST_F(LzssOptimalTest, BanksRoundTripAndAreNeverLongerThanTheGreedyStream) {
  size_t greedyTotal = 0;
  size_t optimalTotal = 0;
  for (const auto& c : Banks()) {
    const Bytes g = EncodeChecked(*greedy, c.data);
    const Bytes o = EncodeChecked(*optimal, c.data);
    EXPECT_TRUE(DecodesTo(o, c.data)) << c.name;
    EXPECT_LE(o.size(), g.size()) << c.name;
    greedyTotal += g.size();
    optimalTotal += o.size();
  }
  EXPECT_LT(optimalTotal, greedyTotal);
}

TEST_F(LzssOptimalTest, ShortInputsRoundTripAndAreNeverLonger) {
  // Lengths around the 18-byte look-ahead, the 35 bytes below which unwritten ring bytes are
  // compared, and the first flag-byte groups; small alphabets give many overlapping matches.
  for (int length = 0; length <= 100; ++length) {
    for (uint8_t alphabet : {0x00, 0x01, 0x03, 0xFF}) {
      Bytes input = RandomBytes(static_cast<size_t>(length), static_cast<uint32_t>(length) * 7u + alphabet);
      for (auto& b : input) b &= alphabet;
      const Bytes o = EncodeChecked(*optimal, input);
      EXPECT_TRUE(DecodesTo(o, input)) << length << " " << int(alphabet);
      EXPECT_LE(o.size(), EncodeChecked(*greedy, input).size()) << length << " " << int(alphabet);
    }
  }
}

TEST_F(LzssOptimalTest, InputsLongerThanABankAreOneStream) {
  // The parse is chosen a bank's length at a time; the tree and the flag-byte group go on across.
  for (size_t size : {kBank + 1, 3 * kBank + 12345}) {
    Bytes input = FirmwareLikeBytes(size, 11);
    input.insert(input.begin() + static_cast<std::ptrdiff_t>(kBank - 7), 40, 0x5A);  // a run over the seam
    const Bytes o = EncodeChecked(*optimal, input);
    EXPECT_TRUE(DecodesTo(o, input)) << size;
    EXPECT_LE(o.size(), EncodeChecked(*greedy, input).size()) << size;
  }
}

TEST_F(LzssOptimalTest, EachCallIsIndependentOfThePreviousOne) {
  const Bytes bank = FirmwareLikeBytes(kBank, 4);
  const Bytes first = EncodeChecked(*optimal, bank);
  EncodeChecked(*optimal, RandomBytes(9000, 77));
  EncodeChecked(*optimal, Bytes(30, 0xFF));
  EXPECT_EQ(EncodeChecked(*optimal, bank), first);
  EXPECT_EQ(EncodeChecked(*optimal, Bytes(20, 0)), FromHex("00 DC FE FE F0"));
}

TEST_F(LzssOptimalTest, EmptyOrNegativeLengthYieldsNothing) {
  uint8_t out[4] = {kGuard, kGuard, kGuard, kGuard};
  const uint8_t in[1] = {1};
  EXPECT_EQ(optimal->Encode(in, out, 0), 0);
  EXPECT_EQ(optimal->Encode(in, out, -5), 0);
  EXPECT_EQ(out[0], kGuard);
  EXPECT_STREQ(optimal->Name(), "optimal");
}

}  // namespace
