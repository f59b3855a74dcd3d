// Text between host strings and the library's own buffers. Host strings are
// built from exact byte counts, and every view handed out by rbText is
// zero-terminated and points at a buffer that holds its terminator.
#include "Text.h"

#include <string.h>

#include "DebugLog.h"
#include "Exceptions.h"
#include "HostInterface.h"
#include "MemoryBlock.h"

namespace {

const int64_t kMaxStringBytes = 2147483647;  // the host's string lengths are 32-bit

// Views of nothing point here, so callers never see a null text.
const char kEmptyUTF8[1] = {0};
const WCHAR kEmptyUTF16[1] = {0};

bool IsUTF32Code(uint32_t encoding) {
  // UTF-32 in its native and both explicit byte orders: 0x100 in the low 26 bits.
  return encoding >= 0xC000100u && encoding <= 0x1C000100u && (encoding & 0x3FFFFFFu) == 0x100u;
}

// Builds a host string with an encoding the way the host version allows.
REALstring BuildString(const void *bytes, int32_t length, uint32_t encoding) {
  if (RealbasicVersion >= 2012.0) return REALBuildStringWithEncoding(bytes, length, encoding);
  REALstring string = REALBuildString(bytes, length);
  if (string) REALSetStringEncoding(string, encoding);
  return string;
}

// Converts `string` to UTF-8 and gives back the caller's reference to it.
REALstring ConvertToUTF8AndRelease(REALstring string) {
  if (!string) return nullptr;
  REALstring converted = REALConvertString(string, kREALTextEncodingUTF8);
  REALUnlockString(string);
  return converted;
}

// One unit of UTF-32 input, read bytewise: callers may hand in any byte buffer.
inline uint32_t LoadUnit32(const uint32_t *units, size_t index) {
  uint32_t unit;
  memcpy(&unit, reinterpret_cast<const unsigned char *>(units) + index * 4, 4);
  return unit;
}

// Writes one code point as UTF-16; answers the units written.
inline size_t PutUTF16(uint32_t cp, WCHAR *out) {
  if (cp < 0x10000) {
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;  // lone surrogate values carry no character
    out[0] = static_cast<WCHAR>(cp);
    return 1;
  }
  if (cp <= 0x10FFFF) {
    cp -= 0x10000;
    out[0] = static_cast<WCHAR>(0xD800 + (cp >> 10));
    out[1] = static_cast<WCHAR>(0xDC00 + (cp & 0x3FF));
    return 2;
  }
  out[0] = 0xFFFD;
  return 1;
}

inline bool IsContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// A UTF-16 unit read bytewise from a host buffer of unknown alignment.
inline WCHAR LoadUnit16(const void *data, size_t index) {
  WCHAR unit;
  memcpy(&unit, static_cast<const unsigned char *>(data) + index * 2, 2);
  return unit;
}

}  // namespace

REALstring CString2RB(const char *text, uint32_t encoding) {
  if (DebugLogEnabled && encoding == kREALTextEncodingUTF16)
    DebugLog("Error: kREALTextEncodingUTF16 not useful for CString2RB!");
  if (DebugLogEnabled && encoding == kREALTextEncodingUTF32)
    DebugLog("Error: kREALTextEncodingUTF32 not useful for CString2RB!");
  if (!text) return nullptr;
  size_t length = strlen(text);
  if (DebugLogEnabled && encoding == kREALTextEncodingASCII && !IsASCII(text, length))
    DebugLogText("Error: text is not ascii", text);
  return REALBuildUnicodeString(text, static_cast<int64_t>(length), encoding);
}

