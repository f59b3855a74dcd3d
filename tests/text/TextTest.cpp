// Building host strings from the library's texts, and the pure conversions
// behind them.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FrameFixture.h"
#include "plugin/Text.h"

namespace {

using TextTest = FrameTest;

// ---------------------------------------------------------------------------
// CString2RB

TEST_F(TextTest, CString2RBBuildsWithTheGivenEncoding) {
  auto s = Adopt(CString2RB("libjpeg", kREALTextEncodingASCII));
  ASSERT_TRUE(s);
  EXPECT_EQ(s.encoding(), kREALTextEncodingASCII);
  EXPECT_EQ(s.bytes(), "libjpeg");

  auto u = Adopt(CString2RB("Gr\xC3\xBC\xC3\x9F" "e", kREALTextEncodingUTF8));
  EXPECT_EQ(u.encoding(), kREALTextEncodingUTF8);
  EXPECT_EQ(u.bytes(), "Gr\xC3\xBC\xC3\x9F" "e");

  EXPECT_EQ(CString2RB("", kREALTextEncodingASCII), nullptr);
  EXPECT_EQ(CString2RB(nullptr, kREALTextEncodingUTF8), nullptr);
  EXPECT_TRUE(Lines().empty());  // logging is off
}

TEST_F(TextTest, CString2RBLogsMisuseAndGoesOn) {
  DebugLogEnabled = true;
  auto ascii = Adopt(CString2RB("caf\xC3\xA9", kREALTextEncodingASCII));
  EXPECT_EQ(ascii.bytes(), "caf\xC3\xA9");
  EXPECT_EQ(Lines(), std::vector<std::string>{"QKZ Debug: Error: text is not ascii caf\xC3\xA9"});

  EXPECT_EQ(CString2RB(nullptr, kREALTextEncodingUTF16), nullptr);
  EXPECT_EQ(Lines(), std::vector<std::string>{"QKZ Debug: Error: kREALTextEncodingUTF16 not useful for CString2RB!"});
  // The call goes on: the bytes, whatever they mean, are handed to the UTF-32 builder.
  const char units[] = {'A', 0, 0, 0, 0};
  auto wide = Adopt(CString2RB(units, kREALTextEncodingUTF32));
  EXPECT_EQ(Lines(), std::vector<std::string>{"QKZ Debug: Error: kREALTextEncodingUTF32 not useful for CString2RB!"});
  EXPECT_FALSE(wide);  // one byte is no UTF-32 unit
}

// ---------------------------------------------------------------------------
// REALBuildUnicodeString

struct BuildCase {
  std::string bytes;
  uint32_t encoding;
  uint32_t expectedEncoding;
};

TEST_F(TextTest, EightBitEncodingsBecomeASCIIOnlyWhenTheyAre) {
  const BuildCase cases[] = {
      {"plain text", kREALTextEncodingWindowsLatin1, kREALTextEncodingASCII},
      {"caf\xE9", kREALTextEncodingWindowsLatin1, kREALTextEncodingWindowsLatin1},
      {"plain", kREALTextEncodingISOLatin1, kREALTextEncodingASCII},
      {"\xA9 2024", kREALTextEncodingISOLatin1, kREALTextEncodingISOLatin1},
      {"plain", kREALTextEncodingMacRoman, kREALTextEncodingASCII},
      {"\x8E", kREALTextEncodingMacRoman, kREALTextEncodingMacRoman},
      {"plain", kREALTextEncodingUnknown, kREALTextEncodingASCII},
      // Binary data: zeros and high bytes kept exactly, encoding 0xFFFF.
      {std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11), kREALTextEncodingUnknown, kREALTextEncodingUnknown},
      // ASCII and UTF-8 are built as they are, even when the bytes disagree.
      {"caf\xC3\xA9", kREALTextEncodingUTF8, kREALTextEncodingUTF8},
      {"\xC0\x80", kREALTextEncodingUTF8, kREALTextEncodingUTF8},
      {"plain", kREALTextEncodingUTF8, kREALTextEncodingUTF8},
      {"\xE9", kREALTextEncodingASCII, kREALTextEncodingASCII},
  };
  for (double version : {2021.03, 2011.04}) {  // with and without REALBuildStringWithEncoding
    RealbasicVersion = version;
    for (const BuildCase &bc : cases) {
      auto s = Adopt(REALBuildUnicodeString(bc.bytes.data(), static_cast<int64_t>(bc.bytes.size()), bc.encoding));
      ASSERT_TRUE(s) << bc.bytes << " at " << version;
      EXPECT_EQ(s.bytes(), bc.bytes) << "at " << version;
      EXPECT_EQ(s.encoding(), bc.expectedEncoding) << bc.bytes << " at " << version;
    }
  }
}

