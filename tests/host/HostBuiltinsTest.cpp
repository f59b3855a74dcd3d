// The host's own classes as a plug-in reaches them, through the lookup
// function: the exception classes, MemoryBlock, FolderItem, the application
// classes by host kind, and objects' reference counts.
#include <gtest/gtest.h>

#include <cstring>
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
