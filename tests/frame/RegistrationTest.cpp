// The registration sequence run in process on replacement hosts of several
// versions, with definitions of the test's own shaped like the library's: what
// reaches the host, in which order, with which levels, flags, data sizes and
// declarations.
#include <string.h>

#include <string>
#include <vector>

#include "FrameSupport.h"
#include "plugin/MemoryBlock.h"

namespace {

using Lines_t = std::vector<std::string>;

// The functions from here to SharedAPI do nothing because the tests only compare their addresses.
// A pointer that arrives in the wrong record or field shows up as a mismatch, whatever the
// function would return.
void Nothing(REALobject) {}
// The fixed parameter type means a function with another signature does not compile here; those go
// through Fp.
void *Fn(void (*f)(REALobject)) { return reinterpret_cast<void *>(f); }
REALobject OpenFile(REALobject) { return nullptr; }
RBInteger GetQuality(REALobject) { return 0; }
void SetQuality(REALobject, RBInteger) {}
REALstring PictureToString(REALobject) { return nullptr; }
REALobject StringToPicture(REALstring) { return nullptr; }
REALobject StringToPictureDamaged(REALstring, RBBoolean) { return nullptr; }
RBInteger SharedAPI(RBInteger) { return 0; }

// Takes a pointer to a function of any signature, since getters, setters and global methods all
// differ, and turns it into the untyped pointer that the definition records store.
template <class F>
void *Fp(F f) {
  return reinterpret_cast<void *>(f);
}

// The definitions as the library writes them, one fresh set per test (the
// sequence changes the records it hands over).
struct OwnDefinitions {
  REALattribute hidden[1] = {{"Hidden", ""}};
  // Two members share the name and the function OpenAsJPEGQKZ, so only the declaration tells them
  // apart. JPEGQualityQKZ is the one member with a setter, which is why these four records become
  // five methods on a host that gets the globals module.
  REALmethodDefinition folderMethods[4] = {
      {Fp(&OpenFile), nullptr, "OpenAsJPEGQKZ as picture", 0x40000, 0, nullptr},
      {Fp(&OpenFile), nullptr, "OpenAsJPEGQKZ(allowdamaged as Boolean) as picture", 0x40000, 0, nullptr},
      {Fp(&GetQuality), Fp(&SetQuality), "JPEGQualityQKZ as integer", 4, 0, nullptr},
      // The older combined visibility, which hosts before 2020.02 cannot read.
      {Fn(&Nothing), nullptr, "TouchQKZ", 0x308, 1, hidden},
  };
  // One property carries the picture mark 0x40000 on top of 2 and the other the plain flags 6, so
  // a host before 2010.029 shows the difference: 0x40002 ends as 2 there, while 6 stays 6.
  REALproperty exporterProperties[2] = {
      {nullptr, "Picture", "Picture", 0x40002, REALstandardGetter, REALstandardSetter, 0, nullptr, 0, nullptr, 0,
       nullptr},
      {nullptr, "Quality", "Integer", 6, REALstandardGetter, REALstandardSetter, 8, nullptr, 0, nullptr, 0, nullptr},
  };
  REALmethodDefinition exporterMethods[1] = {{Fn(&Nothing), nullptr, "Export", 4, 0, nullptr}};
  // DebuggingEntry() gives this class a Debugging entry inside its own array. The transformation
  // and the movie point at the single DebuggingProperty record instead, so both ways of offering
  // the switch are covered.
  REALproperty exporterShared[2] = {
      {nullptr, "API", "Ptr", 6, Fp(&SharedAPI), nullptr, 0, nullptr, 0, nullptr, 0, nullptr}, DebuggingEntry()};
  // The importer carries a member of every kind in the older visibility
  // encoding (0x308, and 0x30A for a property), beside ordinary ones.
  REALproperty importerProperties[2] = {
      {nullptr, "Width", "Integer", 6, REALstandardGetter, nullptr, 16, nullptr, 0, nullptr, 0, nullptr},
      {nullptr, "Height", "Integer", 0x30A, REALstandardGetter, nullptr, 20, nullptr, 0, nullptr, 0, nullptr},
  };
  REALmethodDefinition importerMethods[2] = {{Fn(&Nothing), nullptr, "Import", 4, 0, nullptr},
                                             {Fn(&Nothing), nullptr, "Rewind", 0x308, 0, nullptr}};
  REALproperty importerShared[2] = {
      {nullptr, "API", "Ptr", 0x30A, Fp(&SharedAPI), nullptr, 0, nullptr, 0, nullptr, 0, nullptr}, DebuggingEntry()};
  REALmethodDefinition importerSharedMethods[2] = {
      {Fp(&SharedAPI), nullptr, "GetJPEGVersion(api as Ptr) as integer", 4, 0, nullptr},
      {Fp(&SharedAPI), nullptr, "SetAPI(api as Ptr) as integer", 0x308, 0, nullptr}};
  // The two JPEGStringToPictureQKZ overloads have different functions, unlike the overloads of the
  // extension, so swapping them would be noticed by address as well as by declaration.
  REALmethodDefinition globals[3] = {
      {Fp(&PictureToString), nullptr, "PictureToJPEGStringQKZ(pic as picture) as string", 0x40000, 0, nullptr},
      {Fp(&StringToPicture), nullptr, "JPEGStringToPictureQKZ(data as string) as picture", 0x40000, 0, nullptr},
      {Fp(&StringToPictureDamaged), nullptr,
       "JPEGStringToPictureQKZ(data as string, allowdamaged as boolean) as picture", 0x40000, 0, nullptr},
  };
  // The empty braces zero the fields that the constructor leaves alone. The field by field
  // comparison relies on this: unset names, lists and counts are null or zero in both sets.
  REALclassDefinition folderItem{}, exporter{}, transformation{}, importer{}, marker{}, movie{};

  // Fills in what the test's classes have in common. The name is kept as a pointer, so the
  // caller's string has to live as long as the record is read, and the data size is stored as
  // given, without rounding.
  static void Class(REALclassDefinition &d, const char *name, uint64_t dataSize) {
    d.version = kCurrentREALControlVersion;
    d.name = name;
    d.dataSize = dataSize;
    d.constructor = Fn(&Nothing);
    d.destructor = Fn(&Nothing);
    d.mFlags = 4;
  }

