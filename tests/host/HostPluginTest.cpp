// The host driven through the test plug-in, loaded from its library with
// dlopen and REALPluginMain like any plug-in: registration, properties, calls
// by declaration, events, exceptions, yields, memory blocks and reference
// counts, each seen from both sides.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qkzhost/Host.h"

namespace {

using qkzhost::Host;
using qkzhost::HostConfig;
using qkzhost::HostError;
using qkzhost::ObjectRef;
using qkzhost::StringRef;

const char *const kAdd = "Add(amount as Integer) as Integer";
const char *const kFire = "Fire(value as Integer) as Integer";

class PluginHost : public ::testing::Test {
 protected:
  void SetUp() override { Load(); }

  // A new host with this configuration, the test plug-in freshly loaded into it.
  void Load(HostConfig config = {}) {
    host.reset();
    host.emplace(std::move(config));
    if (!counted_) {
      strings0_ = host->liveStrings();
      objects0_ = host->liveObjects();
      counted_ = true;
    }
    ASSERT_TRUE(host->loadPlugin(QKZ_TESTPLUGIN_PATH)) << host->lastLoadError();
  }

  // Every test gives back what it took: nothing pending, no object or string
  // left, no misuse of the host by the plug-in.
  void TearDown() override {
    EXPECT_FALSE(host->exceptionPending());
    EXPECT_EQ(host->misuses().size(), expectedMisuses);
    EXPECT_EQ(host->liveObjects(), objects0_) << "objects leaked or released once too often";
    EXPECT_EQ(host->liveStrings(), strings0_) << "strings leaked or released once too often";
    host.reset();
  }

  ObjectRef Widget() { return host->newObject("TestWidget"); }
  RBInteger Shared(const char *declaration) { return host->callShared<RBInteger>("TestWidget", declaration); }

  std::optional<Host> host;
  size_t expectedMisuses = 0;

 private:
  bool counted_ = false;
  int64_t strings0_ = 0;
  int64_t objects0_ = 0;
};

// -- Loading and registration -------------------------------------------------------

TEST_F(PluginHost, RegistrationSpeaksTheLevelChosenFromTheHostVersion) {
  struct Case {
    double version;
    uint32_t level;
  };
  for (Case c : {Case{2011.04, 9}, Case{2012.0, 10}, Case{2021.03, 10}}) {
    SCOPED_TRACE(c.version);
    HostConfig config;
    config.version = c.version;
    Load(config);
    const qkzhost::Registration &r = host->registration();
    EXPECT_EQ(r.pluginVersionLevel, c.level);
    ASSERT_EQ(r.classes.size(), 1u);
    EXPECT_EQ(r.classes[0]->version, c.level);
    EXPECT_EQ(r.extensions.size(), 1u);
    EXPECT_EQ(r.methods.size(), 1u);
    ASSERT_EQ(r.modules.size(), 1u);
    EXPECT_STREQ(r.modules[0]->name, "TestModule");
    // The data offset the host wrote into the record is where its objects
    // keep the plug-in's data: right after the object header.
    const qkzhost::ClassInfo *info = host->findClass("TestWidget");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(r.classes[0]->forSystemUse, info->dataOffset);
    EXPECT_EQ(info->dataOffset, 16u);
    EXPECT_EQ(Shared("Level() as Integer"), static_cast<RBInteger>(c.level));
  }
}

TEST_F(PluginHost, LoadingSomethingThatIsNoPluginFails) {
  EXPECT_FALSE(host->loadPlugin("/nonexistent/libnothing.so"));
  EXPECT_NE(host->lastLoadError().find("/nonexistent/libnothing.so"), std::string::npos);

  std::string text = ::testing::TempDir() + "not-a-library.so";
  FILE *f = std::fopen(text.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("just text\n", f);
  std::fclose(f);
  EXPECT_FALSE(host->loadPlugin(text));
  EXPECT_FALSE(host->lastLoadError().empty());
  std::remove(text.c_str());
}

// Names are UTF-8 whatever the system speaks (Windows takes them as UTF-16):
// a library in a folder named in Latin-1, CJK and an emoji loads, twice (in
// place, then from a copy), and one that is not there is named as given.
TEST_F(PluginHost, ALibraryInAFolderOfAnyNameLoads) {
  namespace fs = std::filesystem;
  const std::string folder = ::testing::TempDir() + "plug-ins caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\xB7";
  const std::string library = folder + "/" + fs::path(QKZ_TESTPLUGIN_PATH).filename().string();
  std::error_code error;
  fs::remove_all(fs::u8path(folder), error);
  ASSERT_TRUE(fs::create_directories(fs::u8path(folder), error)) << error.message();
  fs::copy_file(QKZ_TESTPLUGIN_PATH, fs::u8path(library), error);
  ASSERT_FALSE(error) << error.message();
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load);
    host.reset();
    host.emplace();
    ASSERT_TRUE(host->loadPlugin(library)) << host->lastLoadError();
    EXPECT_EQ(Shared("Level() as Integer"), 10);
  }
  const std::string missing = folder + "/none.dll";
  EXPECT_FALSE(host->loadPlugin(missing));
  EXPECT_NE(host->lastLoadError().find(missing), std::string::npos) << host->lastLoadError();
  host.reset();
  fs::remove_all(fs::u8path(folder), error);
  Load();
}

