/*
 * Places recording functions between the plug-in code and the test host. Start builds a host and
 * points HostResolver at SpyResolver, which answers five names with functions defined here and
 * passes other names to the active host. Those functions note their calls in gSpy, apply the
 * refusals and hooks a test has set there, and otherwise forward to the host's own function. Start
 * replaces the whole record, so a test sets its switches through spy() after Start. TearDown then
 * checks the host's misuse list and what is still alive once the host is gone.
 */
#include "PictureTestSupport.h"

#include <algorithm>
#include <cstring>

#include "picture/PictureHelpers.h"
#include "plugin/DebugLog.h"
#include "plugin/HostInterface.h"
#include "TestSystem.h"

namespace picturetest {

namespace {

Spy gSpy;

template <class Proc>
Proc Real(const char *name) {
  // Asks the active host directly. Going through HostResolver would return the spy itself for a
  // spied name, and the forwarding call would recurse without end.
  return reinterpret_cast<Proc>(qkzhost::Host::resolver()(name));
}

typedef REALobject (*BestRepresentationProc)(REALobject, RBInteger, RBInteger, double);
// Filled by SpyLoadObjectMethod before it hands out SpyBestRepresentation; a later successful
// lookup overwrites it.
BestRepresentationProc gRealBestRepresentation = nullptr;

// Stands in for the host's BestRepresentation to see the arguments it gets.
REALobject SpyBestRepresentation(REALobject picture, RBInteger width, RBInteger height, double scale) {
  gSpy.bestRepresentationCalls.push_back({width, height, scale});
  return gRealBestRepresentation ? gRealBestRepresentation(picture, width, height, scale) : nullptr;
}

void *SpyLoadObjectMethod(REALobject object, const char *declaration) {
  // Recorded before the hidden check, so asked() is also true for a declaration that is then
  // answered as missing.
  gSpy.declarations.push_back(declaration ? declaration : "");
  if (declaration && gSpy.hiddenMethods.count(declaration)) return nullptr;
  auto real = Real<REALLoadObjectMethodProc>("REALLoadObjectMethod");
  void *method = real ? real(object, declaration) : nullptr;
  // Wrapped only when the host has the method, so a host without it still looks that way to the
  // caller.
  if (method && declaration && std::strcmp(declaration, kDeclBestRepresentation) == 0) {
    gRealBestRepresentation = reinterpret_cast<BestRepresentationProc>(method);
    return reinterpret_cast<void *>(&SpyBestRepresentation);
  }
  return method;
}

RBBoolean SpyLockPictureDescription(REALpicture picture, REALpictureDescription *description, uint32_t type) {
  gSpy.locks++;
  // Noted before any refusal: one refused and one accepted request give locks 2, granted 1 and two
  // requested types. Balanced unlocking therefore means unlocks equals granted, not locks.
  gSpy.requestedTypes.push_back(type);
  if (gSpy.refuseLocks) return false;
  auto real = Real<REALLockPictureDescriptionProc>("REALLockPictureDescription");
  RBBoolean accepted = real ? real(picture, description, type) : false;
  if (accepted) gSpy.granted++;
  if (accepted && gSpy.alterDescription) gSpy.alterDescription(description);
  return accepted;
}

void SpyUnlockPictureDescription(REALpicture picture) {
  gSpy.unlocks++;
  if (auto real = Real<unlockPictureDescriptionProc>("unlockPictureDescription")) real(picture);
}

REALclassRef SpyObjectType(const char *className) {
  if (gSpy.hideApplicationClasses && className && std::strstr(className, "Application")) return nullptr;
  auto real = Real<pluginObjectTypeProc>("pluginObjectType");
  return real ? real(className) : nullptr;
}

REALpicture SpyNewPicture(int32_t width, int32_t height, int32_t depth) {
  gSpy.newPictures++;
  // The hook's result is returned unchanged, so a hook returning null simulates a failed creation.
  if (gSpy.newPictureHook) return gSpy.newPictureHook(width, height, depth);
  auto real = Real<newPictureProc>("newPicture");
  return real ? real(width, height, depth) : nullptr;
}

// The plug-in code keeps what it looked up for the whole process, so the spy
// answers with its own functions, which always reach the active host.
void *SpyResolver(const char *name) {
  std::string n = name ? name : "";
  // A spied name gets a function even if the host lacks it; the lack then shows as a null or false
  // result when that function is called.
  if (n == "REALLoadObjectMethod") return reinterpret_cast<void *>(&SpyLoadObjectMethod);
  if (n == "REALLockPictureDescription") return reinterpret_cast<void *>(&SpyLockPictureDescription);
  if (n == "unlockPictureDescription") return reinterpret_cast<void *>(&SpyUnlockPictureDescription);
  if (n == "pluginObjectType") return reinterpret_cast<void *>(&SpyObjectType);
  if (n == "newPicture") return reinterpret_cast<void *>(&SpyNewPicture);
  return qkzhost::Host::resolver()(name);
}

}  // namespace

bool Spy::asked(const std::string &declaration) const {
  return std::find(declarations.begin(), declarations.end(), declaration) != declarations.end();
}

Spy &spy() { return gSpy; }

void HostTest::Start(qkzhost::HostKind kind, double version) {
  host.reset();
  qkzhost::HostConfig config;
  config.kind = kind;
  config.version = version;
  host.emplace(config);
  // Set before the entry points are forgotten, so that lookups made from then on meet the spy.
  HostResolver = &SpyResolver;
  ForgetHostEntryPoints();
  RealbasicVersion = version;
  ForgetPictureAccess();
  gSpy = Spy();
  testsys::ResetGdiplus();
  testsys::ClearDebugOutput();
  DebugLogEnabled = false;
}

// Needs a host, so Start must have run. Forgetting the entry points keeps a pointer found earlier
// from hiding the change.
void HostTest::Lack(const std::string &entryPoint) {
  host->setEntryPointMissing(entryPoint, true);
  ForgetHostEntryPoints();
}

void HostTest::TearDown() {
  DebugLogEnabled = false;
  testsys::ResetGdiplus();
  if (host) {
    EXPECT_EQ(host->misuses(), std::vector<std::string>{}) << "the plug-in misused the host";
    // Misuses are read while the host exists, the live counts only after its destruction, so what
    // it releases itself is not reported.
    host.reset();
    // Pictures, masks and strings the plug-in took must all have been given back.
    EXPECT_EQ(qkzhost::Host::liveObjects(), 0) << "objects outlived their host";
    EXPECT_EQ(qkzhost::Host::liveStrings(), 0) << "strings outlived their host";
  }
}

qkzhost::ObjectRef HostTest::Picture(int32_t width, int32_t height, const qkzhost::PictureOptions &options) {
  qkzhost::ObjectRef picture = host->newPicture(width, height, options);
  EXPECT_TRUE(picture) << "the host made no picture";
  return picture;
}

// Each channel wraps at 256: (1, 0) gives red 37, green 7, blue 105, or 0xFF250769. Since 37 is
// odd, 256 neighbours in a row differ in red; x + 256 repeats the colour of x.
uint32_t HostTest::Pattern(int32_t x, int32_t y) {
  // Values a 16-bit bitmap keeps exactly are not needed: readers are compared
  // with what the host holds, not with the pattern.
  return 0xFF000000u | (static_cast<uint32_t>(x * 37 + y * 11) & 0xFF) << 16 |
         (static_cast<uint32_t>(y * 53 + 7) & 0xFF) << 8 | (static_cast<uint32_t>(x * 5 + y * 3 + 100) & 0xFF);
}

void HostTest::FillPattern(REALobject picture) {
  for (int32_t y = 0; y < host->pictureHeight(picture); y++)
    for (int32_t x = 0; x < host->pictureWidth(picture); x++) host->setPixel(picture, x, y, Pattern(x, y));
}

uint32_t HostTest::ReadPixel(const PictureEditor &editor, const void *row, int32_t x) {
  const uint8_t *bytes = static_cast<const uint8_t *>(row);
  if (editor.layout == LayoutWin32Bitmap24) {
    const uint8_t *p = bytes + x * 3;
    return 0xFF000000u | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
  }
  uint32_t value;
  // Copied bytewise, so the row needs no 4-byte alignment. Alpha comes back as stored: an opaque
  // libgd pixel reads 0x000A141E where another 32-bit layout reads 0xFF0A141E.
  std::memcpy(&value, bytes + x * 4, 4);
  return value;
}

void HostTest::WritePixel(const PictureEditor &editor, void *row, int32_t x, uint32_t rgb) {
  uint8_t *bytes = static_cast<uint8_t *>(row);
  if (editor.layout == LayoutWin32Bitmap24) {
    // Blue goes first: 0x0A141E is stored as 30, 20, 10. The top byte of rgb is ignored in every
    // layout.
    bytes[x * 3] = rgb & 0xFF;
    bytes[x * 3 + 1] = (rgb >> 8) & 0xFF;
    bytes[x * 3 + 2] = (rgb >> 16) & 0xFF;
    return;
  }
  // libgd counts alpha 0 as opaque, the other layouts 0xFF.
  uint32_t value = (rgb & 0xFFFFFF) | (editor.layout == LayoutGDImage ? 0u : 0xFF000000u);
  std::memcpy(bytes + x * 4, &value, 4);
}

std::vector<std::string> HostTest::DebugLines(const std::string &containing) {
  std::vector<std::string> lines;
  for (const std::string &line : testsys::TakeDebugOutput())
    if (line.find(containing) != std::string::npos) lines.push_back(line);
  return lines;
}

const char *BackendName(qkzhost::PictureBackend backend) {
  switch (backend) {
    case qkzhost::PictureBackend::D2D: return "D2D";
    case qkzhost::PictureBackend::GdiPlus: return "GdiPlus";
    case qkzhost::PictureBackend::Win32: return "Win32";
    case qkzhost::PictureBackend::LibGD: return "LibGD";
  }
  // Reached only by a value outside the listed backends; with no default label, a compiler can
  // warn when a new one is not handled.
  return "?";
}

}  // namespace picturetest
