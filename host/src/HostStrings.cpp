// Host strings: reference-counted byte buffers with an encoding code. Nil is the
// empty string, so no string ever holds zero bytes. The bytes are always
// followed by four zero bytes, so that StringGetCString and text of any unit
// width are terminated.
//
// Conversion between encodings decodes the source into code points and encodes
// them again:
//  - ASCII: bytes below 0x80; other bytes decode to U+FFFD, code points above
//    0x7F encode as "?".
//  - UTF-8: strict; every byte of an illegal sequence decodes to U+FFFD.
//  - UTF-16 and UTF-32: in host byte order. A leading byte-order mark is
//    dropped; a reversed one (0xFFFE, or 0xFFFE0000) makes the host read the
//    text byte-swapped. Output carries no mark. Unpaired surrogates and
//    incomplete units decode to U+FFFD.
//  - Windows-1252 (0x500): its table for 0x80-0x9F; its five unassigned bytes
//    map to the C1 controls of the same value, as on the platform it comes from.
//  - ISO Latin-1 (0x201), and MacRoman (0), which this host treats as Latin-1:
//    one byte, one code point; unrepresentable code points encode as "?".
//  - Unknown (0xFFFF) and codes the host does not know: no conversion, the bytes
//    stay as they are.
// Converting a string into its own encoding keeps the bytes unchanged (a UTF-16
// string with a reversed mark stays so), as the text is already in that form.
#include <cstdlib>
#include <cstring>
#include <new>

#include "HostCore.h"
#include "LargeMemory.h"

namespace qkzhost {
namespace impl {

namespace {

struct StringRecord {
  int64_t refCount;
  uint32_t encoding;
  size_t length;
  char *bytes;  // length bytes + 4 zero bytes
};

StringRecord *Rec(REALstring s) { return reinterpret_cast<StringRecord *>(s); }

const char kEmpty[4] = {0, 0, 0, 0};

const uint16_t kCp1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

bool HostIsLittleEndian() {
  const uint16_t one = 1;
  unsigned char first;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

uint32_t ReadUnit(const unsigned char *p, int width, bool swapped) {
  uint32_t v = 0;
  bool little = HostIsLittleEndian() != swapped;
  for (int i = 0; i < width; ++i) {
    int shift = little ? 8 * i : 8 * (width - 1 - i);
    v |= static_cast<uint32_t>(p[i]) << shift;
  }
  return v;
}

void WriteUnit(std::string &out, uint32_t v, int width) {
  bool little = HostIsLittleEndian();
  for (int i = 0; i < width; ++i) {
    int shift = little ? 8 * i : 8 * (width - 1 - i);
    out.push_back(static_cast<char>((v >> shift) & 0xFF));
  }
}

const uint32_t kReplacement = 0xFFFD;

// Units a leading byte-order mark takes in UTF-16 or UTF-32 text (0 or 1); a
// reversed mark sets `swapped`, so the rest is read byte-swapped.
size_t ByteOrderMark(const unsigned char *p, size_t units, int width, bool &swapped) {
  swapped = false;
  if (units == 0) return 0;
  if (ReadUnit(p, width, false) == 0xFEFF) return 1;
  swapped = ReadUnit(p, width, true) == 0xFEFF;
  return swapped ? 1 : 0;
}

void DecodeUTF8(const std::string &in, std::vector<uint32_t> &cps) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(in.data());
  size_t n = in.size(), i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      cps.push_back(c);
      ++i;
      continue;
    }
    int extra;
    uint32_t cp, min;
    if (c >= 0xC2 && c <= 0xDF) { extra = 1; cp = c & 0x1F; min = 0x80; }
    else if (c >= 0xE0 && c <= 0xEF) { extra = 2; cp = c & 0x0F; min = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { extra = 3; cp = c & 0x07; min = 0x10000; }
    else { cps.push_back(kReplacement); ++i; continue; }
    bool ok = (n - i) > static_cast<size_t>(extra);  // all continuation bytes are there
    for (int k = 1; ok && k <= extra; ++k) {
      unsigned char t = p[i + k];
      if ((t & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (t & 0x3F);
    }
    if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      cps.push_back(kReplacement);
      ++i;
      continue;
    }
    cps.push_back(cp);
    i += extra + 1;
  }
}

void EncodeUTF8(const std::vector<uint32_t> &cps, std::string &out) {
  for (uint32_t cp : cps) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
}

void DecodeUTF16(const std::string &in, std::vector<uint32_t> &cps) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(in.data());
  bool swapped;
  size_t units = in.size() / 2, i = ByteOrderMark(p, units, 2, swapped);
  for (; i < units; ++i) {
    uint32_t u = ReadUnit(p + 2 * i, 2, swapped);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      uint32_t lo = ReadUnit(p + 2 * (i + 1), 2, swapped);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        cps.push_back(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    cps.push_back(u >= 0xD800 && u <= 0xDFFF ? kReplacement : u);
  }
  if (in.size() % 2) cps.push_back(kReplacement);
}

void EncodeUTF16(const std::vector<uint32_t> &cps, std::string &out) {
  for (uint32_t cp : cps) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp >= 0x10000) {
      WriteUnit(out, 0xD800 + ((cp - 0x10000) >> 10), 2);
      WriteUnit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF), 2);
    } else {
      WriteUnit(out, cp, 2);
    }
  }
}

void DecodeUTF32(const std::string &in, std::vector<uint32_t> &cps) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(in.data());
  bool swapped;
  size_t units = in.size() / 4, i = ByteOrderMark(p, units, 4, swapped);
  for (; i < units; ++i) {
    uint32_t u = ReadUnit(p + 4 * i, 4, swapped);
    cps.push_back(u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u);
  }
  if (in.size() % 4) cps.push_back(kReplacement);
}

