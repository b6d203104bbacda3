/*
 * Tracks how far a recovery has gone, measured in image bytes rather than in the bytes sent on the
 * line. SetImages gives the two image sizes, and each image is cut into 64 KiB banks, the core's
 * banks first and then the loader's. OnBankStarted and OnBankDataSent record the current bank and
 * how much of its line data has gone out. SentBytes scales that share onto the bank's image bytes
 * and adds every bank before it. The rate and the time left are measured from the start of the
 * first bank, and StatusLine joins them into one line. FitFields and ShortPortName shorten that
 * line and a port name to fit a width.
 */
#include "bank_progress.h"

#include <cstdio>
#include <cstring>

namespace {

// Rounds up, so a partly filled last bank still counts: 65537 bytes give 2 banks, and 0 bytes give
// 0 banks.
uint64_t BanksOf(uint64_t bytes) { return (bytes + CBankProgress::kBankBytes - 1) / CBankProgress::kBankBytes; }

}  // namespace

void CBankProgress::SetImages(uint64_t coreBytes, uint64_t loaderBytes) {
  core_ = coreBytes;
  loader_ = loaderBytes;
}

int CBankProgress::BankCount() const { return static_cast<int>(BanksOf(core_) + BanksOf(loader_)); }

// Bank numbers run over the core's banks and then the loader's. With a 100000-byte core, bank 1
// holds 100000 - 65536 = 34464 bytes and bank 2 is the loader's bank 0. A number past the last
// bank gives 0.
uint64_t CBankProgress::BankImageBytes(int bank) const {
  const uint64_t coreBanks = BanksOf(core_);
  const uint64_t b = static_cast<uint64_t>(bank);
  const uint64_t size = b < coreBanks ? core_ : loader_;
  const uint64_t index = b < coreBanks ? b : b - coreBanks;
  if (index >= BanksOf(size)) return 0;
  const uint64_t left = size - index * kBankBytes;
  return left < kBankBytes ? left : kBankBytes;
}

// Adds up the banks one by one, so the cost grows with the bank number.
uint64_t CBankProgress::BytesBefore(int bank) const {
  uint64_t sum = 0;
  for (int b = 0; b < bank; ++b) sum += BankImageBytes(b);
  return sum;
}

// A negative bank is ignored. The start time is set only at the first bank, so the rate covers the
// whole run and a bank sent again does not reset it.
void CBankProgress::OnBankStarted(int bank, uint32_t dataBytes, uint64_t nowMs) {
  if (bank < 0) return;
  if (bank_ < 0) startMs_ = nowMs;
  bank_ = bank;
  // A new bank, or the same one again after a refusal: its data starts from nothing.
  wireLength_ = dataBytes;
  wireSent_ = 0;
}

void CBankProgress::OnBankDataSent(uint32_t sentBytes) {
  if (bank_ < 0) return;
  // Capped at the announced length, so the share can never exceed the whole bank.
  wireSent_ = sentBytes < wireLength_ ? sentBytes : wireLength_;
}

uint64_t CBankProgress::SentBytes() const {
  if (bank_ < 0) return 0;
  uint64_t sent = BytesBefore(bank_);
  // Multiplies before dividing to keep the precision: 300 of 1200 data bytes of a full bank count
  // as 16384 image bytes. The length-0 check avoids a division by zero.
  if (wireLength_ != 0) sent += BankImageBytes(bank_) * wireSent_ / wireLength_;
  const uint64_t total = TotalBytes();
  // Capped at the total, which also covers images whose size was given as 0.
  return sent < total ? sent : total;
}

double CBankProgress::BytesPerSecond(uint64_t nowMs) const {
  if (bank_ < 0 || nowMs <= startMs_) return 0;
  const uint64_t elapsedMs = nowMs - startMs_;
  if (elapsedMs < 200) return 0;  // too short to say anything
  return static_cast<double>(SentBytes()) * 1000.0 / static_cast<double>(elapsedMs);
}

int64_t CBankProgress::SecondsLeft(uint64_t nowMs) const {
  const double rate = BytesPerSecond(nowMs);
  if (rate <= 0) return -1;
  const uint64_t left = TotalBytes() - SentBytes();
  // Rounds to the nearest second: 1000 bytes left at 400 bytes a second give 2.5 + 0.5, which is
  // 3.
  return static_cast<int64_t>(static_cast<double>(left) / rate + 0.5);
}

std::string CBankProgress::StatusLine(uint64_t nowMs) const {
  if (bank_ < 0) return std::string();
  const uint64_t total = TotalBytes();
  const uint64_t sent = SentBytes();
  // Truncates, so the line shows 100% only when every byte is counted.
  const int percent = total == 0 ? 0 : static_cast<int>(sent * 100 / total);
  char rate[32] = "-- KB/s";
  const double bps = BytesPerSecond(nowMs);
  if (bps > 0) std::snprintf(rate, sizeof rate, "%.1f KB/s", bps / 1000.0);
  char left[32] = "--:-- left";
  const int64_t seconds = SecondsLeft(nowMs);
  if (seconds >= 0) {
    // From 3600 seconds on, the hours are shown: 3725 gives "1:02:05 left". Below that, the
    // minutes stay under 60.
    if (seconds >= 3600)
      std::snprintf(left, sizeof left, "%d:%02d:%02d left", static_cast<int>(seconds / 3600),
                    static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    else
      std::snprintf(left, sizeof left, "%d:%02d left", static_cast<int>(seconds / 60), static_cast<int>(seconds % 60));
  }
  char line[200];
  // The range is written as 0 to the last index, BankCount() - 1.
  std::snprintf(line, sizeof line, "bank %d of 0-%d  %d%%  %s  %s  %llu/%llu bytes", bank_, BankCount() - 1, percent, left,
                rate, static_cast<unsigned long long>(sent), static_cast<unsigned long long>(total));
  return line;
}

// Fields are two blanks apart. The loop remembers the last double blank that starts within
// `columns`, and the cut is made there. For "ab  cd  ef" at 7 columns, the blanks at 2 and 6 both
// qualify, which gives "ab  cd". When even the first field is wider, the line is simply cut.
std::string FitFields(const std::string& line, size_t columns) {
  if (line.size() <= columns) return line;
  size_t end = 0;  // the end of the last field that fits
  for (size_t at = 0; (at = line.find("  ", at)) != std::string::npos && at <= columns; at += 2) end = at;
  if (end == 0) return line.substr(0, columns);
  return line.substr(0, end);
}

// Keeps the end of the name: "/dev/ttyUSB0" at 8 columns becomes ".." plus its last 6 characters,
// "..tyUSB0". At 2 columns or fewer, no ".." is added.
std::string ShortPortName(const std::string& port, size_t columns) {
  if (port.size() <= columns) return port;
  if (columns <= 2) return port.substr(port.size() - columns);
  return ".." + port.substr(port.size() - (columns - 2));
}
