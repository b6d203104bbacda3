// What both LZSS coders (lzss_encoder.cpp, lzss_optimal.cpp) write and walk the same way: the
// flag-byte groups of the stream, and the ring with its search tree moving over the input one
// position at a time. Private to those two files: nothing else includes it.
#pragma once

#include <cstdint>
#include <cstring>

#include "lzss_encoder.h"

namespace lzss_stream {

// The stream is a sequence of groups: a flag byte, then up to eight items, the first item's flag
// in the lowest bit. Flag 1: a literal byte. Flag 0: a reference of two bytes, the ring position's
// low 8 bits, then its high 4 bits above the length less 3.
class CGroupWriter {
 public:
  explicit CGroupWriter(uint8_t* output) : out_(output) { group_[0] = 0; }

  void Literal(uint8_t byte) {
    group_[0] = static_cast<uint8_t>(group_[0] | mask_);
    group_[groupLength_++] = byte;
    NextItem();
  }

  // `length` 3 to 18, `ringPosition` 0 to 4095.
  void Reference(int ringPosition, int length) {
    group_[groupLength_++] = static_cast<uint8_t>(ringPosition & 0xFF);
    group_[groupLength_++] =
        static_cast<uint8_t>(((ringPosition >> 4) & 0xF0) | (length - (CLzssEncoder::THRESHOLD + 1)));
    NextItem();
  }

  // Writes the open group, if it has items, and returns the bytes written in all.
  int Finish() {
    if (groupLength_ > 1) Flush();
    return total_;
  }

 private:
  void NextItem() {
    mask_ = (mask_ << 1) & 0xFFu;
    if (mask_ == 0) Flush();
  }

  void Flush() {
    std::memcpy(out_ + total_, group_, static_cast<size_t>(groupLength_));
    total_ += groupLength_;
    group_[0] = 0;
    groupLength_ = 1;
    mask_ = 1;
  }

  uint8_t* out_;
  int total_ = 0;
  uint8_t group_[1 + 8 * 2];  // flag byte and up to 8 items of at most 2 bytes
  int groupLength_ = 1;
  unsigned mask_ = 1;
};

// The ring of `tree` over `length` input bytes: the first byte at ring position 4078, the 18
// positions before it and the first byte's string in the tree, and then one step per input
// position. After each insertion the tree leaves the longest match in tree.match_pos and
// tree.match_len. `Insert` and `Remove` are the tree's insertion and removal of a ring position
// (the greedy coder passes its inlined ones).
template <void (*Insert)(CLzssEncoder&, int), void (*Remove)(CLzssEncoder&, int)>
class CRing {
 public:
  static constexpr int N = CLzssEncoder::N;
  static constexpr int F = CLzssEncoder::F;

  CRing(CLzssEncoder& tree, const uint8_t* input, int length) : tree_(tree), input_(input), length_(length) {
    tree.InitTree();
    // The whole ring is zeroed, positions 4078 to 4112 included: the look-ahead compares up to 17
    // bytes beyond the last input byte, and with these zeroed the choice between equally long
    // matches (and so the output) depends on the input alone, not on the previous call.
    std::memset(tree.ring, 0, sizeof tree.ring);
    lookAhead_ = length < F ? length : F;
    if (lookAhead_ > 0) std::memcpy(tree.ring + r_, input, static_cast<size_t>(lookAhead_));
    consumed_ = lookAhead_;
    for (int i = 1; i <= F; ++i) Insert(tree, r_ - i);
    Insert(tree, r_);
  }

  // Input bytes from ring position r on that are still to be coded (at most 18).
  int LookAhead() const { return lookAhead_; }
  // Ring position of the next input byte to code.
  int Position() const { return r_; }

  // Moves on by one input position: the oldest ring byte leaves the tree, the next input byte (if
  // any) takes its place, and the string at the new position goes in (while there is one).
  void Step() {
    Remove(tree_, s_);
    if (consumed_ < length_) {
      const uint8_t c = input_[consumed_++];
      tree_.ring[s_] = c;
      if (s_ < F - 1) tree_.ring[s_ + N] = c;
      Advance();
      Insert(tree_, r_);
    } else {
      Advance();
      if (--lookAhead_ != 0) Insert(tree_, r_);
    }
  }

 private:
  void Advance() {
    s_ = (s_ + 1) & (N - 1);
    r_ = (r_ + 1) & (N - 1);
  }

  CLzssEncoder& tree_;
  const uint8_t* const input_;
  const int length_;
  int consumed_ = 0;
  int lookAhead_ = 0;
  int s_ = 0;                                // oldest ring position, replaced next
  int r_ = CLzssEncoder::kStartPosition;     // ring position of the next byte to code
};

}  // namespace lzss_stream
