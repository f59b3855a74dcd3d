// JPEGMovieQKZ as a program meets it: the plug-in loaded into the replacement
// host, objects made by class name, properties and methods reached by their
// declarations, exceptions taken as a Try ... Catch would. The movie bytes are
// read back with an atom walker of the test's own, and ffprobe judges movies
// of real JPEG frames.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestSystem.h"
#include "qkzhost/Host.h"

namespace {

using qkzhost::Host;
using qkzhost::ObjectRef;
using qkzhost::StringRef;
using testfiles::Output;
using testfiles::Shell;
using testfiles::Slurp;
using testfiles::Spit;

const char kClass[] = "JPEGMovieQKZ";
// The declaration text picks the method. Both overloads are called AddFrame, so the parameter type
// is what tells the string form from the block form, and the text must match what the plug-in
// declares.
const char kAddString[] = "AddFrame(Image as String)";
const char kAddBlock[] = "AddFrame(Image as MemoryBlock)";
const char kBuild[] = "BuildMovie as String";

// Reads a big-endian 32-bit number, so the bytes D5 03 EC 8E give 0xD503EC8E. Each char goes
// through uint8_t first: where char is signed, a byte such as 0xEC would otherwise be
// sign-extended and spill ones over the higher bytes. A read past the end throws, which gtest
// reports as a failure of the running test.
uint32_t U32(const std::string &b, size_t at) {
  if (at + 4 > b.size()) throw std::out_of_range("read past the movie's end");
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 8 | static_cast<uint8_t>(b[at + 3]);
}
// The 16-bit counterpart of U32, with the same byte order and bounds check. The result is widened
// to 32 bits so that it compares directly with unsigned literals.
uint32_t U16(const std::string &b, size_t at) {
  if (at + 2 > b.size()) throw std::out_of_range("read past the movie's end");
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 8 | static_cast<uint8_t>(b[at + 1]);
}

// The atoms of a movie by path ("moov/trak/mdia/minf/hdlr"), each with its
// file offset and size. Containers are walked into; every child must lie
// inside its parent and the children must fill it exactly, so a wrong size
// anywhere shows as a walk failure. A path met twice keeps the first.
struct Atom {
  size_t offset;
  uint32_t size;
};
using AtomMap = std::map<std::string, Atom>;

// Lists the atoms whose content is nothing but child atoms. stsd and dref also hold sized entries,
// but a version word and an entry count come before them, so the first entry starts at offset 16
// and not at 8. Walk would misread them, and they stay leaves whose entries the tests read by
// offset.
bool IsContainer(const std::string &type) {
  return type == "moov" || type == "trak" || type == "edts" || type == "mdia" || type == "minf" || type == "dinf" ||
         type == "stbl";
}

// Covers the bytes from begin up to end, recording each atom before its children, so order is the
// file order with parents first. A fatal assertion leaves only the current call: after a fault
// inside a container the caller goes on with the next sibling, and atoms and order may be
// incomplete.
void Walk(const std::string &b, size_t begin, size_t end, const std::string &prefix, AtomMap &atoms,
          std::vector<std::string> &order) {
  size_t at = begin;
  while (at < end) {
    // One to seven stray bytes at the end of a parent cannot hold a size and a type, and are
    // caught here before either is read.
    ASSERT_LE(at + 8, end) << "atom header past its parent's end at " << at;
    const uint32_t size = U32(b, at);
    const std::string type = b.substr(at + 4, 4);
    // The size counts its own 8-byte header. A size of 0 would leave the position unchanged and
    // loop forever, and a size of 1, the format's mark for a 64-bit length, is refused as well.
    ASSERT_GE(size, 8u) << type << " at " << at;
    ASSERT_LE(at + size, end) << type << " at " << at << " runs past its parent";
    std::string path = prefix.empty() ? type : prefix + "/" + type;
    order.push_back(path);
    // emplace leaves an existing entry alone, while order has already taken the path. A repeated
    // atom therefore shows as a longer order, which the layout test compares with its table.
    atoms.emplace(path, Atom{at, size});
    if (IsContainer(type)) Walk(b, at + 8, at + size, path, atoms, order);
    at += size;
  }
  ASSERT_EQ(at, end) << "children of " << prefix << " do not fill it";
}

struct Movie {
  std::string bytes;
  AtomMap atoms;
  std::vector<std::string> order;

