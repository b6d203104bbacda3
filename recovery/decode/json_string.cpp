/*
 * Checks UTF-8 sequences, writes text as JSON string literals and reads JSON string literals back
 * to UTF-8. Utf8SequenceLength is the one shared validity rule: shortest forms only, no
 * surrogates, nothing above U+10FFFF. JsonString passes valid sequences through and escapes
 * everything else. ReadJsonString decodes escapes, joins surrogate pairs, and replaces any
 * unpaired surrogate with U+FFFD.
 */
#include "json_string.h"

#include <cstdint>
#include <cstdio>

namespace calvera_decode {

// `at` must be below text.size(). The result is the sequence's length, or 0 when the byte cannot
// start a valid sequence. Example: E0 80 80 returns 0, because after E0 the second byte must be at
// least A0.
size_t Utf8SequenceLength(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
    if (lead == 0xED) high = 0x9F;  // U+D800..U+DFFF: surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong below U+10000
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;  // a continuation byte, C0/C1 (overlong ASCII) or F5..FF
  }
  // A sequence cut short by the end of the text counts as invalid.
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  return length;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t length = Utf8SequenceLength(text, i);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (length > 1) {
      out.append(text, i, length);
      i += length;
      continue;
    } else if (length == 0 || c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out + "\"";
}

namespace {

// Encodes one code point in 1 to 4 bytes; callers pass values no larger than 0x10FFFF.
void AppendUtf8(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The four hex digits at text[at] (moved past them); false with `error` when they are not there.
bool Hex4(const std::string& text, size_t& at, uint32_t& value, std::string& error) {
  value = 0;
  for (int i = 0; i < 4; ++i, ++at) {
    if (at >= text.size()) {
      error = "a cut \\u escape";
      return false;
    }
    const char c = text[at];
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (d < 0) {
      error = "a bad \\u escape";
      return false;
    }
    value = value * 16 + static_cast<uint32_t>(d);
  }
  return true;
}

}  // namespace

// Expects text[at] to be the opening quote, which is skipped without a check. On success `at` lies
// just past the closing quote; `out` is appended to, never cleared. Raw bytes other than
// backslash, control bytes among them, are copied unchanged.
bool ReadJsonString(const std::string& text, size_t& at, std::string& out, std::string& error) {
  ++at;  // the opening quote
  while (at < text.size()) {
    const char c = text[at++];
    if (c == '"') return true;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (at >= text.size()) break;
    const char e = text[at++];
    switch (e) {
      case '"': case '\\': case '/': out += e; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        uint32_t cp;
        if (!Hex4(text, at, cp, error)) return false;
        if (cp >= 0xD800 && cp < 0xDC00 && text.compare(at, 2, "\\u") == 0) {
          at += 2;
          uint32_t low;
          if (!Hex4(text, at, low, error)) return false;
          if (low >= 0xDC00 && low < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else {
            AppendUtf8(0xFFFD, out);  // a lone high surrogate; the escape after it stands alone
            // The second escape then stands alone; if it is itself a surrogate it also becomes
            // U+FFFD.
            cp = low >= 0xD800 && low < 0xE000 ? 0xFFFD : low;
          }
        } else if (cp >= 0xD800 && cp < 0xE000) {
          cp = 0xFFFD;
        }
        AppendUtf8(cp, out);
        break;
      }
      default:
        // Steps back so that `at` points at the unknown escape letter in the error case.
        --at;
        error = "a bad escape";
        return false;
    }
  }
  // Reached when the text ends without a closing quote or right after a backslash.
  error = "a string without its end";
  return false;
}

}  // namespace calvera_decode