TEST_F(PluginHost, EachLoadGetsItsOwnCopyOfThePluginState) {
  ObjectRef w = Widget();
  EXPECT_EQ(host->getShared<RBInteger>("TestWidget", "Live"), 1);
  // The host goes away while w is alive, and a new copy is loaded into a new
  // host: it starts from nothing.
  HostConfig old;
  old.version = 2011.04;
  Load(old);
  EXPECT_EQ(Shared("Level() as Integer"), 9);
  EXPECT_EQ(host->getShared<RBInteger>("TestWidget", "Live"), 0);
  // w is still released through the class and the code of the first copy.
  EXPECT_EQ(host->referenceCount(w), 1);
  w = ObjectRef();
  EXPECT_EQ(host->referenceCount(w), 0);
}

// -- Properties ------------------------------------------------------------------------

TEST_F(PluginHost, AutomaticPropertiesUseTheFieldsThePluginUses) {
  ObjectRef w = Widget();
  // Written by the plug-in's constructor, read by the host.
  EXPECT_TRUE(host->get<bool>(w, "Enabled"));
  EXPECT_DOUBLE_EQ(host->get<double>(w, "Ratio"), 0.5);

  host->set<RBInteger>(w, "Count", 41);
  EXPECT_EQ(host->call<RBInteger>(w, kAdd, 1), 42);  // the plug-in reads the field the host wrote
  EXPECT_EQ(host->get<RBInteger>(w, "Count"), 42);   // and the host reads what the plug-in wrote

  host->set<bool>(w, "Enabled", false);
  EXPECT_FALSE(host->get<bool>(w, "Enabled"));
  host->set<double>(w, "Ratio", 2.25);
  EXPECT_DOUBLE_EQ(host->get<double>(w, "Ratio"), 2.25);

  host->set(w, "Label", host->newString("hello"));
  StringRef label = host->get<StringRef>(w, "Label");
  EXPECT_EQ(label.bytes(), "hello");
  EXPECT_EQ(label.encoding(), kREALTextEncodingUTF8);
  // A custom getter of the plug-in reads the string the host stored.
  StringRef shout = host->get<StringRef>(w, "Shout");
  EXPECT_EQ(shout.bytes(), "HELLO");
  EXPECT_EQ(shout.encoding(), kREALTextEncodingUTF8);

  ObjectRef child = Widget();
  host->set(w, "Child", child);
  EXPECT_EQ(host->get<ObjectRef>(w, "Child").get(), child.get());
}

TEST_F(PluginHost, CustomAccessorsReceiveTheirParam) {
  ObjectRef w = Widget();
  host->set<RBInteger>(w, "Count", 5);
  EXPECT_EQ(host->get<RBInteger>(w, "Scaled"), 15);  // param 3
  host->set<RBInteger>(w, "Scaled", 30);
  EXPECT_EQ(host->get<RBInteger>(w, "Count"), 10);
}

TEST_F(PluginHost, SharedAndModulePropertiesAreKeptByName) {
  host->setShared<RBInteger>("TestWidget", "Default", 7);
  EXPECT_EQ(host->getShared<RBInteger>("TestWidget", "Default"), 7);
  host->setShared<RBInteger>("TestModule", "Scale", -3);
  EXPECT_EQ(host->getShared<RBInteger>("TestModule", "Scale"), -3);
  ObjectRef a = Widget(), b = Widget();
  EXPECT_EQ(host->getShared<RBInteger>("TestWidget", "Live"), 2);  // a custom shared getter
}

