// _wfopen_s: UTF-16 names, the long-path prefix, the modes, the sharing rule
// (no write sharing, and a refused open changes nothing) and the runtime's
// error codes. Files are made and inspected with the standard library, not
// with the call under test.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "TestFiles.h"
#include "windows.h"

namespace {

namespace fs = std::filesystem;

using testfiles::Slurp;
using testfiles::Spit;

std::u16string Widen(const std::string &ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string ReadAll(FILE *f) {
  std::string out;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

// The outcome of one open: the answer, errno right after it, the stream.
struct Opened {
  errno_t result;
  int error;
  FILE *stream;
};

Opened Open(const std::u16string &path, const char16_t *mode) {
  Opened o;
  o.stream = reinterpret_cast<FILE *>(&o);  // must be overwritten, also on failure
  errno = 0;
  o.result = _wfopen_s(&o.stream, path.c_str(), mode);
  o.error = errno;
  return o;
}

class Wfopen : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch_.made()); }
  fs::path At(const std::string &name) const { return dir_ / name; }
  std::u16string Wide(const std::string &name) const { return Widen(At(name).string()); }

  testfiles::ScratchFolder scratch_{"qkz-files"};
  const fs::path dir_ = scratch_.path();
};

void ExpectRefused(const Opened &o, int code) {
  EXPECT_EQ(o.result, code);
  EXPECT_EQ(o.error, code);
  EXPECT_EQ(o.stream, nullptr);
  if (o.stream != nullptr && o.result == 0) fclose(o.stream);
}

TEST_F(Wfopen, ModesReadWriteCreateTruncateAppend) {
  struct Case {
    const char16_t *mode;
    const char *before;     // null: no file yet
    const char *atOpen;     // the file's contents right after the open
    const char *write;      // written through the stream, then closed
    const char *readBack;   // what the stream reads at its start (null: not read)
    const char *after;      // the file's contents after the close
  } cases[] = {
      {u"rb", "abc", "abc", nullptr, "abc", "abc"},
      {u"r", "abc", "abc", nullptr, "abc", "abc"},
      {u"wb", "abcdef", "", "XY", nullptr, "XY"},
      {u"wb", nullptr, "", "XY", nullptr, "XY"},
      {u"ab", "abc", "abc", "XY", nullptr, "abcXY"},
      {u"r+b", "abc", "abc", "XY", nullptr, "XYc"},
      {u"w+b", "abc", "", "XY", nullptr, "XY"},
      {u"wbx", nullptr, "", "XY", nullptr, "XY"},
  };
  int i = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    const std::string name = "f" + std::to_string(i++);
    if (c.before) {
      ASSERT_TRUE(Spit(At(name), c.before));
    }
    Opened o = Open(Wide(name), c.mode);
    ASSERT_EQ(o.result, 0);
    ASSERT_NE(o.stream, nullptr);
    EXPECT_EQ(Slurp(At(name)), c.atOpen);
    if (c.readBack) {
      EXPECT_EQ(ReadAll(o.stream), c.readBack);
    }
    if (c.write) {
      EXPECT_EQ(fwrite(c.write, 1, strlen(c.write), o.stream), strlen(c.write));
    }
    EXPECT_EQ(fclose(o.stream), 0);
    EXPECT_EQ(Slurp(At(name)), c.after);
  }
}

