#include "lzss_optimal.h"

#include <cstring>

#include "lzss_stream.h"

namespace {

constexpr int F = CLzssEncoder::F;
constexpr int kMinMatch = CLzssEncoder::THRESHOLD + 1;  // 3
constexpr uint32_t kLiteralBits = 9;                    // flag bit and one byte
constexpr uint32_t kReferenceBits = 17;                 // flag bit and two bytes
// The costs of the next F positions, in a ring that needs no more than the longest reference.
constexpr int kCostRing = 32;
static_assert(kCostRing > F, "the cost ring must reach one reference ahead");

// The tree's own insertion and removal, for the ring walk.
void TreeInsert(CLzssEncoder& tree, int r) { tree.InsertNode(r); }
void TreeRemove(CLzssEncoder& tree, int p) { tree.DeleteNode(p); }

}  // namespace

int CLzssOptimalEncoder::Encode(const uint8_t* input, uint8_t* output, int length) {
  if (length <= 0) return 0;
  CLzssEncoder& f = finder_;
  // The ring and the tree start as CLzssEncoder's do, and move on by the same steps, one position
  // at a time: the matches seen at each position are the ones the greedy coder would see there.
  lzss_stream::CRing<TreeInsert, TreeRemove> walk(f, input, length);
  lzss_stream::CGroupWriter writer(output);

  int position = 0;  // input index of the walk's position
  for (int done = 0; done < length;) {
    // The last reference of the block before may have reached past its end.
    for (; position < done; ++position) walk.Step();
    const int count = length - done < kBlockLength ? length - done : kBlockLength;
    for (int i = 0; i < count; ++i) {
      // A reference reads ring bytes that the target holds by then: the tree's strings lie in
      // the 4078 positions before r, or overlap r and are written by the copy itself. The match
      // may run into ring bytes beyond the input, which the clip takes away.
      const int left = length - done - i;
      const int len = f.match_len < left ? f.match_len : left;
      length_[i] = static_cast<uint8_t>(len);
      position_[i] = static_cast<uint16_t>(f.match_pos);
      walk.Step();
      ++position;
    }
    done += WriteBlock(input + done, count, writer);
  }
  return writer.Finish();
}

int CLzssOptimalEncoder::WriteBlock(const uint8_t* input, int count, lzss_stream::CGroupWriter& writer) {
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
    if (length_[i] == 1) {
      writer.Literal(input[i]);
    } else {
      writer.Reference(position_[i], length_[i]);
    }
  }
  return i;
}
