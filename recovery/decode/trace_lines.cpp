// A line of any input form to a record, and the readers of the fields inside records.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decode_internal.h"

namespace calvera_decode {
namespace detail {

// Names accepted inside a line's leading brackets: ParseLine rejects a bracketed line whose name
// is not listed here, and Decode answers "operation unknown" for any other name that reaches it.
const char* const kKnownOps[] = {
    "CWinTransMainProc", "GetComPortParameter", "GetBaudrateParameter", "InitializeComPort", "SetCom",
    "SetComTim", "RcvCom", "SndCom", "ErrCloseFree", "ConfirmTargetOff", "ConfirmTargetOn", "GoTransfer",
    "GoTransROM", "GoHandshake", "GoComBoundrate", "GoMachineNo", "GetIloaderAndOsCoreFileName",
    "CheckSourceFiles", "GoOSLoader", "GoOSloaderDown", "GoOSloaderRun", "GetOSCoreType", "GoFileDownload",
    "FileDownload", "SendFileDownloadBank", "SendFileDownloadBankWrite", "GoReset", "GoIdentify", "calvera-cli"};

// Linear scan with exact, case-sensitive matching, so a name differing only in letter case is not
// known.
bool KnownOp(const std::string& op) {
  for (const char* known : kKnownOps)
    if (op == known) return true;
  return false;
}

// When s is shorter than the prefix, compare() sets the whole of s against the full prefix and
// cannot return 0, so the result is false. An empty prefix always matches.
bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// Returns 0 to 15 for either letter case and -1 for anything else. The callers below use -1 as the
// signal to stop reading digits.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The number after `key` ("Baud[" etc.) up to its ']'; false when there is none.
bool NumberAfter(const std::string& text, const char* key, long long& value) {
  // Only the first occurrence of key is used. If it fails, value is left untouched, so callers set
  // a default first (SourceChanged starts n at 0).
  size_t at = text.find(key);
  if (at == std::string::npos) return false;
  size_t i = at + std::strlen(key);
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  size_t digits = 0;
  long long v = 0;
  // At most 12 digits are read, so v stays below 10^12 and cannot overflow a long long. Any
  // further digits are ignored, and the call still succeeds. Any non-digit ends the number. For
  // example, key "Baud[" in "Baud[115200]" gives 115200, and "Bank[-3]" gives -3.
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 12) {
    v = v * 10 + (text[i] - '0');
    ++i;
    ++digits;
  }
  if (digits == 0) return false;
  value = negative ? -v : v;
  return true;
}

// Returns -1 when the key is missing or no hex digit follows it. Reading stops after 8 digits, so
// the largest result, 0xFFFFFFFF, fits. For example, "digit[33]" with key "digit[" gives 0x33,
// which is 51.
long long HexNumberAfter(const std::string& text, const char* key) {
  size_t at = text.find(key);
  if (at == std::string::npos) return -1;
  long long v = 0;
  size_t digits = 0;
  for (size_t i = at + std::strlen(key); i < text.size() && HexDigit(text[i]) >= 0 && digits < 8; ++i, ++digits)
    v = v * 16 + HexDigit(text[i]);
  return digits == 0 ? -1 : v;
}

// The text inside `key`'s brackets ("FileName [" ... "]").
std::string Bracketed(const std::string& text, const char* key) {
  size_t at = text.find(key);
  if (at == std::string::npos) return std::string();
  size_t start = at + std::strlen(key);
  // The end is the last ']' in the whole text, not the first one after start, so a bracket inside
  // the value is kept. For example, "FileName [a]b.bin]" gives "a]b.bin". With no ']' after start,
  // the rest of the text is returned.
  size_t end = text.rfind(']');
  if (end == std::string::npos || end < start) return text.substr(start);
  return text.substr(start, end - start);
}

// The bytes of "Cmd[hex]" / "Rsp[hex]"; false when the field is missing or not whole hex pairs.
bool HexField(const std::string& text, const char* key, Bytes& bytes) {
  size_t at = text.find(key);
  if (at == std::string::npos) return false;
  // The vector is cleared only once the key is found. On a missing key it keeps whatever it held
  // before.
  bytes.clear();
  size_t i = at + std::strlen(key);
  // Pairs are read until a non-hex character appears. An odd digit count leaves one digit before
  // the ']', and the result is false. For example, "Rsp[4F50]" gives 4F 50 and true. On false, the
  // bytes read so far stay in the vector.
  while (i + 1 < text.size() && HexDigit(text[i]) >= 0 && HexDigit(text[i + 1]) >= 0) {
    bytes.push_back(static_cast<uint8_t>(HexDigit(text[i]) * 16 + HexDigit(text[i + 1])));
    i += 2;
  }
  return i < text.size() && text[i] == ']';
}

// The engine's frame sum over b[from..to), as its two digits.
std::string SumText(const Bytes& b, size_t from, size_t to) {
  // The range is clamped to the buffer, and an empty range sums to 0. The sum's high nibble, then
  // its low nibble, index kSumDigits to give the two characters a frame carries.
  if (to > b.size()) to = b.size();
  const uint8_t sum = from < to ? FrameSum(b.data() + from, to - from) : 0;
  return std::string{kSumDigits[sum >> 4], kSumDigits[sum & 0x0F]};
}

// The frame sum at b[at], b[at + 1] over b[from..at): "" when right, else what is wrong.
std::string SumProblem(const Bytes& b, size_t from, size_t at) {
  // A frame too short to hold both sum characters reports no problem. Callers check lengths before
  // relying on the sum.
  if (b.size() < at + 2) return std::string();
  const std::string want = SumText(b, from, at);
  const std::string got(reinterpret_cast<const char*>(&b[at]), 2);
  if (got == want) return std::string();
  std::string shown;
  // Bytes of the received sum that are not printable show as '?', so the message stays one
  // readable line.
  for (char c : got) shown += (c >= 0x20 && c < 0x7F) ? c : '?';
  return "sum " + shown + " wrong, should be " + want;
}

std::string Printable(const Bytes& b, size_t from, size_t to) {
  std::string s;
  // Bytes that are not printable show as '.'. The range is also clipped to the buffer, so an index
  // past the end adds nothing.
  for (size_t i = from; i < to && i < b.size(); ++i) s += (b[i] >= 0x20 && b[i] < 0x7F) ? static_cast<char>(b[i]) : '.';
  return s;
}

// Only the first three bytes are compared. A buffer of fewer than three bytes never matches.
bool Letters(const Bytes& b, const char* letters) { return b.size() >= 3 && std::memcmp(b.data(), letters, 3) == 0; }

const char* SpeedOfCode(uint8_t code) {
  // A code that FindLinkSpeedCode does not recognise is shown as "?" instead of a speed.
  const LinkSpeed* speed = FindLinkSpeedCode(static_cast<char>(code));
  return speed != nullptr ? speed->text : "?";
}

// The base name of a path written by Windows or POSIX code.
std::string BaseName(const std::string& path) {
  // Either separator counts, so mixed paths work. A path with no separator comes back whole, and
  // one ending in a separator gives an empty name.
  size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

const char* ErrCloseFreeMeaning(long long id) {
  switch (id) {
    case kErrIdNone: return "file closed (end of file, or a failure)";
    case kErrIdOpen: return "file could not be opened";
    case kErrIdSeek: return "file position could not be set";
    case kErrIdRead: return "file read failed or came short";
    case kErrIdBuffer: return "no memory for the transfer buffers (or a header shorter than 32 bytes)";
    case kErrIdLoaderHeader: return "initial loader's header magic or header CRC wrong";
    default: return "unknown error number";
  }
}

// "YYYY-MM-DD HH:MM:SS.mmm" or "HH:MM:SS.mmm" at the start of `s` (after blanks); the position
// after it in `end`.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Rounds toward minus infinity, so years before 0 fall in the right era.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Counts days from March 1 within the shifted year. March 1 gives (153*0+2)/5+0 = 0, and
  // February's days come last.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool Digits(const std::string& s, size_t at, size_t count, int& value) {
  // Needs exactly count digits inside the string. On failure, value may hold a partial number.
  if (at + count > s.size()) return false;
  value = 0;
  for (size_t i = 0; i < count; ++i) {
    char c = s[at + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

bool ParseTime(const std::string& s, size_t& pos, int64_t& ms) {
  size_t i = pos;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  int64_t days = 0;
  bool date = false;
  int y, mo, d;
  // The date is optional. Checking i + 10 < s.size() first makes the reads at i+4, i+7 and i+10
  // valid, and the date must be followed by one space.
  if (Digits(s, i, 4, y) && i + 10 < s.size() && s[i + 4] == '-' && Digits(s, i + 5, 2, mo) && s[i + 7] == '-' &&
      Digits(s, i + 8, 2, d) && s[i + 10] == ' ') {
    // Days are only checked against 31, not against the month's length.
    if (mo < 1 || mo > 12 || d < 1 || d > 31) return false;
    days = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    date = true;
    i += 11;
  }
  int h, mi, sec, milli;
  if (!(Digits(s, i, 2, h) && i + 8 < s.size() && s[i + 2] == ':' && Digits(s, i + 3, 2, mi) && s[i + 5] == ':' &&
        Digits(s, i + 6, 2, sec) && s[i + 8] == '.' && Digits(s, i + 9, 3, milli)))
    return false;
  // Seconds up to 60 are allowed. Exactly three millisecond digits are required.
  if (h > 23 || mi > 59 || sec > 60) return false;
  // With no date, this is the time of day only. For example, " 12:34:56.789" gives 45296 s, or
  // 45296789 ms. A date adds its day count times kDayMs.
  ms = (date ? days * kDayMs : 0) + ((h * 60 + mi) * 60 + sec) * 1000LL + milli;
  // 12 is the length of "HH:MM:SS.mmm". pos moves only on success, so a failed parse leaves the
  // caller's position as it was.
  pos = i + 12;
  return true;
}

bool ParseLine(const std::string& line, TraceRecord& record) {
  size_t pos = 0;
  int64_t ms = 0;
  // hasTime may already be set when the line is later rejected, so a caller must discard the
  // record whenever this returns false.
  if (ParseTime(line, pos, ms)) {
    record.hasTime = true;
    record.timeMs = ms;
  } else {
    // With no leading time, the searches below start from the line's beginning.
    pos = 0;
  }
  std::string text;
  const size_t prefix = line.find(kPrefix, pos);
  if (prefix != std::string::npos) {
    size_t i = prefix + std::strlen(kPrefix);
    const size_t digits = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    // The prefix must be followed by at least one digit and a colon. Everything after the colon
    // becomes the record's text.
    if (i == digits || i >= line.size() || line[i] != ':') return false;
    text = line.substr(i + 1);
  } else {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    // The viewer's mark; its reason may be cut, so the words before the colon are enough.
    const size_t lost = line.find(std::string(kLostRecordPrefix, sizeof kLostRecordPrefix - 3), pos);
    if (lost != std::string::npos) {
      record.kind = RecordKind::kLost;
      text = line.substr(lost);
    } else if (pos < line.size() && line[pos] == '[') {
      size_t close = line.find(']', pos);
      // The bracketed form is accepted only for a name in kKnownOps, so other bracketed lines are
      // not taken as records.
      if (close == std::string::npos || !KnownOp(line.substr(pos + 1, close - pos - 1))) return false;
      text = line.substr(pos);
    } else {
      return false;
    }
  }
  record.text = text;
  // The operation is read only for records still of kind kRecord, so lost-record marks get no op.
  // A closing bracket at index 64 or beyond leaves op empty.
  if (record.kind == RecordKind::kRecord && !text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close != std::string::npos && close < 64) record.op = text.substr(1, close - 1);
  }
  return true;
}

}  // namespace detail
}  // namespace calvera_decode
