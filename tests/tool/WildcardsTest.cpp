// The tool's own expansion of file patterns, for shells that leave them as
// they are: what matches, and how a folder's files are listed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Options.h"
#include "TestFiles.h"
#include "Wildcards.h"

namespace {

TEST(ToolWildcards, MatchAsShellsDo) {
  struct Case {
    const char *pattern, *name;
    bool matches;
  };
  const Case cases[] = {
      {"*.jpg", "a.jpg", true},        {"*.jpg", "a.jpeg", false},     {"*", "", true},
      {"a*b*c", "aXXbYYc", true},      {"a*b*c", "aXXbYY", false},     {"*a*", "banana", true},
      {"f?.jpg", "f1.jpg", true},      {"f?.jpg", "f10.jpg", false},   {"f??.jpg", "f10.jpg", true},
      {"[a-c]x", "bx", true},          {"[a-c]x", "dx", false},        {"[!a-c]x", "dx", true},
      {"[!a-c]x", "ax", false},        {"[]]x", "]x", true},           {"[a-]x", "-x", true},
      {"[ab", "[ab", true},            {"[ab", "a", false},            {"frame*", "frame", true},
      {"**.jpg", "x.jpg", true},       {"*.jpg*", "x.jpg", true},      {"x", "X", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(qkzjpeg::MatchesWildcard(c.pattern, c.name), c.matches) << c.pattern << " against " << c.name;
}

TEST(ToolWildcards, ExpandToTheMatchingFilesInNameOrder) {
  testfiles::ScratchFolder dir("qkz-wildcards");
  ASSERT_TRUE(dir.made());
  for (const char *name : {"b.jpg", "a.jpg", "c.png", ".hidden.jpg"}) ASSERT_TRUE(testfiles::Spit(dir.file(name), "x"));
  const std::string folder = dir.path() + "/";
  EXPECT_EQ(qkzjpeg::ExpandWildcards({folder + "*.jpg", folder + "c.png"}),
            (std::vector<std::string>{folder + "a.jpg", folder + "b.jpg", folder + "c.png"}));
  // A name that exists is taken as it is, wildcard characters and all; a
  // pattern that matches nothing is an error.
  ASSERT_TRUE(testfiles::Spit(dir.file("odd[1].jpg"), "x"));
  EXPECT_EQ(qkzjpeg::ExpandWildcards({folder + "odd[1].jpg"}), std::vector<std::string>{folder + "odd[1].jpg"});
  EXPECT_THROW(qkzjpeg::ExpandWildcards({folder + "*.gif"}), qkzjpeg::Failure);
}

}  // namespace
