// Opening FolderItems and paths as stdio streams: the data that reaches the
// file, long paths and their prefix, sharing between opens, buffering, and
// the failures that answer null.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "files/FileAccess.h"
#include "plugin/DebugLog.h"
#include "plugin/HostInterface.h"
#include "TestFiles.h"
#include "TestSystem.h"
#include "qkzhost/Host.h"

namespace {

using qkzhost::ObjectRef;
using qkzhost::StringRef;

// Runs the open functions against a simulated host. SetUp points the plug-in's global resolver at
// it and notes how many host strings and objects are alive; TearDown expects the same counts and
// an empty list of misuses. A test therefore checks reference handling without asking for it, even
// when it only looks at file contents.
class FileAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostResolver = qkzhost::Host::resolver();
    RealbasicVersion = 2021.03;
    // The switch is a global that outlives a test, so SetUp and TearDown both turn it off. Logged
    // is what turns it on, for the length of one call.
    DebugLogEnabled = false;
    testsys::ClearDebugOutput();
    dir_ = testsys::NewNativeTemporaryFolder("qkz-files");
    ASSERT_FALSE(dir_.empty());
    // Baselines, not zero, are compared later, so whatever the host already holds at this point
    // does not count as a leak.
    strings0_ = host_.liveStrings();
    objects0_ = host_.liveObjects();
  }
  // The test body has returned by now, so the ObjectRef and StringRef locals in it have given up
  // their references. A count above the baseline is then a leak, one below it a release too many.
  void TearDown() override {
    DebugLogEnabled = false;
    EXPECT_EQ(host_.liveStrings(), strings0_) << "strings leaked or released once too often";
    EXPECT_EQ(host_.liveObjects(), objects0_) << "objects leaked or released once too often";
    EXPECT_EQ(host_.misuses(), std::vector<std::string>{}) << "the plug-in misused the host";
    testsys::RemoveFolder(dir_);
  }

  // How the test names the file: through a FolderItem or a path string.
  enum Via { kFolderItem, kPath };
  // The FolderItem or string made here is dropped on return, so the stream handed back has to work
  // without it. The caller closes the stream; null means the open failed.
  FILE *Open(Via via, const std::string &path, bool forWriting, int64_t bufferSize = 0) {
    if (via == kFolderItem) {
      ObjectRef item = host_.newFolderItem(path);
      return forWriting ? OpenFolderItemForWriting(item, bufferSize) : OpenFolderItemForReading(item, bufferSize);
    }
    StringRef text = host_.newString(path);
    return forWriting ? OpenPathForWriting(text, bufferSize) : OpenPathForReading(text, bufferSize);
  }

  // Reads through std::filesystem rather than the code under test, and in binary, so that CR LF
  // and 0x1A arrive unchanged. A file that cannot be opened gives "" just as an empty one does.
  static std::string Contents(const std::string &path) {
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // next line runs. An existing file is replaced.
  static void Store(const std::string &path, const std::string &bytes) {
    std::ofstream(std::filesystem::u8path(path), std::ios::binary) << bytes;
  }
  // Reads from the current position, not from the start, and leaves the stream open. The int keeps
  // a 0xFF byte apart from EOF; as a char, the first 0xFF of a JPEG could end the loop.
  static std::string ReadAll(FILE *stream) {
    std::string bytes;
    for (int c; (c = fgetc(stream)) != EOF;) bytes += static_cast<char>(c);
    return bytes;
  }
  static bool Exists(const std::string &path) { return testfiles::Exists(path); }
  // Makes one level only, so the parent must exist. The error_code overload keeps a folder that is
  // already there from throwing.
  static void MakeFolder(const std::string &path) {
    std::error_code error;
    std::filesystem::create_directory(std::filesystem::u8path(path), error);
  }
  // A missing file is no error here, so tests can call this before the first round of a loop as
  // well as between rounds.
  static void Remove(const std::string &path) {
    std::error_code error;
    std::filesystem::remove(std::filesystem::u8path(path), error);
  }
  // The name below dir_, its '/' the system's own separator.
  std::string Below(std::string relative) const {
    for (char &c : relative)
      if (c == '/') c = testsys::kPathSeparator;
    return dir_ + testsys::kPathSeparator + relative;
  }
  // Logging on for the call; answers the lines it wrote.
  static std::vector<std::string> Logged(const std::function<void()> &call) {
    // Earlier lines are thrown away first, so the answer holds what this one call wrote and counts
    // of lines can be exact.
    testsys::ClearDebugOutput();
    DebugLogEnabled = true;
    call();
    DebugLogEnabled = false;
    return testsys::TakeDebugOutput();
  }
  // rfind with position 0 can match only at the start of the line, so this is a prefix test; the
  // bool adds 1 or 0.
  static int CountStartingWith(const std::vector<std::string> &lines, const std::string &start) {
    int n = 0;
    for (const std::string &line : lines) n += line.rfind(start, 0) == 0;
    return n;
  }

  // A file of exactly `units` UTF-16 units in its absolute path below dir_,
  // made of ASCII names; its folders exist.
  std::string PathOfLength(size_t units, const std::string &tag) {
    // The tag gives the path a folder of its own, so paths of different lengths do not get in each
    // other's way. The subtractions below are unsigned: units must exceed this folder's length by
    // at least two, for a separator and one letter.
    std::string path = Below(tag);
    MakeFolder(path);
    // A round adds 100 units, a separator and 99 letters, and runs only while more than 101 are
    // left, so at least 2 remain for the file name. From a 40-unit folder to 260: 140, 240, then a
    // separator and 19 letters. Folder and file names thus stay at 100 letters or fewer, within
    // the usual limit of 255 for one name.
    while (units - path.size() > 101) {
      path += testsys::kPathSeparator + std::string(99, 'd');
      MakeFolder(path);
    }
    path += testsys::kPathSeparator + std::string(units - path.size() - 1, 'f');
    return path;
  }

  qkzhost::Host host_;
  std::string dir_;

 private:
  int64_t strings0_ = 0;
  int64_t objects0_ = 0;
};

