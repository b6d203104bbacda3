// The bench's messages as lines and back (see bench_protocol.h).
#include "bench_protocol.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct PhaseWord {
  BenchPhase phase;
  const char* word;
};
constexpr PhaseWord kPhaseWords[] = {
    {BenchPhase::kConnecting, "connecting"},
    {BenchPhase::kPrompt, "prompt"},
    {BenchPhase::kBanks, "banks"},
    {BenchPhase::kReset, "reset"},
};

// The escapes of a text field: the mark, then one of these letters.
struct Escape {
  char byte;
  char letter;
};
constexpr Escape kEscapes[] = {{'\t', 't'}, {'\n', 'n'}, {'\r', 'r'}, {kBenchMark, 'e'}};

std::string Escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    bool escaped = false;
    for (const Escape& e : kEscapes) {
      if (c != e.byte) continue;
      out += kBenchMark;
      out += e.letter;
      escaped = true;
      break;
    }
    if (!escaped) out += c;
  }
  return out;
}

// A field as written back to its text; false for a bad escape or a raw byte that is always
// escaped (a tab cannot be here: the fields were split at them).
bool Unescape(const std::string& field, std::string& text) {
  text.clear();
  for (size_t i = 0; i < field.size(); ++i) {
    const char c = field[i];
    if (c == '\n' || c == '\r') return false;
    if (c != kBenchMark) {
      text += c;
      continue;
    }
    if (++i == field.size()) return false;
    bool known = false;
    for (const Escape& e : kEscapes) {
      if (field[i] != e.letter) continue;
      text += e.byte;
      known = true;
      break;
    }
    if (!known) return false;
  }
  return true;
}

std::vector<std::string> SplitAtTabs(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t tab; (tab = text.find('\t', start)) != std::string::npos; start = tab + 1)
    fields.push_back(text.substr(start, tab - start));
  fields.push_back(text.substr(start));
  return fields;
}

