// The debug log: printf-style lines handed to the debugger output. Every
// writer formats into one bounded line buffer, so nothing a caller passes can
// make a line longer than the buffer.
#include "DebugLog.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Text.h"

bool DebugLogEnabled = false;
const char *const DebugPrefix = "QKZ Debug: ";

namespace {

enum { kLineBufferSize = 4096 };

// printf's "%s" of a null pointer is undefined; print what a C runtime
// commonly prints for it instead.
const char *Safe(const char *text) { return text ? text : "(null)"; }

bool EqualsIgnoringCase(const char *a, const char *b) {
  for (;; ++a, ++b) {
    unsigned char ca = static_cast<unsigned char>(*a);
    unsigned char cb = static_cast<unsigned char>(*b);
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
    if (ca != cb) return false;
    if (ca == 0) return true;
  }
}

// Appends one code point as UTF-8 if it fits completely (with room left for
// the terminator); answers false when it does not.
bool PutUTF8(uint32_t cp, char *out, size_t capacity, size_t &used) {
  unsigned char bytes[4];
  size_t n;
  if (cp < 0x80) {
    bytes[0] = static_cast<unsigned char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    bytes[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
    bytes[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    bytes[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
    bytes[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    bytes[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    bytes[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    bytes[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  if (used + n + 1 > capacity) return false;
  memcpy(out + used, bytes, n);
  used += n;
  return true;
}

// Zero-terminated UTF-16 to zero-terminated UTF-8, cut at the last whole
// character that fits. WCHAR is 16 bits here, while "%ls" would read 32-bit
// wchar_t, so the wide writer converts the text itself. A surrogate without
// its partner becomes U+FFFD.
void UTF16ToUTF8(const WCHAR *text, char *out, size_t capacity) {
  size_t used = 0;
  out[0] = 0;
  for (size_t i = 0; text[i] != 0; ++i) {
    uint32_t cp = static_cast<uint16_t>(text[i]);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      uint32_t low = static_cast<uint16_t>(text[i + 1]);  // the terminator at worst
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      } else {
        cp = 0xFFFD;
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (!PutUTF8(cp, out, capacity, used)) break;
  }
  out[used] = 0;
}

}  // namespace

void ReadDebugEnvironment(void) {
  const char *value = getenv("QKZDEBUG");
  if (!value) return;
  if (EqualsIgnoringCase(value, "1") || EqualsIgnoringCase(value, "true") || EqualsIgnoringCase(value, "yes"))
    DebugLogEnabled = true;
}

void WriteDebugLine(const char *format, ...) {
  char line[kLineBufferSize];
  memset(line, 0, sizeof line);
  if (format) {
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);  // keeps at most 4095 characters
    va_end(args);
  }
  OutputDebugStringA(line);
}

void DebugLog(const char *label) { WriteDebugLine("%s%s", DebugPrefix, Safe(label)); }

void DebugLogText(const char *label, const char *text) {
  WriteDebugLine("%s%s %s", DebugPrefix, Safe(label), Safe(text));
}

void DebugLogTexts(const char *label, const char *a, const char *b) {
  WriteDebugLine("%s%s %s, %s", DebugPrefix, Safe(label), Safe(a), Safe(b));
}

void DebugLogInt(const char *label, int32_t value) {
  WriteDebugLine("%s%s %d", DebugPrefix, Safe(label), static_cast<int>(value));
}

void DebugLogInts(const char *label, int32_t a, int32_t b) {
  WriteDebugLine("%s%s %d, %d", DebugPrefix, Safe(label), static_cast<int>(a), static_cast<int>(b));
}

void DebugLogUnsigned(const char *label, uint32_t value) {
  WriteDebugLine("%s%s %u", DebugPrefix, Safe(label), static_cast<unsigned>(value));
}

// LONG is 32 bits while long may be 64: widen explicitly so "%ld" reads a long.
void DebugLogLong(const char *label, LONG value) {
  WriteDebugLine("%s%s %ld", DebugPrefix, Safe(label), static_cast<long>(value));
}

void DebugLogReal(const char *label, double value) { WriteDebugLine("%s%s %f", DebugPrefix, Safe(label), value); }

void DebugLogString(const char *label, REALstring value) {
  rbText text(value);
  WriteDebugLine("%s%s %p: %s", DebugPrefix, Safe(label), static_cast<void *>(value), text.UTF8());
}

void DebugLogPointers(const char *label, const void *a, const void *b) {
  WriteDebugLine("%s%s %p, %p", DebugPrefix, Safe(label), a, b);
}

void DebugLogPointer(const char *label, const void *value) {
  WriteDebugLine("%s%s %p", DebugPrefix, Safe(label), value);
}

void DebugLogWide(const char *label, const WCHAR *text) {
  // The text gets only the room the line has left after prefix, label and
  // space, so that the line is cut between characters, never inside one.
  size_t head = strlen(DebugPrefix) + strlen(Safe(label)) + 1;
  size_t room = head < kLineBufferSize ? kLineBufferSize - head : 1;
  char utf8[kLineBufferSize];
  if (text)
    UTF16ToUTF8(text, utf8, room);
  else
    snprintf(utf8, room, "%s", Safe(nullptr));
  WriteDebugLine("%s%s %s", DebugPrefix, Safe(label), utf8);
}

void DebugLog64(const char *label, int64_t a, int64_t b, int64_t c, int64_t d) {
  WriteDebugLine("%s%s %lld, %lld, %lld, %lld", DebugPrefix, Safe(label), static_cast<long long>(a),
                 static_cast<long long>(b), static_cast<long long>(c), static_cast<long long>(d));
}

void DebugLog64(const char *label, int64_t a, int64_t b, int64_t c) {
  WriteDebugLine("%s%s %lld, %lld, %lld", DebugPrefix, Safe(label), static_cast<long long>(a),
                 static_cast<long long>(b), static_cast<long long>(c));
}

void DebugLog64(const char *label, int64_t a, int64_t b) {
  WriteDebugLine("%s%s %lld, %lld", DebugPrefix, Safe(label), static_cast<long long>(a), static_cast<long long>(b));
}

void DebugLog64(const char *label, int64_t a) {
  WriteDebugLine("%s%s %lld", DebugPrefix, Safe(label), static_cast<long long>(a));
}

void DebugLogU64(const char *label, uint64_t a, uint64_t b) {
  WriteDebugLine("%s%s %llu, %llu", DebugPrefix, Safe(label), static_cast<unsigned long long>(a),
                 static_cast<unsigned long long>(b));
}

void DebugLogU64(const char *label, uint64_t a) {
  WriteDebugLine("%s%s %llu", DebugPrefix, Safe(label), static_cast<unsigned long long>(a));
}

RBBoolean DebuggingGetter(RBInteger /*param*/) { return DebugLogEnabled; }

void DebuggingSetter(RBInteger /*param*/, RBBoolean value) {
  DebugLogEnabled = value;
  if (value) WriteDebugLine("%s%s", DebugPrefix, "QKZ debug logging enabled.");
}
