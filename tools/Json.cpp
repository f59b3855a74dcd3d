/*
 * Writes JSON straight to a stream as the calls come in, keeping only a stack of open objects and
 * arrays and a flag for a key that awaits its value. Each value passes through `separate`, which
 * places the comma or throws if an object's key is missing; `key` writes its own comma and sets
 * the flag. Misuse ends in a logic_error, and `finish` checks that everything was closed.
 */
#include "Json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace qkzjpeg {

namespace {

// Length of the valid UTF-8 sequence starting at text[i], or 0.
size_t Utf8SequenceLength(const std::string &text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  size_t n;
  uint32_t code;
  if (c < 0x80) return 1;
  // Starting at C2 leaves out C0 and C1, which could only begin overlong forms, so two-byte
  // sequences need no further check below.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    code = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    code = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: for E2 82 AC the code goes from 0x2 to 0x82 to 0x20AC.
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if ((n == 3 && code < 0x800) || (n == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
      (code >= 0xD800 && code <= 0xDFFF))
    return 0;
  return n;
}

}  // namespace

std::string ShortestDecimal(double value) {
  char text[64];
  // Plain decimals for the magnitudes versions and sizes have (3000 is
  // "3000", not "3e+03"); the fewest decimals that read back as the value.
  const double magnitude = std::fabs(value);
  if (std::isfinite(value) && (magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e15))) {
    // 0.04 is tried as "0" and "0.0" before "0.04" reads back as the same double. The longest
    // text, 15 digits with sign, point and 21 decimals, fits the buffer.
    for (int decimals = 0; decimals <= 21; ++decimals) {
      std::snprintf(text, sizeof text, "%.*f", decimals, value);
      if (std::strtod(text, nullptr) == value) return text;
    }
  }
  // 17 significant digits always read back as the same double.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}

std::string JsonWriter::quote(const std::string &text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  char escape[8];
  // The loop has no step of its own, so every branch must move `i` on, or it would never end.
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\b': out += "\\b"; ++i; continue;
      case '\f': out += "\\f"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      default: break;
    }
    // Other control characters, and bytes that are not UTF-8, as \u00XX.
    const size_t n = c < 0x20 || c == 0x7F ? 0 : Utf8SequenceLength(text, i);
    if (n == 0) {
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
      ++i;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
  out += '"';
  return out;
}

void JsonWriter::separate() {
  // The comma, if one was due, was already written by `key`.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (levels_.empty()) return;
  if (levels_.back().object) throw std::logic_error("JSON: a value inside an object needs a key");
  if (!levels_.back().first) out_ << ',';
  levels_.back().first = false;
}

JsonWriter &JsonWriter::beginObject() {
  separate();
  out_ << '{';
  levels_.push_back({true, true});
  return *this;
}

JsonWriter &JsonWriter::endObject() {
  // The flag catches a key that was never given its value.
  if (levels_.empty() || !levels_.back().object || afterKey_) throw std::logic_error("JSON: unbalanced object");
  levels_.pop_back();
  out_ << '}';
  return *this;
}

JsonWriter &JsonWriter::beginArray() {
  separate();
  out_ << '[';
  levels_.push_back({false, true});
  return *this;
}

JsonWriter &JsonWriter::endArray() {
  if (levels_.empty() || levels_.back().object) throw std::logic_error("JSON: unbalanced array");
  levels_.pop_back();
  out_ << ']';
  return *this;
}

JsonWriter &JsonWriter::key(const std::string &name) {
  if (levels_.empty() || !levels_.back().object || afterKey_) throw std::logic_error("JSON: a key outside an object");
  if (!levels_.back().first) out_ << ',';
  levels_.back().first = false;
  out_ << quote(name) << ':';
  afterKey_ = true;
  return *this;
}

JsonWriter &JsonWriter::value(const std::string &text) {
  separate();
  out_ << quote(text);
  return *this;
}

JsonWriter &JsonWriter::value(const char *text) {
  if (!text) return null();
  // The explicit string selects the other overload; passing `text` on would call this function
  // again without end.
  return value(std::string(text));
}

JsonWriter &JsonWriter::value(bool b) {
  separate();
  out_ << (b ? "true" : "false");
  return *this;
}

JsonWriter &JsonWriter::value(int64_t n) {
  separate();
  out_ << n;
  return *this;
}

JsonWriter &JsonWriter::value(uint64_t n) {
  separate();
  out_ << n;
  return *this;
}

JsonWriter &JsonWriter::value(double d) {
  // JSON has no notation for infinity or NaN. The test comes before `separate`, because `null`
  // calls that itself and a second call would add a comma or throw.
  if (!std::isfinite(d)) return null();
  separate();
  out_ << ShortestDecimal(d);
  return *this;
}

JsonWriter &JsonWriter::null() {
  separate();
  out_ << "null";
  return *this;
}

void JsonWriter::finish() {
  if (!levels_.empty() || afterKey_) throw std::logic_error("JSON: document not closed");
  out_ << '\n';
}

}  // namespace qkzjpeg
