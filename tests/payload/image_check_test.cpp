#include "image_check.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <cstring>
#include <string>

#include "image_builder.h"
#include "image_inspect.h"
#include "reheadered.h"
#include "test_files.h"

namespace {

const std::string kErrSeek = "_QTRACE_ID_40000:[ErrCloseFree] Error ID [2]\r\n";
const std::string kErrRead = "_QTRACE_ID_40000:[ErrCloseFree] Error ID [3]\r\n";

uint32_t Crc(const Bytes& data) {
  uint32_t crc = 0;
  CalcCrc(data.data(), static_cast<uint32_t>(data.size()), crc);
  return crc;
}

// A sound image of the given kind: header with sizes and header CRC, body check by the flags.
Bytes MakeImage(uint32_t magic, const Bytes& body, uint32_t flags, bool wordSum) {
  ImageFields fields;
  fields.loadAddress = 0x8C010000;
  fields.entryOffset = 0x1000;
  fields.formatFlags = flags;
  fields.reserved = 0x12345678;
  fields.check = wordSum ? BodyCheck::kWordSum : BodyCheck::kCrc;
  return BuildImageFile(magic, body, fields);
}

void SetLe32(Bytes& image, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) image[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Rewrites header_crc after a header field was changed on purpose.
void FixHeaderCrc(Bytes& image) {
  uint32_t crc = 0;
  CalcCrc(image.data() + kHeaderCrcOffset, kHeaderCrcLength, crc);
  SetLe32(image, 4, crc);
}

TEST(CalcCrc, KnownValues) {
  EXPECT_EQ(Crc(FromText("123456789")), 0xD202D277u);
  EXPECT_EQ(Crc(FromText("abc")), 0x359A672Fu);
  EXPECT_EQ(Crc(Bytes()), 0xFFFFFFFFu);
  EXPECT_EQ(Crc(Bytes(20, 0)), 0xFFFFFFFFu);
  // Leading zero bytes leave the value unchanged.
  Bytes padded(7, 0);
  padded.insert(padded.end(), {'a', 'b', 'c'});
  EXPECT_EQ(Crc(padded), 0x359A672Fu);
}

TEST(CalcCrc, StepwiseEqualsWhole) {
  const Bytes data = RandomBytes(3000, 7);
  uint32_t reg = CrcUpdate(0, data.data(), 1000);
  reg = CrcUpdate(reg, data.data() + 1000, 2000);
  EXPECT_EQ(~reg, Crc(data));
}

TEST(CalcWordSum, NegatedSumOfWholeWords) {
  EXPECT_EQ(CalcWordSum(FromHex("01000000 02000000").data(), 8), 0xFFFFFFFDu);
  EXPECT_EQ(CalcWordSum(FromHex("01000000 02000000 77").data(), 9), 0xFFFFFFFDu);
  EXPECT_EQ(CalcWordSum(nullptr, 0), 0u);
}

TEST(ImageHeader, ParsesLittleEndianFieldsByteByByte) {
  const Bytes raw = FromHex(
      "C3C35A5A 04030201 08070605 20000000 00000188 00100000 01000100 FFEEDDCC");
  uint8_t bytes[kImageHeaderSize];
  std::memcpy(bytes, raw.data(), sizeof bytes);
  const ImageHeader h = ImageHeader::Parse(bytes);
  EXPECT_EQ(h.magic, ILOADER_MAGIC);
  EXPECT_EQ(h.header_crc, 0x01020304u);
  EXPECT_EQ(h.body_check, 0x05060708u);
  EXPECT_EQ(h.total_size, 32u);
  EXPECT_EQ(h.load_address, 0x88010000u);
  EXPECT_EQ(h.entry_offset, 0x00001000u);
  EXPECT_EQ(h.format_flags, 0x00010001u);
  EXPECT_EQ(h.reserved, 0xCCDDEEFFu);
  uint8_t back[kImageHeaderSize];
  h.Serialize(back);
  EXPECT_EQ(0, std::memcmp(back, bytes, sizeof bytes));
  static_assert(OSCORE_MAGIC == 0x5A5A5A5Au && ILOADER_MAGIC == 0x5A5AC3C3u, "magic values");
}

TEST(CheckFileHeader, MagicAndHeaderCrc) {
  const Bytes image = MakeImage(OSCORE_MAGIC, FromText("body"), 0, false);
  uint8_t bytes[kImageHeaderSize];
  std::memcpy(bytes, image.data(), sizeof bytes);
  EXPECT_EQ(CheckFileHeader(ImageHeader::Parse(bytes), OSCORE_MAGIC), 0);
  EXPECT_EQ(CheckFileHeader(ImageHeader::Parse(bytes), ILOADER_MAGIC), -1);

  // Every byte of offsets 12-31 is covered by the header CRC; bytes 4-11 are not covered, but
  // the stored CRC itself must match.
  for (size_t offset = 4; offset < kImageHeaderSize; ++offset) {
    uint8_t changed[kImageHeaderSize];
    std::memcpy(changed, bytes, sizeof changed);
    changed[offset] ^= 0x01;
    const int expected = (offset >= 8 && offset < 12) ? 0 : -1;
    EXPECT_EQ(CheckFileHeader(ImageHeader::Parse(changed), OSCORE_MAGIC), expected) << "offset " << offset;
  }
}

class CheckSourceFileTest : public ::testing::Test {
 protected:
  ScratchFolder dir{CurrentTestName()};

  // Writes `image` to a file and runs CheckSourceFile on it.
  int Check(const Bytes& image, uint32_t magic, bool forceCrc, ImageHeader* out = nullptr) {
    const std::string path = dir.Path("image.bin");
    WriteBytes(path, image);
    CBinaryFile file;
    EXPECT_TRUE(file.Open(path.c_str()));
    ImageHeader header;
    const int result = CheckSourceFile(file, header, magic, forceCrc);
    EXPECT_TRUE(file.IsOpen()) << "the file stays open";
    if (out != nullptr) *out = header;
    return result;
  }
};

TEST_F(CheckSourceFileTest, SoundFilesOfBothKinds) {
  const Bytes body = FirmwareLikeBytes(5000, 3);
  ImageHeader header;
  EXPECT_EQ(Check(MakeImage(OSCORE_MAGIC, body, 0x0001, false), OSCORE_MAGIC, false, &header), 0);
  EXPECT_EQ(header.total_size, 5032u);
  EXPECT_EQ(header.load_address, 0x8C010000u);
  EXPECT_EQ(Check(MakeImage(ILOADER_MAGIC, body, 0, false), ILOADER_MAGIC, true), 0);
  EXPECT_EQ(Check(MakeImage(OSCORE_MAGIC, Bytes(), 0, false), OSCORE_MAGIC, false), 0) << "empty body";
  EXPECT_EQ(Check(MakeImage(ILOADER_MAGIC, body, 0, false), OSCORE_MAGIC, false), -1) << "wrong magic";
}

TEST_F(CheckSourceFileTest, FlagsChooseTheBodyCheck) {
  const Bytes body = RandomBytes(3001, 11);  // a 1-byte tail is left out of the word sum
  struct Case {
    uint32_t flags;
    bool storedAsSum;
    bool forceCrc;
    int expected;
  };
  const Case cases[] = {
      {0x00010000, true, false, 0},   // word sum requested and applied
      {0x00010000, true, true, -1},   // forced to the CRC: the stored sum does not match
      {0x00010000, false, true, 0},   // forced to the CRC: a stored CRC matches
      {0x40000000, true, false, 0},   // bit 30 is still part of the mask
      {0x80000000, false, false, 0},  // bit 31 selects nothing: CRC
      {0x80000000, true, false, -1},
      {0x0000FFFF, false, false, 0},  // compression bits do not affect the check
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Check(MakeImage(OSCORE_MAGIC, body, c.flags, c.storedAsSum), OSCORE_MAGIC, c.forceCrc), c.expected)
        << std::hex << c.flags << " sum=" << c.storedAsSum << " force=" << c.forceCrc;
  }
}

TEST_F(CheckSourceFileTest, ChangedBytesAndLengths) {
  const Bytes body = RandomBytes(2500, 5);
  const Bytes good = MakeImage(OSCORE_MAGIC, body, 0, false);

  Bytes appended = good;
  appended.insert(appended.end(), {1, 2, 3});
  EXPECT_EQ(Check(appended, OSCORE_MAGIC, false), 0) << "bytes after total_size are ignored";

  Bytes shorter(good.begin(), good.end() - 1);
  EXPECT_EQ(Check(shorter, OSCORE_MAGIC, false), -1);

  Bytes bodyCheck = good;
  bodyCheck[8] ^= 0x80;
  uint8_t bytes[kImageHeaderSize];
  std::memcpy(bytes, bodyCheck.data(), sizeof bytes);
  EXPECT_EQ(CheckFileHeader(ImageHeader::Parse(bytes), OSCORE_MAGIC), 0);
  EXPECT_EQ(Check(bodyCheck, OSCORE_MAGIC, false), -1);

  Bytes bodyByte = good;
  bodyByte[1000] ^= 0x01;
  EXPECT_EQ(Check(bodyByte, OSCORE_MAGIC, false), -1);
}

// A total_size below 32 or beyond the end of the file is refused up front, with a header that is
// otherwise valid (its CRC covers the changed size).
TEST_F(CheckSourceFileTest, ImpossibleTotalSizeIsBroken) {
  const Bytes good = MakeImage(OSCORE_MAGIC, RandomBytes(100, 9), 0, false);
  for (uint32_t size : {0u, 1u, 31u, 133u, 0x7FFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFE0u}) {
    Bytes image = good;
    SetLe32(image, 12, size);
    FixHeaderCrc(image);
    TraceCapture trace;
    EXPECT_EQ(Check(image, OSCORE_MAGIC, false), -1) << size;
    EXPECT_TRUE(trace.records.empty()) << size;
  }
  // total_size 32 (no body) and total_size equal to the file length are fine.
  Bytes headerOnly = good;
  SetLe32(headerOnly, 12, 32);
  SetLe32(headerOnly, 8, 0xFFFFFFFF);  // CRC of an empty body
  FixHeaderCrc(headerOnly);
  EXPECT_EQ(Check(headerOnly, OSCORE_MAGIC, false), 0);
}

TEST_F(CheckSourceFileTest, TraceRecordsOfSeekAndHeaderRead) {
  TraceCapture trace;
  EXPECT_EQ(Check(Bytes(20, 0x5A), OSCORE_MAGIC, false), -1);
  EXPECT_EQ(Check(Bytes(), OSCORE_MAGIC, false), -1);
  CBinaryFile closed;
  ImageHeader header;
  EXPECT_EQ(CheckSourceFile(closed, header, OSCORE_MAGIC, false), -1);
  // A bad magic, a bad header CRC and a bad body leave no record.
  Bytes badCrc = MakeImage(OSCORE_MAGIC, FromText("x"), 0, false);
  badCrc[16] ^= 1;
  EXPECT_EQ(Check(badCrc, OSCORE_MAGIC, false), -1);
  EXPECT_EQ(Check(MakeImage(OSCORE_MAGIC, FromText("x"), 0, false), ILOADER_MAGIC, false), -1);
  EXPECT_EQ(trace.records, (std::vector<std::string>{kErrRead, kErrRead, kErrSeek}));
}

class FileChecksTest : public ::testing::Test {
 protected:
  ScratchFolder dir{CurrentTestName()};
};

TEST_F(FileChecksTest, FileCrcAndSumFromTheCurrentPosition) {
  const Bytes data = RandomBytes(5000, 21);
  const std::string path = dir.Path("data.bin");
  WriteBytes(path, data);
  CBinaryFile file;
  ASSERT_TRUE(file.Open(path.c_str()));
  // Lengths around the 1024-byte chunk, from offset 10.
  for (uint32_t length : {0u, 1u, 1023u, 1024u, 1025u, 2049u, 4990u}) {
    ASSERT_TRUE(file.Seek(10));
    uint32_t crc = 0;
    EXPECT_EQ(CalcFileCrc(file, length, crc), 0);
    uint32_t expected = 0;
    CalcCrc(data.data() + 10, length, expected);
    EXPECT_EQ(crc, expected) << length;

    ASSERT_TRUE(file.Seek(10));
    uint32_t sum = 1;
    EXPECT_EQ(CalcFileSum(file, length, sum), 0);
    EXPECT_EQ(sum, CalcWordSum(data.data() + 10, length)) << length;
  }
}

TEST_F(FileChecksTest, ShortReadStoresNothing) {
  const std::string path = dir.Path("five.bin");
  WriteBytes(path, FromHex("01 00 00 00 FF"));
  CBinaryFile file;
  ASSERT_TRUE(file.Open(path.c_str()));
  uint32_t sum = 0;
  EXPECT_EQ(CalcFileSum(file, 5, sum), 0);
  EXPECT_EQ(sum, 0xFFFFFFFFu) << "the fifth byte is not summed";

  ASSERT_TRUE(file.Seek(0));
  uint32_t value = 0x11111111;
  EXPECT_EQ(CalcFileCrc(file, 6, value), -1);
  EXPECT_EQ(value, 0x11111111u);
  ASSERT_TRUE(file.Seek(0));
  EXPECT_EQ(CalcFileSum(file, 6, value), -1);
  EXPECT_EQ(value, 0x11111111u);

  CBinaryFile closed;
  EXPECT_EQ(CalcFileCrc(closed, 0, value), 0) << "no read for an empty region";
  EXPECT_EQ(value, 0xFFFFFFFFu);
  EXPECT_EQ(CalcFileCrc(closed, 1, value), -1);
}

// The inspector's verdict is CheckSourceFile's; its reason names the first field that is wrong,
// and the banks come from any header that can be believed.
TEST(InspectImageFile, VerdictReasonAndBanks) {
  ScratchFolder dir{CurrentTestName()};
  const Bytes body = FirmwareLikeBytes(70000, 5);
  const Bytes core = MakeImage(OSCORE_MAGIC, body, 0x00010001u, true);
  Bytes bodyChanged = core;
  bodyChanged[100] ^= 1;
  Bytes headerChanged = core;
  headerChanged[20] ^= 1;  // load_address: covered by the header CRC
  const struct {
    const char* name;
    Bytes file;
    bool missing;  // no file at all
    uint32_t magic;
    bool forceCrc;
    ImageVerdict verdict;
    const char* problem;  // how the reason begins
    bool headerValid;
    int64_t banks;
  } cases[] = {
      {"sound", core, false, OSCORE_MAGIC, false, ImageVerdict::kSound, "", true, 2},
      {"missing", Bytes(), true, OSCORE_MAGIC, false, ImageVerdict::kNotFound, "cannot be opened: ", false, 0},
      {"short", Bytes(core.begin(), core.begin() + 10), false, OSCORE_MAGIC, false, ImageVerdict::kBroken,
       "shorter than the 32-byte header (10 bytes)", false, 0},
      {"other kind", core, false, ILOADER_MAGIC, true, ImageVerdict::kBroken,
       "magic 5A5A5A5A where an initial-loader image has 5A5AC3C3 (this is an OS-core image)", false, 0},
      {"header changed", headerChanged, false, OSCORE_MAGIC, false, ImageVerdict::kBroken, "header CRC wrong", false,
       0},
      {"total below header", Reheadered(core, [](ImageHeader& h) { h.total_size = 31; }), false, OSCORE_MAGIC, false,
       ImageVerdict::kBroken, "total size 31 is below the 32-byte header", true, 1},
      {"total beyond end", Reheadered(core, [](ImageHeader& h) { h.total_size = 16u << 20; }), false, OSCORE_MAGIC,
       false, ImageVerdict::kBroken, "total size 16777216 is beyond the end of the file (70032 bytes)", true, 256},
      {"word sum wrong", bodyChanged, false, OSCORE_MAGIC, false, ImageVerdict::kBroken, "body check wrong (word sum)",
       true, 2},
      {"forced CRC wrong", core, false, OSCORE_MAGIC, true, ImageVerdict::kBroken, "body check wrong (CRC)", true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Path(std::string(c.name) + ".bin");
    if (!c.missing) WriteBytes(path, c.file);
    const ImageInspection seen = InspectImageFile(path, c.magic, c.forceCrc);
    EXPECT_EQ(seen.verdict, c.verdict);
    EXPECT_EQ(seen.problem.find(c.problem), 0u) << seen.problem;
    if (c.problem[0] == '\0') {
      EXPECT_EQ(seen.problem, "");
    }
    EXPECT_EQ(seen.headerValid, c.headerValid);
    EXPECT_EQ(seen.Banks(), c.banks);
  }
  EXPECT_EQ(CBinaryFile::OpenCount(), 0) << "the inspector closes every file";
}

// What is not a regular file is refused at the open with what it is, and nothing waits on it; a
// header that declares more than the banks can number is refused before a body byte is read (the
// sparse file really is 3 GiB long: reading it would take seconds, the refusal none).
TEST(InspectImageFile, NotRegularFilesAndHugeDeclarationsAreRefusedAtOnce) {
  ScratchFolder dir{CurrentTestName()};
  std::filesystem::create_directories(dir.Path("folder.bin"));
  const ImageInspection folder = InspectImageFile(dir.Path("folder.bin"), OSCORE_MAGIC, false);
  EXPECT_EQ(folder.verdict, ImageVerdict::kNotFound);
  EXPECT_EQ(folder.problem, "not a regular file: a directory");
#if !defined(_WIN32)
  ASSERT_EQ(mkfifo(dir.Path("fifo.bin").c_str(), 0644), 0);
  const ImageInspection fifo = InspectImageFile(dir.Path("fifo.bin"), OSCORE_MAGIC, false);
  EXPECT_EQ(fifo.problem, "not a regular file: a FIFO");
  const ImageInspection device = InspectImageFile("/dev/zero", OSCORE_MAGIC, false);
  EXPECT_EQ(device.problem, "not a regular file: a character device");
#endif

  ImageHeader h;
  h.magic = OSCORE_MAGIC;
  h.total_size = 3u * 1024 * 1024 * 1024 + 32;
  h.header_crc = CalcHeaderCrc(h);
  uint8_t bytes[kImageHeaderSize];
  h.Serialize(bytes);
  const std::string huge = dir.Path("huge.bin");
  WriteBytes(huge, Bytes(bytes, bytes + kImageHeaderSize));
  std::error_code error;
  std::filesystem::resize_file(huge, h.total_size, error);
  if (error) GTEST_SKIP() << "no sparse file of 3 GiB here: " << error.message();
  const ImageInspection seen = InspectImageFile(huge, OSCORE_MAGIC, false);
  EXPECT_EQ(seen.verdict, ImageVerdict::kTooLarge);
  EXPECT_EQ(seen.problem, "total size 3221225504 takes 49153 banks; at most 256 can be numbered");
  CBinaryFile file;
  ASSERT_TRUE(file.Open(huge.c_str()));
  ImageHeader read;
  EXPECT_EQ(CheckSourceFile(file, read, OSCORE_MAGIC, false), -1);
  EXPECT_EQ(CBinaryFile::OpenCount(), 1);
}

// The SHA-256 of every bank, as the download cuts the file (header included), and of the whole
// image, from the check's own reading: what the download compares each bank against before it is
// sent, and what a run's record names.
TEST(CheckSourceFile, KeepsTheDigestOfEveryBank) {
  ScratchFolder dir{CurrentTestName()};
  for (size_t bodySize : {size_t{100}, size_t{65536 - 32}, size_t{65536 - 31}, size_t{3 * 65536 + 777}}) {
    SCOPED_TRACE(bodySize);
    const Bytes file = MakeImage(OSCORE_MAGIC, FirmwareLikeBytes(bodySize, 9), 0x00010001u, true);
    const std::string path = dir.Path("core.bin");
    WriteBytes(path, file);
    CBinaryFile f;
    ASSERT_TRUE(f.Open(path.c_str()));
    ImageHeader header;
    ImageDigests digests;
    ASSERT_EQ(CheckSourceFile(f, header, OSCORE_MAGIC, false, &digests), 0);
    ASSERT_EQ(static_cast<int64_t>(digests.banks.size()), BanksOf(header.total_size));
    for (size_t k = 0; k < digests.banks.size(); ++k) {
      const size_t from = k * kBankSize;
      const size_t n = std::min<size_t>(kBankSize, file.size() - from);
      EXPECT_EQ(digests.banks[k], BankSha256(file.data() + from, n)) << "bank " << k;
    }
    CSha256 whole;
    whole.Add(file.data(), file.size());
    EXPECT_EQ(digests.sha256, whole.Hex());
    EXPECT_EQ(digests.size, file.size());
  }
}

}  // namespace
