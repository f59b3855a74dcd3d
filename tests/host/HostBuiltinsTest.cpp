// The host's own classes as a plug-in reaches them, through the lookup
// function: the exception classes, MemoryBlock, FolderItem, the application
// classes by host kind, and objects' reference counts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

#include "HostEntryPoint.h"
#include "qkzhost/Host.h"

namespace {

using qkzhost::Host;
using qkzhost::HostConfig;
using qkzhost::HostKind;
using qkzhost::ObjectRef;
using qkzhost::StringRef;

ObjectRef New(const char *className) {
  return ObjectRef::adopt(Ep<PluginNewInstanceProc>("PluginNewInstance")(className));
}

bool Isa(REALobject o, const char *className) {
  return Ep<RuntimeObjectIsaProc>("RuntimeObjectIsa")(o, Ep<pluginObjectTypeProc>("pluginObjectType")(className));
}

class HostBuiltins : public ::testing::Test {
 protected:
  void SetUp() override {
    objects0_ = host.liveObjects();
    strings0_ = host.liveStrings();
  }
  void TearDown() override {
    EXPECT_FALSE(host.exceptionPending());
    EXPECT_EQ(host.misuses().size(), expectedMisuses);
    EXPECT_EQ(host.liveObjects(), objects0_);
    EXPECT_EQ(host.liveStrings(), strings0_);
  }

  Host host;
  size_t expectedMisuses = 0;

 private:
  int64_t objects0_ = 0;
  int64_t strings0_ = 0;
};

TEST_F(HostBuiltins, ExceptionClassesCarryMessageAndErrorNumber) {
  auto setString = Ep<REALSetPropValueStringProc>("REALSetPropValueString");
  auto setInteger = Ep<REALSetPropValueIntegerProc>("REALSetPropValueInteger");
  for (const char *name : {"RuntimeException", "NilObjectException", "OutOfBoundsException",
                           "UnsupportedOperationException", "OutOfMemoryException", "IllegalCastException"}) {
    SCOPED_TRACE(name);
    ObjectRef e = New(name);
    ASSERT_TRUE(e);
    EXPECT_TRUE(Isa(e, name));
    EXPECT_TRUE(Isa(e, "RuntimeException"));
    EXPECT_FALSE(Isa(e, "MemoryBlock"));
    StringRef message = host.newString("what went wrong");
    ASSERT_TRUE(setString(e, "Message", message));
    ASSERT_TRUE(setInteger(e, "ErrorNumber", 7));
    EXPECT_EQ(host.get<StringRef>(e, "Message").bytes(), "what went wrong");
    EXPECT_EQ(host.get<RBInteger>(e, "ErrorNumber"), 7);

    Ep<RuntimeRaiseExceptionProc>("RuntimeRaiseException")(e);
    e = ObjectRef();  // the pending exception holds its own reference
    auto taken = host.takeException();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->className, name);
    EXPECT_EQ(taken->message, "what went wrong");
    EXPECT_EQ(taken->errorNumber, 7);
  }
  EXPECT_FALSE(New("NoSuchException"));
}

TEST_F(HostBuiltins, MemoryBlocksAreMadeByTheirConstructorAndResized) {
  auto load = Ep<REALLoadObjectMethodProc>("REALLoadObjectMethod");
  ObjectRef block = New("MemoryBlock");
  ASSERT_TRUE(block);
  EXPECT_EQ(host.memoryBlockSize(block), 0);
  auto construct = reinterpret_cast<void (*)(REALobject, RBInteger)>(load(block, "Constructor(bytes as Integer)"));
  auto pointer = reinterpret_cast<void *(*)(REALobject)>(load(block, "Operator_Convert() As Ptr"));
  ASSERT_NE(construct, nullptr);
  ASSERT_NE(pointer, nullptr);
  EXPECT_NE(pointer(block), nullptr);  // even at size 0

  construct(block, 3);
  RBInteger size = -1;
  ASSERT_TRUE(Ep<REALGetPropValueIntegerProc>("REALGetPropValueInteger")(block, "Size", &size));
  EXPECT_EQ(size, 3);
  std::memcpy(pointer(block), "abc", 3);
  ASSERT_TRUE(Ep<REALSetPropValueIntegerProc>("REALSetPropValueInteger")(block, "Size", 5));  // grows, keeps
  EXPECT_EQ(std::memcmp(host.memoryBlockData(block), "abc\0\0", 5), 0);
  EXPECT_EQ(pointer(block), host.memoryBlockData(block));

  construct(block, -1);  // refused with an exception, the block unchanged
  auto e = host.takeException();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->className, "OutOfBoundsException");
  EXPECT_EQ(host.memoryBlockSize(block), 5);

  // Looked up on one block, the function serves every block, and nothing else.
  ObjectRef other = host.newMemoryBlock(8);
  EXPECT_EQ(pointer(other), host.memoryBlockData(other));
  EXPECT_EQ(pointer(New("RuntimeException")), nullptr);
  EXPECT_EQ(load(block, "Operator_Convert() as Ptr"), nullptr);  // declarations are matched as written
}

