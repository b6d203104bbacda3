/*
 * Builds the shared pieces of the HTML pages: any bytes escaped as HTML text, numbers and
 * durations written with integer arithmetic only, civil dates converted to and from day counts,
 * and the page's fixed head and foot. Esc uses Utf8SequenceLength, so HTML text and JSON strings
 * accept exactly the same UTF-8. Duration and Rate round to tenths and hand the result to Fixed,
 * and Clock relies on DateOfDays. A page is PageHead, then the body, then PageFoot.
 */
#include "html_writer.h"

#include <cstdio>

#include "json_string.h"  // Utf8SequenceLength

namespace calvera_decode {
namespace html {

// A multi-byte sequence is copied whole only when Utf8SequenceLength accepts it. Otherwise each
// byte is handled alone: a lone 0xC3 before 'A' becomes "\xC3" followed by "A".
std::string Esc(const std::string& bytes) {
  std::string out;
  // Reserves an eighth extra up front, allowing for the longer character references and escapes.
  out.reserve(bytes.size() + bytes.size() / 8);
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x80) {
      const size_t n = Utf8SequenceLength(bytes, i);
      if (n > 0) {
        out.append(bytes, i, n);
        i += n;
        continue;
      }
    }
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        // A byte of 0x80 or more that reaches this point was rejected as UTF-8. Carriage return is
        // also escaped as "\x0D", because only tab and line feed pass through as they are.
        if (c >= 0x80 || (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out;
}

// Works on the magnitude as an unsigned value, so negating INT64_MIN cannot overflow. A comma goes
// in before every third digit from the right: for 1234567 the digits 7, 6 and 5 come first, then
// ",4", and so on, giving "1,234,567". The do-while ensures that 0 still gives "0".
std::string Int(int64_t value) {
  const bool negative = value < 0;
  uint64_t v = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string digits;
  int n = 0;
  do {
    if (n > 0 && n % 3 == 0) digits.insert(digits.begin(), ',');
    digits.insert(digits.begin(), static_cast<char>('0' + v % 10));
    v /= 10;
    ++n;
  } while (v != 0);
  return negative ? "-" + digits : digits;
}

// Splits the magnitude into whole part and remainder, padding the remainder with leading zeros to
// exactly `decimals` digits. Fixed(1205, 2) gives scale 100, whole part 12 and remainder "5",
// which is padded to "05", so "12.05". With decimals 0 only the whole part is written.
std::string Fixed(int64_t value, int decimals) {
  int64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  const bool negative = value < 0;
  const uint64_t v = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string text = std::to_string(v / static_cast<uint64_t>(scale));
  if (decimals > 0) {
    std::string frac = std::to_string(v % static_cast<uint64_t>(scale));
    text += "." + std::string(static_cast<size_t>(decimals) - frac.size(), '0') + frac;
  }
  return negative ? "-" + text : text;
}

// Each band rounds to its own unit. 12345 ms gives (12345+50)/100 = 123 tenths, so "12.3 s".
// 245000 ms gives 245 s, so "4 min 05 s". Near a band edge the rounding can carry: 59960 ms
// becomes 600 tenths and is written "60.0 s".
std::string Duration(int64_t ms) {
  if (ms < 0) return "-" + Duration(-ms);
  char text[64];
  if (ms < 1000) {
    std::snprintf(text, sizeof text, "%lld ms", static_cast<long long>(ms));
  } else if (ms < 60000) {
    return Fixed((ms + 50) / 100, 1) + " s";
  } else if (ms < 3600000) {
    const long long s = (ms + 500) / 1000;
    std::snprintf(text, sizeof text, "%lld min %02lld s", s / 60, s % 60);
  } else {
    const long long m = (ms + 30000) / 60000;
    std::snprintf(text, sizeof text, "%lld h %02lld min", m / 60, m % 60);
  }
  return text;
}

// Counts tenths of a KB with rounding, where 1 KB is 1000 bytes. 11520 B/s gives (11520+50)/100 =
// 115, so "11.5 KB/s". Below 10000 the value stays in bytes with separators: 9999 gives "9,999
// B/s".
std::string Rate(int64_t bytesPerSecond) {
  if (bytesPerSecond < 10000) return Int(bytesPerSecond) + " B/s";
  if (bytesPerSecond < 10000000) return Fixed((bytesPerSecond + 50) / 100, 1) + " KB/s";
  return Fixed((bytesPerSecond + 50000) / 100000, 1) + " MB/s";
}

int64_t DaysOfDate(int year, int month, int day) {
  // Days from civil (proleptic Gregorian), 1970-01-01 = 0.
  const int y = year - (month <= 2 ? 1 : 0);
  // Rounds the division toward minus infinity, so negative years still land in the right 400-year
  // era of 146097 days.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  // Counts days from March 1, so the leap day falls at the end of the shifted year. For
  // 1970-01-01: y = 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097 + 135080 - 719468 = 0.
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<int64_t>(era) * 146097 + doe - 719468;
}

void DateOfDays(int64_t days, int& year, int& month, int& day) {
  // Inverse of DaysOfDate. It moves day 0 back to 0000-03-01, then takes eras, years and
  // March-based months out in the same way.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

std::string Clock(int64_t ms, bool hasDate) {
  const int64_t dayMs = 86400000;
  // Divides with floor, so negative times fall on the previous day with a non-negative time of
  // day. For ms = -1, days is -1 and inDay is 86399999, giving "1969-12-31 23:59:59.999". Without
  // the date, a value beyond one day wraps to its time of day.
  int64_t days = ms >= 0 ? ms / dayMs : (ms - dayMs + 1) / dayMs;
  int64_t inDay = ms - days * dayMs;
  char text[64];
  const int h = static_cast<int>(inDay / 3600000), m = static_cast<int>(inDay / 60000 % 60),
            s = static_cast<int>(inDay / 1000 % 60), f = static_cast<int>(inDay % 1000);
  if (!hasDate) {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", h, m, s, f);
    return text;
  }
  int year, month, day;
  DateOfDays(days, year, month, day);
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", year, month, day, h, m, s, f);
  return text;
}

// Only the title passes through Esc; the style sheet is a fixed literal. The result leaves <body>
// open for the page's content, and PageFoot closes it.
std::string PageHead(const std::string& title) {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
         Esc(title) +
         "</title>\n<style>\n"
         "body{font-family:sans-serif;font-size:14px;color:#1d2329;background:#fff;margin:16px 24px;max-width:1200px}\n"
         "h1{font-size:20px;margin:0 0 6px}h2{font-size:17px;margin:28px 0 6px;padding-top:10px;"
         "border-top:2px solid #c9d1d9}h3{font-size:15px;margin:16px 0 4px}\n"
         "table{border-collapse:collapse;margin:4px 0 8px}td,th{border:1px solid #d0d7de;padding:2px 8px;"
         "text-align:left;vertical-align:top}th{background:#f3f5f7}\n"
         "td.n{text-align:right;font-variant-numeric:tabular-nums}\n"
         "table.facts th{width:150px}code,.mono{font-family:monospace;font-size:13px}\n"
         ".completed,.identified{color:#1a7f37}.failed{color:#cf222e}.cancelled{color:#8250df}"
         ".incomplete{color:#9a6700}.flash-complete{color:#bf8700}\n"
         ".badge{display:inline-block;padding:1px 8px;border-radius:10px;color:#fff;font-weight:bold}\n"
         ".b-completed,.b-identified{background:#1a7f37}.b-failed{background:#cf222e}"
         ".b-cancelled{background:#8250df}.b-incomplete{background:#9a6700}.b-flash-complete{background:#bf8700}\n"
         ".advice{background:#fff8c5;border-left:4px solid #d4a72c;padding:4px 8px;margin:6px 0}\n"
         ".note{color:#57606a}\nsvg{display:block;margin:6px 0;background:#fbfcfd;border:1px solid #d0d7de}\n"
         "svg text{font-family:sans-serif;font-size:11px;fill:#1d2329}\n"
         ".legend span{display:inline-block;margin-right:14px}.sw{display:inline-block;width:12px;height:12px;"
         "vertical-align:middle;margin-right:4px;border:1px solid #888}\n"
         "</style>\n</head>\n<body>\n";
}

std::string PageFoot() { return "</body>\n</html>\n"; }

}  // namespace html
}  // namespace calvera_decode
