// Throughput and ratio of CLzssEncoder::Encode on 64 KiB banks of four deterministic corpora,
// compared in the same run with a plain transcription of the classic binary-tree coder (below,
// kept only here). Both must produce byte-identical streams; the exit code is 1 when they do not.
//
//   lzss_bench [banks per corpus, default 16] [rounds, default 5] [only this corpus]
#include <algorithm>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_corpora.h"
#include "lzss_decoder.h"
#include "lzss_encoder.h"

namespace {

// One bank of input. Each bank's output slot in the buffers is twice this size.
constexpr size_t kBank = 65536;

// ---- the classic coder, transcribed plainly: byte-wise compare loop, one call per node --------
struct ClassicCoder {
  // N is the ring size and F the longest match. Matches of THRESHOLD bytes or fewer are sent as
  // literals. NIL (equal to N) marks an empty link. Positions fit in 12 bits, and lengths 3 to 18
  // fit in 4 bits as length minus 3.
  static constexpr int N = 4096, F = 18, THRESHOLD = 2, NIL = N;
  // The F-1 extra bytes mirror the start of the ring. This lets comparisons at text[p + i] run up
  // to p + F - 1 without wrapping.
  uint8_t text[N + F - 1];
  // rson's 256 extra entries, N+1 to N+256, are the tree roots, one per possible first byte.
  int dad[N + 1], lson[N + 1], rson[N + 257];
  int matchPosition = 0, matchLength = 0;

  void InitTree() {
    for (int i = N + 1; i <= N + 256; i++) rson[i] = NIL;
    for (int i = 0; i < N; i++) dad[i] = NIL;
  }

  // Inserts the string at ring position r into the tree of its first byte. Along the way it
  // records the longest match in matchPosition and matchLength. When a full F-byte match is found,
  // r takes over p's place in the tree and p is unlinked, so the tree keeps the newer position.
  void InsertNode(int r) {
    int cmp = 1;
    const uint8_t* key = &text[r];
    int p = N + 1 + key[0];
    rson[r] = lson[r] = NIL;
    matchLength = 0;
    for (;;) {
      if (cmp >= 0) {
        if (rson[p] != NIL) {
          p = rson[p];
        } else {
          rson[p] = r;
          dad[r] = p;
          return;
        }
      } else {
        if (lson[p] != NIL) {
          p = lson[p];
        } else {
          lson[p] = r;
          dad[r] = p;
          return;
        }
      }
      int i;
      // The sign of cmp chooses the branch taken on the next pass, and i counts the equal bytes.
      for (i = 1; i < F; i++) {
        if ((cmp = key[i] - text[p + i]) != 0) break;
      }
      if (i > matchLength) {
        matchPosition = p;
        if ((matchLength = i) >= F) break;
      }
    }
    dad[r] = dad[p];
    lson[r] = lson[p];
    rson[r] = rson[p];
    dad[lson[p]] = r;
    dad[rson[p]] = r;
    if (rson[dad[p]] == p) {
      rson[dad[p]] = r;
    } else {
      lson[dad[p]] = r;
    }
    dad[p] = NIL;
  }

  // Removes ring position p from its tree. A node whose dad is NIL is not in any tree. With two
  // children, the rightmost node of the left subtree takes p's place.
  void DeleteNode(int p) {
    int q;
    if (dad[p] == NIL) return;
    if (rson[p] == NIL) {
      q = lson[p];
    } else if (lson[p] == NIL) {
      q = rson[p];
    } else {
      q = lson[p];
      if (rson[q] != NIL) {
        do {
          q = rson[q];
        } while (rson[q] != NIL);
        rson[dad[q]] = lson[q];
        dad[lson[q]] = dad[q];
        lson[q] = lson[p];
        dad[lson[p]] = q;
      }
      rson[q] = rson[p];
      dad[rson[p]] = q;
    }
    dad[q] = dad[p];
    if (rson[dad[p]] == p) {
      rson[dad[p]] = q;
    } else {
      lson[dad[p]] = q;
    }
    dad[p] = NIL;
  }

