/*
 * Builds the LZSS benchmark corpora. The generated corpora come from mt19937 engines with fixed
 * seeds (1, 2 and 3), so every run produces the same bytes. Each generator appends whole units
 * (words, sentences, blocks) until it reaches the requested size, then trims back to exactly that
 * size. For real programs, FilesWithMagic and FilesBelow first choose paths by the magic bytes at
 * the start of each file. BanksFromFiles then reads bank-aligned slices of those files into one
 * contiguous buffer. Files that cannot be sized, opened or read fully are skipped silently, so the
 * result may hold fewer banks than asked for.
 */
#include "bench_corpora.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

Bytes RandomCorpus(size_t size) {
  std::mt19937 gen(1);
  Bytes out(size);
  // Shifting right by 24 keeps the top 8 bits of each 32-bit output as one byte.
  for (auto& b : out) b = static_cast<uint8_t>(gen() >> 24);
  return out;
}

Bytes TextCorpus(size_t size) {
  static const char* const kWords[] = {
      "the",    "panel",   "loader", "bank",     "image",  "erase",  "write",   "serial", "port",   "target",
      "of",     "and",     "is",     "to",       "core",   "system", "status",  "error",  "ready",  "checksum",
      "a",      "monitor", "speed",  "transfer", "reset",  "file",   "version", "module", "driver", "operator"};
  std::mt19937 gen(2);
  std::string text;
  // The loop stops only after a whole sentence is appended, so the text can overshoot size. The
  // return cuts it back to exactly size bytes. A size of 0 yields an empty corpus.
  while (text.size() < size) {
    const int words = 4 + static_cast<int>(gen() % 12);
    for (int w = 0; w < words; ++w) {
      std::string word = kWords[gen() % 30];
      // Capitalises the first word of the sentence, e.g. "panel" becomes "Panel". This works
      // because every word in kWords starts with a lowercase ASCII letter.
      if (w == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
      text += word;
      text += (w + 1 < words) ? " " : ".";
    }
    // About one sentence in four ends the line with CR LF. The others are followed by a space.
    text += (gen() % 4 == 0) ? "\r\n" : " ";
  }
  return Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
}

// Code-like 32-bit instruction words, strings, address tables and zero/0xFF padding.
Bytes FirmwareCorpus(size_t size) {
  std::mt19937 gen(3);
  static const uint32_t kOpcodes[] = {0xE59F0000, 0xE1A00000, 0xE3A00000, 0xE2800000, 0xEB000000,
                                      0x1A000000, 0xE5900000, 0xE5800000, 0xE3500000, 0xE8BD0000};
  static const char* const kStrings[] = {"Transfer error\r\n", "Bank %d written\r\n", "OS core v2.71",
                                         "Initial loader ready", "ERASE", "WRITE", "Checksum NG\r\n",
                                         "COM%d:%d bps", "System file broken"};
  Bytes out;
  out.reserve(size);
  auto put32 = [&out](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  while (out.size() < size) {
    const unsigned kind = gen() % 10;
    if (kind < 5) {  // a function: instruction words with small register and immediate fields
      const int count = 8 + static_cast<int>(gen() % 120);
      for (int i = 0; i < count; ++i) {
        const uint32_t op = kOpcodes[gen() % 10];
        // Fills the opcode's zero fields: bits 16 to 18 and 12 to 14 each get 0 to 7, and the low
        // 6 bits get 0 to 63. For example, 0xE5900000 with 3, 2 and 17 becomes 0xE5932011. put32
        // stores the word little-endian.
        put32(op | ((gen() % 8) << 16) | ((gen() % 8) << 12) | (gen() % 64));
      }
    } else if (kind < 7) {  // string pool
      const int count = 1 + static_cast<int>(gen() % 6);
      for (int i = 0; i < count; ++i) {
        const char* s = kStrings[gen() % 9];
        // The +1 also copies each string's terminating NUL. The pool is then padded with zeros to
        // a multiple of 4, so the words that follow stay aligned.
        out.insert(out.end(), s, s + std::strlen(s) + 1);
      }
      while (out.size() % 4) out.push_back(0);
    } else if (kind < 9) {  // table of addresses
      // Table addresses are word-aligned and rise by 4 to 64 bytes per entry.
      uint32_t address = 0x8C010000u + (gen() % 0x10000) * 4;
      const int count = 4 + static_cast<int>(gen() % 60);
      for (int i = 0; i < count; ++i) {
        put32(address);
        address += 4 * (1 + gen() % 16);
      }
    } else {  // padding
      const uint8_t fill = (gen() % 3 == 0) ? 0xFF : 0x00;
      out.insert(out.end(), 64 + gen() % 2048, fill);
    }
  }
  // Drops the overshoot of the last block, so the result is exactly size bytes.
  out.resize(size);
  return out;
}

namespace {

bool StartsWith(const fs::path& path, const std::string& magic) {
  std::ifstream in(path, std::ios::binary);
  std::string head(magic.size(), '\0');
  // Returns false when the file cannot be opened or is shorter than the magic.
  return in.read(&head[0], static_cast<std::streamsize>(head.size())) && head == magic;
}

bool ReadAt(const std::string& path, uintmax_t offset, size_t size, Bytes& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in.seekg(static_cast<std::streamoff>(offset))) return false;
  const size_t old = out.size();
  out.resize(old + size);
  // Appends to the end of out. On a short read the partial bytes are removed again, so out only
  // ever grows by whole slices.
  if (in.read(reinterpret_cast<char*>(out.data() + old), static_cast<std::streamsize>(size))) return true;
  out.resize(old);
  return false;
}

}  // namespace

Bytes BanksFromFiles(const std::vector<std::string>& paths, size_t bankSize, size_t banks, size_t perFile) {
  Bytes out;
  for (const std::string& path : paths) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    if (ec || size < bankSize) continue;
    // Bank-aligned offsets spread evenly from the start to the last whole bank.
    const uintmax_t lastBank = size / bankSize - 1;
    const size_t take = static_cast<size_t>(std::min<uintmax_t>(perFile, lastBank + 1));
    // Stops once out holds banks whole banks. A failed ReadAt adds nothing, so the total can fall
    // short of banks.
    for (size_t j = 0; j < take && out.size() / bankSize < banks; ++j) {
      const uintmax_t bank = take == 1 ? 0 : lastBank * j / (take - 1);
      ReadAt(path, bank * bankSize, bankSize, out);
    }
  }
  return out;
}

