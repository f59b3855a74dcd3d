// Text between host strings and byte, UTF-16 and UTF-32 buffers. Binary data
// become host strings with the encoding 0xFFFF and are never altered.
#ifndef QKZ_PLUGIN_TEXT_H
#define QKZ_PLUGIN_TEXT_H

#include <stddef.h>
#include <stdint.h>

#include "PluginInterface.h"
#include <windows.h>

REALstring CString2RB(const char *text, uint32_t encoding);
REALstring REALBuildUnicodeString(const void *bytes, int64_t length, uint32_t encoding);
REALstring REALBuildUnicodeStringUTF16(const WCHAR *units, int64_t byteLength);
REALstring REALBuildUnicodeStringUTF32(const uint32_t *units, int64_t byteLength);

// Both write a terminating zero unit after the units they answer; `output`
// must hold two units per input unit plus one (UTF-32), or one unit per input
// byte plus one (UTF-8).
size_t UTF32ToUTF16(const uint32_t *units, size_t count, WCHAR *output);
size_t UTF8ToUTF16(const uint8_t *bytes, size_t count, WCHAR *output);
// The same, telling in *whole whether the units are the whole text: false when
// the conversion stopped at an illegal or incomplete sequence or dropped a
// byte-order mark (U+FEFF, U+FFFE). A name must not be taken for another.
size_t UTF8ToUTF16(const uint8_t *bytes, size_t count, WCHAR *output, bool *whole);
bool IsASCII(const void *bytes, size_t count);

// A short-lived wrapper of one host string that hands out zero-terminated UTF-8
// and UTF-16 views of it. Views point at static empty texts, never at nothing.
class rbText {
 public:
  rbText();
  explicit rbText(REALstring string);
  ~rbText();
  rbText(const rbText &) = delete;
  rbText &operator=(const rbText &) = delete;

  void wrap(REALstring string);  // clears first
  const char *UTF8();             // zero-terminated
  int64_t UTF8Length();           // bytes
  const WCHAR *UTF16();           // zero-terminated
  int64_t UTF16Length();          // units
  // Whether the UTF-16 view holds every character of the text: false when
  // its conversion from UTF-8 stopped early or dropped a unit, or a leading
  // byte-order mark was stepped over. Text for display may lose those; a
  // file name that lost them names another file.
  bool UTF16IsWhole();
  void clear();

  enum { kGuard = 0x514B5A54 };  // "QKZT"
  enum AsciiState { kAscii = 1, kUnknown = 2, kNotAscii = 3 };

 private:
  void reset();                   // the empty state, without releasing anything
  REALstring current() const;     // the rebuilt string if there is one, else the wrapped one
  bool takeOwnBytes();            // the string's own bytes as the UTF-8 view
  void setUTF16(const WCHAR *units, int64_t count, WCHAR *owned);
  void rebuildUnknownEncoding();
  void checkAscii();

  uint32_t guard1_;
  REALstring string_;
  REALstring rebuilt_;
  uint32_t encoding_;
  int ascii_;
  const char *utf8_;
  int64_t utf8Length_;
  char *utf8Owned_;
  const WCHAR *utf16_;
  int64_t utf16Length_;
  WCHAR *utf16Owned_;
  bool utf16Whole_;
  REALstringData utf8Data_;
  bool haveUTF8Data_;
  REALstringData utf16Data_;
  bool haveUTF16Data_;
  uint32_t guard2_;
};

#endif
