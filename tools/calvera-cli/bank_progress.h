// How far the banks of a recovery have gone, for calvera-cli's status line. Portable arithmetic, no
// I/O and no clock: the caller passes the time in milliseconds.
//
// The sources are the engine's progress notifications (IDialogBridge::OnBankStarted and
// OnBankDataSent: the bank being sent, numbered from 0 over the OS core's banks and then the
// initial loader's, and how much of its line data has gone out) and the image sizes (64 KiB of
// image per bank). The part of a bank's data sent tells how far into its image bytes the send is.
#pragma once

#include <cstdint>
#include <string>

// The first fields of `line` (fields two blanks apart) that fit in `columns` characters; the first
// field alone cut to them when even it does not fit.
std::string FitFields(const std::string& line, size_t columns);

// A port's name in at most `columns` characters: whole when it fits, else ".." and its end (the
// distinctive part of /dev/serial/by-id/... names and of /dev/ttyUSB0 alike).
std::string ShortPortName(const std::string& port, size_t columns);

class CBankProgress {
 public:
  static constexpr uint32_t kBankBytes = 65536;

  // Image sizes from the files' headers (total sizes); 0 for an image not known.
  void SetImages(uint64_t coreBytes, uint64_t loaderBytes);
  // A bank's send begins (again, after a refusal): `dataBytes` go out on the line for it.
  void OnBankStarted(int bank, uint32_t dataBytes, uint64_t nowMs);
  // Of the current bank's data, `sentBytes` in all have gone out.
  void OnBankDataSent(uint32_t sentBytes);

  bool Active() const { return bank_ >= 0; }
  int Bank() const { return bank_; }  // 0-based
  int BankCount() const;
  uint64_t TotalBytes() const { return core_ + loader_; }
  uint64_t SentBytes() const;  // image bytes: banks before the current one plus the part sent of it
  // Image bytes per second since the first bank began; 0 until a measurable time has passed.
  double BytesPerSecond(uint64_t nowMs) const;
  // Seconds left at the present rate; -1 while there is no rate.
  int64_t SecondsLeft(uint64_t nowMs) const;

  // "bank 2 of 0-5  42%  0:16 left  11.5 KB/s  131072/310000 bytes": banks numbered from 0 as the
  // log's "Sending Data No. 2" counts them; the fields in the order they matter, two blanks apart
  // (FitFields keeps the first ones that fit a width).
  std::string StatusLine(uint64_t nowMs) const;

 private:
  uint64_t BankImageBytes(int bank) const;
  uint64_t BytesBefore(int bank) const;

  uint64_t core_ = 0;
  uint64_t loader_ = 0;
  int bank_ = -1;
  uint64_t startMs_ = 0;
  uint32_t wireLength_ = 0;  // data bytes of the current bank's send
  uint32_t wireSent_ = 0;    // of those, sent so far
};