  // The records point into arrays of the same object, so a copied set would still refer to the
  // arrays of the original. A test that needs an untouched set for comparison constructs a second
  // object instead.
  OwnDefinitions() {
    // An extension has no data and no constructor or destructor, so it does not go through
    // Class(). Its name is that of the extended class, which later appears in the rewritten
    // declarations as "extends ref as FolderItem".
    folderItem.version = kCurrentREALControlVersion;
    folderItem.name = "FolderItem";
    folderItem.methods = folderMethods;
    folderItem.methodCount = 4;
    folderItem.mFlags = 4;
    Class(exporter, "ProbeExporterQKZ", 304);
    exporter.properties = exporterProperties;
    exporter.propertyCount = 2;
    exporter.methods = exporterMethods;
    exporter.methodCount = 1;
    exporter.sharedProperties = exporterShared;
    exporter.sharedPropertyCount = 2;
    Class(transformation, "ProbeTransformationQKZ", 2000);
    // This is the address of the one record that the movie class and the globals module also use.
    // An adjustment made for one owner would therefore be seen by the others.
    transformation.sharedProperties = &DebuggingProperty;
    transformation.sharedPropertyCount = 1;
    Class(importer, "ProbeImporterQKZ", 2000);
    importer.properties = importerProperties;
    importer.propertyCount = 2;
    importer.methods = importerMethods;
    importer.methodCount = 2;
    importer.sharedProperties = importerShared;
    importer.sharedPropertyCount = 2;
    importer.sharedMethods = importerSharedMethods;
    importer.sharedMethodCount = 2;
    Class(marker, "ProbeMarkerQKZ", 32);
    // Class() has just set a constructor; it is removed so that the set also holds a class with a
    // destructor alone.
    marker.constructor = nullptr;
    // 8 is the one size in this set that is not a multiple of 16, so it is the one that
    // registration changes, to 16. The others, 304, 2000 and 32, stay as they are.
    Class(movie, "ProbeMovieQKZ", 8);
    movie.sharedProperties = &DebuggingProperty;
    movie.sharedPropertyCount = 1;
  }

  // The result holds pointers into this object and no copies, so the object has to outlive the
  // registration that uses them.
  PluginDefinitions All() {
    PluginDefinitions d = {};
    d.folderItemExtension = &folderItem;
    d.exporter = &exporter;
    d.transformation = &transformation;
    d.globalMethods = globals;
    d.globalMethodCount = 3;
    d.importer = &importer;
    d.importerMarker = &marker;
    d.movie = &movie;
    return d;
  }
};

// What the plug-in asks of the host during the sequence, in order: the lookup
// function the plug-in gets records each registration call before the host
// takes it.
std::vector<std::string> Calls;
// The lookup function of the host itself. OwnPluginMain sets it before the sequence starts, and
// the recording functions use it to pass calls on.
REALHostResolver HostSide = nullptr;
// The registration callback takes no arguments, so the definitions reach it through this variable.
// Run() fills it before the plug-in's main function is called; the pointers of an earlier run are
// stale by then.
PluginDefinitions Registered = {};

template <class Proc>
Proc HostEntry(const char *name) {
  // The entry is looked up anew for each recorded call, so the functions below always reach the
  // host that is current, even when a test runs several hosts one after another.
  return reinterpret_cast<Proc>(HostSide(name));
}
// This recorder and the four after it note the call first and then forward it, so a test can check
// both the order in Calls and what the host really registered.
void RecordVersion(uint32_t level) {
  Calls.push_back("RegisterPluginVersion " + std::to_string(level));
  if (auto f = HostEntry<RegisterPluginVersionProc>("RegisterPluginVersion")) f(level);
}
void RecordClass(REALclassDefinition *d) {
  Calls.push_back(std::string("PluginRegisterClass ") + d->name);
  if (auto f = HostEntry<PluginRegisterClassProc>("PluginRegisterClass")) f(d);
}
void RecordExtension(REALclassDefinition *d) {
  Calls.push_back(std::string("PluginRegisterClassExtension ") + d->name);
  if (auto f = HostEntry<PluginRegisterClassExtensionProc>("PluginRegisterClassExtension")) f(d);
}
// The declaration serves as the name of a method in the record of calls. It keeps overloads apart:
// the two JPEGStringToPictureQKZ entries give two different lines.
void RecordMethod(REALmethodDefinition *d) {
  Calls.push_back(std::string("PluginRegisterMethod ") + d->declaration);
  if (auto f = HostEntry<PluginRegisterMethodProc>("PluginRegisterMethod")) f(d);
}
void RecordModule(REALmoduleDefinition *d) {
  Calls.push_back(std::string("PluginRegisterModule ") + d->name);
  if (auto f = HostEntry<PluginRegisterModuleProc>("PluginRegisterModule")) f(d);
}

// Hands the plug-in the five recording functions in place of the host's registration entries and
// passes any other name straight through. REALGetRBVersion, for example, still comes from the
// host, so the version is the one the test configured.
void *RecordingResolver(const char *name) {
  void *hostEntry = HostSide(name);
  if (!hostEntry) return nullptr;  // what the host lacks stays missing
  if (!strcmp(name, "RegisterPluginVersion")) return Fp(&RecordVersion);
  if (!strcmp(name, "PluginRegisterClass")) return Fp(&RecordClass);
  if (!strcmp(name, "PluginRegisterClassExtension")) return Fp(&RecordExtension);
  if (!strcmp(name, "PluginRegisterMethod")) return Fp(&RecordMethod);
  if (!strcmp(name, "PluginRegisterModule")) return Fp(&RecordModule);
  return hostEntry;
}

// The library's sequence with the test's definitions in place of the library's.
void RegisterOwnDefinitions(void) {
  // The part name has to be set before the definitions are registered, because a class registered
  // while gpartname is null is reported and dropped.
  InitPlugin("JPEG");
  RegisterPluginDefinitions(Registered);
}
void OwnPluginMain(REALHostResolver resolver) {
  // HostSide has to be set first: RecordingResolver calls through it, and the plug-in starts
  // asking for entries inside StartPlugin.
  HostSide = resolver;
  StartPlugin(&RecordingResolver, &RegisterOwnDefinitions);
}

class RegistrationTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    // The list is global and would otherwise begin with the calls of the test before.
    Calls.clear();
  }
  void TearDown() override {
    // A test that fails halfway may leave its refusing allocator installed; taking it out here
    // keeps it from reaching the next test.
    SetModuleAllocator(nullptr);
    FrameTest::TearDown();
  }
  // Runs the sequence on a fresh host reporting `version`.
  qkzhost::Host &Run(double version, OwnDefinitions &own, const std::vector<std::string> &missing = {}) {
    // The missing entries have to be set between creating the host and running the plug-in's main
    // function, since the plug-in does its lookups during that run. The returned reference ends
    // with Forget(), which destroys the host.
    qkzhost::Host &host = UseHost(version);
    for (const std::string &name : missing) host.setEntryPointMissing(name, true);
    Registered = own.All();
    host.runPluginMain(&OwnPluginMain);
    return host;
  }
  // Between runs in one test: the host first, as it holds the module record.
  void Forget() {
    host_.reset();
    SetModuleAllocator(nullptr);
    // GlobalsModule and its like are global and outlive the host, and the next case has to begin
    // without them. Calls is not cleared here; a test that compares it in a loop clears it itself.
    ForgetRegistration();
    testsys::ClearDebugOutput();
  }
};