std::vector<std::string> FilesWithMagic(const std::string& dir, const std::string& magic, uintmax_t minSize,
                                        size_t stride) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    // Each entry gets its own error code, so one unreadable entry is skipped without ending the
    // listing. Symlinks and files below minSize are left out.
    if (!it->is_regular_file(e) || it->is_symlink(e) || it->file_size(e) < minSize) continue;
    if (StartsWith(it->path(), magic)) found.push_back(it->path().string());
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> picked;
  // A stride of 0 is treated as 1. The picked indices are 0, stride, 2*stride and so on.
  for (size_t i = 0; i < found.size(); i += std::max<size_t>(stride, 1)) picked.push_back(found[i]);
  return picked;
}

std::vector<std::string> FilesBelow(const std::string& dir, const std::string& suffix, const std::string& magic) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    const fs::path leaf = it->path().filename();
    if (it->is_directory(e) && (leaf == "wineprefix" || leaf == "CMakeFiles")) {  // Wine's and CMake's programs
      // Skips everything under these folders without descending into them.
      it.disable_recursion_pending();
      continue;
    }
    const std::string name = it->path().string();
    if (!it->is_regular_file(e) || name.size() < suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    if (StartsWith(it->path(), magic)) found.push_back(name);
  }
  std::sort(found.begin(), found.end());
  // A file copied beside each program that needs it counts once.
  std::vector<std::string> unique;
  std::vector<fs::path> seen;
  for (const std::string& name : found) {
    const fs::path leaf = fs::path(name).filename();
    // Deduplicates by file name alone. Because found is sorted by full path, the path that sorts
    // first keeps the name.
    if (std::find(seen.begin(), seen.end(), leaf) != seen.end()) continue;
    seen.push_back(leaf);
    unique.push_back(name);
  }
  return unique;
}
