/*
 * Tests CBinaryFile's open, read, seek, size, move, close and whole-file write, using files in a
 * per-test scratch folder. The fixture records the class-wide OpenCount in SetUp and requires the
 * same count in TearDown, so every test must close or destroy each file it opens. Reads report
 * short counts at the end of the file instead of failing, and a closed object refuses reads and
 * seeks.
 */
#include "binary_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>

#include "os_error_text.h"
#include "test_files.h"

namespace {

class BinaryFileTest : public ::testing::Test {
 protected:
  void SetUp() override { openBefore = CBinaryFile::OpenCount(); }
  // A file left open by any test fails that test here, after its own checks.
  void TearDown() override { EXPECT_EQ(CBinaryFile::OpenCount(), openBefore) << "a file stayed open"; }
  ScratchFolder dir{CurrentTestName()};
  int openBefore = 0;
};

TEST_F(BinaryFileTest, ReadSeekSizeAndEnd) {
  const std::string path = dir.Path("data.bin");
  // CR LF and 0x1A must come back unchanged: the file is binary in both builds.
  const Bytes data = FromHex("0D 0A 1A 00 FF 0A 0D 41");
  WriteBytes(path, data);
  CBinaryFile file;
  ASSERT_TRUE(file.Open(path.c_str()));
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(CBinaryFile::OpenCount(), openBefore + 1);
  EXPECT_EQ(file.Size(), 8);

  uint8_t buffer[16] = {};
  // Starts at 99 so the check shows that Read overwrote it.
  size_t received = 99;
  ASSERT_TRUE(file.Read(buffer, 3, received));
  EXPECT_EQ(received, 3u);
  EXPECT_EQ(file.Size(), 8) << "Size keeps the position";
  // Asks for 16 bytes with 5 left: Read returns true with 5, and the next read returns true with
  // 0.
  ASSERT_TRUE(file.Read(buffer + 3, 16, received));
  EXPECT_EQ(received, 5u) << "the end of the file is a short read, not an error";
  EXPECT_EQ(Bytes(buffer, buffer + 8), data);
  ASSERT_TRUE(file.Read(buffer, 4, received));
  EXPECT_EQ(received, 0u);

  // Position 6 holds 0D 41, so a 4-byte read returns 2 bytes, the first one 0x0D.
  ASSERT_TRUE(file.Seek(6));
  ASSERT_TRUE(file.Read(buffer, 4, received));
  EXPECT_EQ(received, 2u);
  EXPECT_EQ(buffer[0], 0x0D);

  file.Close();
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(file.Read(buffer, 1, received));
  EXPECT_FALSE(file.Seek(0));
  EXPECT_EQ(file.Size(), -1);
}

// An image file of 2 GiB or more (a sound image followed by other bytes): sizes and positions past
// the 32-bit `long` of Windows. The file is sparse: only its first bytes are written.
TEST_F(BinaryFileTest, FilesOfTwoGibibytesAndMore) {
  const std::string path = dir.Path("large.bin");
  const Bytes head = FromHex("51 52 56 00");
  WriteBytes(path, head);
  // 2^32 + 100 = 4294967396 bytes. The positions below include 2^31 - 2, where a 64-byte read
  // crosses the 2^31 boundary, and size - 10, where the read comes up short with 10 bytes.
  const int64_t size = (int64_t{1} << 32) + 100;  // past 2 GiB and past 4 GiB
  std::error_code error;
  std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size), error);
  // A file system that cannot make a sparse file this large skips the test instead of failing it.
  if (error) GTEST_SKIP() << "no sparse file of " << size << " bytes here: " << error.message();

  CBinaryFile file;
  ASSERT_TRUE(file.Open(path.c_str()));
  EXPECT_EQ(file.Size(), size);
  uint8_t buffer[64] = {};
  size_t received = 0;
  const int64_t positions[] = {(int64_t{1} << 31) - 2, int64_t{1} << 31, (int64_t{1} << 32) + 1, size - 10};
  for (const int64_t position : positions) {
    ASSERT_TRUE(file.Seek(position)) << position;
    ASSERT_TRUE(file.Read(buffer, sizeof buffer, received)) << position;
    EXPECT_EQ(static_cast<int64_t>(received), std::min<int64_t>(sizeof buffer, size - position)) << position;
    EXPECT_EQ(file.Size(), size) << "Size keeps the position " << position;
  }
  ASSERT_TRUE(file.Seek(0));
  ASSERT_TRUE(file.Read(buffer, head.size(), received));
  EXPECT_EQ(Bytes(buffer, buffer + received), head);
  // A negative position is refused.
  EXPECT_FALSE(file.Seek(-1));
  file.Close();
  // Removed here so the large file does not stay in the scratch folder.
  std::filesystem::remove(path);
}

