// Image files with one header field changed, for the tests of broken images (payload, hostile).
// Header only: the programs that include it link calvera_payload.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "image_check.h"

// `file` (a whole image file) with its header changed by `change` and the header CRC made right
// again, so that only the changed field is wrong.
inline std::vector<uint8_t> Reheadered(const std::vector<uint8_t>& file, const std::function<void(ImageHeader&)>& change) {
  uint8_t bytes[kImageHeaderSize];
  std::copy(file.begin(), file.begin() + kImageHeaderSize, bytes);
  ImageHeader h = ImageHeader::Parse(bytes);
  change(h);
  h.header_crc = CalcHeaderCrc(h);
  h.Serialize(bytes);
  std::vector<uint8_t> out = file;
  std::copy(bytes, bytes + kImageHeaderSize, out.begin());
  return out;
}
