// The one builder of image files for the test programs and the fuzz targets: a header that
// believes itself (magic, sizes, header CRC, body check) in front of a body. Header only: the
// programs that include it link calvera_payload.
#pragma once

#include <cstdint>
#include <vector>

#include "image_check.h"

// Which body check the header carries: the engine's rule (the word sum for an OS core whose
// format_flags ask for it, else the CRC), or one chosen outright (a test may make them disagree).
enum class BodyCheck { kByFlags, kCrc, kWordSum };

struct ImageFields {
  uint32_t loadAddress = 0x8C000000u;
  uint32_t entryOffset = 0x40u;
  uint32_t formatFlags = 0;
  uint32_t reserved = 0;
  BodyCheck check = BodyCheck::kByFlags;
};

// The 32 header bytes, the header CRC made right for whatever the fields say.
inline std::vector<uint8_t> ImageHeaderBytes(const ImageHeader& fields) {
  ImageHeader h = fields;
  h.header_crc = CalcHeaderCrc(h);
  uint8_t bytes[kImageHeaderSize];
  h.Serialize(bytes);
  return std::vector<uint8_t>(bytes, bytes + kImageHeaderSize);
}

// A whole image file: header, then `body`.
inline std::vector<uint8_t> BuildImageFile(uint32_t magic, const std::vector<uint8_t>& body,
                                           const ImageFields& fields = ImageFields()) {
  ImageHeader h;
  h.magic = magic;
  h.total_size = static_cast<uint32_t>(kImageHeaderSize + body.size());
  h.load_address = fields.loadAddress;
  h.entry_offset = fields.entryOffset;
  h.format_flags = fields.formatFlags;
  h.reserved = fields.reserved;
  const uint32_t length = static_cast<uint32_t>(body.size());
  const bool wordSum = fields.check == BodyCheck::kWordSum ||
                       (fields.check == BodyCheck::kByFlags && magic == OSCORE_MAGIC &&
                        (fields.formatFlags & kFlagsWordSumMask) != 0);
  if (wordSum) {
    h.body_check = CalcWordSum(body.data(), length);
  } else {
    CalcCrc(body.data(), length, h.body_check);
  }
  std::vector<uint8_t> file = ImageHeaderBytes(h);
  file.reserve(file.size() + body.size());
  for (uint8_t b : body) file.push_back(b);
  return file;
}

// An image header alone that believes itself (magic, `totalSize`, header CRC, format_flags 1): the
// checks of the header decide before any body byte is read.
inline std::vector<uint8_t> HeaderOnlyImage(uint32_t magic, uint32_t totalSize) {
  ImageHeader h;
  h.magic = magic;
  h.total_size = totalSize;
  h.format_flags = 1;
  return ImageHeaderBytes(h);
}

// Image body bytes that compress but not trivially: in each `period` bytes, the first `counted`
// count up (i / step), the rest come from a linear congruential generator seeded with `seed`.
inline std::vector<uint8_t> CompressibleBody(size_t size, uint32_t seed, size_t period = 97, size_t counted = 60,
                                             size_t step = 13) {
  std::vector<uint8_t> body(size);
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1664525u + 1013904223u;
    body[i] = (i % period < counted) ? static_cast<uint8_t>(i / step) : static_cast<uint8_t>(seed >> 24);
  }
  return body;
}

// A whole image file for the tool tests: a body of `bodySize` bytes that compresses but not
// trivially (seeded by `seed`), `flags` its format_flags (an OS core with the word-sum bit gets the
// word sum).
inline std::vector<uint8_t> CompressibleImageFile(uint32_t magic, size_t bodySize, uint32_t flags, uint32_t seed) {
  ImageFields fields;
  fields.formatFlags = flags;
  return BuildImageFile(magic, CompressibleBody(bodySize, seed, 89, 50, 11), fields);
}