REALstring REALBuildUnicodeString(const void *bytes, int64_t length, uint32_t encoding) {
  return ExceptionGuard<REALstring>(nullptr, [&]() -> REALstring {
    if (!bytes || length < 1) return nullptr;
    if (length > kMaxStringBytes) {
      if (DebugLogEnabled) DebugLog("Count too big for REALBuildUnicodeString.");
      return nullptr;
    }
    int32_t count = static_cast<int32_t>(length);
    switch (encoding) {
      case kREALTextEncodingUTF16:
        return REALBuildUnicodeStringUTF16(static_cast<const WCHAR *>(bytes), length);
      case kREALTextEncodingUTF32:
        return REALBuildUnicodeStringUTF32(static_cast<const uint32_t *>(bytes), length);
      case kREALTextEncodingASCII:
      case kREALTextEncodingUTF8:
        return BuildString(bytes, count, encoding);
      case kREALTextEncodingMacRoman:
      case kREALTextEncodingISOLatin1:
      case kREALTextEncodingWindowsLatin1:
      case kREALTextEncodingUnknown:
        // Pure ASCII reads the same in every 8-bit encoding; say so, so that the
        // host never has to convert it.
        return BuildString(bytes, count,
                           IsASCII(bytes, static_cast<size_t>(count)) ? kREALTextEncodingASCII : encoding);
      default:
        if (DebugLogEnabled) DebugLogUnsigned("Unknown encoding in REALBuildUnicodeString", encoding);
        return BuildString(bytes, count, encoding);
    }
  });
}

REALstring REALBuildUnicodeStringUTF16(const WCHAR *units, int64_t byteLength) {
  if (!units || byteLength < 2 || byteLength > kMaxStringBytes) return nullptr;
  // A trailing odd byte is half a unit: no character, and the host would have to
  // guess what to do with it.
  int32_t length = static_cast<int32_t>(byteLength & ~int64_t{1});
  REALstring string = BuildString(units, length, kREALTextEncodingUTF16);
  if (!string && DebugLogEnabled) DebugLog("Out of memory in REALBuildUnicodeStringUTF16.");
  return ConvertToUTF8AndRelease(string);
}

REALstring REALBuildUnicodeStringUTF32(const uint32_t *units, int64_t byteLength) {
  if (!units || byteLength < 4 || byteLength > kMaxStringBytes) return nullptr;
  size_t count = static_cast<size_t>(byteLength / 4);  // whole units only
  if (RealbasicVersion >= 2013.0)
    return ConvertToUTF8AndRelease(
        REALBuildStringWithEncoding(units, static_cast<int32_t>(count * 4), kREALTextEncodingUTF32));
  // Older hosts know no UTF-32: go through UTF-16, which needs at most two units
  // for each code point.
  WCHAR *work = static_cast<WCHAR *>(PluginAlloc(static_cast<int64_t>((count * 2 + 1) * sizeof(WCHAR))));
  if (!work) {
    if (DebugLogEnabled) DebugLog("Out of memory in REALBuildUnicodeStringUTF32.");
    return nullptr;
  }
  size_t written = UTF32ToUTF16(units, count, work);
  REALstring result = REALBuildUnicodeStringUTF16(work, static_cast<int64_t>(written * sizeof(WCHAR)));
  PluginFree(work);
  return result;
}

size_t UTF32ToUTF16(const uint32_t *units, size_t count, WCHAR *output) {
  if (!output) return 0;
  size_t written = 0;
  if (units)
    for (size_t i = 0; i < count; ++i) written += PutUTF16(LoadUnit32(units, i), output + written);
  output[written] = 0;
  return written;
}

size_t UTF8ToUTF16(const uint8_t *bytes, size_t count, WCHAR *output) {
  bool whole = true;
  return UTF8ToUTF16(bytes, count, output, &whole);
}

