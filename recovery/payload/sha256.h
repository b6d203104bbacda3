// SHA-256: what the early check keeps of every bank of an image (a CRC-32 can be matched on
// purpose; this cannot), and the digest of each image that a run's record names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class CSha256 {
 public:
  CSha256();
  void Add(const void* data, size_t size);
  // The digest as 32 bytes; the object is spent afterwards.
  std::array<uint8_t, 32> Digest();
  // The digest as 64 lowercase hex digits; the object is spent afterwards.
  std::string Hex();

 private:
  void Block(const uint8_t* block);
  uint32_t h_[8];
  uint8_t buffer_[64];
  size_t used_ = 0;
  uint64_t bytes_ = 0;
};

// 64 lowercase hex digits of a digest.
std::string Sha256Hex(const std::array<uint8_t, 32>& digest);

// The digest and size of a regular file (opened without blocking: a FIFO, a device or a directory
// is refused, never read); false when it cannot be read whole.
bool Sha256OfFile(const std::string& path, std::string& hex, uint64_t& size);
