// The reports' JSON writer on strings of arbitrary bytes: whatever a plug-in's
// declaration or a file's comment holds, the document stays valid UTF-8 JSON,
// valid text comes back unchanged, and each byte that is not UTF-8 reads back
// as the character of its value. An independent reader judges the output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "Json.h"
#include "TestFiles.h"
#include "ToolRunner.h"

namespace {

std::string Hex(const std::string &bytes) {
  std::string out;
  char two[3];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

}  // namespace

TEST(ToolJson, AnyBytesGiveValidUtf8Json) {
  if (!testfiles::Shell("python3 -c 'import json'")) GTEST_SKIP() << "no python3";
  struct Case {
    std::string bytes;
    std::string reads;  // the string a reader gets back, in UTF-8
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"q\"b\\s/", "q\"b\\s/"},
      {std::string("\n\t\r\b\f\x01\x1f\x7f", 8), std::string("\n\t\r\b\f\x01\x1f\x7f", 8)},
      {std::string("nul\0in", 6), std::string("nul\0in", 6)},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},  // 2, 3 and 4 bytes
      {"\xC0\x80", "\xC3\x80\xC2\x80"},                                             // overlong NUL
      {"\xE0\x80\xAF", "\xC3\xA0\xC2\x80\xC2\xAF"},                                 // overlong '/'
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},                                 // a surrogate
      {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},                     // past U+10FFFF
      {"\xF5", "\xC3\xB5"},
      {"a\xE2\x82", "a\xC3\xA2\xC2\x82"},  // cut short at the end
      {"\x80z", "\xC2\x80z"},              // a lone continuation byte
  };
  std::ostringstream document;
  qkzjpeg::JsonWriter writer(document);
  writer.beginArray();
  for (const Case &c : cases) writer.value(c.bytes);
  writer.endArray();
  writer.finish();

  testfiles::ScratchFolder dir("qkzjpeg-json-test");
  ASSERT_TRUE(dir.made());
  const std::string file = dir.file("strings.json");
  ASSERT_TRUE(testfiles::Spit(file, document.str()));
  // Strict UTF-8 first, then JSON; one line of hex per string read back.
  const std::string script =
      "import json,sys\n"
      "for s in json.loads(open(sys.argv[1],'rb').read().decode('utf-8')): print(s.encode('utf-8').hex())\n";
  tooltest::RunResult r = tooltest::Run("/bin/sh", {"-c", "python3 -c \"$0\" \"$1\"", script, file});
  ASSERT_EQ(r.status, 0) << r.err << "\n" << document.str();
  const std::vector<std::string> lines = tooltest::Lines(r.out);
  ASSERT_EQ(lines.size(), cases.size()) << r.out;
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(lines[i], Hex(cases[i].reads)) << "case " << i;
}

TEST(ToolJson, NumbersAreWrittenAsPlainDecimalsThatReadBack) {
  struct Case {
    double value;
    const char *text;
  };
  for (const Case &c : std::vector<Case>{{2021.03, "2021.03"},
                                         {3000.0, "3000"},
                                         {2010.029, "2010.029"},
                                         {0.0, "0"},
                                         {-0.25, "-0.25"},
                                         {0.1 + 0.2, "0.30000000000000004"},
                                         {1e20, "1e+20"},
                                         {1.5e-7, "1.5e-07"}}) {
    EXPECT_EQ(qkzjpeg::ShortestDecimal(c.value), c.text);
    EXPECT_EQ(std::strtod(qkzjpeg::ShortestDecimal(c.value).c_str(), nullptr), c.value) << c.text;
  }
}
