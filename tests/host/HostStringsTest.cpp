// Host strings through the entry points a plug-in looks up: building with an
// encoding, conversion, text data, byte access. Conversions between the
// Unicode forms are judged by the system's own converter (the C library's
// iconv, or Windows' code-page calls), an implementation independent of ours.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "HostEntryPoint.h"
#include "TestSystem.h"
#include "qkzhost/Host.h"

namespace {

using qkzhost::Host;
using qkzhost::StringRef;

// The system's answer (TestSystem.h); "" with a test failure when it refuses
// the text.
std::string Iconv(const std::string &text, const char *from, const char *to) {
  std::optional<std::string> converted = testsys::ConvertText(text, from, to);
  if (!converted) ADD_FAILURE() << "the system cannot convert the text from " << from << " to " << to;
  return converted.value_or(std::string());
}

class HostStrings : public ::testing::Test {
 protected:
  void SetUp() override {
    strings0_ = host.liveStrings();
    build = Ep<REALBuildStringWithEncodingProc>("REALBuildStringWithEncoding");
    convert = Ep<REALConvertStringProc>("REALConvertString");
    getData = Ep<PluginGetStringDataProc>("PluginGetStringData");
    dispose = Ep<PluginDisposeStringDataProc>("PluginDisposeStringData");
  }
  void TearDown() override {
    EXPECT_EQ(host.liveStrings(), strings0_);
    EXPECT_EQ(host.misuses().size(), expectedMisuses);
  }

  StringRef Build(const std::string &bytes, uint32_t encoding) {
    return StringRef::adopt(build(bytes.data(), static_cast<int32_t>(bytes.size()), encoding));
  }
  StringRef Convert(const StringRef &s, uint32_t encoding) { return StringRef::adopt(convert(s, encoding)); }

  // The text data the host hands out, checked for its terminator and
  // released again.
  std::string Data(const StringRef &s, uint32_t encoding) {
    REALstringData d{};
    if (!getData(s, encoding, &d)) {
      ADD_FAILURE() << "no text data in encoding 0x" << std::hex << encoding;
      return std::string();
    }
    EXPECT_EQ(d.encoding, encoding);
    std::string text(static_cast<const char *>(d.data), d.length);
    EXPECT_EQ(std::memcmp(static_cast<const char *>(d.data) + d.length, "\0\0\0\0", 4), 0) << "not terminated";
    dispose(&d);
    EXPECT_EQ(d.data, nullptr);
    return text;
  }

  Host host;
  size_t expectedMisuses = 0;
  REALBuildStringWithEncodingProc build = nullptr;
  REALConvertStringProc convert = nullptr;
  PluginGetStringDataProc getData = nullptr;
  PluginDisposeStringDataProc dispose = nullptr;

 private:
  int64_t strings0_ = 0;
};

TEST_F(HostStrings, UnicodeFormsConvertAsIconvDoes) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the iconv names below are the host's byte order");
  struct Form {
    uint32_t code;
    const char *iconvName;
  };
  const Form forms[] = {{kREALTextEncodingUTF8, "UTF-8"},
                        {kREALTextEncodingUTF16, "UTF-16LE"},
                        {kREALTextEncodingUTF32, "UTF-32LE"}};
  for (const char *text : {"plain ASCII", "h\xC3\xA9llo w\xC3\xB6rld", "\xE2\x82\xAC and \xF0\x9F\x98\x80 \xEF\xBF\xBF"}) {
    for (const Form &from : forms) {
      for (const Form &to : forms) {
        SCOPED_TRACE(std::string(text) + ": " + from.iconvName + " to " + to.iconvName);
        StringRef source = Build(Iconv(text, "UTF-8", from.iconvName), from.code);
        StringRef converted = Convert(source, to.code);
        EXPECT_EQ(converted.encoding(), to.code);
        EXPECT_EQ(converted.bytes(), Iconv(text, "UTF-8", to.iconvName));
        EXPECT_EQ(Data(source, to.code), Iconv(text, "UTF-8", to.iconvName));
      }
    }
  }
}