TEST_F(RegistrationTest, LevelFollowsHostVersionAndIsWrittenIntoEveryDefinition) {
  struct Case {
    double version;
    uint32_t level;
  };
  // The cases sit on both sides of the steps. 2011.04 is still level 9 and 2012.0 is 10, 2012.5
  // stays at 10, and 2013.03 and 2013.04 are one hundredth apart yet give 12 and 13.
  const Case cases[] = {{2009.0, 9},   {2011.04, 9},  {2012.0, 10}, {2012.5, 10}, {2013.0, 11},
                        {2013.03, 12}, {2013.04, 13}, {2019.0, 13}, {3000.0, 13}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.version);
    OwnDefinitions own;
    qkzhost::Host &host = Run(c.version, own);
    const qkzhost::Registration &r = host.registration();
    // An exact comparison of doubles is fine here, since the value is expected to come through
    // from the host without any arithmetic.
    EXPECT_EQ(RealbasicVersion, c.version);
    EXPECT_EQ(PluginSDKLevel, c.level);
    EXPECT_EQ(r.pluginVersionLevel, c.level);
    // Five classes are expected on both kinds of host. Of the loops below, the one over the
    // extensions is empty on hosts that get the module, and the one over the modules is empty on
    // the others.
    ASSERT_EQ(r.classes.size(), 5u);
    for (const REALclassDefinition *d : r.classes) EXPECT_EQ(d->version, c.level) << d->name;
    for (const REALclassDefinition *d : r.extensions) EXPECT_EQ(d->version, c.level);
    for (const REALmoduleDefinition *m : r.modules) EXPECT_EQ(m->version, c.level);
    EXPECT_TRUE(Lines().empty());  // the definitions pass every check
    Forget();
  }
}

TEST_F(RegistrationTest, HostWithoutVersionGetsLevel9) {
  OwnDefinitions own;
  // A readable 2021.03 would mean level 13 and a globals module. Level 9 and direct registration
  // therefore show that the missing entry was treated as version 0 and that the configured number
  // did not get through another way.
  qkzhost::Host &host = Run(2021.03, own, {"REALGetRBVersion"});
  EXPECT_EQ(RealbasicVersion, 0.0);
  EXPECT_EQ(host.registration().pluginVersionLevel, 9u);
  // Version 0 is below 2013.0: the extension and global methods go in directly.
  EXPECT_EQ(host.registration().extensions.size(), 1u);
  EXPECT_EQ(host.registration().methods.size(), 3u);
  EXPECT_TRUE(host.registration().modules.empty());
}

TEST_F(RegistrationTest, SequenceOrderOnHostsWithAndWithoutTheGlobalsModule) {
  // The global methods go in between the transformation and the importer, not at the end. The list
  // has ten entries: the last method's text is split over two adjacent literals, which the
  // compiler joins into one.
  const Lines_t direct = {"RegisterPluginVersion 10",
                          "PluginRegisterClassExtension FolderItem",
                          "PluginRegisterClass ProbeExporterQKZ",
                          "PluginRegisterClass ProbeTransformationQKZ",
                          "PluginRegisterMethod PictureToJPEGStringQKZ(pic as picture) as string",
                          "PluginRegisterMethod JPEGStringToPictureQKZ(data as string) as picture",
                          "PluginRegisterMethod JPEGStringToPictureQKZ(data as string, allowdamaged as boolean) as "
                          "picture",
                          "PluginRegisterClass ProbeImporterQKZ",
                          "PluginRegisterClass ProbeMarkerQKZ",
                          "PluginRegisterClass ProbeMovieQKZ"};
  Lines_t direct13 = direct;
  direct13[0] = "RegisterPluginVersion 13";
  // Here neither the extension nor the global methods have a call of their own. They are collected
  // while the classes are registered, so the module has to come last, when its method list is
  // complete.
  const Lines_t module = {"RegisterPluginVersion 13",           "PluginRegisterClass ProbeExporterQKZ",
                          "PluginRegisterClass ProbeTransformationQKZ", "PluginRegisterClass ProbeImporterQKZ",
                          "PluginRegisterClass ProbeMarkerQKZ",   "PluginRegisterClass ProbeMovieQKZ",
                          "PluginRegisterModule JPEGGlobalsQKZ"};
  Lines_t module11 = module;
  module11[0] = "RegisterPluginVersion 11";
  struct Case {
    double version;
    const Lines_t *expected;
  };
  // 2012.99 against 2013.0 and 2999.99 against 3000.0 mark both ends of the module range: the
  // lower bound belongs to it, the upper one does not.
  const Case cases[] = {{2012.0, &direct}, {2012.99, &direct}, {2013.0, &module11},
                        {2019.0, &module}, {2999.99, &module}, {3000.0, &direct13}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.version);
    // Forget() leaves Calls alone, so without this the second case would be compared with the
    // lines of two runs.
    Calls.clear();
    OwnDefinitions own;
    Run(c.version, own);
    EXPECT_EQ(Calls, *c.expected);
    Forget();
  }
}

TEST_F(RegistrationTest, ModuleHostGetsExtensionAndGlobalMethodsAsModuleMembers) {
  OwnDefinitions own;
  qkzhost::Host &host = Run(2019.0, own);
  const qkzhost::Registration &r = host.registration();
  EXPECT_TRUE(r.extensions.empty());
  EXPECT_TRUE(r.methods.empty());
  ASSERT_EQ(r.modules.size(), 1u);
  const REALmoduleDefinition *m = r.modules[0];
  // The host receives the plug-in's own record by address, so changes made later through
  // GlobalsModule would be visible to the host as well.
  EXPECT_EQ(m, GlobalsModule);
  EXPECT_STREQ(m->name, "JPEGGlobalsQKZ");
  EXPECT_EQ(m->version, 13u);
  EXPECT_EQ(m->mFlags, 4u);
  EXPECT_EQ(m->properties, &DebuggingProperty);
  EXPECT_EQ(m->propertyCount, 1u);
  // Still the authored value. The shared entry is not given the 0x40 that a property authored as 6
  // receives when its module is registered, as ModuleMembersWithoutVisibilityGetTheDefault shows.
  EXPECT_EQ(DebuggingProperty.flags, 0x26u);

  struct Entry {
    void *function;
    void *setter;
    const char *declaration;
    uint64_t attributeCount;
  };
  // Authored flags 0x40000, 0x308 and 4 all end as 4 on this host, plus the
  // module mark 0x10; a member with a setter gives a second entry for it.
  const Entry expected[] = {
      {Fp(&OpenFile), nullptr, "OpenAsJPEGQKZ(extends ref as FolderItem) as picture", 0},
      {Fp(&OpenFile), nullptr, "OpenAsJPEGQKZ(extends ref as FolderItem, allowdamaged as Boolean) as picture", 0},
      {Fp(&GetQuality), nullptr, "JPEGQualityQKZ(extends ref as FolderItem) as integer", 0},
      {Fp(&SetQuality), nullptr, "JPEGQualityQKZ(extends ref as FolderItem, assigns value as integer)", 0},
      {Fn(&Nothing), nullptr, "TouchQKZ(extends ref as FolderItem)", 1},
      {Fp(&PictureToString), nullptr, "PictureToJPEGStringQKZ(pic as picture) as string", 0},
      {Fp(&StringToPicture), nullptr, "JPEGStringToPictureQKZ(data as string) as picture", 0},
      {Fp(&StringToPictureDamaged), nullptr,
       "JPEGStringToPictureQKZ(data as string, allowdamaged as boolean) as picture", 0},
  };
  // Eight entries: five from the four extension members, as the setter counts separately, and
  // three global methods. This has to stop the test on a mismatch because the loop uses
  // methodCount to index the expected array.
  ASSERT_EQ(m->methodCount, sizeof expected / sizeof expected[0]);
  for (size_t i = 0; i < m->methodCount; ++i) {
    SCOPED_TRACE(i);
    const REALmethodDefinition &got = m->methods[i];
    EXPECT_EQ(got.function, expected[i].function);
    // This is null even for JPEGQualityQKZ. Its setter has moved to an entry of its own, where it
    // is the main function and the declaration ends in "assigns value as integer".
    EXPECT_EQ(got.setterFunction, expected[i].setter);
    EXPECT_STREQ(got.declaration, expected[i].declaration);
    // 0x14 is 4 with the module mark 0x10. TouchQKZ arrives at the same value from 0x308 because
    // 2019.0 is before 2020.02; on a later host it would keep 0x308 and end as 0x318.
    EXPECT_EQ(got.mFlags, 0x14u);
    EXPECT_EQ(got.attributeCount, expected[i].attributeCount);
  }
  // Index 4 is TouchQKZ, after the extra setter entry. The attribute list is passed on by address
  // and not duplicated, so the definitions have to stay alive as long as the module.
  EXPECT_EQ(m->methods[4].attributes, own.hidden);
  EXPECT_TRUE(Lines().empty());
}