size_t UTF8ToUTF16(const uint8_t *bytes, size_t count, WCHAR *output, bool *whole) {
  *whole = true;
  if (!output) return 0;
  size_t written = 0;
  size_t i = 0;
  while (bytes && i < count) {
    uint8_t lead = bytes[i];
    uint32_t cp;
    size_t need;  // continuation bytes that follow the lead
    // The range of the first continuation byte excludes overlong forms, surrogate
    // code points and values above U+10FFFF (RFC 3629, section 4).
    uint8_t low = 0x80, high = 0xBF;
    if (lead < 0x80) {
      cp = lead;
      need = 0;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      cp = lead & 0x1F;
      need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      cp = lead & 0x0F;
      need = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      cp = lead & 0x07;
      need = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      break;
    }
    if (need > count - i - 1) break;  // incomplete at the end of the input
    bool legal = true;
    for (size_t k = 1; k <= need; ++k) {
      uint8_t byte = bytes[i + k];
      if (k == 1 ? (byte < low || byte > high) : !IsContinuation(byte)) {
        legal = false;
        break;
      }
      cp = (cp << 6) | (byte & 0x3F);
    }
    if (!legal) break;
    // Byte-order marks (and their swapped form) are no part of the text.
    if (cp != 0xFEFF && cp != 0xFFFE) written += PutUTF16(cp, output + written);
    else *whole = false;
    i += need + 1;
  }
  if (bytes && i < count) {
    *whole = false;
    if (DebugLogEnabled) DebugLog64("Illegal UTF-8 sequence!", static_cast<int64_t>(i));
  }
  output[written] = 0;
  return written;
}

bool IsASCII(const void *bytes, size_t count) {
  if (!bytes) return true;
  const uint8_t *p = static_cast<const uint8_t *>(bytes);
  for (size_t i = 0; i < count; ++i)
    if (p[i] >= 0x80) return false;
  return true;
}

// ---------------------------------------------------------------------------
// rbText

rbText::rbText() { reset(); }

rbText::rbText(REALstring string) {
  reset();
  wrap(string);
}

rbText::~rbText() { clear(); }

void rbText::reset() {
  guard1_ = kGuard;
  guard2_ = kGuard;
  string_ = nullptr;
  rebuilt_ = nullptr;
  encoding_ = kREALTextEncodingASCII;
  ascii_ = kAscii;
  utf8_ = kEmptyUTF8;
  utf8Length_ = -1;
  utf8Owned_ = nullptr;
  utf16_ = kEmptyUTF16;
  utf16Length_ = -1;
  utf16Owned_ = nullptr;
  utf16Whole_ = true;
  memset(&utf8Data_, 0, sizeof utf8Data_);
  haveUTF8Data_ = false;
  memset(&utf16Data_, 0, sizeof utf16Data_);
  haveUTF16Data_ = false;
}

void rbText::wrap(REALstring string) {
  // Locked before clearing, so that wrapping the string already held keeps it.
  REALLockString(string);
  clear();
  if (!string) return;
  string_ = string;
  encoding_ = REALGetStringEncoding(string);
  if (encoding_ == kREALTextEncodingUTF8 || encoding_ == kREALTextEncodingASCII) {
    ascii_ = kUnknown;
    takeOwnBytes();
  } else if (encoding_ == kREALTextEncodingUnknown) {
    ascii_ = kUnknown;
    rebuildUnknownEncoding();
  } else if (encoding_ == kREALTextEncodingUTF16 || IsUTF32Code(encoding_)) {
    ascii_ = kNotAscii;
  } else {
    ascii_ = kUnknown;
  }
}

REALstring rbText::current() const { return rebuilt_ ? rebuilt_ : string_; }

// The string's own bytes as the UTF-8 view: they are zero-terminated as the host
// hands them out.
bool rbText::takeOwnBytes() {
  REALstring string = current();
  const char *bytes = string ? StringGetCString(string) : nullptr;
  int64_t length = string ? StringByteLength(string) : 0;
  if (length < 0) length = 0;
  if (!bytes) {
    if (length > 0) return false;  // bytes that cannot be reached
    bytes = kEmptyUTF8;
  }
  utf8_ = bytes;
  utf8Length_ = length;
  return true;
}

void rbText::checkAscii() {
  if (ascii_ != kUnknown) return;
  REALstring string = current();
  const char *bytes = string ? StringGetCString(string) : nullptr;
  int64_t length = string ? StringByteLength(string) : 0;
  if (length <= 0 || (bytes && IsASCII(bytes, static_cast<size_t>(length)))) {
    ascii_ = kAscii;
    takeOwnBytes();
  } else {
    ascii_ = kNotAscii;
  }
}