TEST_F(Wfopen, MisuseIsEinvalAndTouchesNothing) {
  ASSERT_TRUE(Spit(At("kept"), "kept"));
  errno = 0;
  EXPECT_EQ(_wfopen_s(nullptr, Wide("kept").c_str(), u"rb"), EINVAL);
  EXPECT_EQ(errno, EINVAL);
  ExpectRefused(Open(Wide("kept"), nullptr), EINVAL);
  {
    Opened o;
    o.stream = reinterpret_cast<FILE *>(&o);
    errno = 0;
    o.result = _wfopen_s(&o.stream, nullptr, u"rb");
    o.error = errno;
    ExpectRefused(o, EINVAL);
  }
  ExpectRefused(Open(u"", u"rb"), EINVAL);

  // Bad modes, tried on an existing file (which must keep its bytes) and on a
  // new name (which must not be created).
  const char16_t *badModes[] = {u"", u"b", u"q", u"rq", u"rbb", u"rbt", u"r++", u"rx", u"ax", u"wxx", u" rb"};
  for (const char16_t *mode : badModes) {
    SCOPED_TRACE(testing::Message() << "mode \"" << std::string(mode, mode + std::char_traits<char16_t>::length(mode))
                                    << "\"");
    ExpectRefused(Open(Wide("kept"), mode), EINVAL);
    ExpectRefused(Open(Wide("new"), mode), EINVAL);
    EXPECT_FALSE(fs::exists(At("new")));
  }
  EXPECT_EQ(Slurp(At("kept")), "kept");

  // UTF-16 that has no UTF-8 form: unpaired surrogates.
  const std::u16string base = Widen(dir_.string() + "/");
  const std::u16string badNames[] = {base + u'\xD800' + u"x", base + u"x" + u'\xDC00', base + u'\xD83D'};
  for (const std::u16string &name : badNames) {
    ExpectRefused(Open(name, u"wb"), EINVAL);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);  // only "kept"
}

TEST_F(Wfopen, Utf16NamesAreUtf8OnDisk) {
  // e acute (two UTF-8 bytes), a CJK ideograph (three) and a clef outside the
  // basic plane (a surrogate pair in UTF-16, four bytes in UTF-8).
  const std::u16string name = Widen(dir_.string() + "/") + u"r\u00e9sum\u00e9 \u6f22 \U0001D11E.jpg";
  const fs::path onDisk = dir_ / "r\xC3\xA9sum\xC3\xA9 \xE6\xBC\xA2 \xF0\x9D\x84\x9E.jpg";
  Opened o = Open(name, u"wb");
  ASSERT_EQ(o.result, 0);
  fputs("unicode", o.stream);
  fclose(o.stream);
  EXPECT_EQ(Slurp(onDisk), "unicode");
}

TEST_F(Wfopen, LongPathPrefixNamesTheSameFile) {
  // A path well past 260 units, in folders whose names are each below the
  // file system's limit for one name.
  fs::path deep = dir_;
  for (int i = 0; i < 4; ++i) deep /= std::string(90, static_cast<char>('a' + i));
  fs::create_directories(deep);
  const fs::path file = deep / "long.jpg";
  ASSERT_GT(file.string().size(), 260u);
  const std::u16string plain = Widen(file.string());
  const std::u16string prefixed = u"\\\\?\\" + plain;

  Opened w = Open(prefixed, u"wb");
  ASSERT_EQ(w.result, 0);
  fputs("long", w.stream);
  fclose(w.stream);
  EXPECT_EQ(Slurp(file), "long");

  // The prefixed and the plain name share one file, so they also share its lock.
  Opened r = Open(plain, u"rb");
  ASSERT_EQ(r.result, 0);
  ExpectRefused(Open(prefixed, u"wb"), EACCES);
  EXPECT_EQ(ReadAll(r.stream), "long");
  fclose(r.stream);

  // Short paths take the prefix too.
  ASSERT_TRUE(Spit(At("short"), "short"));
  Opened s = Open(u"\\\\?\\" + Wide("short"), u"rb");
  ASSERT_EQ(s.result, 0);
  EXPECT_EQ(ReadAll(s.stream), "short");
  fclose(s.stream);

  // The prefix alone, and its network form, name nothing here.
  ExpectRefused(Open(u"\\\\?\\", u"rb"), ENOENT);
  ExpectRefused(Open(u"\\\\?\\UNC\\server\\share\\x.jpg", u"rb"), ENOENT);
}

