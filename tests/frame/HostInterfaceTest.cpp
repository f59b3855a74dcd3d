// The host's entry points as the plug-in reaches them: looked up once and
// kept, neutral answers when the host lacks one, and the event word that
// differs at interface level 9.
#include <string.h>

#include <map>
#include <string>

#include "FrameSupport.h"

namespace {

using HostInterfaceTest = FrameTest;

// Counts what the plug-in asks the host's lookup function for.
std::map<std::string, int> Lookups;
void *CountingResolver(const char *name) {
  ++Lookups[name];
  return qkzhost::Host::resolver()(name);
}

TEST_F(HostInterfaceTest, EachEntryPointIsLookedUpOnceUntilTheLookupFunctionChanges) {
  UseHost(2021.03);
  host_->setEntryPointMissing("REALYieldToRB", true);
  Lookups.clear();
  HostResolver = &CountingResolver;
  ForgetHostEntryPoints();
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(REALinRuntime());
    REALYieldToRB();  // missing: the absence is kept as well
  }
  EXPECT_EQ(Lookups["REALinRuntime"], 1);
  EXPECT_EQ(Lookups["REALYieldToRB"], 1);
  EXPECT_EQ(host_->yieldCount(), 0);

  // A new start asks again, and finds what the host now offers.
  host_->setEntryPointMissing("REALYieldToRB", false);
  ForgetHostEntryPoints();
  REALYieldToRB();
  EXPECT_TRUE(REALinRuntime());
  EXPECT_EQ(Lookups["REALinRuntime"], 2);
  EXPECT_EQ(Lookups["REALYieldToRB"], 2);
  EXPECT_EQ(host_->yieldCount(), 1);
}

int CalledWith = 0;
void RecordArgument(void *argument) { CalledWith = *static_cast<int *>(argument); }

TEST_F(HostInterfaceTest, MissingEntryPointsAnswerTheirNeutralValue) {
  qkzhost::Host &host = UseHost(2021.03);
  qkzhost::StringRef text = host.newString("abc");
  qkzhost::ObjectRef block = host.newMemoryBlock(4);
  qkzhost::ObjectRef picture = host.newPicture(2, 2);
  const char *all[] = {"REALinRuntime",    "PluginCallFunctionWithExceptionHandler",
                       "PluginNewInstance", "REALLockObject",
                       "REALUnlockObject",  "pluginObjectType",
                       "RuntimeObjectIsa",  "REALLoadObjectMethod",
                       "REALLoadGlobalMethod", "REALGetPropValueInteger",
                       "REALSetPropValueInteger", "REALBuildString",
                       "REALBuildStringWithEncoding", "REALGetStringEncoding",
                       "REALLockString",    "REALUnlockString",
                       "PluginGetStringData", "StringGetCString",
                       "GetEventInstance",  "PluginPictureGetType",
                       "newPicture",        "REALLockPictureDescription"};
  for (const char *name : all) host.setEntryPointMissing(name, true);
  ForgetHostEntryPoints();
  const int64_t objects = host.liveObjects(), strings = host.liveStrings();
  const int32_t references = host.referenceCount(block);

  EXPECT_FALSE(REALinRuntime());
  EXPECT_EQ(PluginNewInstance("MemoryBlock"), nullptr);
  REALLockObject(block);
  REALUnlockObject(block);
  EXPECT_EQ(host.referenceCount(block), references);
  EXPECT_EQ(pluginObjectType("MemoryBlock"), nullptr);
  EXPECT_FALSE(RuntimeObjectIsa(block, nullptr));
  EXPECT_EQ(REALLoadObjectMethod(block, "Size() as Integer"), nullptr);
  EXPECT_EQ(REALLoadGlobalMethod(nullptr, "LenB( s as string ) as integer"), nullptr);
  RBInteger value = 7;
  EXPECT_FALSE(REALGetPropValueInteger(block, "Size", &value));
  EXPECT_FALSE(REALSetPropValueInteger(block, "Size", 9));
  EXPECT_EQ(host.memoryBlockSize(block), 4);
  EXPECT_EQ(REALBuildString("x", 1), nullptr);
  EXPECT_EQ(REALBuildStringWithEncoding("x", 1, kREALTextEncodingUTF8), nullptr);
  EXPECT_EQ(REALGetStringEncoding(text), 0u);
  REALLockString(text);
  REALUnlockString(text);
  REALstringData data = {};
  EXPECT_FALSE(PluginGetStringData(text, kREALTextEncodingUTF8, &data));
  EXPECT_EQ(StringGetCString(text), nullptr);
  EXPECT_EQ(StringByteLength(text), 0);
  REALevent event = {"Changed()", 1, 0, nullptr};
  EXPECT_EQ(GetEventInstance(block, &event), nullptr);
  EXPECT_EQ(newPicture(2, 2, 32), nullptr);
  REALpictureDescription description = {};
  EXPECT_FALSE(REALLockPictureDescription(picture, &description, pictureD2DPBGRAPtr));
  // The two with answers of their own: a plain mutable bitmap, and the
  // function run without the host's exception handling.
  EXPECT_EQ(PluginPictureGetType(picture), kPictureTypeMutableBitmap);
  int argument = 42;
  CalledWith = 0;
  EXPECT_EQ(PluginCallFunctionWithExceptionHandler(&RecordArgument, &argument), nullptr);
  EXPECT_EQ(CalledWith, 42);

  EXPECT_EQ(host.liveObjects(), objects);
  EXPECT_EQ(host.liveStrings(), strings);
  EXPECT_EQ(host.misuses(), std::vector<std::string>{});
}

RBInteger Doubled(REALobject, RBInteger value) { return value * 2; }

// At level 9 the word the host keeps in an event record leads to a second
// record; from level 10 on it is the event's identity itself.
TEST_F(HostInterfaceTest, EventHandlersAreFoundAtEveryInterfaceLevel) {
  for (double version : {2011.04, 2012.0, 2021.03}) {
    SCOPED_TRACE(version);
    qkzhost::Host &host = UseHost(version);
    REALevent events[2] = {{"Opened()", 0, 0, nullptr}, {"Changed(value as integer) as integer", 0, 0, nullptr}};
    REALclassDefinition d{};
    d.version = kCurrentREALControlVersion;
    d.name = "EventfulQKZ";
    d.dataSize = 8;
    d.events = events;
    d.eventCount = 2;
    d.mFlags = 4;
    MyRegisterClass(&d);
    ASSERT_NE(host.findClass("EventfulQKZ"), nullptr);
    {
      qkzhost::ObjectRef object = host.newObject("EventfulQKZ");
      EXPECT_EQ(GetEventInstance(object, &events[1]), nullptr);  // no handler: skip the event
      host.on<RBInteger(REALobject, RBInteger)>(object, "Changed", &Doubled);
      auto changed = reinterpret_cast<RBInteger (*)(REALobject, RBInteger)>(GetEventInstance(object, &events[1]));
      ASSERT_NE(changed, nullptr);
      EXPECT_EQ(changed(object, 21), 42);
      EXPECT_EQ(GetEventInstance(object, &events[0]), nullptr);  // the other event has none
      EXPECT_EQ(GetEventInstance(nullptr, &events[1]), nullptr);
    }
    EXPECT_EQ(host.misuses(), std::vector<std::string>{});
    EXPECT_TRUE(Lines().empty());
    host_.reset();
  }
}

}  // namespace
