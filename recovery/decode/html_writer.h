// The small pieces both pages are made of: text made safe for HTML (any bytes), numbers written
// the same way on every platform (integer arithmetic only, no locale, no floating-point printf),
// and the page's frame (the one style sheet, inline; no script, font, image or link).
#pragma once

#include <cstdint>
#include <string>

namespace calvera_decode {
namespace html {

// Any bytes as HTML text: < > & " ' as character references; valid UTF-8 kept; every byte of an
// invalid or over-long UTF-8 sequence, and every control byte but tab and line feed, as "\xHH".
std::string Esc(const std::string& bytes);
// An integer with thousands separators: 1234567 -> "1,234,567".
std::string Int(int64_t value);
// value / 10^decimals written with that many decimals: Fixed(12345, 3) -> "12.345".
std::string Fixed(int64_t value, int decimals);
// A duration in milliseconds: "850 ms", "12.3 s", "4 min 05 s", "2 h 03 min".
std::string Duration(int64_t ms);
// A rate in bytes per second: "11.5 KB/s" (1 KB = 1000 bytes).
std::string Rate(int64_t bytesPerSecond);
// Milliseconds since 1970 (or since midnight when `hasDate` is false) as "YYYY-MM-DD HH:MM:SS.mmm"
// (or "HH:MM:SS.mmm").
std::string Clock(int64_t ms, bool hasDate);
// Days since 1970-01-01 of a civil date, and back.
int64_t DaysOfDate(int year, int month, int day);
void DateOfDays(int64_t days, int& year, int& month, int& day);

// The page's head (title, the style sheet) and its end.
std::string PageHead(const std::string& title);
std::string PageFoot();

}  // namespace html
}  // namespace calvera_decode