// The sharing rule: readers share with readers; a writer shares with nobody.
// A refused open must leave the file exactly as it was (no truncation, no
// append), and closing the first stream lifts the refusal.
TEST_F(Wfopen, NoWriteSharing) {
  struct Case {
    const char16_t *first, *second;
    bool secondOpens;
  } cases[] = {
      {u"rb", u"rb", true},   {u"rb", u"wb", false}, {u"rb", u"ab", false}, {u"rb", u"r+b", false},
      {u"wb", u"rb", false},  {u"wb", u"wb", false}, {u"ab", u"rb", false}, {u"r+b", u"wb", false},
  };
  int i = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    const std::string name = "s" + std::to_string(i++);
    ASSERT_TRUE(Spit(At(name), "original contents"));
    Opened first = Open(Wide(name), c.first);
    ASSERT_EQ(first.result, 0);
    if (c.first[0] != u'r') {
      fputs("first", first.stream);
      fflush(first.stream);
    }
    const std::string held = Slurp(At(name));

    Opened second = Open(Wide(name), c.second);
    if (c.secondOpens) {
      ASSERT_EQ(second.result, 0);
      fclose(second.stream);
    } else {
      ExpectRefused(second, EACCES);
      EXPECT_EQ(Slurp(At(name)), held);
    }
    fclose(first.stream);

    Opened again = Open(Wide(name), c.second);
    ASSERT_EQ(again.result, 0) << "closing the first stream lifts the refusal";
    fclose(again.stream);
  }
}

// The rule holds between processes as well: a reader in another process keeps
// this one from writing.
TEST_F(Wfopen, NoWriteSharingWithAnotherProcess) {
  ASSERT_TRUE(Spit(At("shared"), "original contents"));
  const std::u16string name = Wide("shared");
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Opened r = Open(name, u"rb");
    char c = r.result == 0 ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(2);
    if (read(done[0], &c, 1) != 1) _exit(3);
    if (r.stream) fclose(r.stream);
    _exit(0);
  }
  close(ready[1]);
  close(done[0]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  ExpectRefused(Open(name, u"wb"), EACCES);
  EXPECT_EQ(Slurp(At("shared")), "original contents");
  EXPECT_EQ(write(done[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(ready[0]);
  close(done[1]);

  Opened w = Open(name, u"wb");
  ASSERT_EQ(w.result, 0) << "the other process has closed its stream";
  fclose(w.stream);
  EXPECT_EQ(Slurp(At("shared")), "");
}

TEST_F(Wfopen, FailuresCarryTheRuntimeCodes) {
  ASSERT_TRUE(Spit(At("file"), "x"));
  fs::create_directory(At("folder"));
  struct Case {
    std::string name;
    const char16_t *mode;
    int code;
  } cases[] = {
      {"missing", u"rb", ENOENT},
      {"no-such-folder/new", u"wb", ENOENT},
      {"file/below-a-file", u"rb", ENOENT},  // a file used as a folder
      {"file/below-a-file", u"wb", ENOENT},
      {std::string(300, 'n'), u"wb", ENOENT},  // a name too long for the file system
      {"folder", u"rb", EACCES},
      {"folder", u"wb", EACCES},
      {"file", u"wbx", EEXIST},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name.substr(0, 40));
    ExpectRefused(Open(Wide(c.name), c.mode), c.code);
  }
  EXPECT_EQ(Slurp(At("file")), "x");
}

// Devices have no sharing rule and nothing to truncate: two writers of the
// null device both open.
TEST_F(Wfopen, DevicesOpenWithoutSharingOrTruncation) {
  Opened a = Open(u"/dev/null", u"wb");
  ASSERT_EQ(a.result, 0);
  Opened b = Open(u"/dev/null", u"wb");
  ASSERT_EQ(b.result, 0);
  EXPECT_GE(fputs("discarded", b.stream), 0);
  fclose(b.stream);
  fclose(a.stream);
}

}  // namespace
