#include "lzss_file.h"

#include <algorithm>
#include <climits>
#include <memory>

#include "lzss_encoder.h"
#include "lzss_optimal.h"

size_t LzssStreamLimit(size_t plainLimit) {
  return plainLimit + (plainLimit + 7) / 8;
}

bool CompressPlain(const LzssBytes& plain, bool optimal, size_t plainLimit, LzssBytes& stream) {
  if (plain.size() > plainLimit || plain.size() > static_cast<size_t>(INT_MAX / 2)) return false;
  const int length = static_cast<int>(plain.size());
  LzssBytes out(static_cast<size_t>(CLzssEncoder::MaxEncodedSize(length)));
  int written = 0;
  if (optimal) {
    auto encoder = std::make_unique<CLzssOptimalEncoder>();  // about 250 KiB of fixed state
    written = encoder->Encode(plain.data(), out.data(), length);
  } else {
    auto encoder = std::make_unique<CLzssEncoder>();  // about 54 KiB of fixed state
    written = encoder->Encode(plain.data(), out.data(), length);
  }
  out.resize(static_cast<size_t>(written));
  stream.swap(out);
  return true;
}

LzssDecodeStatus ExpandStream(const LzssBytes& stream, size_t plainLimit, LzssBytes& plain, size_t& produced) {
  // A 2-byte reference gives at most 18 bytes, so 9 output bytes per stream byte is enough; the
  // buffer starts smaller and grows only for streams that really expand that far.
  const size_t bound = std::min(stream.size() * 9, plainLimit);
  size_t capacity = std::min(bound, stream.size() * 3 + 65536);
  LzssBytes output;
  LzssDecodeStatus status;
  for (;;) {
    output.resize(capacity);
    produced = 0;
    status = LzssDecode(stream.data(), stream.size(), output.data(), output.size(), &produced);
    if (status != LzssDecodeStatus::kOutputLimit || capacity >= bound) break;
    capacity = std::min(capacity * 2, bound);
  }
  if (status == LzssDecodeStatus::kOk) {
    output.resize(produced);
    plain.swap(output);
  }
  return status;
}