// The program reaches the one logging switch through any owner of a Debugging
// entry: the module's record, the shared record of a class, or a class's own
// entry. The host calls the accessors with the shared-property convention.
TEST_F(RegistrationTest, DebuggingThroughTheHostIsOneSwitchForEveryOwner) {
  OwnDefinitions own;
  qkzhost::Host &host = Run(2019.0, own);
  EXPECT_FALSE(host.getShared<bool>("JPEGGlobalsQKZ", "Debugging"));
  host.setShared<bool>("JPEGGlobalsQKZ", "Debugging", true);
  EXPECT_TRUE(DebugLogEnabled);
  EXPECT_TRUE(host.getShared<bool>("ProbeMovieQKZ", "Debugging"));
  EXPECT_TRUE(host.getShared<bool>("ProbeExporterQKZ", "Debugging"));
  host.setShared<bool>("ProbeTransformationQKZ", "Debugging", true);
  // Switching off goes through the class's own entry, after switching on through the shared
  // record, so the two kinds of entry are shown to act on the same flag.
  host.setShared<bool>("ProbeExporterQKZ", "Debugging", false);
  EXPECT_FALSE(DebugLogEnabled);
  EXPECT_FALSE(host.getShared<bool>("JPEGGlobalsQKZ", "Debugging"));
  // Switching on writes a line even when logging is on already, and switching off writes none. The
  // calls true, true, false therefore leave two equal lines.
  EXPECT_EQ(Lines(), (Lines_t{"QKZ Debug: QKZ debug logging enabled.", "QKZ Debug: QKZ debug logging enabled."}));
  EXPECT_EQ(host.misuses(), std::vector<std::string>{});
}

TEST_F(RegistrationTest, DirectHostsGetTheExtensionAndEachGlobalMethod) {
  struct Case {
    double version;
    uint32_t level;
    uint32_t pictureMemberFlags;  // authored 0x40000
    uint32_t pictureProperty;     // authored 0x40002
  };
  // 0x40000 means console-safe only on hosts from 2010.029 on.
  const Case cases[] = {{2009.0, 9, 0, 2}, {2010.029, 9, 4, 6}, {2012.0, 10, 4, 6}, {3000.0, 13, 4, 6}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.version);
    OwnDefinitions own;
    qkzhost::Host &host = Run(c.version, own);
    const qkzhost::Registration &r = host.registration();
    ASSERT_EQ(r.extensions.size(), 1u);
    // The host is given the test's own record, so the expectations that follow can read the
    // adjusted values straight from the definitions.
    EXPECT_EQ(r.extensions[0], &own.folderItem);
    EXPECT_EQ(own.folderItem.version, c.level);
    EXPECT_EQ(own.folderMethods[0].mFlags, c.pictureMemberFlags);
    EXPECT_EQ(own.folderMethods[2].mFlags, 4u);
    // A direct host takes the extension as such, so the declaration stays as written, with no
    // "extends" parameter.
    EXPECT_STREQ(own.folderMethods[0].declaration, "OpenAsJPEGQKZ as picture");
    ASSERT_EQ(r.methods.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(r.methods[i], &own.globals[i]);
      EXPECT_EQ(own.globals[i].mFlags, c.pictureMemberFlags);
    }
    EXPECT_STREQ(own.globals[0].declaration, "PictureToJPEGStringQKZ(pic as picture) as string");
    EXPECT_EQ(own.exporterProperties[0].flags, c.pictureProperty);
    EXPECT_EQ(own.exporterProperties[1].flags, 6u);
    EXPECT_EQ(own.exporterShared[1].flags, 6u);  // the class-own Debugging entry
    EXPECT_TRUE(r.modules.empty());
    EXPECT_EQ(GlobalsModule, nullptr);
    Forget();
  }
}

// What each authored flags word of the test's definitions is registered as on
// one host.
struct FlagRule {
  uint32_t authored, registered;
};
using FlagRules = std::vector<FlagRule>;

// Returns what the first matching rule says. A value without a rule fails the test, so a flags
// word newly added to the definitions cannot pass unnoticed; the authored value is returned so
// that the comparison can go on.
uint32_t RegisteredFlags(const FlagRules &rules, uint32_t authored) {
  for (const FlagRule &rule : rules)
    if (rule.authored == authored) return rule.registered;
  ADD_FAILURE() << "no expectation for authored flags 0x" << std::hex << authored;
  return authored;
}

void ExpectSameAttributes(const REALattribute *got, const REALattribute *authored, uint64_t count) {
  // Both lists have to be null or both present. A failed ASSERT leaves just this helper and the
  // caller carries on; when both are null, the test of got in the loop condition skips the
  // elements.
  ASSERT_EQ(got == nullptr, authored == nullptr);
  for (uint64_t i = 0; got && i < count; ++i) {
    EXPECT_STREQ(got[i].name, authored[i].name);
    EXPECT_STREQ(got[i].value, authored[i].value);
  }
}

// Functions are compared by address and texts by content, because the declaration may be a
// rewritten string in memory of its own.
void ExpectSameMethods(const REALmethodDefinition *got, const REALmethodDefinition *authored, uint64_t count,
                       const FlagRules &rules) {
  ASSERT_EQ(got == nullptr, authored == nullptr);
  for (uint64_t i = 0; got && i < count; ++i) {
    SCOPED_TRACE(authored[i].declaration);
    EXPECT_EQ(got[i].function, authored[i].function);
    EXPECT_EQ(got[i].setterFunction, authored[i].setterFunction);
    EXPECT_STREQ(got[i].declaration, authored[i].declaration);
    EXPECT_EQ(got[i].mFlags, RegisteredFlags(rules, authored[i].mFlags));
    EXPECT_EQ(got[i].attributeCount, authored[i].attributeCount);
    ExpectSameAttributes(got[i].attributes, authored[i].attributes, authored[i].attributeCount);
  }
}