TEST_F(PluginHost, PropertyMisuseIsRefused) {
  ObjectRef w = Widget();
  EXPECT_THROW(host->set(w, "Shout", host->newString("x")), HostError);  // read-only
  EXPECT_THROW(host->get<bool>(w, "Count"), HostError);                  // wrong kind
  EXPECT_THROW(host->get<RBInteger>(w, "NoSuchProperty"), HostError);
  EXPECT_THROW(host->getShared<RBInteger>("TestWidget", "Count"), HostError);  // not shared
  EXPECT_THROW(host->get<RBInteger>(nullptr, "Count"), HostError);
}

// -- Calls by declaration ------------------------------------------------------------------

TEST_F(PluginHost, MembersAreCalledByTheirDeclarations) {
  ObjectRef w = Widget();
  EXPECT_EQ(host->call<RBInteger>(w, kAdd, 2), 2);
  EXPECT_EQ(host->call<RBInteger>(w, kAdd, -5), -3);

  // An assignable method: its setter is named by the assigns form.
  host->call(w, "Item(index as Integer, assigns value as Integer)", 2, 99);
  EXPECT_EQ(host->call<RBInteger>(w, "Item(index as Integer) as Integer", 2), 99);
  EXPECT_EQ(host->call<RBInteger>(w, "Item(index as Integer) as Integer", 1), 0);

  ObjectRef made = host->callShared<ObjectRef>("TestWidget", "Make(start as Integer) as TestWidget", 5);
  ASSERT_TRUE(made);
  EXPECT_EQ(host->className(made), "TestWidget");
  EXPECT_EQ(host->referenceCount(made), 1);  // the one reference the shared method answered
  EXPECT_EQ(host->get<RBInteger>(made, "Count"), 5);
  EXPECT_TRUE(host->callShared<bool>("TestWidget", "IsWidget(o as Object) as Boolean", made));

  EXPECT_EQ(host->callGlobal<RBInteger>("", "TestSum(a as Integer, b as Integer) as Integer", 40, 2), 42);
  EXPECT_EQ(host->callGlobal<RBInteger>("TestModule", "Twice(x as Integer) as Integer", 21), 42);

  ObjectRef item = host->newFolderItem("/tmp/\xC3\xA9t\xC3\xA9.jpg");
  EXPECT_EQ(host->callExtension<RBInteger>(item, "PathBytes() as Integer"), 14);
  EXPECT_FALSE(host->callShared<bool>("TestWidget", "IsWidget(o as Object) as Boolean", item));
}

// The plug-in reads every Integer as 64 bits. A program value of a narrower
// type must arrive as the same number, negative ones included, in both
// directions: an argument of a call, and the answer of an event handler.
TEST_F(PluginHost, NarrowIntegersArriveAsTheSameInteger) {
  enum class Step : int16_t { Back = -7 };
  ObjectRef w = Widget();
  EXPECT_EQ(host->call<RBInteger>(w, kAdd, int16_t{-3}), -3);
  EXPECT_EQ(host->call<RBInteger>(w, kAdd, int8_t{-2}), -5);
  EXPECT_EQ(host->call<RBInteger>(w, kAdd, Step::Back), -12);
  EXPECT_EQ(host->call<int32_t>(w, kAdd, RBInteger{12}), 0);
  // An unsigned integer is what a UInt32 parameter takes, and nothing else:
  // the host calls through the declared types, so it is refused here.
  EXPECT_THROW(host->call<RBInteger>(w, kAdd, uint32_t{12}), HostError);
  // A method and a property of 32 bits are called through their own types:
  // all 32 bits arrive, and nothing of a wider register's upper half.
  const char kSpan[] = "Span(first as UInt32, last as UInt32) as UInt32";
  EXPECT_EQ(host->call<uint32_t>(w, kSpan, uint32_t{1}, uint32_t{0}), 0xFFFFFFFFu);
  EXPECT_EQ(host->call<uint32_t>(w, kSpan, uint32_t{0x80000000u}, uint32_t{0xFFFFFFFFu}), 0x7FFFFFFFu);
  host->call(w, kSpan, uint32_t{2}, uint32_t{3});  // a result ignored is still answered as declared
  host->set<RBInteger>(w, "Depth", -5);
  EXPECT_EQ(host->get<RBInteger>(w, "Depth"), -5);
  host->set<RBInteger>(w, "Depth", RBInteger{1} << 32 | 7);  // an Int32 keeps its low 32 bits
  EXPECT_EQ(host->get<RBInteger>(w, "Depth"), 7);
  using qkzhost::ValueClass;
  EXPECT_NO_THROW(Host::checkCall("Export(width as UInt32, rgb as Color)", ValueClass::None,
                                  {ValueClass::UInt32, ValueClass::UInt32}));
  EXPECT_THROW(Host::checkCall("Export(width as UInt32)", ValueClass::None, {ValueClass::Integer}), HostError);
  EXPECT_THROW(Host::checkCall("Count as UInt8", ValueClass::Integer, {}), HostError);

  host->on<int32_t(REALobject, int32_t)>(w, "Changed", [](REALobject, int32_t value) { return value - 10; });
  EXPECT_EQ(host->call<RBInteger>(w, kFire, 4), -6);
}