// Digits as a number is written: no sign, no blank, no leading zero (but "0" itself), at most 20.
bool CanonicalDigits(const std::string& text) {
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Plain decimals only, as std::to_string writes them: no blanks, no '+', no hex, no leading zero,
// nothing after the digits, within range. A line read is thus the one its message is written as.
bool ParseU64(const std::string& text, uint64_t& value) {
  if (!CanonicalDigits(text)) return false;
  uint64_t v = 0;
  for (const char c : text) {
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  value = v;
  return true;
}

bool ParseInt(const std::string& text, int low, int high, int& value) {
  const bool negative = !text.empty() && text[0] == '-';
  uint64_t magnitude = 0;
  if (!ParseU64(text.substr(negative ? 1 : 0), magnitude) || magnitude > (1ull << 31)) return false;
  if (negative && magnitude == 0) return false;  // "-0"
  const int64_t v = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  if (v < low || v > high) return false;
  value = static_cast<int>(v);
  return true;
}

bool ParseBank(const std::string& text, int& value) { return ParseInt(text, 0, kBenchMaxBanks, value); }

// "12.3": digits, a point and one digit (as "%.1f" writes them), at most a year of seconds.
bool ParseSeconds(const std::string& text, double& value) {
  const size_t point = text.find('.');
  if (point == std::string::npos || point + 2 != text.size() || !CanonicalDigits(text.substr(0, point)) ||
      !CanonicalDigits(text.substr(point + 1)))
    return false;
  const double v = std::strtod(text.c_str(), nullptr);
  if (!std::isfinite(v) || v > kBenchMaxSeconds) return false;
  value = v;
  return true;
}

std::string Join(const std::vector<std::string>& fields) {
  std::string text;
  for (size_t i = 0; i < fields.size(); ++i) text += (i == 0 ? "" : "\t") + fields[i];
  return text;
}

// One decimal; a duration out of the range the parser takes is written as its bound.
std::string Seconds(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", std::isfinite(seconds) && seconds > 0 ? std::min(seconds, kBenchMaxSeconds) : 0.0);
  return text;
}

// Each message's letter and fields.
struct Formatter {
  std::string operator()(const BenchIdentification& m) const { return Line('I', {Escaped(m.identification)}); }
  std::string operator()(const BenchPhaseReport& m) const { return Line('P', {BenchPhaseWord(m.phase)}); }
  std::string operator()(const BenchStatus& m) const { return Line('S', {Escaped(m.line)}); }
  std::string operator()(const BenchBankStarted& m) const { return Line('B', {std::to_string(m.bank)}); }
  std::string operator()(const BenchWireBytes& m) const { return Line('W', {std::to_string(m.bytes)}); }
  std::string operator()(const BenchImageFiles& m) const {
    return Line('F', {Escaped(m.loaderPath), Escaped(m.corePath)});
  }
  std::string operator()(const BenchHeld& m) const {
    return Line('H', {std::to_string(m.banksHeld), std::to_string(m.banks), std::to_string(m.wireBytes)});
  }
  std::string operator()(const BenchEnd& m) const {
    std::vector<std::string> fields = {std::to_string(m.exitStatus), Escaped(m.outcome),      Escaped(m.cause),
                                       std::to_string(m.wireBytes),  Seconds(m.seconds),      Escaped(m.identification)};
    if (m.hasResult)
      fields.insert(fields.end(), {std::to_string(m.result), std::to_string(m.banksHeld), std::to_string(m.banks)});
    return Line('E', fields);
  }
  std::string operator()(const BenchRecord& m) const { return Line('R', {Escaped(m.json)}); }

  static std::string Line(char letter, const std::vector<std::string>& fields) {
    return std::string(1, kBenchMark) + letter + ' ' + Join(fields);
  }
};

// `read` as the message when its fields were all read (`whole`).
template <typename Message>
bool Take(bool whole, const Message& read, BenchMessage& message) {
  if (whole) message = read;
  return whole;
}

// The message of `letter` from its fields (split at tabs, still escaped); false when they do not
// make one.
bool ReadFields(char letter, const std::vector<std::string>& f, BenchMessage& message) {
  switch (letter) {
    case 'I': {
      BenchIdentification m;
      return Take(f.size() == 1 && Unescape(f[0], m.identification), m, message);
    }
    case 'P': {
      BenchPhaseReport m;
      return Take(f.size() == 1 && BenchPhaseOfWord(f[0], m.phase), m, message);
    }
    case 'S': {
      BenchStatus m;
      return Take(f.size() == 1 && Unescape(f[0], m.line), m, message);
    }
    case 'B': {
      BenchBankStarted m;
      return Take(f.size() == 1 && ParseInt(f[0], 0, kBenchMaxBanks - 1, m.bank), m, message);
    }
    case 'W': {
      BenchWireBytes m;
      return Take(f.size() == 1 && ParseU64(f[0], m.bytes), m, message);
    }
    case 'F': {
      BenchImageFiles m;
      return Take(f.size() == 2 && Unescape(f[0], m.loaderPath) && Unescape(f[1], m.corePath), m, message);
    }
    case 'H': {
      BenchHeld m;
      return Take(f.size() == 3 && ParseBank(f[0], m.banksHeld) && ParseBank(f[1], m.banks) && ParseU64(f[2], m.wireBytes),
                  m, message);
    }
    case 'E': {
      // Six fields, or nine with the result and the banks.
      BenchEnd m;
      m.hasResult = f.size() == 9;
      const bool head = (f.size() == 6 || f.size() == 9) && ParseInt(f[0], 0, 255, m.exitStatus) &&
                        Unescape(f[1], m.outcome) && Unescape(f[2], m.cause) && ParseU64(f[3], m.wireBytes) &&
                        ParseSeconds(f[4], m.seconds) && Unescape(f[5], m.identification);
      const bool result = !m.hasResult || (ParseInt(f[6], INT_MIN, INT_MAX, m.result) && ParseBank(f[7], m.banksHeld) &&
                                           ParseBank(f[8], m.banks));
      return Take(head && result, m, message);
    }
    case 'R': {
      BenchRecord m;
      const bool object = f.size() == 1 && Unescape(f[0], m.json) && m.json.size() >= 2 && m.json.front() == '{' &&
                          m.json.back() == '}';
      return Take(object, m, message);
    }
    default:
      return false;
  }
}

}  // namespace

const char* BenchPhaseWord(BenchPhase phase) {
  for (const PhaseWord& p : kPhaseWords)
    if (p.phase == phase) return p.word;
  return "connecting";
}

bool BenchPhaseOfWord(const std::string& word, BenchPhase& phase) {
  for (const PhaseWord& p : kPhaseWords) {
    if (word != p.word) continue;
    phase = p.phase;
    return true;
  }
  return false;
}

std::string FormatBenchMessage(const BenchMessage& message) { return std::visit(Formatter{}, message); }

BenchLineKind ParseBenchLine(const std::string& line, BenchMessage& message) {
  if (line.empty() || line[0] != kBenchMark) return BenchLineKind::kLogLine;
  if (line.size() < 3 || line[2] != ' ') return BenchLineKind::kRefused;
  BenchMessage read;
  if (!ReadFields(line[1], SplitAtTabs(line.substr(3)), read)) return BenchLineKind::kRefused;
  message = std::move(read);
  return BenchLineKind::kMessage;
}