TEST_F(HostStrings, AsciiKeepsWhatItCanAndMarksTheRest) {
  StringRef utf8 = Build("caf\xC3\xA9 \xE2\x82\xAC", kREALTextEncodingUTF8);
  StringRef ascii = Convert(utf8, kREALTextEncodingASCII);
  EXPECT_EQ(ascii.encoding(), kREALTextEncodingASCII);
  EXPECT_EQ(ascii.bytes(), "caf? ?");
  EXPECT_EQ(Data(Build("plain", kREALTextEncodingASCII), kREALTextEncodingUTF16), Iconv("plain", "UTF-8", "UTF-16LE"));
}

TEST_F(HostStrings, BinaryStringsKeepTheirBytes) {
  const std::string bytes("\x00\xFF\xFE\x80\xC3", 5);
  StringRef binary = Build(bytes, kREALTextEncodingUnknown);
  EXPECT_EQ(binary.encoding(), kREALTextEncodingUnknown);
  EXPECT_EQ(binary.bytes(), bytes);
  EXPECT_EQ(Data(binary, kREALTextEncodingUnknown), bytes);
  // Bytes of no known encoding cannot be converted: they are relabelled as
  // they are.
  EXPECT_EQ(Convert(binary, kREALTextEncodingUTF8).bytes(), bytes);
  // And any string asked for its bytes as they are gives them unconverted.
  StringRef utf16 = Build(Iconv("\xC3\xA9", "UTF-8", "UTF-16LE"), kREALTextEncodingUTF16);
  EXPECT_EQ(Data(utf16, kREALTextEncodingUnknown), Iconv("\xC3\xA9", "UTF-8", "UTF-16LE"));

  auto lenB = reinterpret_cast<RBInteger (*)(REALstring)>(
      Ep<REALLoadGlobalMethodProc>("REALLoadGlobalMethod")(nullptr, "LenB( s as string ) as integer"));
  ASSERT_NE(lenB, nullptr);
  EXPECT_EQ(lenB(binary), 5);
  auto cstring = Ep<StringGetCStringProc>("StringGetCString");
  EXPECT_EQ(std::memcmp(cstring(binary), bytes.data(), bytes.size() + 1), 0);  // and a zero after them
  EXPECT_STREQ(cstring(nullptr), "");
}

TEST_F(HostStrings, ByteOrderMarksAreReadAndNotWritten) {
  // Big-endian text with its mark, on a little-endian host.
  StringRef reversed = Build(std::string("\xFE\xFF\x00\x41\x00\xE9", 6), kREALTextEncodingUTF16);
  EXPECT_EQ(Convert(reversed, kREALTextEncodingUTF8).bytes(), "A\xC3\xA9");
  StringRef marked = Build(std::string("\xFF\xFE\x41\x00", 4), kREALTextEncodingUTF16);
  EXPECT_EQ(Data(marked, kREALTextEncodingUTF8), "A");
  StringRef reversed32 =
      Build(std::string("\x00\x00\xFE\xFF\x00\x00\x00\x41\x00\x00\x00\xE9", 12), kREALTextEncodingUTF32);
  EXPECT_EQ(Convert(reversed32, kREALTextEncodingUTF8).bytes(), "A\xC3\xA9");
  StringRef marked32 = Build(std::string("\xFF\xFE\x00\x00\x41\x00\x00\x00", 8), kREALTextEncodingUTF32);
  EXPECT_EQ(Data(marked32, kREALTextEncodingUTF8), "A");
  // Text in its own encoding is handed out as it is, mark and all.
  EXPECT_EQ(Data(reversed, kREALTextEncodingUTF16), std::string("\xFE\xFF\x00\x41\x00\xE9", 6));
}