  // The walk runs in the constructor's body, when all three members exist. A failed walk does not
  // stop construction; looking up an atom that was not reached then throws from at(). Atoms hold
  // offsets and not pointers, so they stay valid when a Movie is copied or moved.
  explicit Movie(std::string b) : bytes(std::move(b)) { Walk(bytes, 0, bytes.size(), "", atoms, order); }
  size_t at(const std::string &path) const {
    auto it = atoms.find(path);
    if (it == atoms.end()) throw std::out_of_range("no atom " + path);
    return it->second.offset;
  }
  // The offset counts from the atom's first byte, header included: in stsz, 8 bytes of header, 4
  // of version and flags and 4 of common sample size put the frame count at 16. Only the end of
  // the movie is checked, not the end of the atom, so too large an offset reads from the atom that
  // follows.
  uint32_t field(const std::string &path, size_t offset) const { return U32(bytes, at(path) + offset); }
  uint32_t field16(const std::string &path, size_t offset) const { return U16(bytes, at(path) + offset); }
  // substr shortens a range that runs past the end, so a truncated movie gives a shorter text and
  // the comparison fails instead of throwing.
  std::string text(const std::string &path, size_t offset, size_t length) const {
    return bytes.substr(at(path) + offset, length);
  }
};

// Makes a frame that only begins like a JPEG, with the start-of-image marker FF D8, and is filled
// with one character so that frames can be told apart. It cannot be decoded. Sizes 0 and 1 leave
// no room for the marker and get the fill alone.
std::string Frame(size_t size, char fill) {
  std::string f(size, fill);
  if (size >= 2) {
    f[0] = '\xFF';
    f[1] = '\xD8';
  }
  return f;
}

class MovieTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counts are taken before the host exists, so TearDown compares with a state that holds
    // none of this host's own objects or strings.
    strings0_ = Host::liveStrings();
    objects0_ = Host::liveObjects();
    host.emplace();
    ASSERT_TRUE(host->loadPlugin(QKZ_PLUGIN_PATH)) << host->lastLoadError();
    testsys::ClearDebugOutput();
  }

  // Every test gives back what it took: nothing pending, no misuse of the host
  // by the plug-in, and once the host has gone no object or string left.
  void TearDown() override {
    EXPECT_FALSE(host->exceptionPending());
    EXPECT_EQ(host->misuses(), std::vector<std::string>{});
    // The host has to go before the counts are compared, since what it still holds would look like
    // a leak. The references held by the test body's locals were already dropped when the body
    // returned.
    host.reset();
    EXPECT_EQ(Host::liveObjects(), objects0_) << "objects leaked or released once too often";
    EXPECT_EQ(Host::liveStrings(), strings0_) << "strings leaked or released once too often";
  }

  ObjectRef NewMovie() {
    ObjectRef m = host->newObject(kClass);
    EXPECT_FALSE(host->takeException());
    return m;
  }
  void Add(REALobject movie, const std::string &bytes) {
    // JPEG data is binary, so the string is passed with an unknown encoding and no text encoding
    // is claimed for its bytes.
    host->call<void>(movie, kAddString, host->newString(bytes, kREALTextEncodingUnknown));
    EXPECT_FALSE(host->takeException());
  }
  // The movie, failing the test if BuildMovie raised.
  Movie Build(REALobject movie) {
    StringRef s = host->call<StringRef>(movie, kBuild);
    if (auto raised = host->takeException()) ADD_FAILURE() << raised->className << ": " << raised->message;
    EXPECT_TRUE(s);
    EXPECT_EQ(s.encoding(), kREALTextEncodingUnknown);  // binary data, as built
    return Movie(s.bytes());
  }
  // What BuildMovie raised ("" when it raised nothing); its answer must be nil.
  std::string BuildFailure(REALobject movie) {
    // Checks here what all refusals of BuildMovie share, the nil answer, the exception class and
    // the error number, so callers compare only the message. If nothing was raised the empty
    // string comes back and fails that comparison.
    StringRef s = host->call<StringRef>(movie, kBuild);
    EXPECT_FALSE(s) << "a movie answered although it could not be built";
    auto raised = host->takeException();
    if (!raised) return "";
    EXPECT_EQ(raised->className, "UnsupportedOperationException");
    EXPECT_EQ(raised->errorNumber, 0);
    return raised->message;
  }
  RBInteger Int(REALobject m, const char *p) { return host->get<RBInteger>(m, p); }
  double Real(REALobject m, const char *p) { return host->get<double>(m, p); }

  // Held in an optional so that SetUp can create the host after the counts are read and TearDown
  // can destroy it before they are compared.
  std::optional<Host> host;

 private:
  int64_t strings0_ = 0;
  int64_t objects0_ = 0;
};

// ---------------------------------------------------------------------------
// Properties.

TEST_F(MovieTest, NewMovieHasTheDefaultsAndNoFrames) {
  ObjectRef m = NewMovie();
  EXPECT_EQ(Int(m, "Width"), 640);
  EXPECT_EQ(Int(m, "Height"), 480);
  EXPECT_EQ(Int(m, "TimeScale"), 600);
  EXPECT_EQ(Real(m, "SecondsPerFrame"), 1.0);
  EXPECT_EQ(Int(m, "FrameCount"), 0);
  EXPECT_EQ(Real(m, "Duration"), 0.0);
  EXPECT_EQ(BuildFailure(m), "No frames for movie.");
}

