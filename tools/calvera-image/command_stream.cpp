// calvera-image compress IN OUT and expand IN OUT: a file as one LZSS stream of the kind the target
// expands, and such a stream back to its bytes, both under the one plain limit (lzss_file.h).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image_check.h"
#include "image_commands.h"
#include "image_files.h"
#include "image_inspect.h"
#include "lzss_file.h"

int RunCompress(const ImageArgs& args) {
  const std::string& in = args.operands[0];
  const std::string& out = args.operands[1];
  std::vector<uint8_t> input;
  if (const int code = ReadWhole(in, kLzssPlainLimit, std::string("larger than ") + kPlainLimitText, input)) {
    return code;
  }
  // An empty input is an empty stream (and expands back to nothing).
  std::vector<uint8_t> stream;
  if (!CompressPlain(input, args.optimal, kLzssPlainLimit, stream)) {
    return Fail(kExitBroken, in + ": larger than " + kPlainLimitText + ", refused");
  }
  if (const int code = WriteWhole(out, stream)) return code;
  std::printf("%s: %llu bytes -> %llu bytes\n", out.c_str(), static_cast<unsigned long long>(input.size()),
              static_cast<unsigned long long>(stream.size()));
  return kExitOk;
}

// --size: the size the stream must give (-1: not known). Without it, a stream that gives an image
// file (a header whose magic and CRC hold) must give the whole total size the header names.
int RunExpand(const ImageArgs& args) {
  const std::string& in = args.operands[0];
  const std::string& out = args.operands[1];
  const long long plainSize = args.plainSize;
  std::vector<uint8_t> stream;
  // The longest stream `compress` writes: its plain bytes all as literals.
  const std::string tooLong = std::string("longer than any stream of ") + kPlainLimitText;
  if (const int code = ReadWhole(in, LzssStreamLimit(kLzssPlainLimit), tooLong, stream)) return code;
  std::vector<uint8_t> output;
  size_t produced = 0;
  const size_t limit = plainSize >= 0 ? static_cast<size_t>(plainSize) : kLzssPlainLimit;
  const LzssDecodeStatus status = ExpandStream(stream, limit, output, produced);
  if (status == LzssDecodeStatus::kOutputLimit) {
    if (plainSize >= 0)
      return Fail(kExitBroken, in + ": expands to more than --size " + std::to_string(plainSize) + " bytes, refused; nothing written");
    return Fail(kExitBroken, in + ": expands to more than " + kPlainLimitText + ", refused; nothing written");
  }
  if (status != LzssDecodeStatus::kOk) {
    return Fail(kExitBroken, in + ": " + LzssDecodeStatusText(status) + " (after " + std::to_string(produced) +
                                 " decoded bytes); nothing written");
  }
  // A stream cut where a token ends decodes without fault: only a known size tells it is short.
  if (plainSize >= 0 && output.size() != static_cast<size_t>(plainSize)) {
    return Fail(kExitBroken, in + ": ends short: " + std::to_string(output.size()) + " of the " +
                                 std::to_string(plainSize) + " bytes --size names; nothing written");
  }
  if (plainSize < 0 && output.size() >= kImageHeaderSize) {
    uint8_t bytes[kImageHeaderSize];
    std::memcpy(bytes, output.data(), sizeof bytes);
    const ImageHeader header = ImageHeader::Parse(bytes);
    const bool image = (header.magic == OSCORE_MAGIC || header.magic == ILOADER_MAGIC) &&
                       CalcHeaderCrc(header) == header.header_crc;
    if (image && output.size() < header.total_size) {
      return Fail(kExitBroken, in + ": ends short: " + std::to_string(output.size()) + " of the " +
                                   std::to_string(header.total_size) +
                                   " bytes the image's header names; nothing written");
    }
  }
  if (const int code = WriteWhole(out, output)) return code;
  std::printf("%s: %llu bytes -> %llu bytes\n", out.c_str(), static_cast<unsigned long long>(stream.size()),
              static_cast<unsigned long long>(output.size()));
  return kExitOk;
}
