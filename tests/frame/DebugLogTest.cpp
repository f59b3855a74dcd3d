/*
 * Checks the text that the debug log functions write and the two ways of switching logging on, the
 * QKZDEBUG environment variable and the Debugging property. Most tests call a function and compare
 * what Lines() returns with complete expected lines. Tables of cases cover the accepted words and
 * the value formats. Further tests cover host strings in two encodings and the limit of 4095
 * characters per line, including where long wide text may be cut.
 */
#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <string>

#include "FrameSupport.h"

namespace {
// WCHAR is a 16-bit unit on every platform (char16_t in the layer, wchar_t on
// Windows): the test's texts are written as char16_t.
const WCHAR *Units(const char16_t *text) { return reinterpret_cast<const WCHAR *>(text); }
}  // namespace

namespace {

using DebugLogTest = FrameTest;

// One value of the variable and the state it must lead to. Null and the empty string are separate
// cases: not set at all, and set to nothing.
struct EnvironmentCase {
  const char *value;  // null: the variable is not set
  bool enables;
};

// The words count in any mix of upper and lower case but must match as a whole: a trailing blank
// or digit is enough to be refused.
TEST_F(DebugLogTest, EnvironmentSwitchesLoggingOnOnlyForItsThreeWords) {
  const EnvironmentCase cases[] = {
      {"1", true},     {"true", true}, {"TRUE", true}, {"Yes", true},  {"yEs", true}, {"on", false},
      {"2", false},    {"", false},    {"0", false},   {"true ", false}, {"yes1", false}, {nullptr, false},
  };
  for (const EnvironmentCase &c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    // Without this reset, a switch left on by the previous case could pass for the result of this
    // one.
    DebugLogEnabled = false;
    if (c.value)
      testsys::SetEnvironment("QKZDEBUG", c.value);
    else
      testsys::UnsetEnvironment("QKZDEBUG");
    ReadDebugEnvironment();
    EXPECT_EQ(DebugLogEnabled, c.enables);
  }
  // The environment belongs to the process, so the variable must not stay set for later tests.
  testsys::UnsetEnvironment("QKZDEBUG");
  // Switching on through the environment writes no line, unlike the property tested at the end.
  EXPECT_TRUE(Lines().empty());
}

// The text of %p depends on the C runtime, so expected lines are built with the same format
// instead of being spelled out.
std::string Pointer(const void *p) {
  char buffer[64];
  snprintf(buffer, sizeof buffer, "%p", p);
  return buffer;
}

// A call that writes one line, and that line in full. The expected text is a std::string because
// the pointer cases put it together at run time.
struct WriterCase {
  const char *what;
  std::function<void()> write;
  std::string expected;
};

// Nothing here switches logging on, and the property test expects it to be off at the start, so
// the writers themselves do not depend on the switch.
TEST_F(DebugLogTest, EachWriterFormatsPrefixLabelAndValues) {
  int a = 0, b = 0;
  const WriterCase cases[] = {
      {"label only", [] { DebugLog("GetJPEGVersion"); }, "QKZ Debug: GetJPEGVersion"},
      {"text", [] { DebugLogText("File", "a.jpg"); }, "QKZ Debug: File a.jpg"},
      {"two texts", [] { DebugLogTexts("Pair", "x", "y"); }, "QKZ Debug: Pair x, y"},
      {"integer", [] { DebugLogInt("Int", -7); }, "QKZ Debug: Int -7"},
      {"two integers", [] { DebugLogInts("Ints", INT32_MIN, INT32_MAX); },
       "QKZ Debug: Ints -2147483648, 2147483647"},
      {"unsigned", [] { DebugLogUnsigned("U", 4294967295u); }, "QKZ Debug: U 4294967295"},
      // LONG is 32 bits: the extremes must survive a 64-bit long.
      {"long min", [] { DebugLogLong("L", INT32_MIN); }, "QKZ Debug: L -2147483648"},
      {"long max", [] { DebugLogLong("L", INT32_MAX); }, "QKZ Debug: L 2147483647"},
      {"real", [] { DebugLogReal("R", 1.5); }, "QKZ Debug: R 1.500000"},
      {"pointer", [&] { DebugLogPointer("P", &a); }, "QKZ Debug: P " + Pointer(&a)},
      {"two pointers", [&] { DebugLogPointers("PP", &a, &b); },
       "QKZ Debug: PP " + Pointer(&a) + ", " + Pointer(&b)},
      {"four 64-bit", [] { DebugLog64("Q", INT64_MIN, -1, 0, INT64_MAX); },
       "QKZ Debug: Q -9223372036854775808, -1, 0, 9223372036854775807"},
      {"three 64-bit", [] { DebugLog64("Q", 1, 2, 3); }, "QKZ Debug: Q 1, 2, 3"},
      {"two 64-bit", [] { DebugLog64("Q", 5000000000LL, -5000000000LL); },
       "QKZ Debug: Q 5000000000, -5000000000"},
      {"one 64-bit", [] { DebugLog64("Q", -42); }, "QKZ Debug: Q -42"},
      {"two unsigned 64-bit", [] { DebugLogU64("UQ", UINT64_MAX, 1); }, "QKZ Debug: UQ 18446744073709551615, 1"},
      {"one unsigned 64-bit", [] { DebugLogU64("UQ", 10000000000ULL); }, "QKZ Debug: UQ 10000000000"},
      // 16-bit units, printed as UTF-8: a-umlaut, euro sign and a surrogate pair.
      {"wide text", [] { DebugLogWide("W", Units(u"F\u00e4 \u20ac \U0001F600")); },
       "QKZ Debug: W F\xc3\xa4 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"wide lone surrogates", [] { DebugLogWide("W", Units(u"a\xd800z\xdc00")); },
       "QKZ Debug: W a\xef\xbf\xbdz\xef\xbf\xbd"},
      {"wide empty", [] { DebugLogWide("W", Units(u"")); }, "QKZ Debug: W "},
  };
  for (const WriterCase &c : cases) {
    SCOPED_TRACE(c.what);
    c.write();
    // Comparing the whole list also catches extra lines. It relies on Lines() handing over the
    // lines of one case and not returning them again for the next.
    EXPECT_EQ(Lines(), std::vector<std::string>{c.expected});
  }
}

TEST_F(DebugLogTest, HostStringWriterShowsHandleAndUTF8Text) {
  qkzhost::Host &host = UseHost(2021.03);
  qkzhost::StringRef s = host.newString("Gr\xc3\xbc\xc3\x9f" "e", kREALTextEncodingUTF8);
  // The same text held as UTF-16 (little-endian units) is logged as UTF-8 too.
  qkzhost::StringRef wide = host.newString(std::string("G\0r\0\xfc\0\xdf\0e\0", 10), kREALTextEncodingUTF16);
  // Counted after both strings exist, so the comparison at the end covers the writer calls alone.
  const int64_t live = host.liveStrings();
  DebugLogString("Name", s.get());
  DebugLogString("Name", wide.get());
  // A null string still gives a line, with the null pointer and an empty text after the colon.
  DebugLogString("Name", nullptr);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"QKZ Debug: Name " + Pointer(s.get()) + ": Gr\xc3\xbc\xc3\x9f" "e",
                                               "QKZ Debug: Name " + Pointer(wide.get()) + ": Gr\xc3\xbc\xc3\x9f" "e",
                                               "QKZ Debug: Name " + Pointer(nullptr) + ": "}));
  EXPECT_EQ(host.liveStrings(), live);  // the writer keeps no reference
}

