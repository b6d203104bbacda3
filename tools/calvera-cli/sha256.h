// SHA-256 of a file, for the run records (which image went out, byte for byte).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CSha256 {
 public:
  CSha256();
  void Add(const void* data, size_t size);
  // The digest as 64 lowercase hex digits; the object is spent afterwards.
  std::string Hex();

 private:
  void Block(const uint8_t* block);
  uint32_t h_[8];
  uint8_t buffer_[64];
  size_t used_ = 0;
  uint64_t bytes_ = 0;
};

// The digest and size of a file; false when it cannot be read whole.
bool Sha256OfFile(const std::string& path, std::string& hex, uint64_t& size);
