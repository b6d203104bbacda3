// calvera-cli --check on large target tables (run by hand, never by ctest): a folder with one
// loader, one core and a table of N lines, checked as --check checks it (the folder's facts read,
// then the table line by line with the warnings about lines a recovery never uses), its text going
// to /dev/null. Tables of 10,000, 100,000 and 1,000,000 lines by default; one line in 50 is shadowed
// by an earlier one, the patterns carry '?' in varying places. A second pass names the images in
// another letter case than on disk, in a SYSTEM folder with `--others` more files beside them: the
// cost of a name found whatever its case, per line.
//   build/host/bench/check/check_bench [--lines N]... [--others N] [--dir DIR]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "check.h"
#include "folder_facts.h"
#include "image_builder.h"
#include "image_check.h"

namespace fs = std::filesystem;

namespace {

void WriteFile(const fs::path& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::vector<uint8_t> Image(uint32_t magic, size_t size) {
  std::vector<uint8_t> body(size);
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<uint8_t>(i / 7 + (i >> 10));
  ImageFields fields;
  fields.formatFlags = magic == OSCORE_MAGIC ? 0x00010001u : 0;
  return BuildImageFile(magic, body, fields);
}

// Line i's pattern: 8 characters, digits of i in base 36 with '?' in some places; every 50th line
// repeats an earlier line's pattern with one '?' made concrete, so an earlier line shadows it.
std::string Pattern(size_t i) {
  static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string p = "QRV00000";
  size_t n = i;
  for (int k = 7; k >= 2 && n > 0; --k, n /= 36) p[static_cast<size_t>(k)] = digits[n % 36];
  if (i % 7 == 3) p[1] = '?';
  if (i % 11 == 5) p[0] = '?';
  return p;
}

std::string Table(size_t lines, bool otherCase) {
  std::string text;
  text.reserve(lines * 40);
  const char* names = otherCase ? " iloader.bin oscore.bin\n" : " ILOADER.BIN OSCORE.BIN\n";
  for (size_t i = 0; i < lines; ++i) {
    std::string p;
    if (i % 50 == 49) {  // shadowed: an earlier line's pattern with '?' at position 1
      p = Pattern(i - 40);
      p[1] = 'R';
      if (Pattern(i - 40)[1] != '?') p = Pattern(i - 40);  // a repeat is shadowed too
    } else {
      p = Pattern(i);
    }
    text += p;
    text += names;
  }
  return text;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Timing {
  double facts = 0;
  double check = 0;
  size_t warnings = 0;
};

Timing CheckFolder(const std::string& folder) {
  Timing t;
  auto start = std::chrono::steady_clock::now();
  const FolderFacts facts = ReadFolderFacts(folder + "/calvera-cli");
  t.facts = Seconds(start);
  std::FILE* sink = std::fopen("/dev/null", "w");
  start = std::chrono::steady_clock::now();
  RunCheck(facts, sink);
  t.check = Seconds(start);
  std::fclose(sink);
  t.warnings = UnusableLineWarnings(facts).size();
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes;
  size_t others = 2000;
  std::string dir = fs::temp_directory_path().string();
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--lines") && i + 1 < argc) sizes.push_back(std::strtoul(argv[++i], nullptr, 10));
    else if (!std::strcmp(argv[i], "--others") && i + 1 < argc) others = std::strtoul(argv[++i], nullptr, 10);
    else if (!std::strcmp(argv[i], "--dir") && i + 1 < argc) dir = argv[++i];
    else {
      std::fprintf(stderr, "usage: check_bench [--lines N]... [--others N] [--dir DIR]\n");
      return 2;
    }
  }
  if (sizes.empty()) sizes = {10000, 100000, 1000000};
  const fs::path folder = fs::path(dir) / "calvera-check-bench";
  fs::remove_all(folder);
  fs::create_directories(folder / "SYSTEM");
  WriteFile(folder / "SYSTEM" / "ILOADER.BIN", Image(ILOADER_MAGIC, 9000));
  WriteFile(folder / "SYSTEM" / "OSCORE.BIN", Image(OSCORE_MAGIC, 3 * 65536));
  for (size_t i = 0; i < others; ++i) std::ofstream(folder / "SYSTEM" / ("OTHER" + std::to_string(i) + ".BIN")) << "x";

  std::printf("| Table lines | Names | Facts read | Check (lines, images, warnings) | Whole | Warnings |\n");
  std::printf("|---:|---|---:|---:|---:|---:|\n");
  for (const bool otherCase : {false, true}) {
    for (const size_t lines : sizes) {
      {
        std::ofstream(folder / "SYSTEM" / "targets.txt", std::ios::trunc) << Table(lines, otherCase);
      }
      const Timing t = CheckFolder(folder.string());
      std::printf("| %zu | %s | %.3f s | %.3f s | %.3f s | %zu |\n", lines, otherCase ? "other case" : "as on disk",
                  t.facts, t.check, t.facts + t.check, t.warnings);
      std::fflush(stdout);
    }
  }
  fs::remove_all(folder);
  return 0;
}
