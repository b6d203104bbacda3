/*
 * Builds each JSON object by appending "key":value text to body_, with strings escaped by
 * JsonString. Raw and JsonArray insert text that is already JSON without checking it.
 */
#include "json_writer.h"

#include <cstdio>

#include "json_string.h"

std::string JsonString(const std::string& text) { return calvera_decode::JsonString(text); }

void CJsonObject::Key(const char* key) {
  // body_ is empty only before the first key, so every key after the first is preceded by a comma.
  if (!body_.empty()) body_ += ",";
  body_ += JsonString(key) + ":";
}

CJsonObject& CJsonObject::Str(const char* key, const std::string& value) {
  Key(key);
  body_ += JsonString(value);
  return *this;
}

CJsonObject& CJsonObject::StrOrNull(const char* key, const std::string& value) {
  return value.empty() ? Null(key) : Str(key, value);
}

CJsonObject& CJsonObject::Int(const char* key, int64_t value) {
  Key(key);
  body_ += std::to_string(value);
  return *this;
}

CJsonObject& CJsonObject::UInt(const char* key, uint64_t value) {
  Key(key);
  body_ += std::to_string(value);
  return *this;
}

CJsonObject& CJsonObject::Num(const char* key, double value, int decimals) {
  Key(key);
  char text[64];
  // The value is rounded to the given number of decimals, so 7.46 with 1 gives "7.5".
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  body_ += text;
  return *this;
}

CJsonObject& CJsonObject::Bool(const char* key, bool value) {
  Key(key);
  body_ += value ? "true" : "false";
  return *this;
}

CJsonObject& CJsonObject::Null(const char* key) {
  Key(key);
  body_ += "null";
  return *this;
}

CJsonObject& CJsonObject::Raw(const char* key, const std::string& json) {
  Key(key);
  body_ += json;
  return *this;
}

std::string JsonArray(const std::vector<std::string>& items) {
  std::string out = "[";
  // {"a","b"} gives "[a,b]", and an empty list gives "[]".
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out + "]";
}