TEST_F(FileAccessTest, NothingNamedOpensNothing) {
  struct Case {
    const char *what;
    std::function<FILE *()> open;
    const char *reason;
  };
  ObjectRef emptyPath = host_.newFolderItem("");
  // A case without a reason has only its null result checked. The "own mode" rows call the
  // functions that take a mode string directly.
  const Case cases[] = {
      {"nil FolderItem for reading", [] { return OpenFolderItemForReading(nullptr, 0); }, "QKZ Debug: folderitem is nil"},
      {"nil FolderItem for writing", [] { return OpenFolderItemForWriting(nullptr, 0); }, "QKZ Debug: folderitem is nil"},
      {"nil path for reading", [] { return OpenPathForReading(nullptr, 0); }, "QKZ Debug: Path is nil"},
      {"nil path for writing", [] { return OpenPathForWriting(nullptr, 0); }, "QKZ Debug: Path is nil"},
      {"nil FolderItem, own mode", [] { return OpenFolderItemFile(nullptr, 0, "wb"); }, "QKZ Debug: folderitem is nil"},
      {"nil path, own mode", [] { return OpenPathFile(nullptr, 0, "wb"); }, "QKZ Debug: Path is nil"},
      {"empty NativePath", [&] { return OpenFolderItemForWriting(emptyPath, 0); }, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FILE *stream = nullptr;
    const std::vector<std::string> lines = Logged([&] { stream = c.open(); });
    EXPECT_EQ(stream, nullptr);
    if (stream) fclose(stream);
    if (c.reason) {
      // The whole list is compared, not a prefix: a second line, such as one from an attempted
      // open, would fail the test.
      EXPECT_EQ(lines, std::vector<std::string>{c.reason});
    }
  }
}

TEST_F(FileAccessTest, WritingCreatesOrTruncatesAndReadingGivesTheBytesBack) {
  for (Via via : {kFolderItem, kPath}) {
    SCOPED_TRACE(via == kFolderItem ? "FolderItem" : "path");
    const std::string path = Below(via == kFolderItem ? "item.jpg" : "path.jpg");
    // The length is given because the literal holds a zero byte, which would otherwise end it
    // after 12 of its 22 bytes. On Windows a text-mode stream would turn "\n" into "\r\n" and stop
    // reading at 0x1A, so these bytes also show that both opens are binary.
    const std::string first("\xFF\xD8 binary \r\n\0 data \x1A\xFF\xD9", 22);

    FILE *out = Open(via, path, true);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(fwrite(first.data(), 1, first.size(), out), first.size());
    EXPECT_EQ(fclose(out), 0);
    EXPECT_EQ(Contents(path), first);

    FILE *in = Open(via, path, false);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(ReadAll(in), first);
    fclose(in);

    // Two bytes over the earlier 22: if the open did not truncate, the old tail would still follow
    // "ab".
    out = Open(via, path, true);
    ASSERT_NE(out, nullptr);
    fputs("ab", out);
    fclose(out);
    EXPECT_EQ(Contents(path), "ab");
  }
}

TEST_F(FileAccessTest, PathsReachTheFileSystemAsTheirCharacters) {
  // NativePath and path strings are UTF-8; the name travels as UTF-16.
  const std::string path = Below("Bild \xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80.jpg");
  for (Via via : {kFolderItem, kPath}) {
    SCOPED_TRACE(via == kFolderItem ? "FolderItem" : "path");
    // Without this the second round would find the first round's file, and a name that went astray
    // could go unnoticed.
    Remove(path);
    FILE *out = Open(via, path, true);
    ASSERT_NE(out, nullptr);
    fputs("x", out);
    fclose(out);
    // The file is looked up by its UTF-8 name through std::filesystem, so a name garbled on the
    // way to the open would leave nothing to read here.
    EXPECT_EQ(Contents(path), "x");
  }
}

TEST_F(FileAccessTest, MissingFilesAndFoldersDoNotOpen) {
  struct Case {
    const char *what;
    std::string path;
    bool forWriting;
  };
  // The folder row asks for reading: a folder exists, yet must not come back as a stream.
  const Case cases[] = {
      {"missing file", Below("missing.jpg"), false},
      {"file in a missing folder", Below("none/out.jpg"), true},
      {"a folder", dir_, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (Via via : {kFolderItem, kPath}) {
      FILE *stream = nullptr;
      const std::vector<std::string> lines = Logged([&] { stream = Open(via, c.path, c.forWriting); });
      EXPECT_EQ(stream, nullptr);
      if (stream) fclose(stream);
      // The return code and errno of the attempt are logged.
      EXPECT_EQ(CountStartingWith(lines, "QKZ Debug: _wfopen_s "), 1);
    }
  }
  // Opening for writing may create a file but not the folders leading to it.
  EXPECT_FALSE(Exists(Below("none")));
}

TEST_F(FileAccessTest, AFileOpenForReadingCannotBeOpenedForWritingNorIsItTruncated) {
  if (testsys::RunningUnderWine())
    GTEST_SKIP() << "Wine's C runtime lets _wfopen_s open a file for writing while it is open for reading, and "
                    "truncates it, where Windows refuses the open";
  const std::string path = Below("shared.jpg");
  Store(path, "original contents");
  for (Via via : {kFolderItem, kPath}) {
    SCOPED_TRACE(via == kFolderItem ? "FolderItem" : "path");
    FILE *reader = Open(via, path, false);
    ASSERT_NE(reader, nullptr);
    FILE *secondReader = Open(via, path, false);
    EXPECT_NE(secondReader, nullptr) << "reading is shared";

    FILE *writer = nullptr;
    const std::vector<std::string> lines = Logged([&] { writer = Open(via, path, true); });
    EXPECT_EQ(writer, nullptr);
    if (writer) fclose(writer);
    // Opening for writing empties a file as part of the open, so a refusal that came too late
    // would show as missing contents.
    EXPECT_EQ(Contents(path), "original contents");
    EXPECT_EQ(ReadAll(reader), "original contents");
    // The two numbers are the open's return code and errno; EACCES is 13.
    EXPECT_EQ(CountStartingWith(lines, "QKZ Debug: _wfopen_s 13, 13"), 1) << "EACCES is the reason logged";

    fclose(reader);
    if (secondReader) fclose(secondReader);
    // Both readers have to be closed first, since either one alone would still block the writer.
    writer = Open(via, path, true);
    ASSERT_NE(writer, nullptr) << "the file is free again once the readers closed it";
    fclose(writer);
    EXPECT_EQ(Contents(path), "");
    // The writer just emptied the file; the second round needs its contents back.
    Store(path, "original contents");
  }
}

TEST_F(FileAccessTest, OnlyPathsLongerThan260UnitsAreTriedWithThePrefixFirst) {
  struct Case {
    const char *what;
    std::string path;  // as handed over
    bool prefixTried;
  };
  const std::string at260 = PathOfLength(260, "a");
  const std::string at261 = PathOfLength(261, "b");
  const std::string longer = PathOfLength(600, "c");
  // 260 units but 265 bytes in UTF-8: the count is in UTF-16 units.
  std::string unitsNotBytes = at260.substr(0, at260.size() - 5);
  // An ä is two bytes but one unit, so 255 letters and five of them make 255 + 5 = 260 units and
  // 255 + 10 = 265 bytes. Counting bytes would wrongly try the prefix.
  for (int i = 0; i < 5; ++i) unitsNotBytes += "\xC3\xA4";
  // A character outside the basic plane is two units.
  std::string pair261 = at261.substr(0, at261.size() - 2) + "\xF0\x9F\x98\x80";
  const std::string prefixed = "\\\\?\\" + longer;
  // The limit is exclusive: 260 goes straight to the plain open, 261 does not. The surrogate row
  // has 259 letters and one character of two units, so counting characters would give 260 and miss
  // the prefix. The last row is 604 units long, yet must not receive a second prefix.
  const Case cases[] = {
      {"260 units", at260, false},
      {"261 units", at261, true},
      {"600 units", longer, true},
      {"260 units of more bytes", unitsNotBytes, false},
      {"261 units with a surrogate pair", pair261, true},
      {"already prefixed", prefixed, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The four characters of the prefix are not part of the file's name, so the file is removed
    // and read back under the path without them.
    const std::string onDisk = c.path.rfind("\\\\?\\", 0) == 0 ? c.path.substr(4) : c.path;
    for (Via via : {kFolderItem, kPath}) {
      Remove(onDisk);
      FILE *stream = nullptr;
      const std::vector<std::string> lines = Logged([&] { stream = Open(via, c.path, true); });
      ASSERT_NE(stream, nullptr);
      fputs("long", stream);
      fclose(stream);
      EXPECT_EQ(Contents(onDisk), "long");
      if (c.prefixTried) {
        EXPECT_EQ(CountStartingWith(lines, "QKZ Debug: Open with long path prefix: \\\\?\\" + c.path), 1);
        EXPECT_EQ(CountStartingWith(lines, "QKZ Debug: _wfopen_s with long path prefix 0, 0"), 1);
        EXPECT_EQ(CountStartingWith(lines, "QKZ Debug: Open path:"), 0) << "the prefixed open succeeded";
      } else {
        EXPECT_EQ(CountStartingWith(lines, "QKZ Debug: Open with long path prefix"), 0);
        EXPECT_EQ(CountStartingWith(lines, "QKZ Debug: _wfopen_s with long path prefix"), 0);
        // The digits right after the name tell the plain attempt from the prefixed one, whose line
        // goes on with "with long path prefix".
        EXPECT_EQ(CountStartingWith(lines, "QKZ Debug: _wfopen_s 0, 0"), 1);
      }
    }
  }
}

TEST_F(FileAccessTest, WhenThePrefixedOpenFailsThePathIsTriedAsGiven) {
  // A relative name whose first folder is called "UNC\share": with the prefix
  // in front it reads as a network share, which the platform cannot open; as
  // given it names the folder below the current one.
  const std::filesystem::path previous = std::filesystem::current_path();
  // The current folder belongs to the whole process. It is put back at the end of the test, before
  // TearDown removes dir_, because Windows does not remove a folder that is some process's current
  // one.
  std::filesystem::current_path(std::filesystem::u8path(dir_));
  std::string relative = "UNC\\share";
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::u8path(relative), error);
  // The name starts with 9 units; three rounds of 81 make 252, and the separator with "file.jpg"
  // adds 9. That gives 261, just enough for the prefix to be tried.
  for (int i = 0; i < 3; ++i) {
    relative += testsys::kPathSeparator + std::string(80, 'd');
    MakeFolder(relative);
  }
  relative += testsys::kPathSeparator + std::string("file.jpg");
  ASSERT_GT(relative.size(), 260u);
  Store(relative, "found");

  for (Via via : {kFolderItem, kPath}) {
    SCOPED_TRACE(via == kFolderItem ? "FolderItem" : "path");
    FILE *stream = nullptr;
    const std::vector<std::string> lines = Logged([&] { stream = Open(via, relative, false); });
    EXPECT_NE(stream, nullptr);
    if (stream) {
      EXPECT_EQ(ReadAll(stream), "found");
      fclose(stream);
    }
    // 2 is ENOENT: the prefixed open found nothing. The next line expects the plain attempt to
    // succeed, so a failed first try must not end the search.
    EXPECT_EQ(CountStartingWith(lines, "QKZ Debug: _wfopen_s with long path prefix 2, 2"), 1);
    EXPECT_EQ(CountStartingWith(lines, "QKZ Debug: _wfopen_s 0, 0"), 1);
  }
  std::filesystem::current_path(previous);
}

TEST_F(FileAccessTest, BufferSizeZeroGivesOneMebibyteAPositiveOneItselfANegativeOneTheRuntimeDefault) {
  const std::string path = Below("buffered.jpg");
  Store(path, std::string(10, 'z'));
  FILE *plain = fopen(path.c_str(), "rb");
  ASSERT_NE(plain, nullptr);
  // The C runtime sets up a stream's buffer at the first read or write, so its size can be asked
  // for only after one character has been read.
  fgetc(plain);
  const size_t runtimeDefault = testsys::StreamBufferSize(plain);
  fclose(plain);
  struct Case {
    int64_t requested;
    size_t expected;
  };
  // 1048576 is 1024 * 1024. The default for -1 is measured on a plain fopen above instead of
  // written down, as it depends on the runtime.
  const Case cases[] = {{0, 1048576}, {65536, 65536}, {3000000, 3000000}, {-1, runtimeDefault}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.requested);
    for (Via via : {kFolderItem, kPath}) {
      FILE *stream = Open(via, path, false, c.requested);
      ASSERT_NE(stream, nullptr);
      fgetc(stream);
      EXPECT_EQ(testsys::StreamBufferSize(stream), c.expected);
      // One of the ten bytes was consumed to bring the buffer into being, so nine are left.
      EXPECT_EQ(ReadAll(stream), std::string(9, 'z'));
      fclose(stream);
    }
  }
}

TEST_F(FileAccessTest, TheModeIsWidenedAsGivenAndStaysTerminated) {
  const std::string path = Below("mode.jpg");
  Store(path, "abc");
  StringRef text = host_.newString(path);
  struct Case {
    const char *mode;
    bool opens;
  };
  // "rb+" keeps its three characters; a longer one is cut to its first three.
  const Case cases[] = {{"rb", true}, {"r", true}, {"rb+", true}, {"rb+xyz", true}, {"q", false}, {"", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    FILE *stream = OpenPathFile(text, 0, c.mode);
    // "q" and "" are no modes of fopen and must answer null. "rb+xyz" opens because it is cut to
    // "rb+".
    EXPECT_EQ(stream != nullptr, c.opens);
    if (stream) fclose(stream);
  }
  // None of the modes that open truncates, "rb+" included, so the contents must have survived the
  // whole table.
  EXPECT_EQ(Contents(path), "abc");
}

// A zero character inside the name would end the name early for the runtime's
// open, which would then read, or create and truncate, another file than the
// one named. Such a name opens nothing.
// A name whose units would stop short of what the program named opens
// nothing: the runtime's open would take another file, read it, or create or
// truncate it. A zero character inside ends the name there; a UTF-8 name the
// conversion to UTF-16 stops in (an illegal or incomplete sequence) or drops
// a unit of (a byte-order mark) would lose the rest or that character.
TEST_F(FileAccessTest, ANameThatDoesNotBecomeUTF16WholeOpensNothing) {
  struct Case {
    const char *name;
    std::string named, other;  // below the folder: what the program names, the file it would hit
    const char *line;
  };
  // In each row, "other" is what would be left of the name: cut at the zero character or the
  // illegal byte, without the lone lead byte 0xC3, or without EF BB BF, the UTF-8 form of the
  // byte-order mark. The first name needs its length of 10 to keep what follows the zero.
  const Case cases[] = {
      {"zero character", std::string("photo\0.jpg", 10), "photo", "QKZ Debug: Path contains a zero character."},
      {"illegal byte", "victim\xFF.jpg", "victim", "QKZ Debug: Path does not convert to UTF-16 whole."},
      {"incomplete at the end", "victim.jpg\xC3", "victim.jpg", "QKZ Debug: Path does not convert to UTF-16 whole."},
      {"byte-order mark inside", "vic\xEF\xBB\xBFtim.jpg", "victim.jpg",
       "QKZ Debug: Path does not convert to UTF-16 whole."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Store(Below(c.other), "other file");
    for (Via via : {kFolderItem, kPath}) {
      SCOPED_TRACE(via == kFolderItem ? "FolderItem" : "path");
      for (bool forWriting : {false, true}) {
        FILE *stream = nullptr;
        const std::vector<std::string> lines = Logged([&] { stream = Open(via, Below(c.named), forWriting); });
        EXPECT_EQ(stream, nullptr);
        if (stream) fclose(stream);
        // With no space at the end, this start matches plain and prefixed attempts alike.
        EXPECT_EQ(CountStartingWith(lines, "QKZ Debug: _wfopen_s"), 0) << "no open is attempted";
        EXPECT_EQ(CountStartingWith(lines, c.line), 1);
      }
    }
    // Checked after both ways of naming the file have been tried for reading and for writing; a
    // single write that got through would have emptied it.
    EXPECT_EQ(Contents(Below(c.other)), "other file");
  }
}

TEST_F(FileAccessTest, AnObjectWithoutNativePathGivesNoPath) {
  ObjectRef notAFolderItem = host_.newMemoryBlock(4);
  // Taken before the call and compared after it, because the failing route must also give back any
  // reference it took on the object.
  const int32_t references = host_.referenceCount(notAFolderItem);
  FILE *stream = nullptr;
  const std::vector<std::string> lines = Logged([&] { stream = OpenFolderItemForReading(notAFolderItem, 0); });
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(CountStartingWith(lines, "QKZ Debug: Failed to read NativePath property."), 1);
  EXPECT_EQ(CountStartingWith(lines, "QKZ Debug: _wfopen_s"), 0) << "no open is attempted";
  EXPECT_EQ(host_.referenceCount(notAFolderItem), references);
}

TEST_F(FileAccessTest, TheHolderComputesThePathOnceAndGivesEveryReferenceBack) {
  ObjectRef item = host_.newFolderItem(Below("x\xC3\xA4.jpg"));
  StringRef text = host_.newString(Below("y.jpg"));
  const int32_t itemReferences = host_.referenceCount(item);
  {
    // The cast selects the constructor for a FolderItem; the string constructor is used the same
    // way further down.
    FileLocation location(static_cast<REALfolderItem>(item));
    EXPECT_EQ(host_.referenceCount(item), itemReferences + 1) << "held while the holder lives";
    const WCHAR *first = location.UnixFilePathUTF16();
    ASSERT_NE(first, nullptr);
    // The same pointer, not merely equal text, shows that the second call reused the first result.
    EXPECT_EQ(location.UnixFilePathUTF16(), first);
    const std::u16string expected = std::u16string(1, static_cast<char16_t>(testsys::kPathSeparator)) + u"x\u00e4.jpg";
    std::u16string got(reinterpret_cast<const char16_t *>(first));
    ASSERT_GE(got.size(), expected.size());
    EXPECT_EQ(got.substr(got.size() - expected.size()), expected);
    EXPECT_EQ(got.size(), dir_.size() + expected.size());
  }
  EXPECT_EQ(host_.referenceCount(item), itemReferences);
  {
    FileLocation location(static_cast<REALstring>(text));
    const WCHAR *path = location.UnixFilePathUTF16();
    ASSERT_NE(path, nullptr);
    // The 6 is the separator plus the five letters of "y.jpg". The string's references are checked
    // by TearDown's count.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(path)).size(), dir_.size() + 6);
  }
}

}  // namespace