TEST_F(MovieTest, IntegerPropertiesKeepTheLow32BitsSignExtended) {
  ObjectRef m = NewMovie();
  struct Case {
    RBInteger assigned;
    RBInteger read;
  };
  // Assignment takes any value without raising; unusable ones are refused later by BuildMovie. Of
  // 0x100000280 the low 32 bits are 0x280, which is 640, and 0x80000000 has its top bit set, so it
  // reads back as -2147483648.
  const Case cases[] = {{0x100000280LL, 640}, {-1, -1}, {0x80000000LL, -2147483648LL}, {0x7FFFFFFF, 0x7FFFFFFF}};
  for (const char *property : {"Width", "Height", "TimeScale"})
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(property) + " = " + std::to_string(c.assigned));
      host->set<RBInteger>(m, property, c.assigned);
      EXPECT_EQ(Int(m, property), c.read);
    }
  host->set<double>(m, "SecondsPerFrame", 0.04);
  // The exact comparison holds only if the property keeps a full double; 0.04 stored in single
  // precision would read back slightly different.
  EXPECT_EQ(Real(m, "SecondsPerFrame"), 0.04);
}

TEST_F(MovieTest, FrameCountAndDurationFollowTheFrames) {
  ObjectRef m = NewMovie();
  host->set<double>(m, "SecondsPerFrame", 0.25);
  for (int i = 0; i < 3; ++i) Add(m, Frame(100, 'a'));
  EXPECT_EQ(Int(m, "FrameCount"), 3);
  EXPECT_DOUBLE_EQ(Real(m, "Duration"), 0.75);
  // Duration follows the current setting and not the one in force when the frames were added: the
  // same three frames give 3 x 0.25 = 0.75 and then 3 x 2.0 = 6.0.
  host->set<double>(m, "SecondsPerFrame", 2.0);
  EXPECT_DOUBLE_EQ(Real(m, "Duration"), 6.0);
}

