// A forged image for tests: bytes of a bank changed while the bank's CRC-32 stays what it was, as
// a hostile editor can always do (a CRC-32 is no proof that bytes are the verified ones).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image_check.h"

// Changes byte `at` of the bank [from, from + n) of `file` and sets the bank's last four bytes so
// that its CRC-32 is what it was: the register is run back from the old final value over the four
// bytes.
inline void ForgeBankKeepingCrc(std::vector<uint8_t>& file, size_t from, size_t n, size_t at) {
  const uint32_t goal = CrcUpdate(0, file.data() + from, n);
  file[at] ^= 0x5A;
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t v = i;
    for (int bit = 0; bit < 8; ++bit) v = (v & 1u) ? (v >> 1) ^ 0xEDB88320u : v >> 1;
    table[i] = v;
  }
  const uint32_t before = CrcUpdate(0, file.data() + from, n - 4);
  uint32_t x = goal;
  for (int step = 0; step < 4; ++step) {
    uint32_t i = 0;
    while ((table[i] >> 24) != (x >> 24)) ++i;
    x = ((x ^ table[i]) << 8) | i;
  }
  const uint32_t patch = x ^ before;
  for (size_t k = 0; k < 4; ++k) file[from + n - 4 + k] = static_cast<uint8_t>(patch >> (8 * k));
}