TEST_F(TextTest, UnknownEncodingCodeIsKeptAndLogged) {
  DebugLogEnabled = true;
  auto s = Adopt(REALBuildUnicodeString("abc", 3, 0x0A01));
  ASSERT_TRUE(s);
  EXPECT_EQ(s.encoding(), 0x0A01u);
  EXPECT_EQ(s.bytes(), "abc");
  EXPECT_EQ(Lines(), std::vector<std::string>{"QKZ Debug: Unknown encoding in REALBuildUnicodeString 2561"});
}

TEST_F(TextTest, NothingToBuildGivesNone) {
  const char byte = 'x';
  EXPECT_EQ(REALBuildUnicodeString(nullptr, 5, kREALTextEncodingUTF8), nullptr);
  EXPECT_EQ(REALBuildUnicodeString(&byte, 0, kREALTextEncodingUTF8), nullptr);
  EXPECT_EQ(REALBuildUnicodeString(&byte, -1, kREALTextEncodingUTF8), nullptr);
  EXPECT_TRUE(Lines().empty());

  // Above the host's 32-bit lengths: refused before a byte is read (the buffer
  // holds one byte, so a read past it would show under the address sanitizer).
  DebugLogEnabled = true;
  for (uint32_t encoding : {kREALTextEncodingUTF8, kREALTextEncodingUTF16, kREALTextEncodingUTF32,
                            kREALTextEncodingUnknown}) {
    EXPECT_EQ(REALBuildUnicodeString(&byte, int64_t{2147483648}, encoding), nullptr);
    EXPECT_EQ(Lines(), std::vector<std::string>{"QKZ Debug: Count too big for REALBuildUnicodeString."});
  }
  EXPECT_FALSE(host.exceptionPending());
}

TEST_F(TextTest, UTF16AndUTF32BecomeUTF8OnEveryHostVersion) {
  const char16_t utf16[] = u"A\u00E9\u20AC\U0001F600";
  const char32_t utf32[] = U"A\u00E9\u20AC\U0001F600";
  const std::string utf8 = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  // 2012.0 and 2013.0 are where the host gains UTF-16 and UTF-32 building.
  for (double version : {2021.03, 2013.0, 2012.5, 2012.0, 2011.04}) {
    RealbasicVersion = version;
    auto a = Adopt(REALBuildUnicodeString(utf16, sizeof utf16 - 2, kREALTextEncodingUTF16));
    EXPECT_EQ(a.encoding(), kREALTextEncodingUTF8) << version;
    EXPECT_EQ(a.bytes(), utf8) << version;
    auto b = Adopt(REALBuildUnicodeString(utf32, sizeof utf32 - 4, kREALTextEncodingUTF32));
    EXPECT_EQ(b.encoding(), kREALTextEncodingUTF8) << version;
    EXPECT_EQ(b.bytes(), utf8) << version;
  }
}