// The one shared property is the library's Debugging record itself, the one
// the globals module carries too.
TEST_F(MovieTest, DebuggingIsTheSharedRecordAndLogsConstructionAndDestruction) {
  const qkzhost::ClassInfo *info = host->findClass(kClass);
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->record->sharedPropertyCount, 1u);
  for (const REALmoduleDefinition *module : host->registration().modules)
    EXPECT_EQ(info->record->sharedProperties, module->properties) << module->name;

  host->setShared<bool>(kClass, "Debugging", true);
  EXPECT_TRUE(host->getShared<bool>(kClass, "Debugging"));
  testsys::ClearDebugOutput();
  { ObjectRef m = NewMovie(); }
  // The object's scope has closed by now, so its destructor ran while logging was still on.
  // Switching off any earlier would lose the second line.
  host->setShared<bool>(kClass, "Debugging", false);
  std::vector<std::string> lines = testsys::TakeDebugOutput();
  ASSERT_EQ(lines.size(), 2u);
  // rfind with position 0 can match only at the start of the line, which makes it a prefix test;
  // the rest of the line is left open.
  EXPECT_EQ(lines[0].rfind("QKZ Debug: JPEGMovieConstructor ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("QKZ Debug: JPEGMovieDestructor ", 0), 0u) << lines[1];

  { ObjectRef m = NewMovie(); }
  EXPECT_EQ(testsys::TakeDebugOutput(), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// AddFrame.

TEST_F(MovieTest, AddFrameWithNilRaisesAndAddsNothing) {
  ObjectRef m = NewMovie();
  host->call<void>(m, kAddString, StringRef());  // the host's empty string is nil
  auto raised = host->takeException();
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->className, "NilObjectException");
  EXPECT_EQ(raised->message, "Image String is nil");
  EXPECT_EQ(raised->errorNumber, 0);

  host->call<void>(m, kAddBlock, ObjectRef());
  raised = host->takeException();
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->className, "NilObjectException");
  EXPECT_EQ(raised->message, "Image MemoryBlock is nil");
  EXPECT_EQ(raised->errorNumber, 0);

  EXPECT_EQ(Int(m, "FrameCount"), 0);
}

// Frames are copies: what the program does with its block afterwards does not
// reach the movie, and the block is given back as it was lent.
TEST_F(MovieTest, AddFrameCopiesTheWholeBlockAndAnEmptyBlockIsAnEmptyFrame) {
  ObjectRef m = NewMovie();
  ObjectRef block = host->newMemoryBlock(5);
  const std::string original = "\xFF\xD8\x01\x02\x03";
  std::copy(original.begin(), original.end(), host->memoryBlockData(block));
  const int32_t references = host->referenceCount(block);
  host->call<void>(m, kAddBlock, block);
  EXPECT_FALSE(host->takeException());
  EXPECT_EQ(host->referenceCount(block), references);
  // The third byte changes from 01 to X after the frame was added. The movie built below must
  // still carry 01, which shows that no pointer into the block was kept.
  host->memoryBlockData(block)[2] = 'X';

  ObjectRef empty = host->newMemoryBlock(0);
  host->call<void>(m, kAddBlock, empty);
  EXPECT_FALSE(host->takeException());
  Add(m, "\xFF\xD8\xFF\xD9");
  EXPECT_EQ(Int(m, "FrameCount"), 3);

  Movie movie = Build(m);
  // The mdat payload is 5 + 0 + 4 = 9 bytes: the empty frame leaves no gap between its neighbours.
  EXPECT_EQ(movie.text("mdat", 8, 9), original + "\xFF\xD8\xFF\xD9");
  EXPECT_EQ(movie.field("moov/trak/mdia/minf/stbl/stsz", 16), 3u);
  EXPECT_EQ(movie.field("moov/trak/mdia/minf/stbl/stsz", 20), 5u);
  EXPECT_EQ(movie.field("moov/trak/mdia/minf/stbl/stsz", 24), 0u);
  EXPECT_EQ(movie.field("moov/trak/mdia/minf/stbl/stsz", 28), 4u);
  // Offsets are running sums from 48: the second frame starts at 48 + 5 = 53, and as it has no
  // bytes the third starts at 53 too. The empty frame still keeps its own entry in both tables.
  EXPECT_EQ(movie.field("moov/trak/mdia/minf/stbl/stco", 16), 48u);
  EXPECT_EQ(movie.field("moov/trak/mdia/minf/stbl/stco", 20), 53u);
  EXPECT_EQ(movie.field("moov/trak/mdia/minf/stbl/stco", 24), 53u);
}

// ---------------------------------------------------------------------------
// BuildMovie's checks.

TEST_F(MovieTest, BuildMovieRefusesSettingsItCannotWrite) {
  struct Case {
    const char *what;
    RBInteger width, height, timeScale;
    double secondsPerFrame;
    int frames;
    const char *message;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The messages also fix the order of the checks. 600 x 0.0009 would drop to 0 as well, yet the
  // seconds check speaks first; NaN gets past that check and is stopped by the frame duration. Two
  // frames of 2147483647 units make 4294967294, which would fit an unsigned 32-bit field, so the
  // limit lies below that range.
  const Case cases[] = {
      {"time scale 0", 640, 480, 0, 1.0, 1, "Timescale must be positive number."},
      {"time scale -5", 640, 480, -5, 1.0, 1, "Timescale must be positive number."},
      {"0.0009 s", 640, 480, 600, 0.0009, 1, "SecondsPerFrame must be positive number."},
      {"negative seconds", 640, 480, 600, -1.0, 1, "SecondsPerFrame must be positive number."},
      {"600 x 0.001 drops to 0", 640, 480, 600, 0.001, 1, "Frame duration must be positive number."},
      {"seconds not a number", 640, 480, 600, nan, 1, "Frame duration must be positive number."},
      {"seconds infinite", 640, 480, 600, inf, 1, "Total duration too long."},
      {"seconds huge", 640, 480, 600, 1e300, 1, "Total duration too long."},
      {"total just too long", 640, 480, 2147483647, 1.0, 2, "Total duration too long."},
      {"width 19", 19, 480, 600, 1.0, 1, "Width too small."},
      {"width 32768", 32768, 480, 600, 1.0, 1, "Width too big."},
      {"height 31", 640, 31, 600, 1.0, 1, "Height too small."},
      {"height 32768", 640, 32768, 600, 1.0, 1, "Height too big."},
      // The first check that fails speaks.
      {"width and time scale", 19, 31, 0, 1.0, 1, "Timescale must be positive number."},
      {"width and height", 19, 31, 600, 1.0, 1, "Width too small."},
      {"no frames and all else", 19, 31, 0, 0.0, 0, "No frames for movie."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ObjectRef m = NewMovie();
    host->set<RBInteger>(m, "Width", c.width);
    host->set<RBInteger>(m, "Height", c.height);
    host->set<RBInteger>(m, "TimeScale", c.timeScale);
    host->set<double>(m, "SecondsPerFrame", c.secondsPerFrame);
    for (int i = 0; i < c.frames; ++i) Add(m, Frame(64, 'f'));
    EXPECT_EQ(BuildFailure(m), c.message);
    // Nothing was consumed: with the settings fixed the same frames build.
    if (c.frames > 0) {
      // All four settings are put back because a case may have spoiled several of them. The case
      // without frames is left out, as it cannot build under any settings.
      host->set<RBInteger>(m, "Width", 640);
      host->set<RBInteger>(m, "Height", 480);
      host->set<RBInteger>(m, "TimeScale", 600);
      host->set<double>(m, "SecondsPerFrame", 1.0);
      EXPECT_EQ(Int(m, "FrameCount"), c.frames);
      // Offset 16 of stts is the sample count of its single run, so it must equal the number of
      // frames added before the refusal.
      EXPECT_EQ(Build(m).field("moov/trak/mdia/minf/stbl/stts", 16), static_cast<uint32_t>(c.frames));
    }
  }
}

TEST_F(MovieTest, SmallestSizeAndLongestDurationAreAccepted) {
  ObjectRef m = NewMovie();
  host->set<RBInteger>(m, "Width", 20);
  host->set<RBInteger>(m, "Height", 32);
  host->set<RBInteger>(m, "TimeScale", 2147483647);
  Add(m, Frame(10, 'q'));
  Movie movie = Build(m);
  // One frame of 1.0 s at 2147483647 units per second lasts exactly 2147483647 units, the largest
  // signed 32-bit value, and is still accepted.
  EXPECT_EQ(movie.field("moov/mvhd", 24), 2147483647u);
  // tkhd stores sizes as 16.16 fixed point, hence the shift by 16, while stsd holds the same sizes
  // as plain 16-bit numbers. The upper limit of 32767 keeps the shifted value within a signed
  // 32-bit field.
  EXPECT_EQ(movie.field("moov/trak/tkhd", 84), 20u << 16);
  EXPECT_EQ(movie.field("moov/trak/tkhd", 88), 32u << 16);
  EXPECT_EQ(movie.field16("moov/trak/mdia/minf/stbl/stsd", 48), 20u);
  EXPECT_EQ(movie.field16("moov/trak/mdia/minf/stbl/stsd", 50), 32u);

  host->set<RBInteger>(m, "Width", 32767);
  host->set<RBInteger>(m, "Height", 32767);
  Movie largest = Build(m);
  EXPECT_EQ(largest.field("moov/trak/tkhd", 84), 32767u << 16);
  EXPECT_EQ(largest.field16("moov/trak/mdia/minf/stbl/stsd", 50), 32767u);
}

// ---------------------------------------------------------------------------
// Layout.

// Two frames of 1000 and 1500 bytes with the defaults: every atom where the
// layout puts it, and the numbers that depend on the frames and the timing.
TEST_F(MovieTest, TwoFramesGiveTheDocumentedLayout) {
  ObjectRef m = NewMovie();
  const std::string first = Frame(1000, '1'), second = Frame(1500, '2');
  Add(m, first);
  Add(m, second);
  Movie movie = Build(m);
  // The total is 32 for ftyp, 8 for wide, 8 + 2500 for mdat and 673 + 8 x 2 for moov, which makes
  // 3237.
  ASSERT_EQ(movie.bytes.size(), 3237u);
  // The literal is split because f is a hexadecimal digit and would otherwise be read as part of
  // the \x20 escape. The explicit length keeps the leading zero bytes.
  EXPECT_EQ(movie.bytes.substr(0, 8), std::string("\0\0\0\x20" "ftyp", 8));

  const std::vector<std::string> top = {"ftyp", "wide", "mdat", "moov"};
  std::vector<std::string> order;
  for (const std::string &p : movie.order)
    if (p.find('/') == std::string::npos) order.push_back(p);
  EXPECT_EQ(order, top);

  struct Place {
    const char *path;
    size_t offset;  // in the file
    uint32_t size;
  };
  // moov follows mdat, so it starts at 40 + 2508 and its offset moves with the size of the frames.
  const size_t moov = 2548;
  // Each frame adds 4 bytes to stsz and 4 to stco. Every atom that encloses both therefore grows
  // by 8 per frame, and stco itself is pushed back by 4 per frame.
  const uint32_t n = 2;
  const Place places[] = {
      {"ftyp", 0, 32},
      {"wide", 32, 8},
      {"mdat", 40, 2508},
      {"moov", moov, 673 + 8 * n},
      {"moov/mvhd", moov + 8, 108},
      {"moov/trak", moov + 116, 557 + 8 * n},
      {"moov/trak/tkhd", moov + 124, 92},
      {"moov/trak/edts", moov + 216, 36},
      {"moov/trak/edts/elst", moov + 224, 28},
      {"moov/trak/mdia", moov + 252, 421 + 8 * n},
      {"moov/trak/mdia/mdhd", moov + 260, 32},
      {"moov/trak/mdia/hdlr", moov + 292, 60},
      {"moov/trak/mdia/minf", moov + 352, 321 + 8 * n},
      {"moov/trak/mdia/minf/vmhd", moov + 360, 20},
      {"moov/trak/mdia/minf/hdlr", moov + 380, 59},
      {"moov/trak/mdia/minf/dinf", moov + 439, 36},
      {"moov/trak/mdia/minf/dinf/dref", moov + 447, 28},
      {"moov/trak/mdia/minf/stbl", moov + 475, 198 + 8 * n},
      {"moov/trak/mdia/minf/stbl/stsd", moov + 483, 102},
      {"moov/trak/mdia/minf/stbl/stts", moov + 585, 24},
      {"moov/trak/mdia/minf/stbl/stsc", moov + 609, 28},
      {"moov/trak/mdia/minf/stbl/stsz", moov + 637, 20 + 4 * n},
      {"moov/trak/mdia/minf/stbl/stco", moov + 657 + 4 * n, 16 + 4 * n},
  };
  for (const Place &p : places) {
    SCOPED_TRACE(p.path);
    ASSERT_TRUE(movie.atoms.count(p.path));
    EXPECT_EQ(movie.atoms.at(p.path).offset, p.offset);
    EXPECT_EQ(movie.atoms.at(p.path).size, p.size);
  }
  // Equal counts rule out atoms the table does not name and atoms that occur twice, neither of
  // which the loop above would notice.
  EXPECT_EQ(movie.order.size(), std::size(places));

  // The frames as they were given, back to back from offset 48.
  EXPECT_EQ(movie.bytes.substr(48, 1000), first);
  EXPECT_EQ(movie.bytes.substr(1048, 1500), second);

  EXPECT_EQ(movie.text("ftyp", 8, 24), std::string("qt  \x20\x05\x03\0qt  ", 12) + std::string(12, '\0'));
  // The creation and modification times are fixed values and not the clock's, so building the same
  // frames again can give identical bytes, as BuildMovieCanBeCalledAgain expects.
  EXPECT_EQ(movie.field("moov/mvhd", 12), 0xD503EC8Eu);
  EXPECT_EQ(movie.field("moov/mvhd", 16), 0xD503EC91u);
  EXPECT_EQ(movie.field("moov/mvhd", 20), 600u);
  EXPECT_EQ(movie.field("moov/mvhd", 24), 1200u);
  EXPECT_EQ(movie.field("moov/mvhd", 28), 0x00010000u);
  EXPECT_EQ(movie.field16("moov/mvhd", 32), 0x0100u);
  EXPECT_EQ(movie.field("moov/mvhd", 44), 0x00010000u);
  // The last element of the matrix is 2.30 fixed point, so 1.0 is 0x40000000 here, while the 16.16
  // elements write 1.0 as 0x00010000.
  EXPECT_EQ(movie.field("moov/mvhd", 76), 0x40000000u);
  // This is the next free track ID; the only track has ID 1.
  EXPECT_EQ(movie.field("moov/mvhd", 104), 2u);

  EXPECT_EQ(movie.field("moov/trak/tkhd", 8), 0x0000000Fu);
  EXPECT_EQ(movie.field("moov/trak/tkhd", 12), 0xD503EC91u);
  EXPECT_EQ(movie.field("moov/trak/tkhd", 20), 1u);
  EXPECT_EQ(movie.field("moov/trak/tkhd", 28), 1200u);
  EXPECT_EQ(movie.field("moov/trak/tkhd", 48), 0x00010000u);
  EXPECT_EQ(movie.field("moov/trak/tkhd", 80), 0x40000000u);
  EXPECT_EQ(movie.field("moov/trak/tkhd", 84), 640u << 16);
  EXPECT_EQ(movie.field("moov/trak/tkhd", 88), 480u << 16);

  EXPECT_EQ(movie.field("moov/trak/edts/elst", 12), 1u);
  EXPECT_EQ(movie.field("moov/trak/edts/elst", 16), 1200u);
  EXPECT_EQ(movie.field("moov/trak/edts/elst", 24), 0x00010000u);

  EXPECT_EQ(movie.field("moov/trak/mdia/mdhd", 20), 600u);
  EXPECT_EQ(movie.field("moov/trak/mdia/mdhd", 24), 1200u);
  EXPECT_EQ(movie.text("moov/trak/mdia/hdlr", 12, 12), "mhlrvideappl");
  EXPECT_EQ(movie.field("moov/trak/mdia/hdlr", 24), 0x10000000u);
  EXPECT_EQ(movie.field("moov/trak/mdia/hdlr", 28), 0x000100E7u);
  // Names are Pascal strings: the length byte 0x1b announces 27 characters, which with the byte
  // itself fill the atom's last 28 bytes.
  EXPECT_EQ(movie.text("moov/trak/mdia/hdlr", 32, 28), "\x1b" "Apple Video Mediensteuerung");
  EXPECT_EQ(movie.field("moov/trak/mdia/minf/vmhd", 8), 1u);
  EXPECT_EQ(movie.field16("moov/trak/mdia/minf/vmhd", 12), 0x40u);
  EXPECT_EQ(movie.field16("moov/trak/mdia/minf/vmhd", 18), 0x8000u);
  EXPECT_EQ(movie.text("moov/trak/mdia/minf/hdlr", 12, 12), "dhlralisappl");
  EXPECT_EQ(movie.field("moov/trak/mdia/minf/hdlr", 24), 0x10000001u);
  EXPECT_EQ(movie.field("moov/trak/mdia/minf/hdlr", 28), 0x000100FFu);
  EXPECT_EQ(movie.text("moov/trak/mdia/minf/hdlr", 32, 27), "\x1a" "Apple Alias-Datensteuerung");
  // One entry of 12 bytes whose flag 1 says that the media data lies in the movie file itself, so
  // no path to another file follows.
  EXPECT_EQ(movie.text("moov/trak/mdia/minf/dinf/dref", 12, 16), std::string("\0\0\0\1\0\0\0\x0c" "alis\0\0\0\1", 16));

  const std::string stsd = "moov/trak/mdia/minf/stbl/stsd";
  EXPECT_EQ(movie.field(stsd, 12), 1u);
  // The entry starts at offset 16 and takes 86 bytes, ending exactly at the atom's 102.
  EXPECT_EQ(movie.field(stsd, 16), 86u);
  EXPECT_EQ(movie.text(stsd, 20, 4), "jpeg");
  EXPECT_EQ(movie.text(stsd, 24, 6), std::string(6, '\0'));
  EXPECT_EQ(movie.field16(stsd, 30), 1u);
  EXPECT_EQ(movie.field16(stsd, 32), 1u);
  EXPECT_EQ(movie.field16(stsd, 34), 1u);
  EXPECT_EQ(movie.text(stsd, 36, 4), "appl");
  EXPECT_EQ(movie.field(stsd, 44), 0x200u);
  EXPECT_EQ(movie.field16(stsd, 48), 640u);
  EXPECT_EQ(movie.field16(stsd, 50), 480u);
  EXPECT_EQ(movie.field(stsd, 52), 0x00480000u);
  EXPECT_EQ(movie.field(stsd, 56), 0x00480000u);
  EXPECT_EQ(movie.field16(stsd, 64), 1u);
  // The compressor name has a fixed field of 32 bytes: the length byte 0x0b, 11 characters and 20
  // bytes of padding.
  EXPECT_EQ(movie.text(stsd, 66, 32), "\x0b" "Foto - JPEG" + std::string(20, '\0'));
  EXPECT_EQ(movie.field16(stsd, 98), 24u);
  EXPECT_EQ(movie.field16(stsd, 100), 0xFFFFu);

  EXPECT_EQ(movie.field("moov/trak/mdia/minf/stbl/stts", 12), 1u);
  EXPECT_EQ(movie.field("moov/trak/mdia/minf/stbl/stts", 16), 2u);
  EXPECT_EQ(movie.field("moov/trak/mdia/minf/stbl/stts", 20), 600u);
  // A single run, from chunk 1 on, with one sample per chunk and sample description 1. This is why
  // stco needs an offset for each frame.
  EXPECT_EQ(movie.text("moov/trak/mdia/minf/stbl/stsc", 12, 16), std::string("\0\0\0\1\0\0\0\1\0\0\0\1\0\0\0\1", 16));
  // A common sample size of 0 means that the sizes differ and are listed one by one in the table
  // that follows.
  EXPECT_EQ(movie.field("moov/trak/mdia/minf/stbl/stsz", 12), 0u);
  EXPECT_EQ(movie.field("moov/trak/mdia/minf/stbl/stsz", 16), 2u);
  EXPECT_EQ(movie.field("moov/trak/mdia/minf/stbl/stsz", 20), 1000u);
  EXPECT_EQ(movie.field("moov/trak/mdia/minf/stbl/stsz", 24), 1500u);
  EXPECT_EQ(movie.field("moov/trak/mdia/minf/stbl/stco", 12), 2u);
  EXPECT_EQ(movie.field("moov/trak/mdia/minf/stbl/stco", 16), 48u);
  EXPECT_EQ(movie.field("moov/trak/mdia/minf/stbl/stco", 20), 1048u);
}

TEST_F(MovieTest, DurationsComeFromTimeScaleAndSecondsPerFrame) {
  ObjectRef m = NewMovie();
  host->set<RBInteger>(m, "TimeScale", 30);
  host->set<double>(m, "SecondsPerFrame", 0.5);
  for (int i = 0; i < 3; ++i) Add(m, Frame(20, 'd'));
  Movie movie = Build(m);
  // A frame lasts 30 x 0.5 = 15 units, and three of them give the 45 expected in the four duration
  // fields below.
  EXPECT_EQ(movie.field("moov/trak/mdia/minf/stbl/stts", 20), 15u);
  for (const char *path : {"moov/mvhd", "moov/trak/mdia/mdhd"}) {
    EXPECT_EQ(movie.field(path, 20), 30u) << path;
    EXPECT_EQ(movie.field(path, 24), 45u) << path;
  }
  EXPECT_EQ(movie.field("moov/trak/tkhd", 28), 45u);
  EXPECT_EQ(movie.field("moov/trak/edts/elst", 16), 45u);

  // The fraction is dropped: 600 x 0.0415 = 24.9 gives 24.
  host->set<RBInteger>(m, "TimeScale", 600);
  host->set<double>(m, "SecondsPerFrame", 0.0415);
  Movie rounded = Build(m);
  EXPECT_EQ(rounded.field("moov/trak/mdia/minf/stbl/stts", 20), 24u);
  // The fraction is dropped for each frame before the total is formed: 3 x 24 = 72, where rounding
  // down the whole 74.7 would have given 74.
  EXPECT_EQ(rounded.field("moov/mvhd", 24), 72u);
}

// BuildMovie consumes nothing: built again after more frames, the movie
// carries all of them.
TEST_F(MovieTest, BuildMovieCanBeCalledAgain) {
  ObjectRef m = NewMovie();
  Add(m, Frame(30, 'a'));
  Movie once = Build(m);
  Movie again = Build(m);
  EXPECT_EQ(once.bytes, again.bytes);
  Add(m, Frame(40, 'b'));
  Movie more = Build(m);
  // 721 is the size without frames, 48 bytes up to the first frame and 673 of moov. Added to it
  // are 30 + 40 bytes of frames and 8 bytes of tables for each of the two.
  EXPECT_EQ(more.bytes.size(), 721u + 70 + 16);
  EXPECT_EQ(more.field("moov/trak/mdia/minf/stbl/stsz", 16), 2u);
  EXPECT_EQ(more.field("moov/trak/mdia/minf/stbl/stco", 20), 78u);
}

// Frames of several megabytes in all: the frames' buffer grows many times
// while they are added, and each frame is still found whole at its chunk
// offset, after the first build and after more frames follow it.
TEST_F(MovieTest, ManyMegabytesOfFramesLandAtTheirChunkOffsets) {
  ObjectRef m = NewMovie();
  std::vector<std::string> frames;
  auto check = [&](const Movie &movie) {
    size_t all = 0;
    for (const std::string &f : frames) all += f.size();
    EXPECT_EQ(movie.bytes.size(), 721 + all + 8 * frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      const uint32_t offset = movie.field("moov/trak/mdia/minf/stbl/stco", 16 + 4 * i);
      // A fatal assertion inside the lambda ends only the lambda, which is enough to keep the
      // comparison below from running with an offset outside the movie.
      ASSERT_LE(offset + frames[i].size(), movie.bytes.size()) << i;
      EXPECT_EQ(movie.bytes.compare(offset, frames[i].size(), frames[i]), 0) << "frame " << i;
    }
  };
  for (int i = 0; i < 40; ++i) {
    // Each frame has a size of its own, so an offset that is wrong by a frame shows up. These
    // forty frames come to about 3.5 MB, and the thirty added later bring the total to about 6.3
    // MB.
    frames.push_back(Frame(70000 + 977 * i, static_cast<char>('A' + i % 50)));
    Add(m, frames.back());
  }
  check(Build(m));
  for (int i = 0; i < 30; ++i) {
    frames.push_back(Frame(90000 + 131 * i, static_cast<char>('a' + i % 20)));
    Add(m, frames.back());
  }
  check(Build(m));
}

// ---------------------------------------------------------------------------
// Judged by ffprobe: a movie of real JPEG frames made by cjpeg.

TEST_F(MovieTest, FfprobeReadsAMotionJPEGMovieOfCjpegFrames) {
  if (!Shell("command -v cjpeg && command -v ffprobe")) GTEST_SKIP() << "cjpeg or ffprobe missing";
  testfiles::ScratchFolder dir("qkz-movie-test");
  ASSERT_TRUE(dir.made());
  const int width = 96, height = 64, frames = 5;

  ObjectRef m = NewMovie();
  host->set<RBInteger>(m, "Width", width);
  host->set<RBInteger>(m, "Height", height);
  host->set<double>(m, "SecondsPerFrame", 0.2);
  for (int f = 0; f < frames; ++f) {
    // A binary PPM: the header gives the width, height and largest sample value, then three bytes
    // per pixel follow in the order red, green, blue.
    std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        ppm += static_cast<char>((x * 255) / width);
        ppm += static_cast<char>((y * 255) / height);
        // Red and green form the same gradient in each frame; only blue changes, from 0 to 200 in
        // steps of 50, so no two pictures are alike.
        ppm += static_cast<char>(f * 50);
      }
    const std::string in = dir.file("frame.ppm"), out = dir.file("frame" + std::to_string(f) + ".jpg");
    ASSERT_TRUE(Spit(in, ppm));
    ASSERT_TRUE(Shell("cjpeg -quality 80 -outfile '" + out + "' '" + in + "'"));
    Add(m, Slurp(out));
  }
  Movie movie = Build(m);
  const std::string file = dir.file("movie.mov");
  ASSERT_TRUE(Spit(file, movie.bytes));

  const std::string report =
      Output("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
             "stream=codec_name,width,height,nb_read_frames,duration -of default=noprint_wrappers=1 '" +
             file + "' 2>&1");
  EXPECT_NE(report.find("codec_name=mjpeg\n"), std::string::npos) << report;
  EXPECT_NE(report.find("width=96\n"), std::string::npos) << report;
  EXPECT_NE(report.find("height=64\n"), std::string::npos) << report;
  // This number comes from reading the stream through, which -count_frames asks for, and not from
  // a count stored in the movie. The newline in each pattern keeps 5 from matching 50.
  EXPECT_NE(report.find("nb_read_frames=5\n"), std::string::npos) << report;
  // Each frame lasts 600 x 0.2 = 120 units, so five make 600 units, one second at the default time
  // scale.
  EXPECT_NE(report.find("duration=1.000000\n"), std::string::npos) << report;
  // Decoding every frame meets no error.
  EXPECT_EQ(Output("ffmpeg -v error -i '" + file + "' -f null - 2>&1"), "");
}

}  // namespace
