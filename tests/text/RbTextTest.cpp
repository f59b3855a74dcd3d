// rbText: zero-terminated UTF-8 and UTF-16 views of host strings of every
// kind of encoding.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FrameFixture.h"
#include "plugin/Text.h"

namespace {

using RbTextTest = FrameTest;

std::string UTF16Bytes(const std::u16string &s) { return std::string(reinterpret_cast<const char *>(s.data()), s.size() * 2); }

std::string View8(rbText &t) {
  const char *p = t.UTF8();
  int64_t n = t.UTF8Length();
  EXPECT_NE(p, nullptr);
  EXPECT_GE(n, 0);
  if (!p || n < 0) return std::string();
  EXPECT_EQ(p[n], 0) << "UTF-8 view not terminated";
  return std::string(p, static_cast<size_t>(n));
}

std::u16string View16(rbText &t) {
  const WCHAR *p = t.UTF16();
  int64_t n = t.UTF16Length();
  EXPECT_NE(p, nullptr);
  EXPECT_GE(n, 0);
  if (!p || n < 0) return std::u16string();
  EXPECT_EQ(p[n], 0) << "UTF-16 view not terminated";
  return std::u16string(p, static_cast<size_t>(n));
}

struct ViewCase {
  std::string bytes;
  uint32_t encoding;
  std::string utf8;
  std::u16string utf16;
};

TEST_F(RbTextTest, ViewsOfEveryKindOfString) {
  const ViewCase cases[] = {
      {"plain", kREALTextEncodingUTF8, "plain", u"plain"},
      {"Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80", kREALTextEncodingUTF8, "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80",
       u"Gr\u00FC\u00DFe \U0001F600"},
      {"plain", kREALTextEncodingASCII, "plain", u"plain"},
      {"caf\xE9", kREALTextEncodingWindowsLatin1, "caf\xC3\xA9", u"caf\u00E9"},
      {"\x80 5", kREALTextEncodingWindowsLatin1, "\xE2\x82\xAC 5", u"\u20AC 5"},
      {"plain", kREALTextEncodingWindowsLatin1, "plain", u"plain"},
      {"\xA9", kREALTextEncodingISOLatin1, "\xC2\xA9", u"\u00A9"},
      {UTF16Bytes(u"A\u00E9\U0001F600"), kREALTextEncodingUTF16, "A\xC3\xA9\xF0\x9F\x98\x80", u"A\u00E9\U0001F600"},
      {std::string("A\0\0\0\xE9\0\0\0", 8), kREALTextEncodingUTF32, "A\xC3\xA9", u"A\u00E9"},
      // Unknown encoding: ASCII bytes are used as they are, others are read as
      // Windows Latin 1.
      {"plain", kREALTextEncodingUnknown, "plain", u"plain"},
      {"caf\xE9", kREALTextEncodingUnknown, "caf\xC3\xA9", u"caf\u00E9"},
  };
  for (const ViewCase &vc : cases) {
    auto s = host.newString(vc.bytes, vc.encoding);
    // Each view on its own and both in either order.
    {
      rbText t(s);
      EXPECT_EQ(View8(t), vc.utf8) << testing::PrintToString(vc.bytes);
    }
    {
      rbText t(s);
      EXPECT_EQ(View16(t), vc.utf16) << testing::PrintToString(vc.bytes);
      EXPECT_EQ(View8(t), vc.utf8) << testing::PrintToString(vc.bytes);
    }
    {
      rbText t(s);
      EXPECT_EQ(View8(t), vc.utf8);
      EXPECT_EQ(View16(t), vc.utf16);
      EXPECT_EQ(View16(t), vc.utf16);  // asked again: the same view
    }
    // The wrapped string keeps its bytes and encoding.
    EXPECT_EQ(s.bytes(), vc.bytes);
    EXPECT_EQ(s.encoding(), vc.encoding);
  }
}

TEST_F(RbTextTest, NoStringGivesEmptyTerminatedViews) {
  rbText t;
  EXPECT_STREQ(t.UTF8(), "");
  EXPECT_EQ(t.UTF8Length(), 0);
  ASSERT_NE(t.UTF16(), nullptr);
  EXPECT_EQ(t.UTF16()[0], 0);
  EXPECT_EQ(t.UTF16Length(), 0);
  rbText u(nullptr);
  EXPECT_EQ(View16(u), u"");
}

TEST_F(RbTextTest, HoldsTheStringUntilCleared) {
  int64_t before = host.liveStrings();
  rbText t;
  {
    auto s = host.newString("held", kREALTextEncodingUTF8);
    t.wrap(s);
  }
  // The program let go of the string; the wrapper still has it.
  EXPECT_EQ(host.liveStrings(), before + 1);
  EXPECT_EQ(View8(t), "held");
  t.clear();
  EXPECT_EQ(host.liveStrings(), before);
  EXPECT_EQ(View8(t), "");

  // Wrapping again lets go of the previous string.
  auto a = host.newString("first \xC3\xA9", kREALTextEncodingUTF8);
  auto b = host.newString("second", kREALTextEncodingUTF16);
  t.wrap(a);
  EXPECT_EQ(View16(t), u"first \u00E9");
  t.wrap(b);
  EXPECT_EQ(View16(t), u"\u6573\u6F63\u646E");  // the six bytes read as three UTF-16 units
}

TEST_F(RbTextTest, IllegalUTF8StopsTheUTF16View) {
  DebugLogEnabled = true;
  auto s = host.newString("ok\xC3\xA9\xC0\x80tail", kREALTextEncodingUTF8);
  rbText t(s);
  EXPECT_EQ(View16(t), u"ok\u00E9");
  EXPECT_EQ(View8(t), "ok\xC3\xA9\xC0\x80tail");  // the UTF-8 view is the string's bytes
  EXPECT_EQ(Lines(), (std::vector<std::string>{"QKZ Debug: Try UTF8 to UTF16 conversion...",
                                               "QKZ Debug: Illegal UTF-8 sequence! 4"}));
}

TEST_F(RbTextTest, UTF8ViewKeepsEmbeddedZeros) {
  auto s = host.newString(std::string("a\0b\xC3\xA9", 5), kREALTextEncodingUTF8);
  rbText t(s);
  EXPECT_EQ(View8(t), std::string("a\0b\xC3\xA9", 5));
  EXPECT_EQ(View16(t), std::u16string(u"a\0b\u00E9", 4));
}

TEST_F(RbTextTest, ByteOrderMarksOfUTF16Strings) {
  struct Case {
    std::vector<uint16_t> units;  // as the string's data holds them, in host order
    std::u16string view;
    bool swapLine;
  };
  const Case cases[] = {
      // Swapped mark: the units are byte-swapped, then the mark is gone.
      {{0xFFFE, 0x4100, 0x4200, 0xE900}, u"AB\u00E9", true},
      {{0xFEFF, 0x0041, 0x0042}, u"AB", false},
      // A mark, then a swapped one: both are stepped over.
      {{0xFEFF, 0xFFFE, 0x0043}, u"C", false},
      {{0xFFFE}, u"", true},
      {{0xFEFF}, u"", false},
  };
  for (const Case &tc : cases) {
    DebugLogEnabled = true;
    Lines();
    auto s = host.newString(std::string(reinterpret_cast<const char *>(tc.units.data()), tc.units.size() * 2),
                            kREALTextEncodingUTF16);
    rbText t(s);
    EXPECT_EQ(View16(t), tc.view);
    auto lines = Lines();
    bool swapped = false;
    for (const auto &line : lines) swapped |= line == "QKZ Debug: String is Little Endian. Swap.";
    EXPECT_EQ(swapped, tc.swapLine);
  }
}

TEST_F(RbTextTest, OddLengthUTF16StringsGiveWholeUnits) {
  auto s = host.newString(std::string("A\0B\0C", 5), kREALTextEncodingUTF16);
  rbText t(s);
  std::u16string v = View16(t);
  ASSERT_GE(v.size(), 2u);
  EXPECT_EQ(v.substr(0, 2), u"AB");
  EXPECT_LE(v.size(), 3u);
}

TEST_F(RbTextTest, ClearReportsADamagedGuard) {
  DebugLogEnabled = true;
  // The guards are the first and the last copy of "QKZT" in the object's bytes.
  auto guardOffsets = [](const rbText &t) {
    std::vector<size_t> at;
    const uint32_t guard = rbText::kGuard;
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&t);
    for (size_t i = 0; i + 4 <= sizeof t; ++i)
      if (std::memcmp(bytes + i, &guard, 4) == 0) at.push_back(i);
    return at;
  };
  const uint32_t damage = 0x12345678;
  for (int which : {1, 2}) {
    auto s = host.newString("held", kREALTextEncodingUTF8);
    rbText t(s);
    std::vector<size_t> at = guardOffsets(t);
    ASSERT_GE(at.size(), 2u);
    EXPECT_EQ(at.front(), 0u) << "the first guard opens the object";
    std::memcpy(reinterpret_cast<unsigned char *>(&t) + (which == 1 ? at.front() : at.back()), &damage, 4);
    t.clear();
    EXPECT_EQ(Lines(), std::vector<std::string>{"QKZ Debug: Check" + std::to_string(which) +
                                                " in rbText invalid 305419896"});
    // The string is released all the same, and the object is whole again.
    EXPECT_EQ(guardOffsets(t).size(), 2u);
    t.clear();
    EXPECT_TRUE(Lines().empty());
  }
}

TEST_F(RbTextTest, WrappingTheHeldStringAgainKeepsIt) {
  rbText t;
  REALstring raw = nullptr;
  {
    auto s = host.newString("caf\xC3\xA9", kREALTextEncodingUTF8);
    raw = s.get();
    t.wrap(s);
  }
  // The wrapper holds the only reference; wrapping the same string again must
  // not let it go on the way.
  t.wrap(raw);
  EXPECT_EQ(View16(t), u"caf\u00E9");
  EXPECT_EQ(View8(t), "caf\xC3\xA9");
  EXPECT_TRUE(host.misuses().empty()) << host.misuses().front();
}

}  // namespace
