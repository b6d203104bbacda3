/*
 * Parses and checks the 32-byte image header and the body check, and verifies whole image files
 * before they are sent. The header is read and written as eight little-endian words, independent
 * of host layout. The CRC helpers share one compile-time table and are fed either whole buffers or
 * 1024-byte file chunks through ReadChunks. CheckSourceFile reads the header, checks its magic and
 * header CRC, and rejects sizes that cannot hold. It then streams the body once into either the
 * word sum or the CRC, and, when asked, into a CBankDigester. The digester hashes each 64 KiB bank
 * separately and all bytes together; Finish must follow the last Feed.
 */
#include "image_check.h"

#include <array>
#include <utility>

#include "result_codes.h"
#include "trace.h"
#include "trace_record_texts.h"

namespace {

// The 256-entry table of the reflected CRC-32 (polynomial 0xEDB88320), built at compile time.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t value = i;
    // Each of the eight steps shifts right and XORs the polynomial when the dropped bit was 1:
    // this is the reflected form, so the table is indexed by the register's low byte.
    for (int bit = 0; bit < 8; ++bit) value = (value & 1u) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    table[i] = value;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();
// Two spot values checked at compile time: a wrong shift or polynomial fails the build instead of
// producing wrong check values.
static_assert(kCrcTable[1] == 0x77073096u && kCrcTable[255] == 0x2D02EF8Du, "CRC table");

// A multiple of 4, so only the last chunk of a body can end in a 1-3 byte tail, and a chunked word
// sum equals one taken over the whole body.
constexpr uint32_t kFileChunk = 1024;

uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void StoreLe32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t SumWords(uint32_t sum, const uint8_t* data, size_t length) {
  // The loop stops before a tail: length 10 sums the words at 0 and 4 and ignores bytes 8 and 9.
  // Addition wraps modulo 2^32.
  for (size_t i = 0; i + 4 <= length; i += 4) sum += LoadLe32(data + i);
  return sum;
}

// The trace record the engine's ErrCloseFree writes; here there is nothing to close or free.
void TraceErrCloseFree(int errorId) { TraceOut(kTraceChannel, kTraceId, kRecordErrCloseFreeFormat, errorId); }

// Reads `length` bytes in chunks and feeds them to `accumulate`. false on a failed or short read.
template <typename Accumulate>
bool ReadChunks(CBinaryFile& file, uint32_t length, Accumulate accumulate) {
  uint8_t buffer[kFileChunk];
  uint32_t remaining = length;
  while (remaining > 0) {
    // At most one chunk at a time: length 2500 reads 1024, 1024, then 452 bytes.
    const uint32_t want = remaining < kFileChunk ? remaining : kFileChunk;
    size_t received = 0;
    // A short read fails the whole call, so `accumulate` only ever sees the full count it asked
    // for.
    if (!file.Read(buffer, want, received) || received != want) return false;
    accumulate(buffer, want);
    remaining -= want;
  }
  return true;
}

}  // namespace

ImageHeader ImageHeader::Parse(const uint8_t (&bytes)[kImageHeaderSize]) {
  ImageHeader header;
  header.magic = LoadLe32(bytes + 0);
  header.header_crc = LoadLe32(bytes + 4);
  header.body_check = LoadLe32(bytes + 8);
  header.total_size = LoadLe32(bytes + 12);
  header.load_address = LoadLe32(bytes + 16);
  header.entry_offset = LoadLe32(bytes + 20);
  header.format_flags = LoadLe32(bytes + 24);
  header.reserved = LoadLe32(bytes + 28);
  return header;
}

void ImageHeader::Serialize(uint8_t (&bytes)[kImageHeaderSize]) const {
  StoreLe32(bytes + 0, magic);
  StoreLe32(bytes + 4, header_crc);
  StoreLe32(bytes + 8, body_check);
  StoreLe32(bytes + 12, total_size);
  StoreLe32(bytes + 16, load_address);
  StoreLe32(bytes + 20, entry_offset);
  StoreLe32(bytes + 24, format_flags);
  StoreLe32(bytes + 28, reserved);
}

uint32_t CrcUpdate(uint32_t reg, const uint8_t* data, size_t length) {
  // Register starts at 0 here, not all ones; CalcCrc and the other callers invert it at the end.
  for (size_t i = 0; i < length; ++i) reg = (reg >> 8) ^ kCrcTable[(reg ^ data[i]) & 0xFFu];
  return reg;
}

void CalcCrc(const uint8_t* data, uint32_t length, uint32_t& crc) { crc = ~CrcUpdate(0, data, length); }

// Wrapping negation: the word sum plus this value is 0 modulo 2^32.
uint32_t CalcWordSum(const uint8_t* data, uint32_t length) { return 0u - SumWords(0, data, length); }

uint32_t CalcHeaderCrc(const ImageHeader& header) {
  uint8_t bytes[kImageHeaderSize];
  header.Serialize(bytes);
  uint32_t crc = 0;
  // Magic, header_crc and body_check lie outside bytes 12-31, so header_crc never covers its own
  // value.
  CalcCrc(bytes + kHeaderCrcOffset, kHeaderCrcLength, crc);
  return crc;
}