TEST_F(HostStrings, BrokenTextDecodesToReplacementsWithinItsBytes) {
  // Judged in another form than the source's: text asked for in its own
  // encoding is handed out unchanged.
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    uint32_t encoding;
    std::string utf8;  // what the text reads as
  };
  const Case cases[] = {
      {"A\xE2\x82", kREALTextEncodingUTF8, "A" + replacement + replacement},  // cut short at the end
      {"A\xC0\x80" "B", kREALTextEncodingUTF8, "A" + replacement + replacement + "B"},  // overlong
      {"A\xED\xA0\x80", kREALTextEncodingUTF8, "A" + replacement + replacement + replacement},  // a surrogate
      {std::string("A\x00\x42", 3), kREALTextEncodingUTF16, "A" + replacement},  // half a unit
      {std::string("\x00\xD8\x41\x00", 4), kREALTextEncodingUTF16, replacement + "A"},  // lone high surrogate
      {std::string("\x00\x00\x11\x00", 4), kREALTextEncodingUTF32, replacement},  // above U+10FFFF
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    bool toUtf8 = c.encoding != kREALTextEncodingUTF8;
    std::string got = Data(Build(c.bytes, c.encoding), toUtf8 ? kREALTextEncodingUTF8 : kREALTextEncodingUTF16);
    EXPECT_EQ(got, toUtf8 ? c.utf8 : Iconv(c.utf8, "UTF-8", "UTF-16LE"));
  }
}

TEST_F(HostStrings, EmptyStringsAreNilAndEncodingsCanBeRelabelled) {
  EXPECT_FALSE(Build("", kREALTextEncodingUTF8));
  EXPECT_FALSE(StringRef::adopt(Ep<REALBuildStringProc>("REALBuildString")("x", 0)));
  EXPECT_EQ(Data(StringRef(), kREALTextEncodingUTF16), "");

  StringRef s = StringRef::adopt(Ep<REALBuildStringProc>("REALBuildString")("\xE9", 1));
  ASSERT_TRUE(s);
  auto encodingOf = Ep<REALGetStringEncodingProc>("REALGetStringEncoding");
  EXPECT_EQ(encodingOf(s), kREALTextEncodingUnknown);  // built without an encoding
  Ep<REALSetStringEncodingProc>("REALSetStringEncoding")(s, kREALTextEncodingWindowsLatin1);
  EXPECT_EQ(encodingOf(s), kREALTextEncodingWindowsLatin1);
  EXPECT_EQ(Data(s, kREALTextEncodingUTF8), "\xC3\xA9");
}

TEST_F(HostStrings, WindowsLatin1MatchesIconv) {
  for (int b = 0x80; b <= 0xFF; ++b) {
    if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) continue;  // unassigned: iconv refuses them
    SCOPED_TRACE(b);
    std::string byte(1, static_cast<char>(b));
    std::string utf8 = Iconv(byte, "WINDOWS-1252", "UTF-8");
    EXPECT_EQ(Data(Build(byte, kREALTextEncodingWindowsLatin1), kREALTextEncodingUTF8), utf8);
    EXPECT_EQ(Convert(Build(utf8, kREALTextEncodingUTF8), kREALTextEncodingWindowsLatin1).bytes(), byte);
  }
}

TEST_F(HostStrings, StringsAreReferenceCounted) {
  int64_t before = host.liveStrings();
  REALstring s = build("abc", 3, kREALTextEncodingUTF8);
  Ep<REALLockStringProc>("REALLockString")(s);
  auto unlock = Ep<REALUnlockStringProc>("REALUnlockString");
  unlock(s);
  EXPECT_EQ(host.liveStrings(), before + 1);
  unlock(s);
  EXPECT_EQ(host.liveStrings(), before);
  unlock(s);  // once too often: noted, survived
  expectedMisuses = 1;
  ASSERT_EQ(host.misuses().size(), 1u);
  EXPECT_NE(host.misuses()[0].find("string"), std::string::npos);
}

}  // namespace
