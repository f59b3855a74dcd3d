// A small plug-in of the tool tests' own. It carries the plug-in frame (the
// registration sequence, the definition checks, the debug log) and hands it
// definitions of its own: a FolderItem extension, one class (with an enum and
// enum entries on a property) and two global methods. qkzjpeg loads it when
// QKZJPEG_PLUGIN names it, so the tests see what `api` reports for each
// registration shape without waiting for the JPEG classes.
//
// Built twice: as it is, and with QKZ_FIXTURE_WITH_FAULTS, which adds a class
// (with an enum) and a global method whose records are wrong, so that the
// checks have something to report and `api` meets lists that are announced but
// missing.
//
// The frame's objects leave the plug-in's entry point out, so the fixture
// exports its own REALPluginMain, which registers these definitions.
#include <stdint.h>

#include "plugin/HostInterface.h"
#include "plugin/Registration.h"

namespace {

// The functions are never called by the tests; they only have to exist, since
// the checks report a member without a function.
void FixtureConstructor(REALobject) {}
void FixtureDestructor(REALobject) {}
REALstring FixtureLabelGetter(REALobject, RBInteger) { return nullptr; }
void FixtureReset(REALobject) {}
REALobject FixtureSnapshot(REALobject) { return nullptr; }
REALstring FixtureDescribe() { return nullptr; }
REALobject OpenWithFlag(REALobject, RBBoolean) { return nullptr; }
REALobject Open(REALobject) { return nullptr; }
REALstring CommentGetter(REALobject) { return nullptr; }
void CommentSetter(REALobject, REALstring) {}
void Forget(REALobject) {}
REALstring Greeting() { return nullptr; }
REALobject PictureOf(REALstring) { return nullptr; }

// A function as the definition records hold it.
template <class F>
void *Fn(F *function) {
  return reinterpret_cast<void *>(function);
}

const uint32_t kConsoleSafe = 4;
const uint32_t kPictureMember = 0x40000;

REALmethodDefinition FolderItemMethods[] = {
    {Fn(&OpenWithFlag), nullptr, "OpenAsJPEGQKZ(allowdamaged as Boolean) as picture", kPictureMember, 0, nullptr},
    {Fn(&Open), nullptr, "OpenAsJPEGQKZ as picture", kPictureMember, 0, nullptr},
    {Fn(&CommentGetter), Fn(&CommentSetter), "JPEGCommentQKZ as String", kConsoleSafe, 0, nullptr},
    {Fn(&Forget), nullptr, "ForgetJPEGQKZ", kConsoleSafe, 0, nullptr},
};

REALclassDefinition FolderItemExtension;

const char *CountEntries[] = {"None = 0", "Many = 9"};

REALproperty FixtureProperties[] = {
    {nullptr, "Count", "Integer", 6, REALstandardGetter, REALstandardSetter, 0, nullptr, 2, CountEntries, 0, nullptr},
    {nullptr, "Label", "String", 6, Fn(&FixtureLabelGetter), nullptr, 0, nullptr, 0, nullptr, 0, nullptr},
};

REALmethodDefinition FixtureMethods[] = {
    {Fn(&FixtureReset), nullptr, "Reset", kConsoleSafe, 0, nullptr},
    {Fn(&FixtureSnapshot), nullptr, "Snapshot as Picture", kPictureMember, 0, nullptr},
};

REALevent FixtureEvents[] = {{"Changed(count as Integer)", 0, 0, nullptr}};

REALconstant FixtureConstants[] = {{"LimitDefault = 16", 0, 0, 0, nullptr}};

const char *SpeedEntries[] = {"Fast = 1", "Slow = 2"};
REALenum FixtureEnums[] = {{"Speed", "Integer", 0, 2, SpeedEntries, 0, nullptr}};

REALmethodDefinition FixtureSharedMethods[] = {
    {Fn(&FixtureDescribe), nullptr, "Describe as String", kConsoleSafe, 0, nullptr},
};

REALclassDefinition FixtureClass;

REALmethodDefinition GlobalMethods[] = {
    {Fn(&Greeting), nullptr, "FixtureGreetingQKZ() as String", kConsoleSafe, 0, nullptr},
    {Fn(&PictureOf), nullptr, "FixturePictureQKZ(data as String) as Picture", kPictureMember, 0, nullptr},
#if defined(QKZ_FIXTURE_WITH_FAULTS)
    {nullptr, nullptr, "BrokenQKZ() as Integer", kConsoleSafe, 0, nullptr},  // no function
#endif
};

#if defined(QKZ_FIXTURE_WITH_FAULTS)
REALenum FaultyEnums[] = {{"Broken", nullptr, 0, 3, nullptr, 0, nullptr}};  // entries announced, but no list
REALclassDefinition FaultyClass;
#endif

// The class records, filled field by field as the library fills its own.
void FillClassDefinitions(void) {
  FolderItemExtension = {};
  FolderItemExtension.version = kCurrentREALControlVersion;
  FolderItemExtension.name = "FolderItem";
  FolderItemExtension.methods = FolderItemMethods;
  FolderItemExtension.methodCount = sizeof FolderItemMethods / sizeof FolderItemMethods[0];
  FolderItemExtension.mFlags = kConsoleSafe;

  FixtureClass = {};
  FixtureClass.version = kCurrentREALControlVersion;
  FixtureClass.name = "ToolFixtureQKZ";
  FixtureClass.dataSize = 8;  // the host gets it rounded up to 16
  FixtureClass.constructor = Fn(&FixtureConstructor);
  FixtureClass.destructor = Fn(&FixtureDestructor);
  FixtureClass.properties = FixtureProperties;
  FixtureClass.propertyCount = sizeof FixtureProperties / sizeof FixtureProperties[0];
  FixtureClass.methods = FixtureMethods;
  FixtureClass.methodCount = sizeof FixtureMethods / sizeof FixtureMethods[0];
  FixtureClass.events = FixtureEvents;
  FixtureClass.eventCount = sizeof FixtureEvents / sizeof FixtureEvents[0];
  FixtureClass.constants = FixtureConstants;
  FixtureClass.constantCount = sizeof FixtureConstants / sizeof FixtureConstants[0];
  FixtureClass.mFlags = kConsoleSafe;
  FixtureClass.sharedProperties = &DebuggingProperty;
  FixtureClass.sharedPropertyCount = 1;
  FixtureClass.sharedMethods = FixtureSharedMethods;
  FixtureClass.sharedMethodCount = sizeof FixtureSharedMethods / sizeof FixtureSharedMethods[0];
  FixtureClass.enums = FixtureEnums;
  FixtureClass.enumCount = 1;

#if defined(QKZ_FIXTURE_WITH_FAULTS)
  FaultyClass = {};
  FaultyClass.version = kCurrentREALControlVersion;
  FaultyClass.name = "ToolFaultyQKZ";
  FaultyClass.eventCount = 2;  // announced, but no list
  FaultyClass.enums = FaultyEnums;
  FaultyClass.enumCount = 1;
  FaultyClass.mFlags = kConsoleSafe;
#endif
}

void RegisterFixture(void) {
  InitPlugin("JPEG");
  FillClassDefinitions();
  PluginDefinitions definitions = {};
  definitions.folderItemExtension = &FolderItemExtension;
  definitions.transformation = &FixtureClass;
  definitions.globalMethods = GlobalMethods;
  definitions.globalMethodCount = sizeof GlobalMethods / sizeof GlobalMethods[0];
#if defined(QKZ_FIXTURE_WITH_FAULTS)
  definitions.movie = &FaultyClass;
#endif
  RegisterPluginDefinitions(definitions);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void REALPluginMain(REALHostResolver resolver) {
  StartPlugin(resolver, RegisterFixture);
}