void rbText::rebuildUnknownEncoding() {
  checkAscii();
  if (ascii_ == kAscii) return;
  DataRef ref(string_);
  if (!ref.data || ref.size == 0) {
    // Nothing to read: an empty ASCII text.
    ascii_ = kAscii;
    utf8_ = kEmptyUTF8;
    utf8Length_ = 0;
    return;
  }
  // Bytes of no known encoding are taken as Windows Latin 1, which gives every
  // byte a character, so that text views always have something to show.
  REALstring rebuilt = REALBuildUnicodeString(ref.data, ref.size, kREALTextEncodingWindowsLatin1);
  ref.release();
  if (rebuilt == string_) {
    REALUnlockString(rebuilt);  // the host answered the same string: one reference is enough
  } else if (rebuilt) {
    REALUnlockString(rebuilt_);
    rebuilt_ = rebuilt;
    encoding_ = REALGetStringEncoding(rebuilt_);
  }
  ascii_ = kNotAscii;
}

const char *rbText::UTF8() {
  if (utf8Length_ >= 0) return utf8_;
  checkAscii();
  if (utf8Length_ >= 0) return utf8_;
  utf8_ = kEmptyUTF8;
  utf8Length_ = 0;
  REALstring string = current();
  if (!string || ascii_ == kAscii) return utf8_;

  if (!PluginGetStringData(string, kREALTextEncodingUTF8, &utf8Data_)) {
    memset(&utf8Data_, 0, sizeof utf8Data_);
    if (DebugLogEnabled) DebugLog("REALGetStringData failed.");
    return utf8_;
  }
  haveUTF8Data_ = true;
  const char *data = static_cast<const char *>(utf8Data_.data);
  int64_t length = static_cast<int64_t>(utf8Data_.length);
  if (!data || length <= 0) return utf8_;
  if (data[length] != 0) {
    if (DebugLogEnabled) DebugLog("String is not zero terminated. Fixed.");
    char *copy = static_cast<char *>(PluginAlloc(length + 1));
    if (!copy) {
      if (DebugLogEnabled) DebugLog("Out of memory");
      return utf8_;
    }
    memcpy(copy, data, static_cast<size_t>(length));
    utf8Owned_ = copy;
    data = copy;
  }
  utf8_ = data;
  utf8Length_ = length;
  return utf8_;
}

int64_t rbText::UTF8Length() {
  UTF8();
  return utf8Length_;
}

// Makes `units` (count units, terminated) the UTF-16 view, owned if `owned`.
void rbText::setUTF16(const WCHAR *units, int64_t count, WCHAR *owned) {
  if (owned && owned != utf16Owned_) {
    PluginFree(utf16Owned_);
    utf16Owned_ = owned;
  }
  utf16_ = units;
  utf16Length_ = count;
}