void ExpectSameProperties(const REALproperty *got, const REALproperty *authored, uint64_t count,
                          const FlagRules &rules) {
  ASSERT_EQ(got == nullptr, authored == nullptr);
  for (uint64_t i = 0; got && i < count; ++i) {
    SCOPED_TRACE(authored[i].name);
    // EXPECT_STREQ accepts two null pointers as equal and reports a null against a text, so names
    // that are not set, such as the group here, need no special case.
    EXPECT_STREQ(got[i].group, authored[i].group);
    EXPECT_STREQ(got[i].name, authored[i].name);
    EXPECT_STREQ(got[i].type, authored[i].type);
    EXPECT_EQ(got[i].flags, RegisteredFlags(rules, authored[i].flags));
    EXPECT_EQ(got[i].getter, authored[i].getter);
    EXPECT_EQ(got[i].setter, authored[i].setter);
    EXPECT_EQ(got[i].param, authored[i].param);
    EXPECT_STREQ(got[i].editor, authored[i].editor);
    EXPECT_EQ(got[i].enumCount, authored[i].enumCount);
    EXPECT_EQ(got[i].enumEntries, authored[i].enumEntries);
    EXPECT_EQ(got[i].attributeCount, authored[i].attributeCount);
    ExpectSameAttributes(got[i].attributes, authored[i].attributes, authored[i].attributeCount);
  }
}

// A class or extension record as the host received it, against the record as
// authored: only the level, the rounded data size, the host's offset and the
// flags may differ.
void ExpectRegisteredClass(const REALclassDefinition &got, const REALclassDefinition &authored, uint32_t level,
                           uint64_t dataSize, uint64_t forSystemUse, const FlagRules &rules) {
  SCOPED_TRACE(authored.name);
  EXPECT_EQ(got.version, level);
  EXPECT_STREQ(got.name, authored.name);
  EXPECT_STREQ(got.superName, authored.superName);
  EXPECT_EQ(got.dataSize, dataSize);
  // This field belongs to the host, which stores the offset of the class's data in it. The caller
  // passes the offset that the host reports for the class, or 0 for an extension.
  EXPECT_EQ(got.forSystemUse, forSystemUse);
  EXPECT_EQ(got.constructor, authored.constructor);
  EXPECT_EQ(got.destructor, authored.destructor);
  EXPECT_EQ(got.propertyCount, authored.propertyCount);
  ExpectSameProperties(got.properties, authored.properties, authored.propertyCount, rules);
  EXPECT_EQ(got.methodCount, authored.methodCount);
  ExpectSameMethods(got.methods, authored.methods, authored.methodCount, rules);
  // Events, constants, delegates and enums are compared as pointers, which works because the
  // test's definitions leave them null. Properties and methods need the comparison by content: the
  // two sets keep them in different arrays.
  EXPECT_EQ(got.events, authored.events);
  EXPECT_EQ(got.eventCount, authored.eventCount);
  EXPECT_EQ(got.eventInstances, authored.eventInstances);
  EXPECT_EQ(got.eventInstanceCount, authored.eventInstanceCount);
  EXPECT_STREQ(got.interfaces, authored.interfaces);
  EXPECT_EQ(got.attributeCount, authored.attributeCount);
  ExpectSameAttributes(got.attributes, authored.attributes, authored.attributeCount);
  EXPECT_EQ(got.constants, authored.constants);
  EXPECT_EQ(got.constantCount, authored.constantCount);
  EXPECT_EQ(got.mFlags, RegisteredFlags(rules, authored.mFlags));
  EXPECT_EQ(got.sharedPropertyCount, authored.sharedPropertyCount);
  ExpectSameProperties(got.sharedProperties, authored.sharedProperties, authored.sharedPropertyCount, rules);
  EXPECT_EQ(got.sharedMethodCount, authored.sharedMethodCount);
  ExpectSameMethods(got.sharedMethods, authored.sharedMethods, authored.sharedMethodCount, rules);
  EXPECT_EQ(got.delegates, authored.delegates);
  EXPECT_EQ(got.delegateCount, authored.delegateCount);
  EXPECT_EQ(got.enums, authored.enums);
  EXPECT_EQ(got.enumCount, authored.enumCount);
}