int CalcFileCrc(CBinaryFile& file, uint32_t length, uint32_t& crc) {
  uint32_t reg = 0;
  if (!ReadChunks(file, length, [&reg](const uint8_t* data, uint32_t n) { reg = CrcUpdate(reg, data, n); })) {
    return -1;
  }
  // On a failed read `crc` is left untouched.
  crc = ~reg;
  return 0;
}

int CalcFileSum(CBinaryFile& file, uint32_t length, uint32_t& sum) {
  uint32_t total = 0;
  if (!ReadChunks(file, length, [&total](const uint8_t* data, uint32_t n) { total = SumWords(total, data, n); })) {
    return -1;
  }
  sum = 0u - total;
  return 0;
}

int CheckFileHeader(const ImageHeader& header, uint32_t expectedMagic) {
  if (header.magic != expectedMagic) return -1;
  // The CRC is computed only once the magic matches.
  return CalcHeaderCrc(header) == header.header_crc ? 0 : -1;
}

uint32_t BankCrc(const uint8_t* data, size_t length) { return ~CrcUpdate(0, data, length); }

BankDigest BankSha256(const uint8_t* data, size_t length) {
  CSha256 sha;
  sha.Add(data, length);
  return sha.Digest();
}

void CBankDigester::Feed(const uint8_t* data, size_t length) {
  whole_.Add(data, length);
  // Counts every byte fed, the header and a partial last bank included.
  out_.size += length;
  while (length > 0) {
    // Example: with 65000 bytes filled and 1000 fed, 536 close this bank and the other 464 start
    // the next.
    const size_t room = kBankSize - filled_;
    const size_t take = length < room ? length : room;
    bank_.Add(data, take);
    filled_ += static_cast<uint32_t>(take);
    data += take;
    length -= take;
    if (filled_ == kBankSize) {
      out_.banks.push_back(bank_.Digest());
      bank_ = CSha256();
      filled_ = 0;
    }
  }
}

void CBankDigester::Finish() {
  // A size that is an exact multiple of kBankSize leaves filled_ at 0, so no empty bank is added:
  // 65536 bytes give one bank, 65537 give two.
  if (filled_ != 0) out_.banks.push_back(bank_.Digest());
  bank_ = CSha256();
  filled_ = 0;
  out_.sha256 = whole_.Hex();
}

int CheckSourceFile(CBinaryFile& file, ImageHeader& header, uint32_t expectedMagic, bool forceCrc,
                    ImageDigests* digests) {
  // Starts from byte 0 whatever position the file was left at.
  if (!file.Seek(0)) {
    TraceErrCloseFree(kErrIdSeek);
    return -1;
  }
  uint8_t bytes[kImageHeaderSize];
  size_t received = 0;
  if (!file.Read(bytes, sizeof bytes, received) || received != sizeof bytes) {
    TraceErrCloseFree(kErrIdRead);
    return -1;
  }
  header = ImageHeader::Parse(bytes);
  if (CheckFileHeader(header, expectedMagic) != 0) return -1;

  // A total_size below the header size would wrap the body length, one beyond the end of the file
  // promises bytes that are not there, and one above the bank limit can never be sent: all make
  // the file broken here, before a body byte is read (a 3 GiB declaration costs no 3 GiB read),
  // so nobody later sizes a buffer or a bank count from them.
  const int64_t fileSize = file.Size();
  // fileSize is tested for -1 before it is compared. Example: a total_size of 16 fails the first
  // test and is never used to compute a body length.
  if (header.total_size < kImageHeaderSize || fileSize < 0 || static_cast<int64_t>(header.total_size) > fileSize ||
      static_cast<int64_t>(header.total_size) > kMaxImageBytes) {
    return -1;
  }

  if (!file.Seek(kImageHeaderSize)) {
    TraceErrCloseFree(kErrIdSeek);
    return -1;
  }
  // Cannot wrap: total_size is at least 32 here. The body is read only up to total_size, so bytes
  // after it do not affect the check.
  const uint32_t bodyLength = header.total_size - kImageHeaderSize;
  ImageDigests seen;
  CBankDigester digester(seen);
  // Bank 0 begins with the header, as the file is sent.
  digester.Feed(bytes, sizeof bytes);
  const bool wordSum = UsesWordSum(header, forceCrc);
  uint32_t reg = 0;
  uint32_t total = 0;
  // One pass over the body feeds the selected check and, only with `digests`, the bank digester.
  const bool read = ReadChunks(file, bodyLength, [&](const uint8_t* data, uint32_t n) {
    if (wordSum) {
      total = SumWords(total, data, n);
    } else {
      reg = CrcUpdate(reg, data, n);
    }
    if (digests != nullptr) digester.Feed(data, n);
  });
  if (!read) return -1;
  // The same value CalcFileSum or CalcFileCrc would give for this body.
  const uint32_t value = wordSum ? 0u - total : ~reg;
  if (value != header.body_check) return -1;
  digester.Finish();
  // Digests are handed over only after the body check passes; on any failure *digests keeps what
  // the caller had.
  if (digests != nullptr) *digests = std::move(seen);
  return 0;
}
