// calvera-image pack: an image file made from a body, its header's checks computed as the reader
// checks them.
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

int RunPack(const ImageArgs& args) {
  std::vector<uint8_t> body;
  if (const int code = ReadWhole(args.operands[0], kLzssPlainLimit, std::string("larger than ") + kPlainLimitText, body)) {
    return code;
  }
  if (body.empty()) return Fail(kExitBroken, args.operands[0] + ": body file is empty");

  ImageHeader h;
  h.magic = args.kind == "oscore" ? OSCORE_MAGIC : ILOADER_MAGIC;
  h.total_size = static_cast<uint32_t>(kImageHeaderSize + body.size());
  h.load_address = args.loadAddress;
  h.entry_offset = args.entryOffset;
  h.format_flags = args.flags;
  h.reserved = args.reserved;
  // The same rule the reader applies: the initial loader is always checked with the CRC.
  if (UsesWordSum(h, args.kind == "iloader")) {
    h.body_check = CalcWordSum(body.data(), static_cast<uint32_t>(body.size()));
  } else {
    CalcCrc(body.data(), static_cast<uint32_t>(body.size()), h.body_check);
  }
  h.header_crc = CalcHeaderCrc(h);

  std::vector<uint8_t> image(kImageHeaderSize + body.size());
  uint8_t header[kImageHeaderSize];
  h.Serialize(header);
  std::memcpy(image.data(), header, kImageHeaderSize);
  std::memcpy(image.data() + kImageHeaderSize, body.data(), body.size());
  if (const int code = WriteWhole(args.operands[1], image)) return code;
  std::printf("%s: %s image, %u bytes, %u bank(s)\n", args.operands[1].c_str(), h.magic == OSCORE_MAGIC ? "OS core" : "initial loader",
              static_cast<unsigned>(h.total_size), static_cast<unsigned>(BanksOf(h.total_size)));
  return kExitOk;
}