TEST_F(HostBuiltins, FolderItemsTellTheirNativePath) {
  ObjectRef item = host.newFolderItem("/tmp/d\xC3\xA9j\xC3\xA0.jpg");
  auto getString = Ep<REALGetPropValueStringProc>("REALGetPropValueString");
  REALstring path = nullptr;
  ASSERT_TRUE(getString(item, "NativePath", &path));
  StringRef owned = StringRef::adopt(path);  // the getter answered one reference
  EXPECT_EQ(owned.bytes(), "/tmp/d\xC3\xA9j\xC3\xA0.jpg");
  EXPECT_EQ(owned.encoding(), kREALTextEncodingUTF8);
  EXPECT_FALSE(Ep<REALSetPropValueStringProc>("REALSetPropValueString")(item, "NativePath", owned));  // read-only

  REALstring none = reinterpret_cast<REALstring>(1);
  ASSERT_TRUE(getString(host.newFolderItem(""), "NativePath", &none));
  EXPECT_EQ(none, nullptr);
}

TEST_F(HostBuiltins, TheApplicationClassIsTheHostKinds) {
  struct Case {
    HostKind kind;
    const char *present;
  };
  for (Case c : {Case{HostKind::Desktop, "Application"}, Case{HostKind::Console, "ConsoleApplication"},
                 Case{HostKind::Web, "WebApplication"}}) {
    host.setKind(c.kind);
    for (const char *name : {"Application", "ConsoleApplication", "WebApplication"}) {
      SCOPED_TRACE(std::string(c.present) + " host, class " + name);
      bool exists = Ep<pluginObjectTypeProc>("pluginObjectType")(name) != nullptr;
      EXPECT_EQ(exists, std::strcmp(name, c.present) == 0);
    }
  }
}

TEST_F(HostBuiltins, ConfigurationIsWhatTheEntryPointsAnswer) {
  host.setVersion(2013.04);
  host.setInRuntime(false);
  EXPECT_DOUBLE_EQ(Ep<REALGetRBVersionProc>("REALGetRBVersion")(), 2013.04);
  EXPECT_FALSE(Ep<REALinRuntimeProc>("REALinRuntime")());
  host.setEntryPointMissing("REALinRuntime", true);
  EXPECT_EQ(Host::resolver()("REALinRuntime"), nullptr);
  host.setEntryPointMissing("REALinRuntime", false);
  EXPECT_NE(Host::resolver()("REALinRuntime"), nullptr);
  EXPECT_EQ(Host::resolver()("NoSuchEntryPoint"), nullptr);
}

TEST_F(HostBuiltins, ObjectsAreReferenceCounted) {
  auto lock = Ep<REALLockObjectProc>("REALLockObject");
  auto unlock = Ep<REALUnlockObjectProc>("REALUnlockObject");
  int64_t before = host.liveObjects();
  REALobject o = Ep<PluginNewInstanceProc>("PluginNewInstance")("RuntimeException");
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(host.referenceCount(o), 1);
  lock(o);
  EXPECT_EQ(host.referenceCount(o), 2);
  unlock(o);
  unlock(o);
  EXPECT_EQ(host.liveObjects(), before);
  unlock(o);  // once too often: noted, survived
  expectedMisuses = 1;
  EXPECT_EQ(host.misuses().size(), 1u);
}

// Every entry point a plug-in looks up: each is found by its name, and a
// host told to lack one hides it (so that a plug-in's fallback for it can be
// seen), until told otherwise.
TEST_F(HostBuiltins, EveryEntryPointIsThereAndCanBeMissing) {
  const char *const kEntryPoints[] = {
      "REALGetRBVersion", "RegisterPluginVersion", "PluginRegisterClass", "PluginRegisterClassExtension",
      "PluginRegisterMethod", "PluginRegisterModule", "REALinRuntime", "REALYieldToRB",
      "PluginCallFunctionWithExceptionHandler", "PluginNewInstance", "REALLockObject", "REALUnlockObject",
      "pluginObjectType", "RuntimeObjectIsa", "REALLoadObjectMethod", "REALLoadGlobalMethod", "REALGetPropValueBool",
      "REALGetPropValueInteger", "REALGetPropValueObject", "REALGetPropValueString", "REALSetPropValueInteger",
      "REALSetPropValueString", "GetEventInstance", "RuntimeRaiseException", "REALBuildString",
      "REALBuildStringWithEncoding", "REALConvertString", "REALGetStringEncoding", "REALSetStringEncoding",
      "REALLockString", "REALUnlockString", "PluginGetStringData", "PluginDisposeStringData", "StringGetCString",
      "REALLockPictureDescription", "unlockPictureDescription", "newPicture", "REALGetPictureMask",
      "PluginPictureGetType", "REALPictureClearCache",
  };
  for (const char *name : kEntryPoints) {
    SCOPED_TRACE(name);
    EXPECT_NE(Host::resolver()(name), nullptr);
    host.setEntryPointMissing(name, true);
    EXPECT_EQ(Host::resolver()(name), nullptr);
    host.setEntryPointMissing(name, false);
    EXPECT_NE(Host::resolver()(name), nullptr);
  }
  EXPECT_EQ(Host::resolver()("realgetrbversion"), nullptr) << "names are matched as written";
}