TEST_F(DebugLogTest, LinesAreCutAt4095Characters) {
  const std::string fits(4095, 'a');
  WriteDebugLine("%s", fits.c_str());
  // 4095 + 5 characters are asked for, and the last 5 must be dropped. The first line just fits
  // and must stay whole.
  WriteDebugLine("%s%s", fits.c_str(), "bcdef");
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], fits);
  EXPECT_EQ(lines[1], fits);
}

TEST_F(DebugLogTest, LongWideTextIsCutOnACharacterBoundary) {
  std::u16string euros(3000, u'\u20ac');  // 9000 bytes as UTF-8
  DebugLogWide("W", Units(euros.c_str()));
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string &line = lines[0];
  // The head takes 13 bytes, which leaves 4082 for the text. That is room for 1360 euro signs of 3
  // bytes with 2 bytes left over, so a cut at the plain limit would split a character. The lower
  // bound makes sure that the text is not shortened far more than needed.
  EXPECT_LE(line.size(), 4095u);
  EXPECT_GT(line.size(), 4000u);
  const std::string head = "QKZ Debug: W ";
  ASSERT_EQ(line.compare(0, head.size(), head), 0);
  // Only whole euro signs follow the head.
  const std::string body = line.substr(head.size());
  ASSERT_EQ(body.size() % 3, 0u);
  for (size_t i = 0; i < body.size(); i += 3) ASSERT_EQ(body.compare(i, 3, "\xe2\x82\xac"), 0) << i;
}

TEST_F(DebugLogTest, DebuggingPropertySwitchesLoggingAndAnnouncesEachSwitchOn) {
  EXPECT_FALSE(DebuggingGetter(0));
  DebuggingSetter(0, true);
  EXPECT_TRUE(DebuggingGetter(0));
  // Setting true while logging is already on announces it again, and switching off writes nothing,
  // so the three calls give two lines.
  DebuggingSetter(0, true);
  DebuggingSetter(0, false);
  EXPECT_FALSE(DebuggingGetter(0));
  EXPECT_FALSE(DebugLogEnabled);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"QKZ Debug: QKZ debug logging enabled.",
                                               "QKZ Debug: QKZ debug logging enabled."}));
}

}  // namespace
