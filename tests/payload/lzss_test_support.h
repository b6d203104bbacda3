// Shared by the tests of both LZSS coders.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "lzss_encoder.h"
#include "test_files.h"

constexpr uint8_t kGuard = 0xA5;

// Encodes into a buffer with guard bytes behind the worst case, and checks nothing is written
// past it.
template <typename Coder>
Bytes EncodeChecked(Coder& coder, const Bytes& input) {
  const int length = static_cast<int>(input.size());
  const size_t room = static_cast<size_t>(CLzssEncoder::MaxEncodedSize(length));
  Bytes out(room + 64, kGuard);
  const int written = coder.Encode(input.data(), out.data(), length);
  EXPECT_GE(written, 0);
  EXPECT_LE(static_cast<size_t>(written), room);
  for (size_t i = room; i < out.size(); ++i) {
    if (out[i] != kGuard) {
      ADD_FAILURE() << "Encode wrote past the worst-case size at " << i;
      break;
    }
  }
  out.resize(static_cast<size_t>(written));
  return out;
}
