#include "lzss_optimal.h"

#include <cstring>

namespace {

constexpr int N = CLzssEncoder::N;
constexpr int F = CLzssEncoder::F;
constexpr int kMinMatch = CLzssEncoder::THRESHOLD + 1;  // 3
constexpr uint32_t kLiteralBits = 9;                    // flag bit and one byte
constexpr uint32_t kReferenceBits = 17;                 // flag bit and two bytes
// The costs of the next F positions, in a ring that needs no more than the longest reference.
constexpr int kCostRing = 32;
static_assert(kCostRing > F, "the cost ring must reach one reference ahead");

}  // namespace

int CLzssOptimalEncoder::Encode(const uint8_t* input, uint8_t* output, int length) {
  if (length <= 0) return 0;
  CLzssEncoder& f = finder_;
  // The ring and the tree start as CLzssEncoder's do, and move on by the same steps, one position
  // at a time: the matches seen at each position are the ones the greedy coder would see there.
  f.InitTree();
  std::memset(f.ring, 0, sizeof f.ring);
  int lookAhead = length < F ? length : F;
  std::memcpy(f.ring + CLzssEncoder::kStartPosition, input, static_cast<size_t>(lookAhead));
  int consumed = lookAhead;
  int s = 0;
  int r = CLzssEncoder::kStartPosition;
  for (int i = 1; i <= F; ++i) f.InsertNode(r - i);
  f.InsertNode(r);

  out_ = output;
  total_ = 0;
  group_[0] = 0;
  groupLength_ = 1;
  mask_ = 1;

  // One step of the ring and the tree, as the greedy coder takes it for every input byte.
  auto advance = [&]() {
    if (consumed < length) {
      const uint8_t c = input[consumed++];
      f.DeleteNode(s);
      f.ring[s] = c;
      if (s < F - 1) f.ring[s + N] = c;
      s = (s + 1) & (N - 1);
      r = (r + 1) & (N - 1);
      f.InsertNode(r);
    } else {
      f.DeleteNode(s);
      s = (s + 1) & (N - 1);
      r = (r + 1) & (N - 1);
      if (--lookAhead != 0) f.InsertNode(r);
    }
  };

  int position = 0;  // input index of ring position r
  for (int done = 0; done < length;) {
    // The last reference of the block before may have reached past its end.
    for (; position < done; ++position) advance();
    const int count = length - done < kBlockLength ? length - done : kBlockLength;
    for (int i = 0; i < count; ++i) {
      // A reference reads ring bytes that the target holds by then: the tree's strings lie in
      // the 4078 positions before r, or overlap r and are written by the copy itself. The match
      // may run into ring bytes beyond the input, which the clip takes away.
      const int left = length - done - i;
      const int len = f.match_len < left ? f.match_len : left;
      length_[i] = static_cast<uint8_t>(len);
      position_[i] = static_cast<uint16_t>(f.match_pos);
      advance();
      ++position;
    }
    done += WriteBlock(input + done, count);
  }

  if (groupLength_ > 1) {
    std::memcpy(out_ + total_, group_, static_cast<size_t>(groupLength_));
    total_ += groupLength_;
  }
  out_ = nullptr;
  return total_;
}

int CLzssOptimalEncoder::WriteBlock(const uint8_t* input, int count) {
  // Backwards: cost[i] is the fewest bits that code positions i to count - 1; a reference may
  // reach up to 17 positions past the block, which the next block then leaves out (within a bank
  // the block is the whole bank and no match reaches past it). Of equally cheap choices the
  // longest reference wins (fewer items for the target), a literal only when cheaper.
  uint32_t cost[kCostRing];
  for (int k = 0; k < F; ++k) cost[(count + k) % kCostRing] = 0;
  for (int i = count - 1; i >= 0; --i) {
    uint32_t best = cost[(i + 1) % kCostRing] + kLiteralBits;
    int choice = 1;
    for (int len = length_[i]; len >= kMinMatch; --len) {
      const uint32_t bits = cost[(i + len) % kCostRing] + kReferenceBits;
      if (bits < best || (choice == 1 && bits == best)) {
        best = bits;
        choice = len;
      }
    }
    cost[i % kCostRing] = best;
    length_[i] = static_cast<uint8_t>(choice);
  }

  int i = 0;
  for (; i < count; i += length_[i]) {
    const int len = length_[i];
    if (len == 1) {
      group_[0] = static_cast<uint8_t>(group_[0] | mask_);
      group_[groupLength_++] = input[i];
    } else {
      const int pos = position_[i];
      group_[groupLength_++] = static_cast<uint8_t>(pos & 0xFF);
      group_[groupLength_++] = static_cast<uint8_t>(((pos >> 4) & 0xF0) | (len - kMinMatch));
    }
    mask_ = (mask_ << 1) & 0xFFu;
    if (mask_ == 0) {
      std::memcpy(out_ + total_, group_, static_cast<size_t>(groupLength_));
      total_ += groupLength_;
      group_[0] = 0;
      groupLength_ = 1;
      mask_ = 1;
    }
  }
  return i;
}