TEST_F(PluginHost, UnknownDeclarationsAreNotCalled) {
  ObjectRef w = Widget();
  EXPECT_FALSE(host->hasMethod(w, "Add(x as Integer) as Integer"));
  EXPECT_THROW(host->call<RBInteger>(w, "Add(x as Integer) as Integer", 1), HostError);
  EXPECT_THROW(host->callShared<RBInteger>("TestWidget", "Nothing() as Integer"), HostError);
  EXPECT_THROW(host->callGlobal<RBInteger>("TestModule", "TestSum(a as Integer, b as Integer) as Integer", 1, 2),
               HostError);  // a global method is no member of the module
  EXPECT_THROW(host->call(ObjectRef(), kAdd, 1), HostError);
  EXPECT_EQ(host->get<RBInteger>(w, "Count"), 0);
}

TEST_F(PluginHost, CallsThatDoNotFitTheirDeclarationAreRefused) {
  ObjectRef w = Widget();
  EXPECT_THROW(host->call<RBInteger>(w, kAdd, 1.5), HostError);       // Double for Integer
  EXPECT_THROW(host->call<RBInteger>(w, kAdd, true), HostError);      // Boolean for Integer
  EXPECT_THROW(host->call<RBInteger>(w, kAdd), HostError);            // too few
  EXPECT_THROW(host->call<double>(w, kAdd, 1), HostError);            // wrong result
  EXPECT_THROW(host->callShared("TestWidget", "Make(start as Integer) as TestWidget", 1), HostError);  // object dropped
  EXPECT_EQ(host->get<RBInteger>(w, "Count"), 0);                     // none of them ran
  host->call(w, kAdd, 1);                                             // an Integer result may be ignored
  EXPECT_EQ(host->get<RBInteger>(w, "Count"), 1);

  using qkzhost::ValueClass;
  struct Case {
    const char *declaration;
    ValueClass result;
    std::vector<ValueClass> args;
    bool fits;
  };
  const Case cases[] = {
      {"Mask(create As Boolean = True) As Picture", ValueClass::Object, {ValueClass::Boolean}, true},
      {"Mask(assigns newMask As Picture)", ValueClass::None, {ValueClass::Nil}, true},
      {"Transform as boolean", ValueClass::Boolean, {}, true},
      {"Transform as boolean", ValueClass::Integer, {}, false},
      {"Operator_Convert() As Ptr", ValueClass::Ptr, {}, true},
      {"Sum(values() as Integer) as Integer", ValueClass::Integer, {ValueClass::Object}, true},
      {"Sum(values() as Integer) as Integer", ValueClass::Integer, {ValueClass::Integer}, false},
      {"Read(ByRef n as Integer)", ValueClass::None, {ValueClass::Ptr}, true},
      {"Scale(f as Single)", ValueClass::None, {ValueClass::Double}, false},
      {"Name(s as String, d as Double = 1.5) as String", ValueClass::String, {ValueClass::String, ValueClass::Double},
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.declaration);
    if (c.fits)
      EXPECT_NO_THROW(Host::checkCall(c.declaration, c.result, c.args));
    else
      EXPECT_THROW(Host::checkCall(c.declaration, c.result, c.args), HostError);
  }
}

// -- Events -----------------------------------------------------------------------------------