  int Encode(const uint8_t* in, uint8_t* out, int length) {
    if (length <= 0) return 0;
    InitTree();
    // Clearing the ring on every call makes each bank's stream independent of the banks encoded
    // before it.
    std::memset(text, 0, sizeof text);  // zero-filled ring start (and the same defined tail)
    uint8_t code[17];
    code[0] = 0;
    int codePtr = 1;
    uint8_t mask = 1;
    // r is the start of the lookahead and begins F bytes before the ring end. s is the oldest
    // position, the one overwritten next.
    int s = 0, r = N - F, len, total = 0, pos = 0;
    for (len = 0; len < F && pos < length; len++) text[r + len] = in[pos++];
    // Inserts the F zero-filled positions before r, so that a leading run of zeros can already
    // match them.
    for (int i = 1; i <= F; i++) InsertNode(r - i);
    InsertNode(r);
    do {
      // Near the end of input a match cannot be longer than the bytes still in the lookahead.
      if (matchLength > len) matchLength = len;
      if (matchLength <= THRESHOLD) {
        matchLength = 1;
        // A set flag bit marks a literal, a clear one a match.
        code[0] |= mask;
        code[codePtr++] = text[r];
      } else {
        code[codePtr++] = static_cast<uint8_t>(matchPosition);
        // A match is two bytes: the low 8 bits of the position, then the high 4 position bits over
        // length minus 3. For example, position 0x123 with length 5 gives 0x23, 0x12.
        code[codePtr++] = static_cast<uint8_t>(((matchPosition >> 4) & 0xF0) | (matchLength - (THRESHOLD + 1)));
      }
      // After 8 items the group is flushed: one flag byte plus up to 16 code bytes, which is why
      // code holds 17.
      if ((mask <<= 1) == 0) {
        for (int i = 0; i < codePtr; i++) out[total++] = code[i];
        code[0] = 0;
        codePtr = mask = 1;
      }
      const int last = matchLength;
      int i;
      for (i = 0; i < last && pos < length; i++) {
        const uint8_t c = in[pos++];
        DeleteNode(s);
        text[s] = c;
        // Keeps the mirror past the ring end equal to the first F-1 ring bytes.
        if (s < F - 1) text[s + N] = c;
        s = (s + 1) & (N - 1);
        r = (r + 1) & (N - 1);
        InsertNode(r);
      }
      // Once input is exhausted, the window keeps sliding without reading and len shrinks. No node
      // is inserted when len reaches 0.
      while (i++ < last) {
        DeleteNode(s);
        s = (s + 1) & (N - 1);
        r = (r + 1) & (N - 1);
        if (--len) InsertNode(r);
      }
    } while (len > 0);
    // Flushes the last, partly filled group.
    if (codePtr > 1) {
      for (int i = 0; i < codePtr; i++) out[total++] = code[i];
    }
    return total;
  }
};

// ---- measurement ------------------------------------------------------------------------------
struct Timing {
  // Starting this high lets std::min take the first round's time.
  double classic = 1e30;
  double encoder = 1e30;
};

template <typename Coder>
double EncodeAll(Coder& coder, const Bytes& corpus, Bytes& out, std::vector<int>& lengths) {
  const size_t banks = corpus.size() / kBank;
  // Processor time of this process, so that other programs sharing the machine count less.
  const std::clock_t start = std::clock();
  for (size_t b = 0; b < banks; ++b) {
    // Bank b writes its stream at offset b * 2 * kBank, and its returned length goes to
    // lengths[b].
    lengths[b] = coder.Encode(corpus.data() + b * kBank, out.data() + b * 2 * kBank, static_cast<int>(kBank));
  }
  return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, and max lifts that to 1.
  const int banks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 16;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const size_t size = static_cast<size_t>(banks) * kBank;
  struct Corpus {
    const char* name;
    Bytes data;
  };
  const Corpus corpora[] = {
      {"random", RandomCorpus(size)},
      {"zeros", Bytes(size, 0)},
      {"text", TextCorpus(size)},
      {"firmware-like", FirmwareCorpus(size)},
  };

  // Both coders go on the heap, so the classic coder's arrays are not on main's stack.
  auto classic = std::make_unique<ClassicCoder>();
  auto encoder = std::make_unique<CLzssEncoder>();
  Bytes outClassic(static_cast<size_t>(banks) * 2 * kBank);
  Bytes outEncoder(outClassic.size());
  Bytes decoded(kBank);
  std::vector<int> lengthsClassic(static_cast<size_t>(banks));
  std::vector<int> lengthsEncoder(static_cast<size_t>(banks));

  std::printf("LZSS coder, %d banks of 64 KiB per corpus, best of %d rounds (processor time)\n", banks, rounds);
  std::printf("%-14s %8s %14s %14s %9s %10s\n", "corpus", "ratio", "classic MB/s", "Encode MB/s", "speed-up",
              "identical");
  bool allIdentical = true;
  for (const auto& corpus : corpora) {
    if (argc > 3 && std::strcmp(argv[3], corpus.name) != 0) continue;
    // Rounds alternate between the two coders so that both see the same machine load; the best
    // round of each counts.
    Timing t;
    for (int round = 0; round < rounds; ++round) {
      t.classic = std::min(t.classic, EncodeAll(*classic, corpus.data, outClassic, lengthsClassic));
      t.encoder = std::min(t.encoder, EncodeAll(*encoder, corpus.data, outEncoder, lengthsEncoder));
    }
    const double tClassic = t.classic;
    const double tEncoder = t.encoder;
    // The lengths must agree before any bytes are compared. The loop stops at the first bank that
    // differs.
    bool identical = lengthsClassic == lengthsEncoder;
    size_t compressed = 0;
    for (int b = 0; b < banks && identical; ++b) {
      const size_t length = static_cast<size_t>(lengthsEncoder[static_cast<size_t>(b)]);
      compressed += length;
      const uint8_t* stream = outEncoder.data() + static_cast<size_t>(b) * 2 * kBank;
      // Only the first length bytes of each slot are compared.
      identical = std::memcmp(stream, outClassic.data() + static_cast<size_t>(b) * 2 * kBank, length) == 0;
      // And the stream decodes back to the bank.
      size_t produced = 0;
      identical = identical && LzssDecode(stream, length, decoded.data(), decoded.size(), &produced) == LzssDecodeStatus::kOk &&
                  produced == kBank &&
                  std::memcmp(decoded.data(), corpus.data.data() + static_cast<size_t>(b) * kBank, kBank) == 0;
    }
    allIdentical = allIdentical && identical;
    // Ratio is compressed bytes over input bytes, so 0.5 means halved. MB/s uses decimal
    // megabytes.
    const double mb = static_cast<double>(size) / 1e6;
    std::printf("%-14s %8.3f %14.1f %14.1f %8.2fx %10s\n", corpus.name,
                static_cast<double>(compressed) / static_cast<double>(size), mb / tClassic, mb / tEncoder,
                tClassic / tEncoder, identical ? "yes" : "NO");
  }
  // Exits with 1 when any corpus that ran gave differing or undecodable streams.
  return allIdentical ? 0 : 1;
}