// An object or string that is gone, handed to an entry point, is a fault of
// the plug-in (a reference given back too early). The host answers the
// neutral value, and notes it, so that the fault does not pass for a missing
// property or an empty string.
TEST_F(HostBuiltins, EntryPointsNoteObjectsAndStringsThatAreGone) {
  REALobject object = Ep<PluginNewInstanceProc>("PluginNewInstance")("RuntimeException");
  ASSERT_NE(object, nullptr);
  REALclassRef exceptionClass = Ep<pluginObjectTypeProc>("pluginObjectType")("RuntimeException");
  Ep<REALUnlockObjectProc>("REALUnlockObject")(object);
  REALstring string = Ep<REALBuildStringWithEncodingProc>("REALBuildStringWithEncoding")("gone", 4,
                                                                                          kREALTextEncodingUTF8);
  ASSERT_NE(string, nullptr);
  Ep<REALUnlockStringProc>("REALUnlockString")(string);
  auto lenB = reinterpret_cast<RBInteger (*)(REALstring)>(
      Ep<REALLoadGlobalMethodProc>("REALLoadGlobalMethod")(nullptr, "LenB( s as string ) as integer"));
  ASSERT_NE(lenB, nullptr);

  struct Case {
    const char *entry;
    std::function<bool()> neutral;  // the call, true when it answered its neutral value
  };
  const Case cases[] = {
      {"REALLoadObjectMethod",
       [&] { return !Ep<REALLoadObjectMethodProc>("REALLoadObjectMethod")(object, "Operator_Convert() As Ptr"); }},
      {"RuntimeObjectIsa", [&] { return !Ep<RuntimeObjectIsaProc>("RuntimeObjectIsa")(object, exceptionClass); }},
      {"REALGetPropValueInteger",
       [&] {
         RBInteger v = 5;
         return !Ep<REALGetPropValueIntegerProc>("REALGetPropValueInteger")(object, "ErrorNumber", &v) && v == 5;
       }},
      {"REALGetPropValueString",
       [&] {
         REALstring v = nullptr;
         return !Ep<REALGetPropValueStringProc>("REALGetPropValueString")(object, "Message", &v) && !v;
       }},
      {"REALSetPropValueInteger",
       [&] { return !Ep<REALSetPropValueIntegerProc>("REALSetPropValueInteger")(object, "ErrorNumber", 1); }},
      {"GetEventInstance", [&] { return !Ep<GetEventInstanceProc>("GetEventInstance")(object, 0); }},
      {"REALConvertString",
       [&] { return !Ep<REALConvertStringProc>("REALConvertString")(string, kREALTextEncodingUTF16); }},
      {"REALGetStringEncoding",
       [&] { return Ep<REALGetStringEncodingProc>("REALGetStringEncoding")(string) == kREALTextEncodingUnknown; }},
      {"REALSetStringEncoding",
       [&] {
         Ep<REALSetStringEncodingProc>("REALSetStringEncoding")(string, kREALTextEncodingASCII);
         return true;
       }},
      {"StringGetCString", [&] { return *Ep<StringGetCStringProc>("StringGetCString")(string) == '\0'; }},
      {"LenB", [&] { return lenB(string) == 0; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.entry);
    const size_t before = host.misuses().size();
    EXPECT_TRUE(c.neutral());
    ASSERT_EQ(host.misuses().size(), before + 1);
    EXPECT_NE(host.misuses().back().find(c.entry), std::string::npos) << host.misuses().back();
  }
  expectedMisuses = std::size(cases);
}

TEST_F(HostBuiltins, OnlyExceptionsAreRaisedQuietly) {
  ObjectRef block = host.newMemoryBlock(4);
  Ep<RuntimeRaiseExceptionProc>("RuntimeRaiseException")(block);
  ASSERT_EQ(host.misuses().size(), 1u);
  EXPECT_NE(host.misuses()[0].find("no RuntimeException"), std::string::npos) << host.misuses()[0];
  auto taken = host.takeException();  // still raised: the program sees what the plug-in did
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->object.get(), block.get());
  expectedMisuses = 1;
}