TEST_F(PluginHost, EventsReachTheObjectsHandlerAtEveryLevel) {
  for (double version : {2011.04, 2021.03}) {  // levels 9 and 10
    SCOPED_TRACE(version);
    HostConfig config;
    config.version = version;
    Load(config);
    ObjectRef w = Widget(), other = Widget();
    EXPECT_EQ(host->call<RBInteger>(w, kFire, 21), -1);  // no handler: the event is skipped

    REALobject seen = nullptr;
    host->on<RBInteger(REALobject, RBInteger)>(w, "Changed", [&seen](REALobject self, RBInteger value) {
      seen = self;
      return value * 2;
    });
    EXPECT_EQ(host->call<RBInteger>(w, kFire, 21), 42);
    EXPECT_EQ(seen, w.get());
    EXPECT_EQ(host->call<RBInteger>(other, kFire, 21), -1);  // handlers belong to one object

    host->off(w, "Changed");
    EXPECT_EQ(host->call<RBInteger>(w, kFire, 21), -1);
  }
  EXPECT_THROW(host->on<void(REALobject)>(Widget(), "NoSuchEvent", [](REALobject) {}), HostError);
}

// A handler may hold the last reference to other objects that have handlers
// of their own. Dropping it (the object it belongs to goes, or it is
// replaced) releases those objects, which retires their handlers in turn,
// while the host is still throwing away the first ones.
TEST_F(PluginHost, HandlersThatHoldObjectsWithHandlersAreReleasedInChains) {
  auto counting = [](RBInteger n) {
    return std::function<RBInteger(REALobject, RBInteger)>([n](REALobject, RBInteger) { return n; });
  };
  ObjectRef head = Widget();
  {
    ObjectRef next;
    for (int i = 0; i < 12; ++i) {
      ObjectRef w = Widget();
      auto answer = counting(i);
      host->on<RBInteger(REALobject, RBInteger)>(
          w, "Changed", [next, answer](REALobject self, RBInteger v) { return answer(self, v); });
      next = w;
    }
    host->on<RBInteger(REALobject, RBInteger)>(head, "Changed", [next](REALobject, RBInteger) { return RBInteger(7); });
  }
  EXPECT_EQ(host->getShared<RBInteger>("TestWidget", "Live"), 13);
  EXPECT_EQ(host->call<RBInteger>(head, kFire, 0), 7);
  head = ObjectRef();
  // The handlers of an object that went are dropped at the end of the next
  // call into the host, and the whole chain with them.
  EXPECT_EQ(host->getShared<RBInteger>("TestWidget", "Live"), 12);
  EXPECT_EQ(host->getShared<RBInteger>("TestWidget", "Live"), 0);
  ObjectRef w = Widget();
  host->on<RBInteger(REALobject, RBInteger)>(w, "Changed", counting(1));
  host->on<RBInteger(REALobject, RBInteger)>(w, "Changed", counting(2));  // replaces, retires the first
  EXPECT_EQ(host->call<RBInteger>(w, kFire, 0), 2);
}

TEST_F(PluginHost, HandlersMustFitTheEventsDeclaration) {
  ObjectRef w = Widget();
  // Changed(value as Integer) as Integer: the plug-in reads an Integer back.
  EXPECT_THROW(host->on<void(REALobject, RBInteger)>(w, "Changed", [](REALobject, RBInteger) {}), HostError);
  EXPECT_THROW(host->on<RBInteger(REALobject, double)>(w, "Changed", [](REALobject, double) { return RBInteger(1); }),
               HostError);
  EXPECT_THROW(host->on<RBInteger(REALobject)>(w, "Changed", [](REALobject) { return RBInteger(1); }), HostError);
  EXPECT_EQ(host->call<RBInteger>(w, kFire, 1), -1);  // nothing was installed
}

TEST_F(PluginHost, AHandlerThatThrowsDoesNotUnwindThroughThePlugin) {
  ObjectRef w = Widget();
  host->on<RBInteger(REALobject, RBInteger)>(w, "Changed", [this](REALobject self, RBInteger) -> RBInteger {
    return host->get<RBInteger>(self, "NoSuchProperty");  // throws HostError
  });
  EXPECT_EQ(host->call<RBInteger>(w, kFire, 21), 0);  // the event's neutral answer
  expectedMisuses = 1;
  ASSERT_EQ(host->misuses().size(), 1u);
  EXPECT_NE(host->misuses()[0].find("NoSuchProperty"), std::string::npos);
}