// Which host calls build a string depends on the host version: strings with an
// encoding from 2012.0, UTF-32 from 2013.0; older hosts build bytes and set the
// encoding afterwards, and get UTF-32 as UTF-16.
TEST_F(TextTest, HostVersionChoosesHowStringsAreBuilt) {
  struct Case {
    double version;
    uint32_t encoding;
    std::string bytes;
    std::vector<std::string> calls;
    std::string result;
  };
  const std::u16string utf16 = u"\u00E9\U0001F600";
  const std::u32string utf32 = U"\u00E9\U0001F600";
  const std::string utf16Bytes(reinterpret_cast<const char *>(utf16.data()), utf16.size() * 2);
  const std::string utf32Bytes(reinterpret_cast<const char *>(utf32.data()), utf32.size() * 4);
  const std::string utf8 = "\xC3\xA9\xF0\x9F\x98\x80";
  const Case cases[] = {
      {2011.04, kREALTextEncodingASCII, "abc", {"REALBuildString", "REALSetStringEncoding 0x600"}, "abc"},
      {2011.99, kREALTextEncodingWindowsLatin1, "\xE9", {"REALBuildString", "REALSetStringEncoding 0x500"}, "\xE9"},
      {2012.0, kREALTextEncodingASCII, "abc", {"REALBuildStringWithEncoding 0x600"}, "abc"},
      {2012.0, kREALTextEncodingUnknown, "\xFF", {"REALBuildStringWithEncoding 0xFFFF"}, "\xFF"},
      {2011.04, kREALTextEncodingUTF16, utf16Bytes,
       {"REALBuildString", "REALSetStringEncoding 0x100", "REALConvertString 0x8000100"}, utf8},
      {2012.0, kREALTextEncodingUTF16, utf16Bytes,
       {"REALBuildStringWithEncoding 0x100", "REALConvertString 0x8000100"}, utf8},
      {2011.04, kREALTextEncodingUTF32, utf32Bytes,
       {"REALBuildString", "REALSetStringEncoding 0x100", "REALConvertString 0x8000100"}, utf8},
      {2012.99, kREALTextEncodingUTF32, utf32Bytes,
       {"REALBuildStringWithEncoding 0x100", "REALConvertString 0x8000100"}, utf8},
      {2013.0, kREALTextEncodingUTF32, utf32Bytes,
       {"REALBuildStringWithEncoding 0xC000100", "REALConvertString 0x8000100"}, utf8},
  };
  for (const Case &tc : cases) {
    RealbasicVersion = tc.version;
    StringCalls();
    auto s = Adopt(REALBuildUnicodeString(tc.bytes.data(), static_cast<int64_t>(tc.bytes.size()), tc.encoding));
    EXPECT_EQ(StringCalls(), tc.calls) << tc.version << " 0x" << std::hex << tc.encoding;
    EXPECT_EQ(s.bytes(), tc.result) << tc.version;
  }
}

TEST_F(TextTest, StringsThatCannotBeBuiltGiveNone) {
  // Older hosts build bytes first and set the encoding afterwards: a string
  // that could not be built gets no encoding set, and the wide builders say why.
  RealbasicVersion = 2011.04;
  OverrideEntry("REALBuildString", nullptr);
  DebugLogEnabled = true;
  const char16_t utf16[] = u"AB";
  const char32_t utf32[] = U"AB";
  EXPECT_EQ(REALBuildUnicodeString("abc", 3, kREALTextEncodingASCII), nullptr);
  EXPECT_TRUE(Lines().empty());
  EXPECT_EQ(REALBuildUnicodeString(utf16, 4, kREALTextEncodingUTF16), nullptr);
  EXPECT_EQ(Lines(), std::vector<std::string>{"QKZ Debug: Out of memory in REALBuildUnicodeStringUTF16."});
  EXPECT_EQ(REALBuildUnicodeString(utf32, 8, kREALTextEncodingUTF32), nullptr);
  EXPECT_EQ(Lines(), std::vector<std::string>{"QKZ Debug: Out of memory in REALBuildUnicodeStringUTF16."});
  EXPECT_EQ(StringCalls(), std::vector<std::string>{}) << "nothing to set an encoding on or to convert";
  EXPECT_FALSE(host.exceptionPending());
}

TEST_F(TextTest, OddAndPartialUnitsAreDropped) {
  const char16_t ab[] = u"AB";
  const char32_t xy[] = U"XY";
  for (double version : {2021.03, 2011.04}) {
    RealbasicVersion = version;
    // Five bytes of UTF-16: two units and half of a third.
    EXPECT_EQ(Adopt(REALBuildUnicodeStringUTF16(reinterpret_cast<const WCHAR *>(ab), 5)).bytes(), "AB") << version;
    EXPECT_EQ(Adopt(REALBuildUnicodeStringUTF16(reinterpret_cast<const WCHAR *>(ab), 1)).get(), nullptr);
    // Seven bytes of UTF-32: one unit and three quarters of another.
    EXPECT_EQ(Adopt(REALBuildUnicodeStringUTF32(reinterpret_cast<const uint32_t *>(xy), 7)).bytes(), "X") << version;
    EXPECT_EQ(Adopt(REALBuildUnicodeStringUTF32(reinterpret_cast<const uint32_t *>(xy), 3)).get(), nullptr);
  }
}

