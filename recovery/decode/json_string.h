// The one JSON string writer of the host tools (calvera-decode, calvera-cli's --json, --check
// --json and every record line): any byte sequence gives a valid JSON string. Valid UTF-8 passes
// as it is; every other byte (a stray continuation byte, an overlong form, an encoded surrogate, a
// code point above U+10FFFF, a sequence cut short) is written as \u00XX of its byte value, so a
// path in any encoding stays readable and the document stays parseable. Line feed, carriage return
// and tab are written \n, \r, \t, the other control characters and DEL as \u00XX, '"' and '\'
// with a backslash.
#pragma once

#include <string>

namespace calvera_decode {

std::string JsonString(const std::string& text);

// The length of the valid UTF-8 sequence that starts at text[at] (1 to 4), or 0 when the byte
// there does not start one.
size_t Utf8SequenceLength(const std::string& text, size_t at);

}  // namespace calvera_decode