// -- Exceptions ----------------------------------------------------------------------------------

TEST_F(PluginHost, AnExceptionRaisedByThePluginIsTakenByTheCaller) {
  ObjectRef w = Widget();
  host->call(w, "Fail(message as String)", host->newString("index out of range"));
  ASSERT_TRUE(host->exceptionPending());
  std::optional<qkzhost::RaisedException> e = host->takeException();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->className, "OutOfBoundsException");
  EXPECT_TRUE(host->isA(e->object, "RuntimeException"));
  EXPECT_EQ(e->message, "index out of range");
  EXPECT_EQ(e->errorNumber, 42);
  EXPECT_FALSE(host->takeException());  // taken once
}

TEST_F(PluginHost, AnUntakenExceptionDoesNotOutliveTheNextCall) {
  ObjectRef w = Widget();
  host->call(w, "Fail(message as String)", host->newString("first"));
  EXPECT_EQ(host->call<RBInteger>(w, kAdd, 1), 1);
  EXPECT_FALSE(host->takeException());
}

// -- Reference counts ----------------------------------------------------------------------------

TEST_F(PluginHost, StringsAndObjectsHeldByThePluginAreReleasedWithIt) {
  int64_t strings = host->liveStrings();
  int64_t objects = host->liveObjects();
  {
    ObjectRef parent = Widget();
    ObjectRef child = Widget();
    host->set(parent, "Label", host->newString("kept by the widget"));
    EXPECT_EQ(host->liveStrings(), strings + 1);  // our reference is gone, the widget's is not
    host->set(parent, "Child", child);
    EXPECT_EQ(host->referenceCount(child), 2);
    {
      ObjectRef again = host->get<ObjectRef>(parent, "Child");
      EXPECT_EQ(host->referenceCount(child), 3);
    }
    host->set(parent, "Child", ObjectRef());  // replacing releases the old value
    EXPECT_EQ(host->referenceCount(child), 1);
    host->set(parent, "Child", child);
    parent = ObjectRef();  // the plug-in's destructor releases label and child
    EXPECT_EQ(host->referenceCount(child), 1);
    EXPECT_EQ(host->liveStrings(), strings);
    EXPECT_EQ(host->getShared<RBInteger>("TestWidget", "Live"), 1);
  }
  EXPECT_EQ(host->liveObjects(), objects);
  EXPECT_EQ(host->getShared<RBInteger>("TestWidget", "Live"), 0);
}

// What the host itself holds goes with it: the exception no one took, the
// values of automatic shared properties, and handlers retired but not yet
// dropped (with the objects they hold). The counts, which outlive every host,
// are back where they were.
TEST(HostTeardown, ReleasesWhatTheHostHeld) {
  const int64_t objects = Host::liveObjects(), strings = Host::liveStrings();
  {
    Host host;
    ASSERT_TRUE(host.loadPlugin(QKZ_TESTPLUGIN_PATH)) << host.lastLoadError();
    host.setShared("TestWidget", "Motto", host.newString("kept by the host"));
    EXPECT_EQ(host.getShared<StringRef>("TestWidget", "Motto").bytes(), "kept by the host");
    ObjectRef w = host.newObject("TestWidget");
    ObjectRef held = host.newObject("TestWidget");
    host.on<RBInteger(REALobject, RBInteger)>(w, "Changed", [held](REALobject, RBInteger) { return RBInteger(0); });
    held = ObjectRef();
    host.call(w, "Fail(message as String)", host.newString("never taken"));
    w = ObjectRef();  // its handler is retired, with the last reference to `held`
    EXPECT_TRUE(host.exceptionPending());
    EXPECT_GT(Host::liveObjects(), objects);
    EXPECT_GT(Host::liveStrings(), strings);
    EXPECT_TRUE(host.misuses().empty());
  }
  EXPECT_EQ(Host::liveObjects(), objects);
  EXPECT_EQ(Host::liveStrings(), strings);
}

// -- Yields -----------------------------------------------------------------------------------------

TEST_F(PluginHost, YieldsRunTheHookWhichMayCallBackIn) {
  ObjectRef w = Widget();
  int hooks = 0;
  host->setYieldHook([&] {
    ++hooks;
    host->call<RBInteger>(w, kAdd, 10);  // program code running in the middle of a call
  });
  EXPECT_EQ(host->call<RBInteger>(w, "Pump(times as Integer) as Integer", 3), 3);
  EXPECT_EQ(host->yieldCount(), 3);
  EXPECT_EQ(hooks, 3);
  EXPECT_EQ(host->get<RBInteger>(w, "Count"), 30);
  host->setYieldHook(nullptr);
}