TEST_F(TextTest, MalformedUnitsNeverBreakTheBuild) {
  // Lone surrogates, a reversed surrogate pair, values above U+10FFFF.
  const uint16_t utf16[] = {0x41, 0xDC00, 0xD800, 0xD83D, 0x42, 0xDE00};
  const uint32_t utf32[] = {0x41, 0xD800, 0x110000, 0xFFFFFFFF, 0x1F600};
  for (double version : {2021.03, 2012.0, 2011.04}) {
    RealbasicVersion = version;
    auto a = Adopt(REALBuildUnicodeString(utf16, sizeof utf16, kREALTextEncodingUTF16));
    ASSERT_TRUE(a);
    EXPECT_EQ(a.encoding(), kREALTextEncodingUTF8);
    EXPECT_EQ(a.bytes().substr(0, 1), "A");
    auto b = Adopt(REALBuildUnicodeString(utf32, sizeof utf32, kREALTextEncodingUTF32));
    ASSERT_TRUE(b);
    EXPECT_EQ(b.encoding(), kREALTextEncodingUTF8);
    EXPECT_EQ(b.bytes().substr(0, 1), "A");
  }
  // Before 2013.0 the library converts UTF-32 itself: surrogate values are
  // dropped, values above U+10FFFF become U+FFFD.
  RealbasicVersion = 2012.0;
  auto own = Adopt(REALBuildUnicodeString(utf32, sizeof utf32, kREALTextEncodingUTF32));
  EXPECT_EQ(own.bytes(), "A\xEF\xBF\xBD\xEF\xBF\xBD\xF0\x9F\x98\x80");
  // Only surrogate values: nothing is left to build.
  const uint32_t surrogates[] = {0xD800, 0xDFFF};
  EXPECT_EQ(REALBuildUnicodeString(surrogates, sizeof surrogates, kREALTextEncodingUTF32), nullptr);
}

TEST_F(TextTest, UnitsMayStartAtAnyByte) {
  // Unit buffers cut out of byte data need not be aligned.
  const char32_t text[] = U"\U0001F600Z";
  alignas(8) unsigned char buffer[16];
  std::memcpy(buffer + 1, text, 8);
  RealbasicVersion = 2012.0;
  auto s = Adopt(REALBuildUnicodeString(buffer + 1, 8, kREALTextEncodingUTF32));
  EXPECT_EQ(s.bytes(), "\xF0\x9F\x98\x80Z");
}

// ---------------------------------------------------------------------------
// UTF32ToUTF16

TEST_F(TextTest, UTF32ToUTF16) {
  struct Case {
    std::vector<uint32_t> in;
    std::vector<uint16_t> out;
  };
  const Case cases[] = {
      {{0x1F600}, {0xD83D, 0xDE00}},
      {{0x110000}, {0xFFFD}},
      {{0xFFFFFFFF}, {0xFFFD}},
      {{0xD800}, {}},
      {{0xDFFF, 0x41}, {0x41}},
      {{0x10000, 0x10FFFF}, {0xD800, 0xDC00, 0xDBFF, 0xDFFF}},
      {{0x0, 0xFFFF, 0xFEFF, 0xD7FF, 0xE000}, {0x0, 0xFFFF, 0xFEFF, 0xD7FF, 0xE000}},
      {{}, {}},
  };
  for (const Case &tc : cases) {
    // Exactly the room the contract asks for, with a marker unit after it.
    std::vector<WCHAR> out(tc.in.size() * 2 + 2, 0x7777);
    size_t n = UTF32ToUTF16(tc.in.data(), tc.in.size(), out.data());
    ASSERT_EQ(n, tc.out.size());
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(out[i], tc.out[i]) << i;
    EXPECT_EQ(out[n], 0);
    if (n < tc.in.size() * 2) {
      EXPECT_EQ(out[n + 1], 0x7777) << "wrote past the terminator";
    }
  }
}

// ---------------------------------------------------------------------------
// UTF-8 to UTF-16

struct UTF8Case {
  std::string in;
  std::u16string out;
  bool whole = false;  // every byte became units (a name converted this way names the same file)
};