void EncodeUTF32(const std::vector<uint32_t> &cps, std::string &out) {
  for (uint32_t cp : cps) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    WriteUnit(out, cp, 4);
  }
}

bool Decode(const std::string &in, uint32_t encoding, std::vector<uint32_t> &cps) {
  switch (encoding) {
    case kREALTextEncodingUTF8: DecodeUTF8(in, cps); return true;
    case kREALTextEncodingUTF16: DecodeUTF16(in, cps); return true;
    case kREALTextEncodingUTF32: DecodeUTF32(in, cps); return true;
    case kREALTextEncodingASCII:
      for (unsigned char c : in) cps.push_back(c < 0x80 ? c : kReplacement);
      return true;
    case kREALTextEncodingWindowsLatin1:
      for (unsigned char c : in) cps.push_back(c >= 0x80 && c < 0xA0 ? kCp1252[c - 0x80] : c);
      return true;
    case kREALTextEncodingISOLatin1:
    case kREALTextEncodingMacRoman:
      for (unsigned char c : in) cps.push_back(c);
      return true;
    default:
      return false;
  }
}

bool Encode(const std::vector<uint32_t> &cps, uint32_t encoding, std::string &out) {
  switch (encoding) {
    case kREALTextEncodingUTF8: EncodeUTF8(cps, out); return true;
    case kREALTextEncodingUTF16: EncodeUTF16(cps, out); return true;
    case kREALTextEncodingUTF32: EncodeUTF32(cps, out); return true;
    case kREALTextEncodingASCII:
      for (uint32_t cp : cps) out.push_back(cp < 0x80 ? static_cast<char>(cp) : '?');
      return true;
    case kREALTextEncodingWindowsLatin1:
      for (uint32_t cp : cps) {
        char c = '?';
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
          c = static_cast<char>(cp);
        } else {
          for (int k = 0; k < 32; ++k)
            if (kCp1252[k] == cp) c = static_cast<char>(0x80 + k);
        }
        out.push_back(c);
      }
      return true;
    case kREALTextEncodingISOLatin1:
    case kREALTextEncodingMacRoman:
      for (uint32_t cp : cps) out.push_back(cp <= 0xFF ? static_cast<char>(cp) : '?');
      return true;
    default:
      return false;
  }
}

}  // namespace

bool KnownEncoding(uint32_t e) {
  switch (e) {
    case kREALTextEncodingUTF8: case kREALTextEncodingUTF16: case kREALTextEncodingUTF32:
    case kREALTextEncodingASCII: case kREALTextEncodingWindowsLatin1: case kREALTextEncodingISOLatin1:
    case kREALTextEncodingMacRoman:
      return true;
    default:
      return false;
  }
}

bool ConvertText(const std::string &bytes, uint32_t from, uint32_t to, std::string &out) {
  out.clear();
  if (from == to || from == kREALTextEncodingUnknown || to == kREALTextEncodingUnknown) {
    out = bytes;
    return true;
  }
  std::vector<uint32_t> cps;
  if (!Decode(bytes, from, cps)) return false;
  return Encode(cps, to, out);
}

REALstring NewString(const void *bytes, size_t length, uint32_t encoding) {
  if (length == 0 || !bytes) return nullptr;
  char *buffer = static_cast<char *>(std::malloc(length + 4));
  if (!buffer) return nullptr;
  AdviseHugePages(buffer, length + 4);  // a movie is a string of many megabytes
  std::memcpy(buffer, bytes, length);
  std::memset(buffer + length, 0, 4);
  StringRecord *r = new (std::nothrow) StringRecord{1, encoding, length, buffer};
  if (!r) {
    std::free(buffer);
    return nullptr;
  }
  LiveStrings().insert(r);
  return reinterpret_cast<REALstring>(r);
}

void LockString(REALstring s) {
  if (!s) return;
  if (!IsLiveString(s)) {
    if (auto *h = CurrentImpl()) h->misuse("lock of a string that does not exist");
    return;
  }
  ++Rec(s)->refCount;
}

void UnlockString(REALstring s) {
  if (!s) return;
  if (!IsLiveString(s)) {
    if (auto *h = CurrentImpl()) h->misuse("unlock of a string that does not exist (released once too often?)");
    return;
  }
  StringRecord *r = Rec(s);
  if (--r->refCount > 0) return;
  LiveStrings().erase(r);
  std::free(r->bytes);
  delete r;
}

void StoreString(void *field, REALstring s) {
  REALstring old;
  std::memcpy(&old, field, sizeof old);
  LockString(s);
  std::memcpy(field, &s, sizeof s);
  UnlockString(old);
}

std::string StringBytes(REALstring s) {
  if (!s || !IsLiveString(s)) return std::string();
  return std::string(Rec(s)->bytes, Rec(s)->length);
}

std::string StringUTF8(REALstring s) {
  if (!s || !IsLiveString(s)) return std::string();
  std::string out;
  if (!ConvertText(StringBytes(s), Rec(s)->encoding, kREALTextEncodingUTF8, out)) return StringBytes(s);
  return out;
}

uint32_t StringEncoding(REALstring s) {
  if (!s || !IsLiveString(s)) return kREALTextEncodingUnknown;
  return Rec(s)->encoding;
}

void SetStringEncoding(REALstring s, uint32_t encoding) {
  if (!s || !IsLiveString(s)) return;
  Rec(s)->encoding = encoding;
}

const char *StringCString(REALstring s) {
  if (!s || !IsLiveString(s)) return kEmpty;
  return Rec(s)->bytes;
}

size_t StringLength(REALstring s) {
  if (!s || !IsLiveString(s)) return 0;
  return Rec(s)->length;
}

}  // namespace impl
}  // namespace qkzhost
