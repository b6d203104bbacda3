// The optimal-parse coder against the greedy one (CLzssEncoder) on 64 KiB banks: bytes on the
// wire, and encoder processor time per bank against the time the bank takes on the line at
// 115200 bit/s (10 bits per byte). Corpora: generated firmware-like data, text, zeros, random,
// banks cut from the ELF programs in /usr/bin, and from the PE32 programs of this tree's Windows
// build (build/win32, when it has been built) or of the folders named on the command line.
// Every stream is decoded again and compared; the exit code is 1 when one differs or when an
// optimal stream is longer than the greedy one.
//
//   lzss_optimal_bench [--banks N] [--rounds N] [PE32 FOLDER ...]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bench_corpora.h"
#include "lzss_decoder.h"
#include "lzss_encoder.h"
#include "lzss_optimal.h"

namespace {

constexpr size_t kBank = 65536;
constexpr double kLineBitsPerSecond = 115200.0;
constexpr double kWireBitsPerByte = 10.0;  // start bit, 8 data bits, stop bit

struct Corpus {
  std::string name;
  Bytes data;
};

struct Run {
  size_t bytes = 0;       // stream bytes of all banks
  double seconds = 1e30;  // processor time of the best round
  bool sound = true;      // every stream decoded to its bank
  std::vector<int> lengths;
};

template <typename Coder>
Run EncodeBanks(Coder& coder, const Bytes& corpus, int rounds) {
  const size_t banks = corpus.size() / kBank;
  Bytes out(static_cast<size_t>(CLzssEncoder::MaxEncodedSize(static_cast<int>(kBank))));
  Bytes back(kBank);
  Run run;
  run.lengths.assign(banks, 0);
  for (int round = 0; round < rounds; ++round) {
    const std::clock_t start = std::clock();
    for (size_t b = 0; b < banks; ++b)
      run.lengths[b] = coder.Encode(corpus.data() + b * kBank, out.data(), static_cast<int>(kBank));
    run.seconds = std::min(run.seconds, static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
  }
  // Once more, outside the timing, to check each stream.
  for (size_t b = 0; b < banks; ++b) {
    const int length = coder.Encode(corpus.data() + b * kBank, out.data(), static_cast<int>(kBank));
    size_t produced = 0;
    run.sound = run.sound && length == run.lengths[b] &&
                LzssDecode(out.data(), static_cast<size_t>(length), back.data(), kBank, &produced) ==
                    LzssDecodeStatus::kOk &&
                produced == kBank && std::memcmp(back.data(), corpus.data() + b * kBank, kBank) == 0;
    run.bytes += static_cast<size_t>(length);
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  int banks = 16;
  int rounds = 3;
  std::vector<std::string> peFolders;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--banks" && i + 1 < argc) {
      banks = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      peFolders.push_back(arg);
    }
  }
  if (peFolders.empty()) peFolders.push_back(std::string(CALVERA_SOURCE_DIR) + "/build/win32");

  const size_t size = static_cast<size_t>(banks) * kBank;
  std::vector<Corpus> corpora = {
      {"firmware-like", FirmwareCorpus(size)},
      {"text", TextCorpus(size)},
      {"zeros", Bytes(size, 0)},
      {"random", RandomCorpus(size)},
  };
  // Real programs: 4 times as many banks, from files spread over the whole of /usr/bin.
  const size_t programBanks = static_cast<size_t>(banks) * 4;
  const std::vector<std::string> elf = FilesWithMagic("/usr/bin", "\x7F" "ELF", 2 * kBank, 1);
  const size_t stride = std::max<size_t>(1, elf.size() / programBanks * 2);
  std::vector<std::string> elfPicked;
  for (size_t i = 0; i < elf.size(); i += stride) elfPicked.push_back(elf[i]);
  corpora.push_back({"/usr/bin ELF", BanksFromFiles(elfPicked, kBank, programBanks, 2)});
  std::vector<std::string> pe;
  for (const std::string& folder : peFolders) {
    const std::vector<std::string> found = FilesBelow(folder, ".exe", "MZ");
    pe.insert(pe.end(), found.begin(), found.end());
    const std::vector<std::string> dlls = FilesBelow(folder, ".dll", "MZ");
    pe.insert(pe.end(), dlls.begin(), dlls.end());
  }
  corpora.push_back({"PE32 programs", BanksFromFiles(pe, kBank, programBanks, 16)});

  auto greedy = std::make_unique<CLzssEncoder>();
  auto optimal = std::make_unique<CLzssOptimalEncoder>();
  std::printf("LZSS optimal parse against greedy, 64 KiB banks, best of %d rounds (processor time); wire time at "
              "%.0f bit/s, %.0f bits per byte\n",
              rounds, kLineBitsPerSecond, kWireBitsPerByte);
  std::printf("%-14s %5s %11s %11s %7s %9s %9s %9s %8s %5s\n", "corpus", "banks", "greedy B", "optimal B", "saved",
              "greedy ms", "optim. ms", "wire ms", "enc/wire", "ok");
  bool allSound = true;
  for (const Corpus& c : corpora) {
    const size_t n = c.data.size() / kBank;
    if (n == 0) {
      std::printf("%-14s %5s (no files found)\n", c.name.c_str(), "0");
      continue;
    }
    const Run g = EncodeBanks(*greedy, c.data, rounds);
    const Run o = EncodeBanks(*optimal, c.data, rounds);
    bool neverLonger = true;
    for (size_t b = 0; b < n; ++b) neverLonger = neverLonger && o.lengths[b] <= g.lengths[b];
    const bool sound = g.sound && o.sound && neverLonger;
    allSound = allSound && sound;
    const double greedyMs = g.seconds / static_cast<double>(n) * 1e3;
    const double optimalMs = o.seconds / static_cast<double>(n) * 1e3;
    // The line time of the optimal bank: the smaller of the two, so the stricter comparison.
    const double wireMs = static_cast<double>(o.bytes) / static_cast<double>(n) * kWireBitsPerByte /
                          kLineBitsPerSecond * 1e3;
    std::printf("%-14s %5zu %11zu %11zu %6.2f%% %9.3f %9.3f %9.1f %7.3f%% %5s\n", c.name.c_str(), n, g.bytes, o.bytes,
                100.0 * (1.0 - static_cast<double>(o.bytes) / static_cast<double>(g.bytes)), greedyMs, optimalMs,
                wireMs, 100.0 * optimalMs / wireMs, sound ? "yes" : "NO");
  }
  return allSound ? 0 : 1;
}
