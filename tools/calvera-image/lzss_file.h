// calvera-image's LZSS streams as whole files in memory, under one limit on the plain size: what
// `compress` accepts it writes, and what it writes `expand` reads back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lzss_decoder.h"

using LzssBytes = std::vector<uint8_t>;

// The largest plain input `compress` takes and the largest output `expand` writes.
constexpr size_t kLzssPlainLimit = 256u * 1024u * 1024u;

// The longest stream that `plainLimit` plain bytes can become (every byte a literal).
size_t LzssStreamLimit(size_t plainLimit);

// `plain` as one stream. False (and `stream` untouched) when `plain` holds more than `plainLimit`
// bytes, or more than the coder counts (2 GiB).
bool CompressPlain(const LzssBytes& plain, bool optimal, size_t plainLimit, LzssBytes& stream);

// `stream` back to its bytes, at most `plainLimit` of them: kOutputLimit when it expands to more.
// `produced` is the number of bytes decoded, also when the stream is refused.
LzssDecodeStatus ExpandStream(const LzssBytes& stream, size_t plainLimit, LzssBytes& plain, size_t& produced);