// Every field of every record the host receives, on the hosts where something
// changes: the levels 9, 10, 12 and 13, the range of the globals module
// (2013.0 up to 3000.0), and the first host that reads the combined visibility
// 0x308 itself (2020.02).
TEST_F(RegistrationTest, EveryRecordTheHostReceivesFieldByField) {
  struct Case {
    double version;
    uint32_t level;
    bool module;
    uint32_t oldMember;    // authored 0x308
    uint32_t oldProperty;  // authored 0x30A
  };
  // 2019.0 and 2020.02 have the same level and both get the module, so the last two columns are
  // what separates them: 0x308 becomes 4 on the first and stays as it is on the second.
  const Case cases[] = {{2011.04, 9, false, 4, 6},         {2012.0, 10, false, 4, 6},
                        {2013.03, 12, true, 4, 6},         {2013.04, 13, true, 4, 6},
                        {2019.0, 13, true, 4, 6},          {2020.02, 13, true, 0x308, 0x30A},
                        {3000.0, 13, false, 0x308, 0x30A}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.version);
    // Every host here is past 2010.029: the picture mark 0x40000 means
    // console-safe.
    const FlagRules rules = {{4, 4},       {6, 6},         {0x26, 0x26},          {0x40000, 4},
                             {0x40002, 6}, {0x308, c.oldMember}, {0x30A, c.oldProperty}};
    // Registration writes into the records it is given, so comparing them with themselves would
    // prove nothing. This second set never goes near the host and keeps the authored values.
    const OwnDefinitions authored;
    OwnDefinitions own;
    qkzhost::Host &host = Run(c.version, own);
    const qkzhost::Registration &r = host.registration();
    EXPECT_EQ(r.pluginVersionLevel, c.level);

    const std::vector<const REALclassDefinition *> classes = {&own.exporter, &own.transformation, &own.importer,
                                                              &own.marker, &own.movie};
    // Checks the addresses and the order together. It has to hold before the loop below, which
    // walks this list and the table of expected sizes in step.
    ASSERT_EQ(r.classes, classes);
    const struct {
      const REALclassDefinition &authored;
      uint64_t dataSize;
    } registered[] = {{authored.exporter, 304}, {authored.transformation, 2000}, {authored.importer, 2000},
                      {authored.marker, 32},    {authored.movie, 16}};
    for (size_t i = 0; i < classes.size(); ++i) {
      const qkzhost::ClassInfo *info = host.findClass(registered[i].authored.name);
      ASSERT_NE(info, nullptr);
      // The data offset is read from the host's own entry for the class instead of being written
      // as a number, so the test does not depend on how the host lays out its objects.
      ExpectRegisteredClass(*classes[i], registered[i].authored, c.level, registered[i].dataSize, info->dataOffset,
                            rules);
    }
    // The one shared record is never adjusted into something else.
    EXPECT_STREQ(DebuggingProperty.name, "Debugging");
    EXPECT_STREQ(DebuggingProperty.type, "Boolean");
    EXPECT_EQ(DebuggingProperty.flags, 0x26u);
    EXPECT_EQ(DebuggingProperty.getter, Fp(&DebuggingGetter));
    EXPECT_EQ(DebuggingProperty.setter, Fp(&DebuggingSetter));
    ASSERT_EQ(DebuggingProperty.attributeCount, 1u);
    EXPECT_STREQ(DebuggingProperty.attributes[0].name, "Hidden");
    EXPECT_STREQ(DebuggingProperty.attributes[0].value, "");

    if (!c.module) {
      ASSERT_EQ(r.extensions, std::vector<const REALclassDefinition *>{&own.folderItem});
      // An extension has no data of its own: its size 0 is not rounded up to 16, and the host
      // assigns no offset.
      ExpectRegisteredClass(own.folderItem, authored.folderItem, c.level, 0, 0, rules);
      ASSERT_EQ(r.methods.size(), 3u);
      for (size_t i = 0; i < 3; ++i) EXPECT_EQ(r.methods[i], &own.globals[i]);
      ExpectSameMethods(own.globals, authored.globals, 3, rules);
      EXPECT_TRUE(r.modules.empty());
    } else {
      EXPECT_TRUE(r.extensions.empty());
      EXPECT_TRUE(r.methods.empty());
      ASSERT_EQ(r.modules.size(), 1u);
      const REALmoduleDefinition &m = *r.modules[0];
      EXPECT_EQ(m.version, c.level);
      EXPECT_STREQ(m.name, "JPEGGlobalsQKZ");
      // The extension's members with an "extends" parameter (and a second
      // entry for a setter), then the global methods as authored; each with
      // the module mark 0x10 on its registered flags.
      const REALmethodDefinition expected[] = {
          {Fp(&OpenFile), nullptr, "OpenAsJPEGQKZ(extends ref as FolderItem) as picture", 0x14, 0, nullptr},
          {Fp(&OpenFile), nullptr, "OpenAsJPEGQKZ(extends ref as FolderItem, allowdamaged as Boolean) as picture",
           0x14, 0, nullptr},
          {Fp(&GetQuality), nullptr, "JPEGQualityQKZ(extends ref as FolderItem) as integer", 0x14, 0, nullptr},
          {Fp(&SetQuality), nullptr, "JPEGQualityQKZ(extends ref as FolderItem, assigns value as integer)", 0x14, 0,
           nullptr},
          {Fn(&Nothing), nullptr, "TouchQKZ(extends ref as FolderItem)", c.oldMember + 0x10, 1,
           const_cast<REALattribute *>(authored.hidden)},
          {Fp(&PictureToString), nullptr, "PictureToJPEGStringQKZ(pic as picture) as string", 0x14, 0, nullptr},
          {Fp(&StringToPicture), nullptr, "JPEGStringToPictureQKZ(data as string) as picture", 0x14, 0, nullptr},
          {Fp(&StringToPictureDamaged), nullptr,
           "JPEGStringToPictureQKZ(data as string, allowdamaged as boolean) as picture", 0x14, 0, nullptr},
      };
      // The expected records already carry their final flags, so the rules map each value to
      // itself. On hosts before 2020.02 both rules are for 0x14, which does no harm; from 2020.02
      // on the second one is for 0x318.
      const FlagRules asListed = {{0x14, 0x14}, {c.oldMember + 0x10, c.oldMember + 0x10}};
      ASSERT_EQ(m.methodCount, sizeof expected / sizeof expected[0]);
      ExpectSameMethods(m.methods, expected, m.methodCount, asListed);
      // The plug-in builds this record itself, so the fields it has no use for have to be null or
      // zero and not left over memory.
      EXPECT_EQ(m.constants, nullptr);
      EXPECT_EQ(m.constantCount, 0u);
      EXPECT_EQ(m.properties, &DebuggingProperty);
      EXPECT_EQ(m.propertyCount, 1u);
      EXPECT_EQ(m.structures, nullptr);
      EXPECT_EQ(m.structureCount, 0u);
      EXPECT_EQ(m.enums, nullptr);
      EXPECT_EQ(m.enumCount, 0u);
      EXPECT_EQ(m.attributes, nullptr);
      EXPECT_EQ(m.attributeCount, 0u);
      EXPECT_EQ(m.delegates, nullptr);
      EXPECT_EQ(m.delegateCount, 0u);
      for (void *reserved : m.reserved) EXPECT_EQ(reserved, nullptr);
      EXPECT_EQ(m.mFlags, 4u);
      // The extension itself is not handed over, and keeps its authored level.
      EXPECT_EQ(own.folderItem.version, static_cast<uint32_t>(kCurrentREALControlVersion));
    }
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(host.misuses(), std::vector<std::string>{});
    Forget();
  }
}

TEST_F(RegistrationTest, DataSizeIsRoundedUpToMultiplesOf16) {
  OwnDefinitions own;
  qkzhost::Host &host = Run(2019.0, own);
  EXPECT_EQ(own.exporter.dataSize, 304u);
  EXPECT_EQ(own.transformation.dataSize, 2000u);
  EXPECT_EQ(own.importer.dataSize, 2000u);
  EXPECT_EQ(own.marker.dataSize, 32u);
  EXPECT_EQ(own.movie.dataSize, 16u);

  struct Case {
    uint64_t authored, registered;
  };
  // A size of 0 stays 0, and an exact multiple such as 16 does not move up. One byte more takes
  // the next step: 17 becomes 32, and 2001, just past 125 times 16, becomes 2016.
  const Case cases[] = {{0, 0}, {1, 16}, {15, 16}, {16, 16}, {17, 32}, {2001, 2016}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.authored);
    // The classes are all registered on the same host and looked up by name, so each needs a
    // different one, such as Sized17.
    const std::string name = "Sized" + std::to_string(c.authored);
    REALclassDefinition d{};
    OwnDefinitions::Class(d, name.c_str(), c.authored);
    MyRegisterClass(&d);
    EXPECT_EQ(d.dataSize, c.registered);
    const qkzhost::ClassInfo *info = host.findClass(name);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->record, &d);
  }
  EXPECT_TRUE(Lines().empty());
}

TEST_F(RegistrationTest, VisibilityAdjustment) {
  struct Case {
    double version;
    uint32_t authored, adjusted;
  };
  // 0x308 has to match as a whole: 0x708 with an extra bit and 0x300 without the 8 stay unchanged.
  // Other bits survive the change, so 0x348 becomes 0x44, and 0x30C gives 4 because 4 is set
  // already. 0x40308 goes through both adjustments and still ends as 4.
  const Case cases[] = {
      {2009.0, 0x40000, 0},        {2010.028, 0x40002, 2},     {2010.029, 0x40000, 4},
      {2010.029, 0x40002, 6},      {2019.0, 0x40006, 6},       {2020.01, 0x308, 4},
      {2020.01, 0x30C, 4},         {2020.01, 0x348, 0x44},     {2020.01, 0x708, 0x708},
      {2020.01, 0x300, 0x300},     {2020.02, 0x308, 0x308},    {2020.01, 0x40308, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.version << " 0x" << std::hex << c.authored);
    // The adjustment reads this global, so setting it directly is enough and no host is needed.
    RealbasicVersion = c.version;
    uint32_t flags = c.authored;
    AdjustVisibilityFlags(flags);
    EXPECT_EQ(flags, c.adjusted);
  }
}