// A destructor runs while the host destroys the object: whatever it does to
// the object's reference count, the memory goes. One that kept a reference or
// gave back one it did not own is noted; one that balances its own locks is not.
void LockSelf(REALobject self) { Ep<REALLockObjectProc>("REALLockObject")(self); }
void UnlockSelf(REALobject self) { Ep<REALUnlockObjectProc>("REALUnlockObject")(self); }
void LockAndUnlockSelf(REALobject self) {
  LockSelf(self);
  UnlockSelf(self);
}

TEST_F(HostBuiltins, DestructorsThatUnbalanceTheirObjectAreNoted) {
  struct Case {
    const char *name;
    void (*destructor)(REALobject);
    const char *noted;  // null: nothing
  };
  static const Case kCases[] = {{"KeepsItself", &LockSelf, "kept"},
                                {"ReleasesItself", &UnlockSelf, "released"},
                                {"BalancesItself", &LockAndUnlockSelf, nullptr}};
  static REALclassDefinition definitions[std::size(kCases)];
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case &c = kCases[i];
    SCOPED_TRACE(c.name);
    definitions[i] = REALclassDefinition{};
    definitions[i].version = 10;
    definitions[i].name = c.name;
    definitions[i].dataSize = 8;
    definitions[i].destructor = reinterpret_cast<void *>(c.destructor);
    definitions[i].mFlags = 4;
    Ep<PluginRegisterClassProc>("PluginRegisterClass")(&definitions[i]);
    const size_t before = host.misuses().size();
    const int64_t objects = host.liveObjects();
    ObjectRef o = host.newObject(c.name);
    o = ObjectRef();
    EXPECT_EQ(host.liveObjects(), objects) << "destroyed all the same";
    if (c.noted) {
      ASSERT_EQ(host.misuses().size(), before + 1);
      EXPECT_NE(host.misuses().back().find(c.noted), std::string::npos) << host.misuses().back();
      EXPECT_NE(host.misuses().back().find(c.name), std::string::npos) << host.misuses().back();
      ++expectedMisuses;
    } else {
      EXPECT_EQ(host.misuses().size(), before);
    }
  }
}

}  // namespace

namespace {

// A function run inside the host's exception handler: it raises what it is
// given, and throws afterwards when asked (a fault of the plug-in).
struct GuardedRun {
  REALobject raise;
  bool thenThrow;
};

void RaiseInside(void *argument) {
  auto *run = static_cast<GuardedRun *>(argument);
  if (run->raise) Ep<RuntimeRaiseExceptionProc>("RuntimeRaiseException")(run->raise);
  if (run->thenThrow) throw std::runtime_error("thrown through the handler");
}

// What the function raises is handed back to its caller; what was pending
// before the call stays pending for the program, also when the function fails
// by throwing.
TEST_F(HostBuiltins, TheExceptionHandlerKeepsWhatWasPendingBefore) {
  auto guarded = Ep<PluginCallFunctionWithExceptionHandlerProc>("PluginCallFunctionWithExceptionHandler");
  ObjectRef outer = New("NilObjectException");
  Ep<RuntimeRaiseExceptionProc>("RuntimeRaiseException")(outer);

  for (bool thenThrow : {false, true}) {
    SCOPED_TRACE(thenThrow);
    ObjectRef inner = New("OutOfBoundsException");
    GuardedRun run{inner.get(), thenThrow};
    ObjectRef caught = ObjectRef::adopt(guarded(&RaiseInside, &run));
    EXPECT_EQ(caught.get(), thenThrow ? nullptr : inner.get());
    EXPECT_EQ(host.referenceCount(inner), thenThrow ? 1 : 2);  // nothing of it kept by the host
    ASSERT_TRUE(host.exceptionPending());
  }
  expectedMisuses = 1;  // the throw
  std::optional<qkzhost::RaisedException> pending = host.takeException();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->object.get(), outer.get());
}

void EndHostAndThrow(void *argument) {
  static_cast<std::optional<Host> *>(argument)->reset();
  throw std::runtime_error("thrown after the host ended");
}

// A function that ends the host and then throws: the handler answers nil and
// records the throw nowhere, the host it would go to being gone (a sanitizer
// build catches a write into it).
TEST(HostEndedInsideAHandler, NothingIsRecordedOnTheEndedHost) {
  std::optional<Host> host;
  host.emplace();
  auto guarded = Ep<PluginCallFunctionWithExceptionHandlerProc>("PluginCallFunctionWithExceptionHandler");
  EXPECT_EQ(guarded(&EndHostAndThrow, &host), nullptr);
  EXPECT_FALSE(host.has_value());
}

}  // namespace
