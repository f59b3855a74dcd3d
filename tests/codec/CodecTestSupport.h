// Stand-in owner classes for the codec binding, registered with a fresh
// replacement host for each test. They carry what the importer and exporter
// will carry: a JPEGErrorInfo in their instance data, the events Error,
// Warning and Info, and the shared members API, SetAPI and GetJPEGVersion.
// Two methods of their own run real codec calls the way the owning classes
// do, with the jump target armed in the method's frame:
//   JPEGImporterQKZ.Decode(data as String) as Integer
//     decodes the bytes through CurrentJPEGAPI; answers the scanlines read, or
//     -1 when a library error jumped back.
//   JPEGExporterQKZ.Encode(height as Integer, rows as Integer,
//                          ignoreTooLittleData as Boolean) as String
//     encodes a 16-pixel-wide gray image announced as `height` rows but fed
//     `rows`; answers the file, or nil when a library error jumped back.
#ifndef QKZ_TESTS_CODEC_SUPPORT_H
#define QKZ_TESTS_CODEC_SUPPORT_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "codec/ErrorManager.h"
#include "codec/JPEGAPI.h"
#include "qkzhost/Host.h"

namespace codectest {

extern const char kDecodeDeclaration[];
extern const char kEncodeDeclaration[];
extern const char kSetAPIDeclaration[];
extern const char kGetJPEGVersionDeclaration[];

// A class of no owner kind, and a subclass of the importer stand-in.
extern const char kOtherClassName[];    // "OtherOwnerQKZ"
extern const char kDerivedClassName[];  // "DerivedImporterQKZ"

// One message as a handler saw it.
struct Event {
  std::string name;  // "Error", "Warning" or "Info"
  REALobject object;
  std::string message;
  uint32_t encoding;
  RBInteger level;  // Info only
  RBInteger code;
};

class CodecTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new object of the class, with handlers that record its three events
  // into events_ (classes without events get none).
  qkzhost::ObjectRef NewOwner(const std::string &className);
  JPEGErrorInfo *InfoOf(REALobject owner) const;

  // The library's own formatting of a message, as its standard error manager
  // does it: the oracle for the texts our manager produces.
  static std::string LibraryText(int code, const std::vector<int> &parameters, const char *text = nullptr);

  static std::vector<std::string> Lines();  // debug lines since the last call

  std::unique_ptr<qkzhost::Host> host_;
  std::vector<Event> events_;

 private:
  int64_t strings0_ = 0;
  int64_t objects0_ = 0;
  const JPEGEventRaisers *classRaisers_[kOwnerClassCount] = {};  // put back after each test
};

// A small valid gray JPEG made with the built-in library (width 16, `height`
// rows).
std::string MakeJPEG(int height);

// myerror_exit called the way the library calls it, under a jump target:
// answers the value the jump came back with, or 0 when the routine returned.
int CallErrorExit(JPEGErrorInfo *info, j_common_ptr cinfo);

}  // namespace codectest

#endif
