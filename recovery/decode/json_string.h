// The one JSON string writer of the host tools (calvera-decode, calvera-cli's --json, --check
// --json and every record line): any byte sequence gives a valid JSON string. Valid UTF-8 passes
// as it is; every other byte (a stray continuation byte, an overlong form, an encoded surrogate, a
// code point above U+10FFFF, a sequence cut short) is written as \u00XX of its byte value, so a
// path in any encoding stays readable and the document stays parseable. Line feed, carriage return
// and tab are written \n, \r, \t, the other control characters and DEL as \u00XX, '"' and '\'
// with a backslash.
// No character is ever escaped as \u0080 to \u00ff: U+0080 to U+00FF are valid UTF-8 and pass
// as their two bytes. So in what the tools write, \u0080 to \u00ff always stands for one byte
// that is not UTF-8 (\u00ff the byte 0xFF, never the letter U+00FF, which is written "\xc3\xbf"):
// a reader that wants the bytes back takes the escape's value as the byte; a JSON parser that
// knows nothing of this reads the byte as its Latin-1 letter (0xDC as U+00DC), which is what such
// a byte in a file name most often meant. Records written so far follow the same rule.
#pragma once

#include <string>

namespace calvera_decode {

std::string JsonString(const std::string& text);

// The length of the valid UTF-8 sequence that starts at text[at] (1 to 4), or 0 when the byte
// there does not start one.
size_t Utf8SequenceLength(const std::string& text, size_t at);

// The one JSON string reader of the record readers (calvera-decode --records: the page and the
// CSV table): reads the string whose opening quote is at text[at] into `out`, its escapes undone
// (\uXXXX as UTF-8, a surrogate pair as one code point, a lone surrogate as U+FFFD; other bytes
// as they are). True with `at` past the closing quote; false with `error` naming the fault ("a bad
// escape", "a bad \u escape", "a cut \u escape", "a string without its end") and `at` where it
// was found.
bool ReadJsonString(const std::string& text, size_t& at, std::string& out, std::string& error);

}  // namespace calvera_decode
