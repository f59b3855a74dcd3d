// JPEGTransformationQKZ against a hostile program: a table of what program
// code does from the Info event that arrives inside the codec's reading of the
// coefficients ("End Of Image"), and from the Error event of an input that is
// no JPEG, each judged by djpeg on the file written and on the file the next
// Transform writes.
#include <gtest/gtest.h>
#include <stdint.h>

#include <functional>
#include <string>

#include "HostileProgram.h"

namespace hostile {
namespace {

const char kTransformation[] = "JPEGTransformationQKZ";
const char kTransform[] = "Transform as boolean";
using InfoHandler = void(REALobject, REALstring, RBInteger, RBInteger);
using ErrorHandler = void(REALobject, REALstring, RBInteger);

struct Case {
  const char *name;
  std::function<void(qkzhost::Host &, REALobject)> before;  // the settings the Transform starts with
  std::function<void(qkzhost::Host &, ObjectRef &)> act;    // in the Info event of the end of the image
  bool result;       // what Transform answers
  std::string size;  // djpeg's size of the file written
  bool gone;         // the object ended after the Transform
  std::string next;  // djpeg's size of the file the next Transform writes ("" when it fails)
  // The input is no JPEG and the act runs in the Error event of the header;
  // the next Transform gets a good input.
  bool inError = false;
};

// What djpeg reads in a file: "WxH gray" or "WxH colour", "" when nothing.
std::string Judge(const std::string &path) {
  const std::string pnm = testfiles::Output("djpeg -pnm '" + path + "'");
  int kind = 0, w = 0, h = 0;
  if (sscanf(pnm.c_str(), "P%d %d %d", &kind, &w, &h) != 3) return "";
  return std::to_string(w) + "x" + std::to_string(h) + (kind == 5 ? " gray" : " colour");
}

class HostileTransformation : public HostileProgram {};

TEST_F(HostileTransformation, ChangesFromTheEventsTakeEffectAtTheNextTransform) {
  const auto set = [](const char *property, bool value) {
    return [=](qkzhost::Host &h, REALobject t) { h.set<bool>(t, property, value); };
  };
  const auto act = [](const char *property, bool value) {
    return [=](qkzhost::Host &h, ObjectRef &t) { h.set<bool>(t.get(), property, value); };
  };
  const auto nothing = [](qkzhost::Host &, REALobject) {};
  const Case cases[] = {
      {"Info sets Rotate90", nothing, act("Rotate90", true), true, "48x32 colour", false, "32x48 colour"},
      {"Info switches Rotate90 to Rotate180", set("Rotate90", true), act("Rotate180", true), true, "32x48 colour",
       false, "48x32 colour"},
      {"Info clears Grayscale", set("Grayscale", true), act("Grayscale", false), true, "48x32 gray", false,
       "48x32 colour"},
      {"Info sets Grayscale and Transverse", nothing,
       [](qkzhost::Host &h, ObjectRef &t) {
         h.set<bool>(t.get(), "Grayscale", true);
         h.set<bool>(t.get(), "Transverse", true);
       },
       true, "48x32 colour", false, "32x48 gray"},
      {"Info sets every other property to its extreme", nothing,
       [](qkzhost::Host &h, ObjectRef &t) {
         h.set<bool>(t.get(), "Trim", true);
         h.set<bool>(t.get(), "Progressive", true);
         h.set<bool>(t.get(), "OptimizeCoding", true);
         h.set<RBInteger>(t.get(), "CopyOption", INT64_MIN);
         h.set<RBInteger>(t.get(), "DebugLevel", INT64_MAX);
         h.set<RBInteger>(t.get(), "MaxMemoryToUse", 1);
         // Read back as assigned, though the run goes on with what it started with.
         EXPECT_EQ(h.get<RBInteger>(t.get(), "MaxMemoryToUse"), 1);
         EXPECT_TRUE(h.get<bool>(t.get(), "OptimizeCoding"));
       },
       true, "48x32 colour", false, ""},  // the next one has too little memory
      {"Info releases the object", nothing, [](qkzhost::Host &, ObjectRef &t) { t = ObjectRef(); }, true,
       "48x32 colour", true, ""},
      {"Info calls Transform and Close", nothing,
       [](qkzhost::Host &h, ObjectRef &t) {
         EXPECT_FALSE(h.call<bool>(t.get(), kTransform)) << "no Transform inside a Transform";
         h.call<void>(t.get(), "Close");
       },
       true, "48x32 colour", false, ""},
      {"Info drops the files", nothing,
       [](qkzhost::Host &h, ObjectRef &t) {
         h.set(t.get(), "InputFile", ObjectRef());
         h.set(t.get(), "OutputFile", ObjectRef());
       },
       true, "48x32 colour", false, ""},
      {"Error releases the object", nothing, [](qkzhost::Host &, ObjectRef &t) { t = ObjectRef(); }, false, "", true,
       "", true},
      {"Error calls Transform and Close", nothing,
       [](qkzhost::Host &h, ObjectRef &t) {
         EXPECT_FALSE(h.call<bool>(t.get(), kTransform)) << "no Transform inside a Transform";
         h.call<void>(t.get(), "Close");
       },
       false, "", false, "", true},
      {"Error sets Rotate90, Grayscale and MaxMemoryToUse", nothing,
       [](qkzhost::Host &h, ObjectRef &t) {
         h.set<bool>(t.get(), "Rotate90", true);
         h.set<bool>(t.get(), "Grayscale", true);
         h.set<RBInteger>(t.get(), "MaxMemoryToUse", INT64_MIN);
       },
       false, "", false, "32x48 gray", true},
  };
  const std::string in = Jpeg("in.jpg", 48, 32);
  const std::string notAJpeg = scratch_.file("not.jpg");
  ASSERT_TRUE(testfiles::Spit(notAJpeg, "this is not a JPEG"));
  const std::string out = scratch_.file("out.jpg");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StartCase();
    remove(out.c_str());
    ObjectRef t = host->newObject(kTransformation);
    REALobject raw = t.get();
    host->set(raw, "InputFile", host->newFolderItem(c.inError ? notAJpeg : in));
    host->set(raw, "OutputFile", host->newFolderItem(out));
    c.before(*host, raw);
    bool acted = false;
    if (c.inError) {
      host->on<ErrorHandler>(raw, "Error", [&](REALobject, REALstring, RBInteger) {
        acted = true;
        c.act(*host, t);
      });
    } else {
      host->on<InfoHandler>(raw, "Info", [&](REALobject, REALstring message, RBInteger, RBInteger) {
        if (acted || StringRef::retain(message).bytes() != "End Of Image") return;
        acted = true;
        c.act(*host, t);
      });
    }
    EXPECT_EQ(host->call<bool>(raw, kTransform), c.result);
    EXPECT_TRUE(acted);
    EXPECT_EQ(TakeException(), "");
    EXPECT_EQ(Judge(out), c.size);
    EXPECT_EQ(host->referenceCount(raw) == 0, c.gone);
    if (c.gone) continue;
    host->off(raw, "Info");
    host->off(raw, "Error");
    remove(out.c_str());
    if (c.inError && host->get<ObjectRef>(raw, "OutputFile")) host->set(raw, "InputFile", host->newFolderItem(in));
    EXPECT_EQ(host->call<bool>(raw, kTransform), !c.next.empty());
    EXPECT_EQ(Judge(out), c.next);
  }
}

// An InputFile or OutputFile whose name does not convert whole opens
// nothing: Transform answers false, and the file the shortened name would be
// is neither read (no event) nor written.
TEST_F(HostileTransformation, AFileWhoseNameDoesNotConvertWholeIsNeitherReadNorWritten) {
  for (const ShortenedName &name : kShortenedNames) {
    SCOPED_TRACE(name.named);
    StartCase();
    const std::string hit = Jpeg(name.hit, 48, 32);
    const std::string before = testfiles::Slurp(hit);
    for (const bool asInput : {true, false}) {
      ObjectRef t = host->newObject(kTransformation);
      int events = 0;
      host->on<ErrorHandler>(t, "Error", [&](REALobject, REALstring, RBInteger) { events++; });
      host->on<InfoHandler>(t, "Info", [&](REALobject, REALstring, RBInteger, RBInteger) { events++; });
      const std::string named = scratch_.file(name.named);
      host->set(t, "InputFile", host->newFolderItem(asInput ? named : hit));
      host->set(t, "OutputFile", host->newFolderItem(asInput ? scratch_.file("out.jpg") : named));
      host->set<bool>(t, "Rotate90", true);
      EXPECT_FALSE(host->call<bool>(t, kTransform));
      if (asInput) {
        EXPECT_EQ(events, 0) << "nothing was read";
      }
      EXPECT_TRUE(testfiles::Slurp(hit) == before);
    }
  }
}

}  // namespace
}  // namespace hostile
