// The error manager inside real codec calls and on its own: texts and codes
// against the library's own message table and formatting, events by owner
// class, problem counting, the too-few-scanlines rule and the jump back.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "CodecTestSupport.h"
#include "TestFiles.h"
#include "jerror.h"
#include "plugin/DebugLog.h"
#include "plugin/MemoryBlock.h"

namespace {

using codectest::CodecTest;
using codectest::Event;
using qkzhost::ObjectRef;
using qkzhost::StringRef;

// Drives the error manager in two ways: through whole decodes and encodes run by the host's owner
// objects, and by calling its routines directly on a hand-made codec object. Either way a message
// can show in three places that the tests compare: the recorded events_, the text field for its
// kind in the JPEGErrorInfo, and problemCount. Expected texts come mainly from LibraryText, so
// they follow the library's own table. events_ keeps growing across calls, so a test that loops
// over cases clears it before each one.
class ErrorManagerTest : public CodecTest {
 protected:
  RBInteger Decode(REALobject importer, const std::string &bytes) {
    StringRef data = host_->newString(bytes, kREALTextEncodingUnknown);
    return host_->call<RBInteger>(importer, codectest::kDecodeDeclaration, data);
  }
  // The braces convert the ints to RBInteger before the call, because the template takes its
  // argument types from what it is given and the declaration has Integer parameters.
  StringRef Encode(REALobject exporter, int height, int rows, bool ignoreTooLittleData) {
    return host_->call<StringRef>(exporter, codectest::kEncodeDeclaration, RBInteger{height}, RBInteger{rows},
                                  ignoreTooLittleData);
  }
  // Copies the matches in the order they were raised, so index 0 is the first and back() the
  // latest. The copies stay valid when events_ is cleared.
  std::vector<Event> EventsNamed(const std::string &name) const {
    std::vector<Event> found;
    for (const Event &e : events_)
      if (e.name == name) found.push_back(e);
    return found;
  }
  // The temporary StringRef takes a reference of its own and drops it at the end of the
  // expression, so the record keeps the one it holds. The live-string count at the end of the
  // replacement test depends on that balance.
  static std::string Text(REALstring s) { return StringRef::retain(s).bytes(); }
};

struct DecoderVerdict {
  int status;          // djpeg's exit status: 0 clean, 2 with warnings
  std::string header;  // the PGM header it wrote
};
// Runs the decoder as a separate program, so the file is judged without our error manager. If the
// scratch file can't be made, the verdict stays at -1 with an empty header, and the caller's
// header comparison fails instead of passing unnoticed.
DecoderVerdict DecodeWithDjpeg(const std::string &file) {
  testfiles::ScratchFolder folder("qkz-codec");
  DecoderVerdict verdict = {-1, ""};
  if (!folder.made() || !testfiles::Spit(folder.file("in.jpg"), file)) return verdict;
  std::string image;
  verdict.status = testsys::RunShell("djpeg -pnm '" + folder.file("in.jpg") + "'", &image);
  // 13 is the length of "P5\n16 16\n255\n": 3 + 6 + 4 characters. An image of another size could
  // need another length. Shorter output is simply kept whole.
  verdict.header = image.substr(0, 13);
  return verdict;
}

// A codec object of our own for calling the routines directly.
struct Probe {
  jpeg_error_mgr manager;
  jpeg_common_struct object;
  // The manager finds its record through client_data, and the record is only borrowed: whoever
  // made it frees it. object.err points into this same Probe, so a copied Probe would still refer
  // to the original's manager.
  explicit Probe(JPEGErrorInfo *info) {
    InitJPEGErrorManager(&manager);
    object = jpeg_common_struct{};
    object.err = &manager;
    object.client_data = info;
  }
  j_common_ptr codec() { return &object; }
};

TEST_F(ErrorManagerTest, BytesThatAreNotAJPEGJumpBackIntoTheCallingMethodWithTheLibrarysText) {
  ObjectRef importer = NewOwner("JPEGImporterQKZ");
  // The literal becomes a std::string that ends at its first zero byte, so the decoder gets seven
  // bytes: GIF89a and 0x01. Only the first two matter here: 'G' is 0x47 and 'I' is 0x49, the two
  // numbers in the expected text.
  EXPECT_EQ(Decode(importer, "GIF89a\x01\x00\x01\x00"), -1);

  const std::vector<Event> errors = EventsNamed("Error");
  // Asserted rather than expected, because the lines below index errors[0], which an empty vector
  // doesn't have.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].object, importer.get());
  EXPECT_EQ(errors[0].code, JERR_NO_SOI);
  EXPECT_EQ(errors[0].message, LibraryText(JERR_NO_SOI, {0x47, 0x49}));
  EXPECT_EQ(errors[0].message, "Not a JPEG file: starts with 0x47 0x49");
  EXPECT_EQ(errors[0].encoding, kREALTextEncodingASCII);
  JPEGErrorInfo *info = InfoOf(importer);
  EXPECT_EQ(Text(info->errorMessage), errors[0].message);
  EXPECT_EQ(info->problemCount, 1u);

  // The object stays usable: the next method arms the jump again.
  events_.clear();
  EXPECT_EQ(Decode(importer, codectest::MakeJPEG(8)), 8);
  EXPECT_TRUE(EventsNamed("Error").empty());
  // The count covers one run: it was 1 after the failed decode and is 0 again after this one,
  // though object and record are the same.
  EXPECT_EQ(info->problemCount, 0u);
}

TEST_F(ErrorManagerTest, FatalErrorsCarryTheLibrarysCodeAndText) {
  const std::string valid = codectest::MakeJPEG(8);
  struct Case {
    const char *what;
    std::string bytes;
    int code;
    std::vector<int> parameters;
  };
  // The byte strings are given explicit lengths because one of them holds a zero, which would
  // otherwise end it early. In that one the length bytes 00 01 give 1, while a marker's length
  // counts its own two bytes and so can't be below 2.
  const Case cases[] = {
      {"empty input", "", JERR_INPUT_EMPTY, {}},
      {"a start of image and nothing else", std::string("\xFF\xD8", 2), JERR_NO_IMAGE, {}},
      {"a marker length shorter than its own field", std::string("\xFF\xD8\xFF\xC0\x00\x01", 6), JERR_BAD_LENGTH,
       {1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    events_.clear();
    // A new object for each case, so no message or count from the previous failure can satisfy the
    // checks.
    ObjectRef importer = NewOwner("JPEGImporterQKZ");
    EXPECT_EQ(Decode(importer, c.bytes), -1);
    const std::vector<Event> errors = EventsNamed("Error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, c.code);
    EXPECT_EQ(errors[0].message, LibraryText(c.code, c.parameters));
  }
}

// InitJPEGErrorManager leaves trace_level at 0, where the library's standard manager would drop a
// level 1 trace. Ours raises it all the same, and that is why a plain decode yields Info events
// here.
TEST_F(ErrorManagerTest, TraceMessagesRaiseInfoWithoutCountingAsProblems) {
  ObjectRef importer = NewOwner("JPEGImporterQKZ");
  ASSERT_EQ(Decode(importer, codectest::MakeJPEG(8)), 8);
  const std::vector<Event> infos = EventsNamed("Info");
  ASSERT_FALSE(infos.empty());
  // The first thing the library traces is the start-of-image marker, at level 1.
  EXPECT_EQ(infos[0].code, JTRC_SOI);
  EXPECT_EQ(infos[0].level, 1);
  EXPECT_EQ(infos[0].message, "Start of Image");
  for (const Event &e : infos) {
    EXPECT_GE(e.level, 0) << e.message;
    EXPECT_FALSE(e.message.empty()) << e.code;
  }
  EXPECT_EQ(InfoOf(importer)->problemCount, 0u);
  EXPECT_TRUE(EventsNamed("Error").empty());
  // The record holds just the latest text of a kind, while events_ has them all, so the field has
  // to equal the last event.
  EXPECT_EQ(Text(InfoOf(importer)->infoMessage), infos.back().message);
}

TEST_F(ErrorManagerTest, LibraryWarningsRaiseInfoAtLevelMinusOneAndCountAsProblems) {
  ObjectRef importer = NewOwner("JPEGImporterQKZ");
  // Cut inside the entropy-coded data: the headers are whole, the scan is not.
  std::string truncated = codectest::MakeJPEG(64);
  // The subtraction is unsigned, so the file must be longer than 40 bytes; a shorter one would
  // wrap round to a huge size. Sixty-four rows, not the eight used elsewhere, leave scan data to
  // cut.
  truncated.resize(truncated.size() - 40);
  EXPECT_EQ(Decode(importer, truncated), 64);  // the library pads the rest and carries on

  std::vector<Event> warnings;
  for (const Event &e : EventsNamed("Info"))
    if (e.level < 0) warnings.push_back(e);
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings[0].code, JWRN_JPEG_EOF);
  EXPECT_EQ(warnings[0].level, -1);
  EXPECT_EQ(warnings[0].message, "Premature end of JPEG file");
  // Traces raised in the same decode must not be counted, so the total has to equal the number of
  // negative-level events exactly.
  EXPECT_EQ(InfoOf(importer)->problemCount, warnings.size());
  // Lists the text of each unexpected error, which tells more on failure than a check for
  // emptiness.
  for (const Event &e : EventsNamed("Error")) ADD_FAILURE() << e.message;
}

TEST_F(ErrorManagerTest, TooFewScanlinesFailTheEncodeUnlessTheOwnerIgnoresThem) {
  struct Case {
    const char *what;
    int rows;
    bool ignore;
    bool fails;
  };
  const Case cases[] = {
      {"all rows", 16, false, false},
      {"too few rows", 5, false, true},
      {"too few rows, ignored", 5, true, false},
      {"no rows at all, ignored", 0, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    events_.clear();
    ObjectRef exporter = NewOwner("JPEGExporterQKZ");
    // The frame announces 16 rows whatever c.rows says. Finishing with fewer makes the library
    // call error_exit: if that jumps, Encode answers nil; if the owner ignores the error, the
    // routine returns and the library completes the file.
    StringRef file = Encode(exporter, 16, c.rows, c.ignore);
    const std::vector<Event> errors = EventsNamed("Error");
    JPEGErrorInfo *info = InfoOf(exporter);
    if (c.fails) {
      EXPECT_FALSE(file);
      ASSERT_EQ(errors.size(), 1u);
      // The number is spelled out because the ignore rule is tied to code 69; the comparison with
      // LibraryText below links it to JERR_TOO_LITTLE_DATA.
      EXPECT_EQ(errors[0].code, 69);
      EXPECT_EQ(errors[0].message, "Application transferred too few scanlines");
      EXPECT_EQ(errors[0].message, LibraryText(JERR_TOO_LITTLE_DATA, {}));
      EXPECT_EQ(info->problemCount, 1u);
    } else {
      ASSERT_TRUE(file);
      const std::string bytes = file.bytes();
      // Room for the start marker FF D8 and the end marker FF D9. It also guards the substr from
      // size() - 2, which would be out of range for a string of fewer than two bytes.
      ASSERT_GE(bytes.size(), 4u);
      EXPECT_EQ(bytes.substr(0, 2), "\xFF\xD8");
      EXPECT_EQ(bytes.substr(bytes.size() - 2), "\xFF\xD9");
      EXPECT_TRUE(errors.empty());
      EXPECT_EQ(info->problemCount, 0u);
      EXPECT_FALSE(info->errorMessage);
      // An independent decoder reads the finished file at its announced size
      // (rows never written are missing data to it, a warning at most). With
      // no row at all the library never wrote a frame: nothing to decode.
      if (c.rows == 0) continue;
      const DecoderVerdict verdict = DecodeWithDjpeg(bytes);
      // The size comes from the frame header, so it reads 16 16 even when just 5 rows were fed.
      EXPECT_EQ(verdict.header, "P5\n16 16\n255\n");
      if (c.rows == 16)
        EXPECT_EQ(verdict.status, 0);
      else
        EXPECT_TRUE(verdict.status == 0 || verdict.status == 2) << verdict.status;
    }
  }
}

TEST_F(ErrorManagerTest, EventsGoToTheOwnersClassOnly) {
  ObjectRef exporter = NewOwner("JPEGExporterQKZ");
  ObjectRef importer = NewOwner("JPEGImporterQKZ");
  ObjectRef transformation = NewOwner("JPEGTransformationQKZ");
  ObjectRef derived = NewOwner(codectest::kDerivedClassName);
  ObjectRef other = NewOwner(codectest::kOtherClassName);
  StringRef message = host_->newString("message", kREALTextEncodingASCII);
  struct Case {
    // A bare pointer; the ObjectRefs above keep the objects alive while the table is in use.
    REALobject owner;
    bool receives;
  };
  // A subclass receives events like its base. A class of no owner kind and a null owner must be
  // passed over silently, without a crash.
  const Case cases[] = {
      {exporter, true}, {importer, true}, {transformation, true}, {derived, true}, {other, false}, {nullptr, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.owner ? host_->className(c.owner) : "no owner");
    events_.clear();
    // The codes 11, 22 and 33 and the level 3 all differ, so a raiser sent to the wrong event, or
    // level and code swapped, would show.
    RaiseErrorEvent(c.owner, message, 11);
    RaiseWarningEvent(c.owner, message, 22);
    RaiseInfoEvent(c.owner, message, 3, 33);
    if (!c.receives) {
      EXPECT_TRUE(events_.empty());
      continue;
    }
    ASSERT_EQ(events_.size(), 3u);
    const char *names[] = {"Error", "Warning", "Info"};
    const RBInteger codes[] = {11, 22, 33};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(events_[i].name, names[i]);
      EXPECT_EQ(events_[i].object, c.owner);
      EXPECT_EQ(events_[i].message, "message");
      EXPECT_EQ(events_[i].code, codes[i]);
    }
    EXPECT_EQ(events_[2].level, 3);
  }
}

TEST_F(ErrorManagerTest, AnEventThatThrowsNeverUnwindsThroughTheLibrary) {
  // Info fires inside jpeg_read_header; a throw from it must stop in the
  // manager (as a host exception), so the decode runs to its end.
  static int thrown;
  thrown = 0;
  // Static storage keeps the table valid for as long as the importer class may refer to it, which
  // lasts until the fixture puts the former raisers back.
  static const JPEGEventRaisers throwing = {
      nullptr, nullptr, [](REALobject, REALstring, RBInteger, RBInteger) {
        ++thrown;
        throw std::runtime_error("event failed");
      }};
  SetJPEGEventRaisers(kOwnerImporter, &throwing);
  ObjectRef importer = NewOwner("JPEGImporterQKZ");
  RBInteger rows = 0;
  EXPECT_NO_THROW(rows = Decode(importer, codectest::MakeJPEG(8)));
  EXPECT_EQ(rows, 8);
  EXPECT_GT(thrown, 0);
  auto raised = host_->takeException();
  ASSERT_TRUE(raised.has_value());
  EXPECT_NE(raised->message.find("event failed"), std::string::npos) << raised->message;
  // takeException hands out one exception at a time, and more than one Info may have thrown during
  // the decode. Emptying the rest leaves nothing pending when the fixture takes the host down.
  while (host_->takeException()) {
  }
}

TEST_F(ErrorManagerTest, IsInstanceOfFollowsTheHostsClasses) {
  ObjectRef importer = NewOwner("JPEGImporterQKZ");
  ObjectRef derived = NewOwner(codectest::kDerivedClassName);
  struct Case {
    REALobject object;
    const char *className;
    bool expected;
  };
  // Inheritance counts in one direction: the derived object passes as an importer, but the
  // importer doesn't pass as the derived class. An unknown class name, a null object and a null
  // name all answer false.
  const Case cases[] = {
      {importer, "JPEGImporterQKZ", true},   {derived, "JPEGImporterQKZ", true},
      {derived, codectest::kDerivedClassName, true}, {importer, codectest::kDerivedClassName, false},
      {importer, "JPEGExporterQKZ", false},  {importer, "NoSuchClassQKZ", false},
      {nullptr, "JPEGImporterQKZ", false},   {importer, nullptr, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.className ? c.className : "(no class)");
    EXPECT_EQ(IsInstanceOf(c.object, c.className), c.expected);
  }
}

TEST_F(ErrorManagerTest, EmitOutputAndErrorExitReportEachKindIntoItsOwnField) {
  ObjectRef owner = NewOwner("JPEGTransformationQKZ");
  JPEGErrorInfo *info = InfoOf(owner);
  // The direct calls below bypass the owner's own methods, so the owner is entered by hand. With a
  // null owner the texts would still be stored but no event raised.
  info->owner = owner;
  Probe probe(info);

  struct Case {
    const char *what;
    int level;       // emit level; 100: output_message; 200: error_exit
    int code;
    const char *event;
    unsigned problems;  // added to problemCount
  };
  const Case cases[] = {
      {"warning", -1, JWRN_JPEG_EOF, "Info", 1},
      {"trace level 0", 0, JTRC_EOI, "Info", 0},
      {"trace level 1", 1, JTRC_SOI, "Info", 0},
      {"trace level 3", 3, JTRC_EOI, "Info", 0},
      {"output", 100, JWRN_JPEG_EOF, "Warning", 0},
      {"error", 200, JERR_NO_IMAGE, "Error", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    events_.clear();
    // Starting from 5 shows that the count is added to and not set: a warning or an error makes it
    // 6, a trace or an output message leaves it at 5.
    info->problemCount = 5;
    probe.manager.msg_code = c.code;
    // Emitted messages, warnings included, go into infoMessage. Only output_message and error_exit
    // choose another field, so this is the default.
    REALstring *field = &info->infoMessage;
    if (c.level == 100) {
      myoutput_message(probe.codec());
      field = &info->warningMessage;
    } else if (c.level == 200) {
      EXPECT_EQ(codectest::CallErrorExit(info, probe.codec()), kJPEGErrorJumpValue);
      field = &info->errorMessage;
    } else {
      myemit_message(probe.codec(), c.level);
    }
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].name, c.event);
    EXPECT_EQ(events_[0].code, c.code);
    EXPECT_EQ(events_[0].message, LibraryText(c.code, {}));
    if (c.level < 100) {
      EXPECT_EQ(events_[0].level, c.level);
    }
    EXPECT_EQ(Text(*field), events_[0].message);
    EXPECT_EQ(info->problemCount, 5u + c.problems);
  }
}

TEST_F(ErrorManagerTest, CodeSixtyNineIsIgnoredCompletelyOnlyWhileTheOwnerAsks) {
  ObjectRef owner = NewOwner("JPEGExporterQKZ");
  JPEGErrorInfo *info = InfoOf(owner);
  info->owner = owner;
  Probe probe(info);
  struct Case {
    int code;
    uint32_t ignore;
    bool reported;
  };
  // Codes 68 and 70 sit on either side of 69 and are reported even with the flag set, which shows
  // that the test is for that one code and not for a range.
  const Case cases[] = {{69, 1, false}, {69, 0, true}, {70, 1, true}, {68, 1, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << " ignore " << c.ignore);
    events_.clear();
    info->problemCount = 0;
    info->ignoreTooLittleData = c.ignore;
    probe.manager.msg_code = c.code;
    myemit_message(probe.codec(), -1);
    myoutput_message(probe.codec());
    const int jumped = codectest::CallErrorExit(info, probe.codec());
    if (c.reported) {
      EXPECT_EQ(jumped, kJPEGErrorJumpValue);
      // One event from each routine: Info, Warning and Error. The emitted warning and the fatal
      // error count as problems but the output message doesn't, hence 2 and not 3.
      EXPECT_EQ(events_.size(), 3u);
      EXPECT_EQ(info->problemCount, 2u);
    } else {
      EXPECT_EQ(jumped, 0) << "the library must carry on";
      EXPECT_TRUE(events_.empty());
      EXPECT_EQ(info->problemCount, 0u);
      // The ignored case must stay first in the table. Nothing in the loop clears the three
      // fields, so a reported case placed before it would leave its texts here.
      EXPECT_FALSE(info->errorMessage);
      EXPECT_FALSE(info->warningMessage);
      EXPECT_FALSE(info->infoMessage);
    }
  }
}

TEST_F(ErrorManagerTest, FormattingMatchesTheLibrarysOwnForEveryKindOfCode) {
  JPEGErrorInfo *info = NewJPEGErrorInfo();
  Probe probe(info);
  struct Case {
    int code;
    std::vector<int> parameters;
    const char *text;
  };
  // Valid codes run from 1 to 126. For others the library uses its bogus-code text and puts the
  // code itself in place of the first parameter, so code 0 with parameter 5 has to print 0.
  const Case cases[] = {
      {JERR_NO_SOI, {0xFF, 0x0A}, nullptr},
      {JERR_BAD_LIB_VERSION, {90, 62}, nullptr},
      {JWRN_EXTRANEOUS_DATA, {1234, 0xD9}, nullptr},
      {JTRC_SOF, {0xC2, 8, 480, 640, 3}, nullptr},
      {JERR_SOF_BEFORE, {}, "SOS"},
      {JTRC_TFILE_OPEN, {}, "/tmp/x"},
      {1, {}, nullptr},
      {126, {7}, nullptr},
      {0, {5}, nullptr},
      {127, {}, nullptr},
      {-3, {}, nullptr},
      {100000, {}, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    // Number and string parameters share one union, so what the last case wrote must be wiped
    // before the new values go in.
    memset(&probe.manager.msg_parm, 0, sizeof probe.manager.msg_parm);
    probe.manager.msg_code = c.code;
    for (size_t i = 0; i < c.parameters.size(); ++i) probe.manager.msg_parm.i[i] = c.parameters[i];
    if (c.text) strcpy(probe.manager.msg_parm.s, c.text);
    char buffer[kJPEGMessageBufferSize];
    // With the buffer full of x's, a result without its terminator would show as extra characters
    // in the comparison.
    memset(buffer, 'x', sizeof buffer);
    myformat_message(probe.codec(), buffer);
    EXPECT_EQ(std::string(buffer), LibraryText(c.code, c.parameters, c.text));
  }
  // The bogus-code text names the code itself.
  probe.manager.msg_code = 127;
  char buffer[kJPEGMessageBufferSize];
  myformat_message(probe.codec(), buffer);
  EXPECT_STREQ(buffer, "Bogus message code 127");
  FreeJPEGErrorInfo(&info);
}

TEST_F(ErrorManagerTest, AStringParameterWithoutTerminatorStaysInsideItsField) {
  JPEGErrorInfo *info = NewJPEGErrorInfo();
  Probe probe(info);
  probe.manager.msg_code = JERR_SOF_BEFORE;
  // All 80 bytes of the field are filled and none is left for a zero, so the formatter must take
  // its limit from the field size. The expected text is 29 + 80 + 11 = 120 characters long.
  memset(probe.manager.msg_parm.s, 'A', JMSG_STR_PARM_MAX);
  char buffer[kJPEGMessageBufferSize];
  myformat_message(probe.codec(), buffer);
  EXPECT_EQ(std::string(buffer),
            "Invalid JPEG file structure: " + std::string(JMSG_STR_PARM_MAX, 'A') + " before SOF");
  FreeJPEGErrorInfo(&info);
}

TEST_F(ErrorManagerTest, EachNewMessageReplacesTheLastAndFreeingReleasesThemAll) {
  const int64_t strings = host_->liveStrings();
  JPEGErrorInfo *info = NewJPEGErrorInfo();
  ASSERT_NE(info, nullptr);
  // The identity fills its 16 characters with no terminator, so it is compared by length and not
  // as a C string.
  EXPECT_EQ(memcmp(info->kennung, "JPEGErrorInfoQKZ", 16), 0);
  EXPECT_EQ(info->owner, nullptr);
  EXPECT_EQ(info->problemCount, 0u);
  Probe probe(info);
  for (int i = 0; i < 5; ++i) {
    probe.manager.msg_code = JTRC_SOI;
    myemit_message(probe.codec(), 1);
    probe.manager.msg_code = JWRN_JPEG_EOF;
    myoutput_message(probe.codec());
    probe.manager.msg_code = JERR_NO_IMAGE;
    codectest::CallErrorExit(info, probe.codec());
  }
  // Five rounds produce fifteen messages, but each field releases its old string when it takes a
  // new one, so just three remain alive.
  EXPECT_EQ(host_->liveStrings(), strings + 3);
  EXPECT_EQ(Text(info->infoMessage), "Start of Image");
  EXPECT_EQ(Text(info->warningMessage), "Premature end of JPEG file");
  EXPECT_EQ(Text(info->errorMessage), LibraryText(JERR_NO_IMAGE, {}));
  EXPECT_EQ(info->problemCount, 5u);  // no owner: nothing raised, all counted
  FreeJPEGErrorInfo(&info);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(host_->liveStrings(), strings);
}

TEST_F(ErrorManagerTest, FreeingARecordThatIsNoErrorInfoLeavesItsMemoryAlone) {
  // Not a PluginAlloc block: freeing it would be caught by the sanitizers.
  alignas(JPEGErrorInfo) unsigned char bytes[sizeof(JPEGErrorInfo)];
  // The filler also turns the string fields into non-null garbage, so an attempt to release them
  // would go wrong visibly.
  memset(bytes, 0x5C, sizeof bytes);
  // Differs from the real identity in its last character only, so a comparison that stopped short
  // of 16 would accept it.
  memcpy(bytes, "JPEGErrorInfoQKY", 16);
  unsigned char before[sizeof bytes];
  memcpy(before, bytes, sizeof bytes);
  JPEGErrorInfo *place = reinterpret_cast<JPEGErrorInfo *>(bytes);
  DebugLogEnabled = true;
  FreeJPEGErrorInfo(&place);
  DebugLogEnabled = false;
  // The caller's pointer is cleared even though the memory was refused.
  EXPECT_EQ(place, nullptr);
  EXPECT_EQ(memcmp(bytes, before, sizeof bytes), 0);
  EXPECT_EQ(Lines(), std::vector<std::string>{"QKZ Debug: Kennung does not match!"});

  JPEGErrorInfo *none = nullptr;
  FreeJPEGErrorInfo(&none);
  FreeJPEGErrorInfo(nullptr);
  EXPECT_EQ(none, nullptr);
}

TEST_F(ErrorManagerTest, InitialisedManagerUsesOurRoutinesAndTheLibrarysMessageTable) {
  jpeg_error_mgr standard;
  jpeg_std_error(&standard);
  jpeg_error_mgr manager;
  // Garbage first, so a field that the initialiser forgot can't pass as zero.
  memset(&manager, 0xA5, sizeof manager);
  InitJPEGErrorManager(&manager);
  EXPECT_EQ(manager.error_exit, &myerror_exit);
  EXPECT_EQ(manager.emit_message, &myemit_message);
  EXPECT_EQ(manager.output_message, &myoutput_message);
  EXPECT_EQ(manager.format_message, &myformat_message);
  ASSERT_NE(manager.reset_error_mgr, nullptr);
  EXPECT_EQ(manager.trace_level, 0);
  EXPECT_EQ(manager.msg_code, 0);
  EXPECT_EQ(manager.num_warnings, 0);
  EXPECT_EQ(manager.jpeg_message_table, standard.jpeg_message_table);
  EXPECT_EQ(manager.last_jpeg_message, standard.last_jpeg_message);
  EXPECT_EQ(manager.last_jpeg_message, 126);
  EXPECT_EQ(manager.addon_message_table, nullptr);
  EXPECT_EQ(manager.first_addon_message, 0);
  EXPECT_EQ(manager.last_addon_message, 0);
  jpeg_common_struct object = {};
  object.err = &manager;
  manager.reset_error_mgr(&object);  // does nothing, and must be callable
  EXPECT_EQ(manager.msg_code, 0);
}

TEST_F(ErrorManagerTest, ACodecObjectWithoutErrorInfoIsOnlyLogged) {
  jpeg_error_mgr manager;
  InitJPEGErrorManager(&manager);
  // Zeroed, so client_data is null and the routines find no record.
  jpeg_common_struct object = {};
  object.err = &manager;
  manager.msg_code = JTRC_SOI;
  DebugLogEnabled = true;
  myemit_message(&object, 1);
  myoutput_message(&object);
  DebugLogEnabled = false;
  int nil = 0;
  // Counts matching lines only, one for each of the two calls, so other debug output doesn't
  // disturb the result.
  for (const std::string &line : Lines()) nil += line == "QKZ Debug: errorinfo is nil!";
  EXPECT_EQ(nil, 2);
}

TEST_F(ErrorManagerTest, FatalErrorWithoutErrorInfoNeverReturnsIntoTheLibrary) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  jpeg_error_mgr manager;
  InitJPEGErrorManager(&manager);
  jpeg_common_struct object = {};
  object.err = &manager;
  manager.msg_code = JERR_NO_IMAGE;
  // The library requires that error_exit doesn't return, and without a record there is no jump
  // target, so ending the process is what remains. The empty pattern accepts whatever it prints.
  EXPECT_DEATH(myerror_exit(&object), "");
}

}  // namespace