TEST_F(RegistrationTest, DeclarationRewriting) {
  struct Case {
    const char *declaration;
    const char *extends;  // ExtendsDeclaration
    const char *assigns;  // AssignsDeclaration
  };
  // For the assigns form, the return type moves inside the parentheses as the type of the assigned
  // value. "TouchQKZ" has no return type, so its last parameter is a plain "assigns value".
  const Case cases[] = {
      {"OpenAsJPEGQKZ(allowdamaged as Boolean) as picture",
       "OpenAsJPEGQKZ(extends ref as FolderItem, allowdamaged as Boolean) as picture",
       "OpenAsJPEGQKZ(extends ref as FolderItem, allowdamaged as Boolean, assigns value as picture)"},
      {"OpenAsJPEGQKZ as picture", "OpenAsJPEGQKZ(extends ref as FolderItem) as picture",
       "OpenAsJPEGQKZ(extends ref as FolderItem, assigns value as picture)"},
      {"TouchQKZ", "TouchQKZ(extends ref as FolderItem)", "TouchQKZ(extends ref as FolderItem, assigns value)"},
      // Empty parentheses: the extends parameter is the only one, no comma.
      {"Count() as integer", "Count(extends ref as FolderItem) as integer",
       "Count(extends ref as FolderItem, assigns value as integer)"},
      {"Count( ) as integer", "Count(extends ref as FolderItem) as integer",
       "Count(extends ref as FolderItem, assigns value as integer)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.declaration);
    char *extends = ExtendsDeclaration(c.declaration, "FolderItem");
    // Both forms start from the authored declaration. The assigns form adds the extends parameter
    // itself and must not be given the result of the call above, or the parameter would appear
    // twice.
    char *assigns = AssignsDeclaration(c.declaration, "FolderItem");
    ASSERT_NE(extends, nullptr);
    ASSERT_NE(assigns, nullptr);
    EXPECT_STREQ(extends, c.extends);
    EXPECT_STREQ(assigns, c.assigns);
    // The rewritten texts are allocated for the caller, who has to release them with PluginFree.
    PluginFree(extends);
    PluginFree(assigns);
  }
  // A null declaration gives null back and, as the next line shows, writes nothing to the log.
  EXPECT_EQ(ExtendsDeclaration(nullptr, "FolderItem"), nullptr);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(RegistrationTest, OverlongDeclarationsStayInTheirBuffers) {
  // A parenthesis far out: the rewritten text is cut at 999 characters.
  std::string longParameters = "Go(" + std::string(1500, 'p') + ") as integer";
  char *cut = ExtendsDeclaration(longParameters.c_str(), "FolderItem");
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(strlen(cut), 999u);
  // The text up to the first p is 30 characters long, so 969 of the 1500 remain. The closing
  // parenthesis and the return type are cut off with the rest.
  EXPECT_EQ(std::string(cut), ("Go(extends ref as FolderItem, " + std::string(1500, 'p')).substr(0, 999));
  PluginFree(cut);

  // A bare name of 1200 characters: only its first 999 are kept, and that has
  // neither parenthesis nor space for the assigns form.
  std::string bare(1200, 'n');
  char *name = ExtendsDeclaration(bare.c_str(), "FolderItem");
  ASSERT_NE(name, nullptr);
  // A short name without parentheses would get "(extends ref as FolderItem)" after it. Here the
  // name alone fills the 999 characters, so nothing of that fits.
  EXPECT_EQ(std::string(name), bare.substr(0, 999));
  PluginFree(name);
  EXPECT_EQ(AssignsDeclaration(bare.c_str(), "FolderItem"), nullptr);
  // The message, German for a missing parenthesis in the declaration, quotes the full 1200
  // characters and not the shortened text. It is also the only line, so the two extends calls
  // above logged nothing.
  EXPECT_EQ(Lines(), Lines_t{"QKZ Debug: Error: Keine Klammer in der Deklaration " + bare});
}

// An allocator for the globals module that runs out of memory for one piece.
ModulePiece RefusedPiece;
// The allocator is a plain function and cannot carry state, so the piece to refuse sits in a
// global. Other pieces come from PluginAlloc.
void *RefuseOnePiece(uint64_t bytes, ModulePiece piece) {
  return piece == RefusedPiece ? nullptr : PluginAlloc(static_cast<int64_t>(bytes));
}
void RefuseModuleMemory(ModulePiece piece) {
  // The piece is chosen before the allocator goes in, so a request can never meet an old choice.
  RefusedPiece = piece;
  SetModuleAllocator(&RefuseOnePiece);
}

TEST_F(RegistrationTest, OutOfMemoryWhileBuildingTheModuleDropsTheMethods) {
  {
    // No module record: neither the extension's methods nor the global ones
    // get anywhere, and each attempt says so.
    OwnDefinitions own;
    UseHost(2019.0);
    RefuseModuleMemory(ModulePiece::kRecord);
    Registered = own.All();
    host_->runPluginMain(&OwnPluginMain);
    EXPECT_EQ(Lines(), (Lines_t{"QKZ Debug: Warning: Failed to allocate memory for module definition.",
                                "QKZ Debug: Warning: Failed to allocate memory for module definition."}));
    EXPECT_TRUE(host_->registration().modules.empty());
    // The classes do not depend on the module and are registered as usual.
    EXPECT_EQ(host_->registration().classes.size(), 5u);
    Forget();
  }
  {
    // No method array for a new module: the module is not made either.
    OwnDefinitions own;
    UseHost(2019.0);
    RefuseModuleMemory(ModulePiece::kMethods);
    Registered = own.All();
    host_->runPluginMain(&OwnPluginMain);
    // The record itself could be allocated here, but no module is left from the first failure.
    // That is why the global methods try to make a new one, and why the same line appears twice.
    EXPECT_EQ(Lines(), (Lines_t{"QKZ Debug: Warning: Failed to allocate memory for method definitions.",
                                "QKZ Debug: Warning: Failed to allocate memory for method definitions."}));
    EXPECT_TRUE(host_->registration().modules.empty());
    Forget();
  }
  {
    // The module exists and cannot grow: it keeps what it had.
    OwnDefinitions own;
    qkzhost::Host &host = UseHost(2019.0);
    // The steps are called by hand because the allocator has to change between them: the extension
    // builds the module with normal memory, and the growth for the global methods then fails.
    MyRegisterClassExtension(&own.folderItem);
    ASSERT_NE(GlobalsModule, nullptr);
    RefuseModuleMemory(ModulePiece::kMethods);
    MyRegisterMethods(own.globals, 3);
    SetModuleAllocator(nullptr);
    EXPECT_EQ(Lines(), Lines_t{"QKZ Debug: Warning: Failed to allocate memory for method definitions."});
    // The full sequence would do this at its end. Without it, the host would not get to see the
    // module in this case.
    MyRegisterModule(GlobalsModule);
    ASSERT_EQ(host.registration().modules.size(), 1u);
    const REALmoduleDefinition *m = host.registration().modules[0];
    // The five entries from the extension, and none of the three global methods: a failed growth
    // adds nothing and leaves the existing list usable.
    ASSERT_EQ(m->methodCount, 5u);
    EXPECT_STREQ(m->methods[4].declaration, "TouchQKZ(extends ref as FolderItem)");
  }
}

TEST_F(RegistrationTest, ModuleMembersWithoutVisibilityGetTheDefault) {
  qkzhost::Host &host = UseHost(2013.03);
  // A has no visibility and gets 0x40 added to its 4. B has 0x10 already and is left alone, so the
  // default never overrides a choice. C starts with just the picture mark, which takes the default
  // and then turns into 4.
  REALmethodDefinition methods[3] = {{Fn(&Nothing), nullptr, "A", 4, 0, nullptr},
                                     {Fn(&Nothing), nullptr, "B", 0x14, 0, nullptr},
                                     {Fn(&Nothing), nullptr, "C", 0x40000, 0, nullptr}};
  REALproperty properties[1] = {
      {nullptr, "P", "Integer", 6, Fp(&SharedAPI), nullptr, 0, nullptr, 0, nullptr, 0, nullptr}};
  REALenum enums[1] = {{"E", "Integer", 0, 0, nullptr, 0, nullptr}};
  REALmoduleDefinition m{};
  m.version = kCurrentREALControlVersion;
  m.name = "OwnModuleQKZ";
  m.methods = methods;
  m.methodCount = 3;
  m.properties = properties;
  m.propertyCount = 1;
  m.enums = enums;
  m.enumCount = 1;
  MyRegisterModule(&m);
  EXPECT_TRUE(Lines().empty());
  EXPECT_EQ(methods[0].mFlags, 0x44u);
  EXPECT_EQ(methods[1].mFlags, 0x14u);
  EXPECT_EQ(methods[2].mFlags, 0x44u);  // the default first, then the host's fix-up
  EXPECT_EQ(properties[0].flags, 0x46u);
  EXPECT_EQ(enums[0].mFlags, 0x40u);
  // The module was defined without flags of its own, and registration gave it 4.
  EXPECT_EQ(m.mFlags, 4u);
  EXPECT_EQ(m.version, 12u);
  ASSERT_EQ(host.registration().modules.size(), 1u);

  // Lists missing while their counts are not: reported, skipped, and the
  // module still goes to the host.
  REALmoduleDefinition broken{};
  broken.version = kCurrentREALControlVersion;
  broken.name = "BrokenQKZ";
  broken.methodCount = 2;
  broken.propertyCount = 1;
  broken.enumCount = 1;
  broken.mFlags = 4;
  MyRegisterModule(&broken);
  // The counts are checked first, in the order properties, methods, enums. Then the missing first
  // method is reported, once despite the count of 2, and last the three adjustment steps each note
  // that they have no array to work on.
  EXPECT_EQ(Lines(), (Lines_t{"Error: The module BrokenQKZ has the wrong propertyCount value: 1",
                              "Error: The module BrokenQKZ has the wrong methodCount value: 2",
                              "Error: The module BrokenQKZ has the wrong enumCount value: 1",
                              "Error: method BrokenQKZ.0 is NULL.",
                              "QKZ Debug: Error: method array is nil while count is not zero!",
                              "QKZ Debug: Error: property array is nil while count is not zero!",
                              "QKZ Debug: Error: enum array is nil while count is not zero!"}));
  EXPECT_EQ(host.registration().modules.size(), 2u);
}

TEST_F(RegistrationTest, FaultyDefinitionsAreReportedAndRegistrationGoesOn) {
  qkzhost::Host &host = UseHost(2021.03);
  // The entries themselves are valid and really number 1001, so the count is the one thing to
  // report, and reading the whole list stays within bounds.
  std::vector<REALproperty> many(1001, REALproperty{nullptr, "N", "Integer", 6, Fp(&SharedAPI), nullptr, 0,
                                                    nullptr, 0, nullptr, 0, nullptr});
  REALclassDefinition d{};
  OwnDefinitions::Class(d, "CrowdedQKZ", 16);
  d.properties = many.data();
  d.propertyCount = 1001;
  MyRegisterClass(&d);
  EXPECT_EQ(Lines(), Lines_t{"Error: The class CrowdedQKZ has the wrong propertyCount value: 1001"});
  ASSERT_EQ(host.registration().classes.size(), 1u);
  EXPECT_EQ(host.registration().classes[0], &d);

  // The stopping cases register nothing.
  MyRegisterClass(nullptr);
  MyRegisterClassExtension(nullptr);
  MyRegisterModule(nullptr);
  REALclassDefinition unnamedPart{};
  OwnDefinitions::Class(unnamedPart, "OrphanQKZ", 16);
  gpartname = nullptr;
  MyRegisterClass(&unnamedPart);
  // Put back at once, because the name is global and the calls further down and later tests would
  // otherwise run without it.
  gpartname = "JPEG";
  EXPECT_EQ(Lines(), (Lines_t{"Error: A class registered is nil.", "Error: A class extension registered is nil.",
                              "Error: A module registered is nil.", "Error: gpartname is nil!? OrphanQKZ"}));
  EXPECT_EQ(host.registration().classes.size(), 1u);
  // The record still has its authored version, so the missing part name is noticed before anything
  // is written into the definition.
  EXPECT_EQ(unnamedPart.version, kCurrentREALControlVersion);

  REALmethodDefinition one[1] = {{Fn(&Nothing), nullptr, "Go", 4, 0, nullptr}};
  MyRegisterMethods(nullptr, 3);
  MyRegisterMethods(one, 0);
  // A null array is an error even with a count of 3, while an array with a count of 0 is merely a
  // warning.
  EXPECT_EQ(Lines(), (Lines_t{"Error: A method array registered is nil.",
                              "Warning: A method array registered with count = 0."}));
  EXPECT_TRUE(host.registration().methods.empty());
}

TEST_F(RegistrationTest, HostLackingARegistrationEntrySkipsThatStepOnly) {
  OwnDefinitions own;
  // 2012.0 is a host without the globals module, so the extension would normally go in directly,
  // and taking that entry away really hits a step of the sequence.
  qkzhost::Host &host = Run(2012.0, own, {"RegisterPluginVersion", "PluginRegisterClassExtension"});
  const qkzhost::Registration &r = host.registration();
  // 0 means that the host was never told a level. The plug-in still worked one out, as the 10 in
  // the extension's record below shows.
  EXPECT_EQ(r.pluginVersionLevel, 0u);
  EXPECT_TRUE(r.extensions.empty());
  EXPECT_EQ(r.classes.size(), 5u);
  EXPECT_EQ(r.methods.size(), 3u);
  EXPECT_EQ(own.folderItem.version, 10u);  // prepared as usual
}

TEST_F(RegistrationTest, SpaceInPartNameIsReportedOncePerSpace) {
  InitPlugin("JPEG Tools 2");
  EXPECT_STREQ(gpartname, "JPEG Tools 2");
  // The name has two spaces, hence two equal lines. It is a warning and no more: the name is kept
  // with its spaces.
  EXPECT_EQ(Lines(), (Lines_t{"QKZ Debug: Warning: plugin name containts space character JPEG Tools 2",
                              "QKZ Debug: Warning: plugin name containts space character JPEG Tools 2"}));
}

TEST_F(RegistrationTest, NothingHappensWithoutALookupFunction) {
  // The variable is static because the callback is a plain function pointer, and a lambda converts
  // to one only when it captures nothing.
  static bool ran;
  // A static keeps its value when the tests are repeated in one process, so it is reset here and
  // not just at its definition.
  ran = false;
  StartPlugin(nullptr, [] { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_EQ(HostResolver, nullptr);
  // 9 is the lowest level in these tests and the one used for an unknown version, so it also
  // stands when no host was ever asked.
  EXPECT_EQ(PluginSDKLevel, 9u);
  EXPECT_TRUE(Lines().empty());
}

}  // namespace
