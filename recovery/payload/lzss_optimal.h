// LZSS coder with the smallest stream the format allows for a bank: the same binary search tree
// as CLzssEncoder finds, at every input position, the longest match and its ring position; then
// a shortest-path pass chooses the sequence of literals (9 bits with their flag bit) and
// references (17 bits) with the fewest bits. Every shorter length at the same ring position is a
// reference too, so the greedy coder's own parse is one of the candidates and the stream is never
// longer than CLzssEncoder's for the same bank. The target decodes it by the unchanged rule.
//
// The working set (the tree, and one match per position for up to 64 KiB) is part of the object,
// about 250 KiB: create it on the heap, once; Encode allocates nothing. Inputs longer than
// 64 KiB are coded as one stream whose parse is chosen 64 KiB at a time (there the stream may in
// rare cases come out a few bytes longer than the greedy one).
#pragma once

#include <cstdint>

#include "lzss_bank_coder.h"
#include "lzss_encoder.h"

namespace lzss_stream {
class CGroupWriter;
}

class CLzssOptimalEncoder : public ILzssBankCoder {
 public:
  static constexpr int kBlockLength = 65536;  // positions whose parse is chosen together

  CLzssOptimalEncoder() = default;
  CLzssOptimalEncoder(const CLzssOptimalEncoder&) = delete;
  CLzssOptimalEncoder& operator=(const CLzssOptimalEncoder&) = delete;

  const char* Name() const override { return "optimal"; }
  // Same contract as CLzssEncoder::Encode: `output` holds CLzssEncoder::MaxEncodedSize(length).
  int Encode(const uint8_t* input, uint8_t* output, int length) override;

 private:
  // Chooses the parse of positions [0, count) of the current block and writes it to `writer`
  // (whose open flag-byte group carries across blocks). Returns the positions covered: count, or
  // up to 17 more when the last reference reaches past the block.
  int WriteBlock(const uint8_t* input, int count, lzss_stream::CGroupWriter& writer);

  CLzssEncoder finder_;  // only its tree and ring are used: InitTree, InsertNode, DeleteNode
  // Per position of the block: the usable match length (clipped to the input's end; 2 or less
  // means none), replaced by the chosen item's length (1 for a literal) before writing.
  uint8_t length_[kBlockLength];
  uint16_t position_[kBlockLength];  // ring position of that match
};
