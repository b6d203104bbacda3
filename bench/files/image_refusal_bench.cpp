// How long the refusal of an image whose header declares 3 GiB takes (run by hand, never by
// ctest): a sparse file of that size with a header that believes itself, inspected as --check and
// the engine's early check inspect it. For scale, the whole check of the largest image the banks
// can number (16 MiB) is timed too.
//   build/host/bench/files/image_refusal_bench [--rounds N] [--dir DIR]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image_check.h"
#include "image_inspect.h"

namespace {

std::string WriteImage(const std::string& path, uint32_t totalSize, bool sparse) {
  std::vector<uint8_t> body(sparse ? 0 : totalSize - kImageHeaderSize);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  ImageHeader h;
  h.magic = OSCORE_MAGIC;
  h.total_size = totalSize;
  h.format_flags = 1;
  CalcCrc(body.data(), static_cast<uint32_t>(body.size()), h.body_check);
  h.header_crc = CalcHeaderCrc(h);
  uint8_t bytes[kImageHeaderSize];
  h.Serialize(bytes);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
  out.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
  out.close();
  if (sparse) std::filesystem::resize_file(path, totalSize);
  return path;
}

double MillisecondsOf(const std::string& path, int rounds, ImageVerdict& verdict) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) verdict = InspectImageFile(path, OSCORE_MAGIC, false).verdict;
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(end - start).count() / rounds;
}

const char* VerdictName(ImageVerdict v) {
  switch (v) {
    case ImageVerdict::kSound: return "sound";
    case ImageVerdict::kNotFound: return "not found";
    case ImageVerdict::kBroken: return "broken";
    case ImageVerdict::kTooLarge: return "too large";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 20;
  std::string dir = std::filesystem::temp_directory_path().string();
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
  }
  if (rounds < 1) rounds = 1;
  const std::string huge = WriteImage(dir + "/image_refusal_bench_3gib.bin", 3u * 1024 * 1024 * 1024 + 32, true);
  const std::string largest = WriteImage(dir + "/image_refusal_bench_16mib.bin", 256u * 65536, false);
  ImageVerdict v1 = ImageVerdict::kSound, v2 = ImageVerdict::kSound;
  const double refusal = MillisecondsOf(huge, rounds, v1);
  const double check = MillisecondsOf(largest, rounds < 5 ? rounds : 5, v2);
  std::printf("| Image | Verdict | Time per inspection |\n|---|---|---:|\n");
  std::printf("| header declares 3 GiB (sparse file of 3 GiB) | %s | %.3f ms |\n", VerdictName(v1), refusal);
  std::printf("| 16 MiB image, read and checked in full | %s | %.1f ms |\n", VerdictName(v2), check);
  std::remove(huge.c_str());
  std::remove(largest.c_str());
  return v1 == ImageVerdict::kTooLarge && v2 == ImageVerdict::kSound ? 0 : 1;
}
