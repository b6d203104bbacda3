// A small JSON writer for calvera-cli's machine-readable output (--json, --record): objects built
// key by key, strings written by the tools' one escaper (json_string.h: valid UTF-8 as it is, any other
// byte and every control byte as \u00XX).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

std::string JsonString(const std::string& text);

class CJsonObject {
 public:
  CJsonObject& Str(const char* key, const std::string& value);
  CJsonObject& StrOrNull(const char* key, const std::string& value);  // "" gives null
  CJsonObject& Int(const char* key, int64_t value);
  CJsonObject& UInt(const char* key, uint64_t value);
  CJsonObject& Num(const char* key, double value, int decimals);
  CJsonObject& Bool(const char* key, bool value);
  CJsonObject& Null(const char* key);
  CJsonObject& Raw(const char* key, const std::string& json);  // an object or array already written
  std::string Text() const { return "{" + body_ + "}"; }
  // The object written in two parts around values that come later (a long array written item by
  // item): OpenText() is "{" and the keys so far, Body() the keys alone (to follow a ',' then '}').
  std::string OpenText() const { return "{" + body_; }
  const std::string& Body() const { return body_; }

 private:
  void Key(const char* key);
  std::string body_;
};

// "[a,b,...]" of values already written.
std::string JsonArray(const std::vector<std::string>& items);
