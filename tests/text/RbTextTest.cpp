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
  return std::u16string(reinterpret_cast<const char16_t *>(p), static_cast<size_t>(n));  // WCHAR is 16 bits everywhere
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
  EXPECT_FALSE(t.UTF16IsWhole());
  EXPECT_EQ(View8(t), "ok\xC3\xA9\xC0\x80tail");  // the UTF-8 view is the string's bytes
  EXPECT_EQ(Lines(), (std::vector<std::string>{"QKZ Debug: Try UTF8 to UTF16 conversion...",
                                               "QKZ Debug: Illegal UTF-8 sequence! 4"}));
}

TEST_F(RbTextTest, UTF8ViewKeepsEmbeddedZeros) {
  auto s = host.newString(std::string("a\0b\xC3\xA9", 5), kREALTextEncodingUTF8);
  rbText t(s);
  EXPECT_EQ(View8(t), std::string("a\0b\xC3\xA9", 5));
  EXPECT_EQ(View16(t), std::u16string(u"a\0b\u00E9", 4));
  EXPECT_TRUE(t.UTF16IsWhole());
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
    EXPECT_FALSE(t.UTF16IsWhole()) << "a mark was stepped over";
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

TEST_F(RbTextTest, MalformedStringsGiveTerminatedViews) {
  // Whatever the host makes of these, the views stay inside the data and end
  // in a zero (View8 and View16 check that under the address sanitizer).
  const std::u16string loneSurrogates = u"A\xDC00\xD800";
  const struct {
    std::string bytes;
    uint32_t encoding;
  } cases[] = {
      {UTF16Bytes(loneSurrogates), kREALTextEncodingUTF16},
      {std::string("A\0\0\0\0\xD8\0", 7), kREALTextEncodingUTF32},  // a surrogate, then a partial unit
      {std::string("\xFF\xFF\x11\0", 4), kREALTextEncodingUTF32},      // above U+10FFFF
      {"A\xC0\x80\xF4\x90", kREALTextEncodingUTF8},
      {"\x80\xFF", kREALTextEncodingASCII},
  };
  for (const auto &tc : cases) {
    auto s = host.newString(tc.bytes, tc.encoding);
    rbText t(s);
    std::u16string wide = View16(t);
    View8(t);
    if (tc.encoding == kREALTextEncodingUTF16) {
      EXPECT_EQ(wide, loneSurrogates) << "UTF-16 units pass unchanged";
    }
  }
}

TEST_F(RbTextTest, HostWithoutTextDataGivesEmptyViews) {
  OverrideEntry("PluginGetStringData", nullptr);
  DebugLogEnabled = true;
  for (uint32_t encoding : {kREALTextEncodingUTF16, kREALTextEncodingWindowsLatin1}) {
    auto s = host.newString("\xE9t\xE9", encoding);
    rbText t(s);
    EXPECT_EQ(View8(t), "");
    EXPECT_EQ(View16(t), u"");
    EXPECT_EQ(Lines(), (std::vector<std::string>{"QKZ Debug: REALGetStringData failed.",
                                                 "QKZ Debug: REALGetStringData failed."}));
  }
}

// Text data as a host might hand it out: the text is followed by more bytes of
// the buffer, not by a zero.
namespace unterminated {
const char kUTF8[] = "caf\xC3\xA9X";
const uint16_t kUTF16[] = {'c', 'a', 'f', 0xE9, 0x7777};
int disposed = 0;
RBBoolean GetStringData(REALstring, uint32_t encoding, REALstringData *out) {
  if (encoding == kREALTextEncodingUTF8)
    *out = REALstringData{kUTF8, 5, encoding, nullptr};
  else
    *out = REALstringData{kUTF16, 8, encoding, nullptr};
  return true;
}
void DisposeStringData(REALstringData *) { ++disposed; }
}  // namespace unterminated

TEST_F(RbTextTest, TextDataWithoutTerminatorIsCopiedWithOne) {
  OverrideEntry("PluginGetStringData", reinterpret_cast<void *>(&unterminated::GetStringData));
  OverrideEntry("PluginDisposeStringData", reinterpret_cast<void *>(&unterminated::DisposeStringData));
  unterminated::disposed = 0;
  DebugLogEnabled = true;
  auto s = host.newString(UTF16Bytes(u"caf\u00E9"), kREALTextEncodingUTF16);
  {
    rbText t(s);
    EXPECT_EQ(View8(t), "caf\xC3\xA9");
    EXPECT_EQ(View16(t), u"caf\u00E9");
    EXPECT_EQ(Lines(), (std::vector<std::string>{"QKZ Debug: String is not zero terminated. Fixed.",
                                                 "QKZ Debug: String is not zero terminated. Fixed."}));
    EXPECT_EQ(unterminated::disposed, 0) << "the views still use the records";
  }
  EXPECT_EQ(unterminated::disposed, 2) << "each text-data record is disposed on clear";
}

// UTF-16 text data at an odd address, as a host may hand out a buffer cut from
// byte data: a swapped byte-order mark, "Hi" in the swapped order, a terminator.
namespace unaligned {
alignas(4) unsigned char buffer[12];
RBBoolean GetStringData(REALstring, uint32_t encoding, REALstringData *out) {
  if (encoding != kREALTextEncodingUTF16) return false;
  const uint16_t units[] = {0xFFFE, 0x4800, 0x6900, 0};
  std::memcpy(buffer + 1, units, sizeof units);
  *out = REALstringData{buffer + 1, 6, encoding, nullptr};
  return true;
}
void DisposeStringData(REALstringData *) {}
}  // namespace unaligned

TEST_F(RbTextTest, UnalignedTextDataIsCopiedBeforeItIsRead) {
  OverrideEntry("PluginGetStringData", reinterpret_cast<void *>(&unaligned::GetStringData));
  OverrideEntry("PluginDisposeStringData", reinterpret_cast<void *>(&unaligned::DisposeStringData));
  auto s = host.newString(UTF16Bytes(u"Hi"), kREALTextEncodingUTF16);
  rbText t(s);
  const WCHAR *view = t.UTF16();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(view) % alignof(WCHAR), 0u);
  EXPECT_EQ(View16(t), u"Hi");
}

// A host that cannot hand out a string's bytes directly.
const char *NoCString(REALstring) { return nullptr; }

TEST_F(RbTextTest, StringWithoutReachableBytes) {
  OverrideEntry("StringGetCString", reinterpret_cast<void *>(&NoCString));
  // A UTF-8 string is then read through its text data.
  auto utf8 = host.newString("caf\xC3\xA9", kREALTextEncodingUTF8);
  rbText t(utf8);
  EXPECT_EQ(View8(t), "caf\xC3\xA9");
  EXPECT_EQ(View16(t), u"caf\u00E9");
  // Bytes of unknown encoding that cannot be reached are an empty text.
  auto binary = host.newString("caf\xE9", kREALTextEncodingUnknown);
  rbText u(binary);
  EXPECT_EQ(View8(u), "");
  EXPECT_EQ(View16(u), u"");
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
