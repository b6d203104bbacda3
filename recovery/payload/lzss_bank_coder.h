// A coder the core download can be given in place of the transfer object's own CLzssEncoder. It
// writes the same stream format (decoded by the same rule on the target); only the choice of
// literals and references may differ.
#pragma once

#include <cstdint>

class ILzssBankCoder {
 public:
  virtual ~ILzssBankCoder() = default;
  // Short name for the trace ("optimal").
  virtual const char* Name() const = 0;
  // Compresses `length` bytes of `input` into `output`, which holds at least
  // CLzssEncoder::MaxEncodedSize(length) bytes. Returns the number of bytes written (0 for an
  // empty or negative length). Each call is independent of every other call.
  virtual int Encode(const uint8_t* input, uint8_t* output, int length) = 0;
};
