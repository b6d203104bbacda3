// Runs calvera-image as a separate process and checks exit codes, output and the files it writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "binary_file.h"
#include "image_check.h"
#include "image_inspect.h"
#include "lzss_encoder.h"
#include "lzss_file.h"
#include "lzss_optimal.h"
#include "test_files.h"

namespace {

// exitCode stays -1 when the process did not exit normally, as when a signal ended it.
struct Result {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Read in binary mode; a file that is missing gives an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int CountLines(const std::string& text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

// Each test gets a scratch folder named after the current test, so tests never share files.
class CalveraImageTest : public ::testing::Test {
 protected:
  ScratchFolder dir{CurrentTestName()};

  // P("") is the scratch folder itself, which Entries lists.
  std::string P(const std::string& name) const { return dir.Path(name); }

  // `args` goes into a shell command as it stands, so callers put paths in single quotes. The
  // tool's stdout and stderr go to two files in the scratch folder, are read back, and are removed
  // before returning, so listings taken by Entries see only what the tool and the test wrote.
  Result Run(const std::string& args) {
    const std::string out = P("stdout.txt");
    const std::string err = P("stderr.txt");
    const std::string command = std::string("'") + CALVERA_IMAGE_PATH + "' " + args + " >'" + out + "' 2>'" + err + "'";
    const int status = std::system(command.c_str());
    Result r;
    // WEXITSTATUS is only meaningful when WIFEXITED holds; otherwise the result is -1.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadText(out);
    r.err = ReadText(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return r;
  }

  // Files in the scratch folder other than `expected` (temporary files left behind).
  std::vector<std::string> Entries() const {
    // The names are sorted so that two listings of the same folder compare equal whatever order
    // the directory gives.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(P(""))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Every call writes body.bin and image.bin again, so each Pack replaces the previous image. The
  // pack must succeed and say nothing on stderr; the image's bytes are returned.
  Bytes Pack(const std::string& kind, const std::string& flags, const Bytes& body) {
    WriteBytes(P("body.bin"), body);
    const Result r = Run("pack --kind " + kind + " --load-address 8C010000 --entry-offset 0x1000 --flags " + flags +
                         " --reserved 0BADF00D '" + P("body.bin") + "' '" + P("image.bin") + "'");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    return ReadBytes(P("image.bin"));
  }
};

TEST_F(CalveraImageTest, PackWritesSoundImagesThatInfoAndVerifyAccept) {
  struct Case {
    const char* kind;
    const char* flags;
    uint32_t magic;
    const char* kindLine;
    const char* bodyCheckLine;
    const char* banksGoLine;
  };
  const Case cases[] = {
      {"oscore", "0", OSCORE_MAGIC, "kind:          OS core", "body check:    image CRC, pass", "banks go:      plain"},
      {"oscore", "00000001", OSCORE_MAGIC, "kind:          OS core", "body check:    image CRC, pass",
       "banks go:      LZSS-compressed"},
      {"oscore", "10001", OSCORE_MAGIC, "kind:          OS core", "body check:    negated word sum, pass",
       "banks go:      LZSS-compressed"},
      {"oscore", "80000000", OSCORE_MAGIC, "kind:          OS core", "body check:    image CRC, pass", "banks go:      plain"},
      {"iloader", "00010000", ILOADER_MAGIC, "kind:          initial loader", "body check:    image CRC, pass",
       "banks go:      LZSS-compressed (always"},
  };
  // The body is 3 × 65536 + 100 = 196708 bytes; with the 32-byte header the image is 196740 bytes,
  // 0x00030084 as info prints, three full banks of 64 KiB and 132 bytes more, hence 4 banks.
  const Bytes body = FirmwareLikeBytes(3 * 65536 + 100, 8);  // header + body: 4 banks
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.flags);
    const Bytes image = Pack(c.kind, c.flags, body);
    // The image is the 32-byte header followed by the body, unchanged.
    ASSERT_EQ(image.size(), body.size() + 32);
    EXPECT_TRUE(std::equal(body.begin(), body.end(), image.begin() + 32));

    // The library agrees, with the reader's rule for the body check.
    CBinaryFile file;
    ASSERT_TRUE(file.Open(P("image.bin").c_str()));
    ImageHeader h;
    // 0 means the check passed; the last argument is true only for the initial loader.
    EXPECT_EQ(CheckSourceFile(file, h, c.magic, c.magic == ILOADER_MAGIC), 0);
    EXPECT_EQ(h.load_address, 0x8C010000u);
    // An entry offset of 0x1000 from the load address 0x8C010000 gives the start address
    // 0x8C011000 that info prints.
    EXPECT_EQ(h.entry_offset, 0x1000u);
    EXPECT_EQ(h.reserved, 0x0BADF00Du);
    file.Close();

    const Result info = Run("info '" + P("image.bin") + "'");
    EXPECT_EQ(info.exitCode, 0) << info.err;
    for (const char* line : {c.kindLine, c.bodyCheckLine, c.banksGoLine, "load_address:  0x8C010000\n",
                             "entry_offset:  0x00001000 (start address 0x8C011000)", "reserved:      0x0BADF00D",
                             "total_size:    0x00030084 (196740 bytes)", "header CRC:    pass", "banks:         4 of 64 KiB",
                             "verdict:       sound"}) {
      EXPECT_NE(info.out.find(line), std::string::npos) << line << "\n" << info.out;
    }
    // verify prints a single line, with "sound" in it, and exits with 0.
    const Result verify = Run("verify '" + P("image.bin") + "'");
    EXPECT_EQ(verify.exitCode, 0);
    EXPECT_EQ(CountLines(verify.out), 1) << verify.out;
    EXPECT_NE(verify.out.find("sound"), std::string::npos);
  }
}

TEST_F(CalveraImageTest, BrokenImagesAreReportedWithExitOne) {
  // Random bodies of 5000 and 3000 bytes; the core's image is 5032 bytes, so cutting one byte
  // gives the "5032 … (5031 bytes)" reason.
  const Bytes core = Pack("oscore", "10001", RandomBytes(5000, 3));
  const Bytes loader = Pack("iloader", "0", RandomBytes(3000, 4));
  struct Case {
    const char* name;
    const Bytes* image;
    size_t offset;  // byte to flip; SIZE_MAX: cut the last byte instead; kKeep: keep only `keep` bytes
    size_t keep;
    const char* reason;  // what the recovery's early check says of the file
  };
  // A second sentinel next to SIZE_MAX, so that cutting one byte and keeping `keep` bytes stay
  // distinct cases.
  constexpr size_t kKeep = SIZE_MAX - 1;
  const Case cases[] = {
      {"body byte", &core, 100, 0, "body check wrong (word sum)"},
      {"body_check", &core, 8, 0, "body check wrong (word sum)"},
      {"loader body byte", &loader, 40, 0, "body check wrong (CRC)"},
      {"load_address", &core, 17, 0, "header CRC wrong"},
      {"magic", &core, 0, 0, "magic 5A5A5A5B where an OS-core image has"},
      {"one byte short", &core, SIZE_MAX, 0, "total size 5032 is beyond the end of the file (5031 bytes)"},
      {"empty", &core, kKeep, 0, "shorter than the 32-byte header (0 bytes)"},
      {"no whole header", &core, kKeep, 20, "shorter than the 32-byte header (20 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, so every case starts from the sound image.
    Bytes image = *c.image;
    if (c.offset == SIZE_MAX) {
      image.pop_back();
    } else if (c.offset == kKeep) {
      image.resize(c.keep);
    } else {
      // Flipping the lowest bit of one byte is enough to break the check that covers that byte.
      image[c.offset] ^= 0x01;
    }
    WriteBytes(P("bad.bin"), image);
    // One wording per fault: the tool's reason is the check's own text, to the letter.
    const bool isLoader = c.image == &loader;
    const ImageInspection seen =
        InspectImageFile(P("bad.bin"), isLoader ? ILOADER_MAGIC : OSCORE_MAGIC, isLoader);
    EXPECT_EQ(seen.verdict, ImageVerdict::kBroken);
    EXPECT_NE(seen.problem.find(c.reason), std::string::npos) << seen.problem;
    const Result verify = Run("verify '" + P("bad.bin") + "'");
    EXPECT_EQ(verify.exitCode, 1);
    // verify's stdout is exactly the path, ": broken: " and the inspection's own text; stderr
    // stays empty, because a broken image is reported as a finding and not as an error.
    EXPECT_EQ(verify.out, P("bad.bin") + ": broken: " + seen.problem + "\n");
    EXPECT_TRUE(verify.err.empty()) << verify.err;
    const Result info = Run("info '" + P("bad.bin") + "'");
    EXPECT_EQ(info.exitCode, 1);
    EXPECT_NE(info.out.find("verdict:       broken: " + seen.problem + "\n"), std::string::npos) << info.out;
  }
  // Bytes after total_size are ignored.
  Bytes longer = core;
  // One byte past total_size; verify still exits with 0.
  longer.push_back(0x77);
  WriteBytes(P("long.bin"), longer);
  EXPECT_EQ(Run("verify '" + P("long.bin") + "'").exitCode, 0);
}

TEST_F(CalveraImageTest, BadFilesGetOneLineOnStderr) {
  WriteBytes(P("empty.bin"), Bytes());
  WriteBytes(P("short.bin"), Bytes(20, 0x5A));
  std::filesystem::create_directories(P("folder"));
  // The FIFO lets the test show that the open refuses it without blocking on it.
  ASSERT_EQ(mkfifo(P("fifo").c_str(), 0600), 0);
  struct Case {
    std::string args;
    int exitCode;
    std::string message;
  };
  const Case cases[] = {
      {"verify '" + P("missing.bin") + "'", 2, "cannot open"},
      {"info '" + P("missing.bin") + "'", 2, "cannot open"},
      // What is no regular file is refused at the open, with what it is (never "Invalid argument").
      {"verify '" + P("folder") + "'", 2, ": a directory, not a regular file"},
      {"info '" + P("fifo") + "'", 2, "cannot open " + P("fifo") + ": a FIFO, not a regular file"},
      {"verify /dev/null", 2, "cannot open /dev/null: a character device, not a regular file"},
      {"compress '" + P("missing.bin") + "' '" + P("out.bin") + "'", 2, "cannot open"},
      {"expand '" + P("folder") + "' '" + P("out.bin") + "'", 2, ": a directory, not a regular file"},
      {"pack --kind oscore --load-address 0 --entry-offset 0 '" + P("empty.bin") + "' '" + P("out.bin") + "'", 1,
       "body file is empty"},
      {"compress '" + P("short.bin") + "' '" + P("folder") + "/no/such/out.bin'", 2, "cannot write"},
      // Usage errors.
      {"frobnicate", 2, "unknown command"},
      {"verify", 2, "needs exactly one FILE"},
      {"compress '" + P("short.bin") + "'", 2, "needs IN and OUT"},
      {"compress --optimal '" + P("short.bin") + "'", 2, "needs IN and OUT"},
      {"pack --load-address 0 --entry-offset 0 a b", 2, "needs --kind"},
      {"pack --kind rom --load-address 0 --entry-offset 0 a b", 2, "--kind takes oscore or iloader"},
      {"pack --kind oscore --entry-offset 0 a b", 2, "needs --load-address"},
      {"pack --kind oscore --load-address 0 a b", 2, "needs --entry-offset"},
      {"pack --kind oscore --load-address 123456789 --entry-offset 0 a b", 2, "not a hex number"},
      {"pack --kind oscore --load-address 0x --entry-offset 0 a b", 2, "not a hex number"},
      {"pack --kind oscore --load-address 0 --entry-offset -1 a b", 2, "not a hex number"},
      {"pack --kind oscore --load-address 0 --entry-offset 0 --flags G a b", 2, "not a hex number"},
      {"pack --kind oscore --load-address 0 --entry-offset 0 --speed 1 a b", 2, "unknown argument '--speed'"},
      {"pack --kind oscore --load-address 0 --entry-offset 0 a", 2, "needs BODY and OUT"},
      {"pack --kind oscore --load-address 0 --entry-offset 0 a b", 2, "cannot open a"},
      {"pack --kind oscore --load-address 0 --entry-offset", 2, "needs a value"},
  };
  for (const auto& c : cases) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args;
    // Each failure gives exactly one line on stderr, with the expected words in it.
    EXPECT_EQ(CountLines(r.err), 1) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
    // No failing case creates out.bin.
    EXPECT_FALSE(std::filesystem::exists(P("out.bin"))) << c.args;
  }
  // No arguments at all is a usage error, exit code 2.
  EXPECT_EQ(Run("").exitCode, 2) << "no arguments";
  const Result help = Run("help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("usage: calvera-image info FILE"), std::string::npos);
}

TEST_F(CalveraImageTest, CompressAndExpandRoundTrip) {
  // The size each coder's stream must have, found without the coders: [least, most] bytes.
  struct Size {
    size_t least;
    size_t most;
  };
  struct Case {
    const char* name;
    Bytes data;
    Size greedy;
    Size optimal;
  };
  // 1,000,000 zeros: the ring starts zeroed, so every item is a reference of 18 bytes but the last
  // (10 bytes): 55,556 references of 2 bytes and 6,945 flag bytes. Random bytes hardly match:
  // about every byte a literal, at most 9 bytes per 8. The firmware-like bytes repeat words,
  // opcodes and padding: well under half their length.
  const Size zeros{111112 + 6945, 111112 + 6945};
  // Random bytes hardly match, so each is a literal with a flag byte per eight: at most 70000 × 9
  // / 8 = 78750 bytes. One byte gives its flag byte and the literal, 2 bytes; an empty input gives
  // an empty stream.
  const Case cases[] = {
      {"firmware", FirmwareLikeBytes(200000, 12), {20000, 100000}, {20000, 100000}},
      {"random", RandomBytes(70000, 13), {78000, 78750}, {78000, 78750}},
      {"one byte (a flag byte and the literal)", FromText("a"), {2, 2}, {2, 2}},
      {"empty (an empty stream and back)", Bytes(), {0, 0}, {0, 0}},
      {"zeros (expands about 8 times)", Bytes(1000000, 0), zeros, zeros},
  };
  for (const auto& c : cases) {
    WriteBytes(P("in.bin"), c.data);
    // The loop runs greedy before optimal, so greedyLength already holds the greedy size when the
    // optimal stream is compared with it.
    size_t greedyLength = 0;
    for (bool optimal : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (optimal ? ", optimal" : ", greedy"));
      const Result compress =
          Run(std::string("compress ") + (optimal ? "--optimal '" : "'") + P("in.bin") + "' '" + P("stream.lz") + "'");
      ASSERT_EQ(compress.exitCode, 0) << compress.err;
      const Bytes stream = ReadBytes(P("stream.lz"));
      // One stream for the whole input, exactly what the coder's Encode produces.
      auto greedy = std::make_unique<CLzssEncoder>();
      auto optimalCoder = std::make_unique<CLzssOptimalEncoder>();
      const int length = static_cast<int>(c.data.size());
      // MaxEncodedSize bounds the buffer; it is then cut to the length Encode returns.
      Bytes expected(static_cast<size_t>(CLzssEncoder::MaxEncodedSize(length)));
      expected.resize(static_cast<size_t>(optimal ? optimalCoder->Encode(c.data.data(), expected.data(), length)
                                                  : greedy->Encode(c.data.data(), expected.data(), length)));
      // The tool's file is byte for byte what the library's Encode gives for the whole input at
      // once.
      EXPECT_EQ(stream, expected);
      const Size want = optimal ? c.optimal : c.greedy;
      EXPECT_GE(stream.size(), want.least);
      EXPECT_LE(stream.size(), want.most);
      if (optimal) {
        EXPECT_LE(stream.size(), greedyLength) << "the optimal parse is never longer than the greedy one";
      } else {
        greedyLength = stream.size();
      }

      const Result expand = Run("expand '" + P("stream.lz") + "' '" + P("out.bin") + "'");
      ASSERT_EQ(expand.exitCode, 0) << expand.err;
      // Expanding the stream gives back the input exactly.
      EXPECT_EQ(ReadBytes(P("out.bin")), c.data);
    }
  }
  // A stream written by hand, not by the coders, tests expand on its own.
  WriteBytes(P("ten.lz"), FromHex("01 61 EE F6"));
  ASSERT_EQ(Run("expand '" + P("ten.lz") + "' '" + P("ten.bin") + "'").exitCode, 0);
  EXPECT_EQ(ReadBytes(P("ten.bin")), FromText("aaaaaaaaaa"));
}

TEST_F(CalveraImageTest, NothingIsOverwrittenOnFailure) {
  const Bytes keep = FromText("keep me");
  WriteBytes(P("out.bin"), keep);
  WriteBytes(P("cut.lz"), FromHex("03 41 42 EE"));  // ends inside a reference
  WriteBytes(P("in.bin"), FromText("data"));
  const std::string out = "'" + P("out.bin") + "'";
  const std::string failing[] = {
      "expand '" + P("cut.lz") + "' " + out,
      "compress '" + P("missing.bin") + "' " + out,
      "pack --kind oscore --load-address 0 --entry-offset 0 '" + P("missing.bin") + "' " + out,
      "pack --kind oscore --load-address XYZ --entry-offset 0 '" + P("in.bin") + "' " + out,
  };
  // The listing before the failures already holds out.bin, cut.lz and in.bin.
  const auto before = Entries();
  for (const auto& args : failing) {
    const Result r = Run(args);
    EXPECT_NE(r.exitCode, 0) << args;
    // A failing run leaves the old out.bin as it was and adds no file to the folder.
    EXPECT_EQ(ReadBytes(P("out.bin")), keep) << args;
    EXPECT_EQ(Entries(), before) << "no temporary file left: " << args;
  }
  // The cut stream is refused with exit code 1 and says where the stream ends.
  const Result cut = Run("expand '" + P("cut.lz") + "' " + out);
  EXPECT_EQ(cut.exitCode, 1);
  EXPECT_NE(cut.err.find("stream ends inside a reference"), std::string::npos) << cut.err;

  // A successful run replaces the file and leaves no temporary file either.
  ASSERT_EQ(Run("compress '" + P("in.bin") + "' " + out).exitCode, 0);
  // The bytes the compress of "data" must give; Entries is unchanged because out.bin was already
  // there.
  EXPECT_EQ(ReadBytes(P("out.bin")), FromHex("0F 64 61 74 61"));
  EXPECT_EQ(Entries(), before);
}

// The tool's one limit is on the plain size; the functions take it as a parameter, so a small
// limit stands in for its 256 MiB. Incompressible bytes at the limit give a stream longer than
// the limit: `expand` must still read it.
TEST(LzssFileLimit, WhatCompressAcceptsExpandReadsBack) {
  // A small limit lets the test reach the edge of the limit without big buffers.
  constexpr size_t kLimit = 4096;
  struct Case {
    const char* name;
    Bytes plain;
    bool accepted;
  };
  const Case cases[] = {
      {"random bytes at the limit (a stream longer than the limit)", RandomBytes(kLimit, 21), true},
      {"zeros at the limit", Bytes(kLimit, 0), true},
      {"one byte", FromText("a"), true},
      {"nothing", Bytes(), true},
      {"one byte over the limit", RandomBytes(kLimit + 1, 22), false},
  };
  for (const auto& c : cases) {
    for (bool optimal : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (optimal ? ", optimal" : ", greedy"));
      // The stream is filled with one byte first, so a refusal can be seen to leave it untouched.
      LzssBytes stream{0xAA};
      ASSERT_EQ(CompressPlain(c.plain, optimal, kLimit, stream), c.accepted);
      if (!c.accepted) {
        EXPECT_EQ(stream, LzssBytes{0xAA}) << "untouched";
        continue;
      }
      // Every accepted stream stays within LzssStreamLimit of the plain limit.
      EXPECT_LE(stream.size(), LzssStreamLimit(kLimit));
      LzssBytes plain;
      size_t produced = 0;
      // Expanding with the same limit gives back the plain bytes, and `produced` counts them.
      ASSERT_EQ(ExpandStream(stream, kLimit, plain, produced), LzssDecodeStatus::kOk);
      EXPECT_EQ(plain, c.plain);
      EXPECT_EQ(produced, c.plain.size());
    }
  }
  // With a limit of 4096: 4096 + 512 = 4608 bytes.
  EXPECT_EQ(LzssStreamLimit(kLimit), kLimit + kLimit / 8) << "every byte a literal, a flag byte per eight";

  // The random bytes' stream is longer than the plain limit: the case the reader once refused.
  LzssBytes stream;
  // CompressPlain replaces what `stream` held before.
  ASSERT_TRUE(CompressPlain(RandomBytes(kLimit, 21), false, kLimit, stream));
  EXPECT_GT(stream.size(), kLimit);

  // A stream that expands one byte beyond the limit is refused, after exactly the limit.
  ASSERT_TRUE(CompressPlain(Bytes(kLimit + 1, 0), false, kLimit + 1, stream));
  LzssBytes plain{0xAA};
  size_t produced = 0;
  // Expanding under the smaller limit stops with kOutputLimit after exactly 4096 bytes, and
  // `plain` keeps its one byte.
  EXPECT_EQ(ExpandStream(stream, kLimit, plain, produced), LzssDecodeStatus::kOutputLimit);
  EXPECT_EQ(produced, kLimit);
  EXPECT_EQ(plain, LzssBytes{0xAA}) << "untouched";
}

}  // namespace