const WCHAR *rbText::UTF16() {
  if (utf16Length_ >= 0) return utf16_;
  checkAscii();
  utf16_ = kEmptyUTF16;
  utf16Length_ = 0;
  REALstring string = current();
  if (!string) return utf16_;

  if (ascii_ == kAscii) {
    const char *bytes = UTF8();
    int64_t length = utf8Length_;
    if (length <= 0) return utf16_;
    WCHAR *wide = static_cast<WCHAR *>(PluginAlloc(length * 2 + 4));
    if (!wide) {
      if (DebugLogEnabled) DebugLog("Out of memory");
      return utf16_;
    }
    for (int64_t i = 0; i < length; ++i) wide[i] = static_cast<uint8_t>(bytes[i]);
    setUTF16(wide, length, wide);
    return utf16_;
  }

  if (encoding_ == kREALTextEncodingUTF8 || encoding_ == kREALTextEncodingASCII) {
    const char *bytes = UTF8();
    int64_t length = utf8Length_;
    if (length <= 0) return utf16_;
    if (DebugLogEnabled) DebugLog("Try UTF8 to UTF16 conversion...");
    WCHAR *wide = static_cast<WCHAR *>(PluginAlloc((length + 8) * 2));
    if (!wide) {
      if (DebugLogEnabled) DebugLog("Out of memory");
      return utf16_;
    }
    size_t written =
        UTF8ToUTF16(reinterpret_cast<const uint8_t *>(bytes), static_cast<size_t>(length), wide, &utf16Whole_);
    setUTF16(wide, static_cast<int64_t>(written), wide);
  } else {
    if (!PluginGetStringData(string, kREALTextEncodingUTF16, &utf16Data_)) {
      memset(&utf16Data_, 0, sizeof utf16Data_);
      if (DebugLogEnabled) DebugLog("REALGetStringData failed.");
      return utf16_;
    }
    haveUTF16Data_ = true;
    const void *data = utf16Data_.data;
    int64_t count = static_cast<int64_t>(utf16Data_.length / 2);
    if (!data || count <= 0) return utf16_;
    // The host's buffer is used in place only when it is aligned for 16-bit units
    // and ends in a zero unit; otherwise it is copied with a terminator.
    bool aligned = (reinterpret_cast<uintptr_t>(data) % alignof(WCHAR)) == 0;
    if (!aligned || LoadUnit16(data, static_cast<size_t>(count)) != 0) {
      if (aligned && DebugLogEnabled) DebugLog("String is not zero terminated. Fixed.");
      WCHAR *copy = static_cast<WCHAR *>(PluginAlloc((count + 1) * 2));
      if (!copy) {
        if (DebugLogEnabled) DebugLog("Out of memory");
        return utf16_;
      }
      memcpy(copy, data, static_cast<size_t>(count) * 2);
      setUTF16(copy, count, copy);
    } else {
      setUTF16(static_cast<const WCHAR *>(data), count, nullptr);
    }
  }

  // Text that starts with a swapped byte-order mark is in the other byte order.
  if (utf16Length_ > 0 && utf16_[0] == 0xFFFE) {
    if (DebugLogEnabled) DebugLog("String is Little Endian. Swap.");
    WCHAR *swapped = static_cast<WCHAR *>(PluginAlloc((utf16Length_ + 1) * 2));
    if (!swapped) {
      if (DebugLogEnabled) DebugLog("Out of memory");
      setUTF16(kEmptyUTF16, 0, nullptr);
      return utf16_;
    }
    for (int64_t i = 0; i < utf16Length_; ++i)
      swapped[i] = static_cast<WCHAR>(((utf16_[i] & 0xFF) << 8) | (utf16_[i] >> 8));
    setUTF16(swapped, utf16Length_, swapped);
  }
  // The byte-order mark is no part of the text.
  if (utf16Length_ > 0 && utf16_[0] == 0xFEFF) {
    ++utf16_;
    --utf16Length_;
    utf16Whole_ = false;
    if (utf16Length_ > 0 && utf16_[0] == 0xFFFE) {
      ++utf16_;
      --utf16Length_;
    }
  }
  return utf16_;
}

bool rbText::UTF16IsWhole() {
  UTF16();
  return utf16Whole_;
}

int64_t rbText::UTF16Length() {
  UTF16();
  return utf16Length_;
}

void rbText::clear() {
  if (guard1_ != kGuard && DebugLogEnabled) DebugLogUnsigned("Check1 in rbText invalid", guard1_);
  if (guard2_ != kGuard && DebugLogEnabled) DebugLogUnsigned("Check2 in rbText invalid", guard2_);
  if (haveUTF8Data_) PluginDisposeStringData(&utf8Data_);
  if (haveUTF16Data_) PluginDisposeStringData(&utf16Data_);
  REALUnlockString(rebuilt_);
  REALUnlockString(string_);
  PluginFree(utf8Owned_);
  PluginFree(utf16Owned_);
  reset();
}