// A failed open and a null path both leave the object closed and the count unchanged. A moved-from
// object is closed. Move assignment closes the file its target held, so the count falls from +2 to
// +1. Opening again closes the previous file first, so the count stays at +1.
TEST_F(BinaryFileTest, MissingFileAndMoves) {
  CBinaryFile missing;
  EXPECT_FALSE(missing.Open(dir.Path("absent.bin").c_str()));
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_FALSE(missing.Open(nullptr));
  EXPECT_EQ(CBinaryFile::OpenCount(), openBefore);

  const std::string path = dir.Path("a.bin");
  WriteBytes(path, FromText("abc"));
  {
    CBinaryFile first;
    ASSERT_TRUE(first.Open(path.c_str()));
    CBinaryFile second(std::move(first));
    EXPECT_FALSE(first.IsOpen());
    EXPECT_TRUE(second.IsOpen());
    CBinaryFile third;
    ASSERT_TRUE(third.Open(path.c_str()));
    EXPECT_EQ(CBinaryFile::OpenCount(), openBefore + 2);
    third = std::move(second);  // closes what third held
    EXPECT_EQ(CBinaryFile::OpenCount(), openBefore + 1);
    EXPECT_TRUE(third.Open(path.c_str())) << "reopening closes the previous file";
    EXPECT_EQ(CBinaryFile::OpenCount(), openBefore + 1);
  }
  EXPECT_EQ(CBinaryFile::OpenCount(), openBefore) << "closed on destruction";
}

// Why an open failed, for a message: what the path is when it is no regular file, else the
// system's own words for its error; never the C library's "Invalid argument" for a directory.
TEST_F(BinaryFileTest, OpenProblemSaysWhyInTheSystemsWords) {
  CBinaryFile file;
  EXPECT_FALSE(file.Open(dir.Path("absent.bin").c_str()));
  EXPECT_EQ(file.OpenProblem(), FileErrorText(ENOENT));
  EXPECT_NE(file.OpenProblem().back(), '.') << "it stands inside a sentence";
  std::filesystem::create_directories(dir.Path("folder"));
  EXPECT_FALSE(file.Open(dir.Path("folder").c_str()));
  EXPECT_EQ(file.OpenProblem(), "a directory, not a regular file");
}

// Each write replaces the whole file, so shorter data truncates it, and a null pointer with length
// 0 leaves it empty. A missing directory and an empty path both fail. The entry count afterwards
// shows that these failures and the three writes left no other file in the folder.
TEST_F(BinaryFileTest, WriteWholeFileReplacesOrLeavesAlone) {
  const std::string path = dir.Path("out.bin");
  const Bytes first = RandomBytes(3000, 1);
  ASSERT_TRUE(CBinaryFile::WriteWholeFile(path.c_str(), first.data(), first.size()));
  EXPECT_EQ(ReadBytes(path), first);
  const Bytes second = FromHex("0D 0A");
  ASSERT_TRUE(CBinaryFile::WriteWholeFile(path.c_str(), second.data(), second.size()));
  EXPECT_EQ(ReadBytes(path), second);
  ASSERT_TRUE(CBinaryFile::WriteWholeFile(path.c_str(), nullptr, 0));
  EXPECT_TRUE(ReadBytes(path).empty());

  EXPECT_FALSE(CBinaryFile::WriteWholeFile(dir.Path("no/such/dir/out.bin").c_str(), first.data(), first.size()));
  EXPECT_FALSE(CBinaryFile::WriteWholeFile("", first.data(), first.size()));
  // Nothing but the written file is left behind.
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path(""))) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

}  // namespace
