// The hostile program: a host with the plug-in loaded, the files it works on,
// and the acts a program can perform from inside an event or a yield. Each
// case of the tables runs on a fresh host, which is checked when the case
// ends: no exception left waiting, no misuse of the host, no object or string
// alive once it has gone (PluginHostTest).
#ifndef QKZ_TESTS_HOSTILE_HOSTILE_PROGRAM_H
#define QKZ_TESTS_HOSTILE_HOSTILE_PROGRAM_H

#include <functional>
#include <string>

#include "PluginHostTest.h"
#include "TestFiles.h"
#include "codec/JPEGAPI.h"
#include "qkzhost/Host.h"

namespace hostile {

using qkzhost::ObjectRef;
using qkzhost::StringRef;

// Names a program may hand over whose conversion to UTF-16 stops early or
// drops a unit, each with the file of the folder that the units left would
// name: the file the name must never reach.
struct ShortenedName {
  const char *named;
  const char *hit;
};
extern const ShortenedName kShortenedNames[3];

class HostileProgram : public PluginHostTest {
 public:
  void SetUp() override;
  void TearDown() override;

  // A fresh host for the next case; the one before is checked and ended.
  void StartCase();

  // A colour JPEG of this size made by cjpeg with `options`; a copy cut
  // short, whose decode warns inside the codec's scanline calls.
  std::string Jpeg(const std::string &name, int width, int height, const std::string &options = "");
  std::string Truncated(const std::string &name, int width, int height);

  // Every yield point of the object's operations yields (the clock moves one
  // millisecond per reading); `hook` runs inside each yield, with the count
  // of yields so far.
  void YieldEverywhere(REALobject object, std::function<void(int)> hook);

  // A table of the library's entry points with the named slots emptied (the
  // test's own copy of the library), made current for the importer and the
  // exporter. TearDown puts the built-in table back.
  JPEGAPI *HalfFilledTable(std::initializer_list<size_t> emptied);
  void UseTable(JPEGAPI *table);

  // The picture size djpeg decodes a file to ("WxH"), "" when it cannot.
  std::string DjpegSize(const std::string &path);

  // The host exception raised by the last call, as "Class: message", "" for none.
  std::string TakeException();

  testfiles::ScratchFolder scratch_{"qkz-hostile"};
  JPEGAPI table_ = {};
};

}  // namespace hostile

#endif
