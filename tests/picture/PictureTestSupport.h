// A host for each test, reached through a lookup function that watches what
// the plug-in code asks of it: which methods it looks up by declaration, how
// often it locks and unlocks picture descriptions, and which classes it can see.
#ifndef QKZ_TESTS_PICTURE_SUPPORT_H
#define QKZ_TESTS_PICTURE_SUPPORT_H

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "picture/PictureEditor.h"
#include "qkzhost/Host.h"

namespace picturetest {

struct Spy {
  std::vector<std::string> declarations;  // REALLoadObjectMethod, in order
  struct BestRepresentationCall {
    RBInteger width, height;
    double scale;
  };
  std::vector<BestRepresentationCall> bestRepresentationCalls;  // what the plug-in passed
  std::set<std::string> hiddenMethods;    // answered as missing
  bool hideApplicationClasses = false;    // pluginObjectType knows no application class
  int locks = 0;                          // REALLockPictureDescription calls
  int granted = 0;                        // of those, the ones the host accepted
  std::vector<uint32_t> requestedTypes;   // the description type of each request, in order
  bool refuseLocks = false;               // answers every request as refused, without asking the host
  int unlocks = 0;                        // unlockPictureDescription calls
  int newPictures = 0;                    // newPicture calls
  // When set, answers newPicture in the host's place.
  std::function<REALpicture(int32_t, int32_t, int32_t)> newPictureHook;
  // When set, changes a description the host has just handed out (the host
  // still counts it as locked).
  std::function<void(REALpictureDescription *)> alterDescription;
  bool asked(const std::string &declaration) const;
};
Spy &spy();

class HostTest : public ::testing::Test {
 protected:
  // A fresh host of this kind and version, with the process-wide state of
  // pixel access as at load.
  void Start(qkzhost::HostKind kind, double version);
  void TearDown() override;
  // The host stops answering this entry point; the plug-in looks every entry
  // point up again.
  void Lack(const std::string &entryPoint);

  qkzhost::ObjectRef Picture(int32_t width, int32_t height, const qkzhost::PictureOptions &options);
  // A distinct opaque colour for each pixel.
  static uint32_t Pattern(int32_t x, int32_t y);
  void FillPattern(REALobject picture);
  // The 0xAARRGGBB value at x of a row in the editor's layout (alpha 0xFF for
  // layout 10).
  static uint32_t ReadPixel(const PictureEditor &editor, const void *row, int32_t x);
  // Stores an opaque colour in the editor's layout.
  static void WritePixel(const PictureEditor &editor, void *row, int32_t x, uint32_t rgb);
  std::vector<std::string> DebugLines(const std::string &containing);

  std::optional<qkzhost::Host> host;
};

const char *BackendName(qkzhost::PictureBackend backend);

}  // namespace picturetest

#endif