TEST_F(TextTest, StrictUTF8ToUTF16) {
  const UTF8Case cases[] = {
      {"AB", u"AB", true},
      {"A\xEF\xBB\xBF" "B", u"AB", false},                     // byte-order mark dropped
      {"\xEF\xBF\xBEX", u"X", false},                          // U+FFFE dropped too
      {"\xEF\xBF\xBF", u"\uFFFF", true},                      // U+FFFF is a code point like others
      {"\xC3\xA9\xE2\x82\xAC", u"\u00E9\u20AC", true},
      {"\xF0\x9F\x98\x80", u"\U0001F600", true},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF", true},              // the highest code point
      {"\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80", u"\u0800\uD7FF\uE000", true},  // just inside each limit
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3), true},
      // Illegal: stop there, keep what came before.
      {"A\xC0\x80" "B", u"A"},       // overlong two-byte form
      {"A\xC1\xBF", u"A"},           // lead byte below 0xC2
      {"A\xE0\x80\x80", u"A"},       // overlong three-byte form
      {"A\xE0\x9F\xBF", u"A"},
      {"A\xF0\x8F\xBF\xBF", u"A"},   // overlong four-byte form
      {"A\xED\xA0\x80", u"A"},       // surrogate code point
      {"A\xED\xBF\xBF", u"A"},
      {"A\xF4\x90\x80\x80", u"A"},   // above U+10FFFF
      {"A\xF5\x80\x80\x80", u"A"},   // lead bytes 0xF5 and up
      {"A\xFF", u"A"},
      {"A\x80" "B", u"A"},           // continuation byte without a lead
      {"A\xC3" "B", u"A"},           // lead byte followed by no continuation
      {"A\xE2\x82" "B", u"A"},
      {"\xC3\xA9\xE2\x82", u"\u00E9"},  // incomplete at the end
      {"\xF0\x9F\x98", u""},
      {"\xC3", u""},
      {"", u"", true},
  };
  for (const UTF8Case &tc : cases) {
    // The input in a buffer of its own exact size, so that a read past it shows.
    std::vector<uint8_t> in(tc.in.begin(), tc.in.end());
    std::vector<WCHAR> out(in.size() + 1, 0x7777);
    bool whole = false;
    size_t n = UTF8ToUTF16(in.data(), in.size(), out.data(), &whole);
    EXPECT_EQ(whole, tc.whole) << "input " << testing::PrintToString(tc.in);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(out.data()), n), tc.out) << "input " << testing::PrintToString(tc.in);
    EXPECT_EQ(out[n], 0);
  }
}

TEST_F(TextTest, IllegalUTF8LogsTheOffsetOfTheSequence) {
  DebugLogEnabled = true;
  const uint8_t in[] = {'a', 'b', 0xC3, 0xA9, 0xED, 0xA0, 0x80};
  WCHAR out[8];
  EXPECT_EQ(UTF8ToUTF16(in, sizeof in, out), 3u);
  EXPECT_EQ(Lines(), std::vector<std::string>{"QKZ Debug: Illegal UTF-8 sequence! 4"});
  // Legal input writes nothing.
  EXPECT_EQ(UTF8ToUTF16(in, 4, out), 3u);
  EXPECT_TRUE(Lines().empty());
  // A sequence cut off by the end of the input is reported at its lead byte.
  const uint8_t cut[] = {'a', 0xF0, 0x9F, 0x98};
  EXPECT_EQ(UTF8ToUTF16(cut, sizeof cut, out), 1u);
  EXPECT_EQ(Lines(), std::vector<std::string>{"QKZ Debug: Illegal UTF-8 sequence! 1"});
}

TEST_F(TextTest, ASCIITest) {
  EXPECT_TRUE(IsASCII("", 0));
  EXPECT_TRUE(IsASCII("\xFF", 0));
  EXPECT_TRUE(IsASCII(std::string("a\0\x7F", 3).data(), 3));
  EXPECT_FALSE(IsASCII("abc\x80", 4));
  EXPECT_FALSE(IsASCII("\xFF" "abc", 4));
  EXPECT_TRUE(IsASCII("abc\x80", 3));  // only the counted bytes matter
}

}  // namespace