// Program code that throws during a yield stops at the yield: the plug-in's
// loop goes on to its end, and the throw is noted.
TEST_F(PluginHost, AYieldHookThatThrowsDoesNotUnwindThroughThePlugin) {
  ObjectRef w = Widget();
  host->setYieldHook([&] { host->call<RBInteger>(w, "NoSuchMethod() as Integer"); });
  EXPECT_EQ(host->call<RBInteger>(w, "Pump(times as Integer) as Integer", 2), 2);
  EXPECT_EQ(host->yieldCount(), 2);
  host->setYieldHook(nullptr);
  expectedMisuses = 2;
  ASSERT_EQ(host->misuses().size(), 2u);
  EXPECT_NE(host->misuses()[0].find("NoSuchMethod"), std::string::npos);
}

// -- Configuration -----------------------------------------------------------------------------------

TEST_F(PluginHost, InRuntimeIsWhatTheConfigurationSays) {
  for (bool inRuntime : {true, false}) {
    HostConfig config;
    config.inRuntime = inRuntime;
    Load(config);
    EXPECT_EQ(host->callShared<bool>("TestWidget", "InRuntime() as Boolean"), inRuntime);
  }
}

TEST_F(PluginHost, MissingEntryPointsAreNotFoundByThePlugin) {
  HostConfig config;
  config.missingEntryPoints = {"PluginRegisterClassExtension", "REALYieldToRB", "REALGetRBVersion"};
  Load(config);
  EXPECT_TRUE(host->registration().extensions.empty());
  EXPECT_THROW(host->callExtension<RBInteger>(host->newFolderItem("/x"), "PathBytes() as Integer"), HostError);
  EXPECT_EQ(Shared("Level() as Integer"), 9);  // no version: the oldest level
  ObjectRef w = Widget();
  EXPECT_EQ(host->call<RBInteger>(w, "Pump(times as Integer) as Integer", 3), 0);
  EXPECT_EQ(host->yieldCount(), 0);
}

// -- Memory blocks and byte lengths ---------------------------------------------------------------------

TEST_F(PluginHost, MemoryBlocksAreMadeAndFilledAsAPluginDoes) {
  const char *fill = "FillBlock(size as Integer, value as Integer) as MemoryBlock";
  ObjectRef block = host->callShared<ObjectRef>("TestWidget", fill, 16, 0xAB);
  ASSERT_TRUE(block);
  ASSERT_EQ(host->memoryBlockSize(block), 16);
  const uint8_t *data = host->memoryBlockData(block);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(data[i], 0xAB) << i;

  ObjectRef empty = host->callShared<ObjectRef>("TestWidget", fill, 0, 1);
  ASSERT_TRUE(empty);  // a block of no bytes still has a pointer
  EXPECT_EQ(host->memoryBlockSize(empty), 0);

  EXPECT_FALSE(host->callShared<ObjectRef>("TestWidget", fill, -1, 1));
  std::optional<qkzhost::RaisedException> e = host->takeException();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->className, "OutOfBoundsException");
}

TEST_F(PluginHost, TheHostsExceptionHandlerHandsBackWhatTheFunctionRaised) {
  const char *guarded = "GuardedBlock(size as Integer) as Integer";
  EXPECT_EQ(host->callShared<RBInteger>("TestWidget", guarded, 24), 24);
  EXPECT_EQ(host->callShared<RBInteger>("TestWidget", guarded, -1), -1);
  EXPECT_FALSE(host->exceptionPending());  // handed to the plug-in, not left pending
}

TEST_F(PluginHost, LenBCountsBytes) {
  const char *length = "ByteLength(s as String) as Integer";
  EXPECT_EQ(host->callShared<RBInteger>("TestWidget", length, host->newString("h\xC3\xA9llo")), 6);
  EXPECT_EQ(host->callShared<RBInteger>("TestWidget", length, host->newString(std::string("a\0b", 3))), 3);
  EXPECT_EQ(host->callShared<RBInteger>("TestWidget", length, StringRef()), 0);
}

}  // namespace
