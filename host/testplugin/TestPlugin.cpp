// A tiny plug-in that exists only to prove the replacement host. It speaks to
// the host the way every plug-in does: through the one exported REALPluginMain,
// the lookup function it is given, and the definition records of
// PluginInterface.h. It registers
//   - the class TestWidget: automatic properties of every value kind, custom
//     properties whose accessors see their param, plain, assignable and shared
//     methods, automatic (Integer and String) and custom shared properties, an
//     event, a constructor and a destructor that releases what the object owns;
//   - a class extension of FolderItem;
//   - a global method;
//   - the module TestModule with a method, a property and a constant.
// Its methods call the host's entry points so that a test can watch each one
// work from the plug-in's side (objects, properties, events, exceptions,
// strings, memory blocks, yields, typed lookups).
//
// Interface level: 9 on hosts older than 2012.0, else 10. At level 9 the word
// the host stores in an event record leads to a second event record, whose
// word is the one GetEventInstance expects.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "PluginInterface.h"

namespace {

REALHostResolver gResolver = nullptr;
uint32_t gLevel = 9;
RBInteger gLiveWidgets = 0;

template <class Proc>
Proc Entry(const char *name) {
  return gResolver ? reinterpret_cast<Proc>(gResolver(name)) : nullptr;
}

// -- TestWidget's instance data ------------------------------------------------

constexpr int kItems = 4;

struct WidgetData {
  RBInteger count;     // "Count", automatic
  REALstring label;    // "Label", automatic; owned, released by the destructor
  RBBoolean enabled;   // "Enabled", automatic
  double ratio;        // "Ratio", automatic
  REALobject child;    // "Child", automatic; owned, released by the destructor
  RBInteger items[kItems];  // "Item(index)", an assignable method
  int32_t depth;       // "Depth as Int32", through a getter and a setter of that width
};

// The records, defined with the functions they point at further down.
const REALclassDefinition &WidgetClass();
const REALevent &ChangedEvent();

// The host stores the offset of our data in forSystemUse when it registers
// the class.
WidgetData *Data(REALobject self) {
  return reinterpret_cast<WidgetData *>(reinterpret_cast<char *>(self) + WidgetClass().forSystemUse);
}

void Unlock(REALobject o) {
  if (!o) return;
  if (auto f = Entry<REALUnlockObjectProc>("REALUnlockObject")) f(o);
}

void UnlockString(REALstring s) {
  if (!s) return;
  if (auto f = Entry<REALUnlockStringProc>("REALUnlockString")) f(s);
}

// The string's byte length by the host's "LenB", -1 without it.
RBInteger ByteLength(REALstring s) {
  auto load = Entry<REALLoadGlobalMethodProc>("REALLoadGlobalMethod");
  if (!load) return -1;
  auto lenB = reinterpret_cast<RBInteger (*)(REALstring)>(load(nullptr, "LenB( s as string ) as integer"));
  return lenB ? lenB(s) : -1;
}

void WidgetConstructor(REALobject self) {
  ++gLiveWidgets;
  Data(self)->ratio = 0.5;
  Data(self)->enabled = true;
}

void WidgetDestructor(REALobject self) {
  WidgetData *d = Data(self);
  UnlockString(d->label);
  d->label = nullptr;
  Unlock(d->child);
  d->child = nullptr;
  --gLiveWidgets;
}

// "Scaled as Integer": Count times the property's param, and back.
RBInteger GetScaled(REALobject self, RBInteger param) { return Data(self)->count * param; }

// "Depth as Int32": a getter and setter that take and answer 32 bits, as the
// declared type says; the host must call them so.
int32_t GetDepth(REALobject self, RBInteger) { return Data(self)->depth; }
void SetDepth(REALobject self, RBInteger, int32_t value) { Data(self)->depth = value; }
void SetScaled(REALobject self, RBInteger param, RBInteger value) { Data(self)->count = param ? value / param : 0; }

// "Shout as String", read-only: Label with ASCII letters in upper case, in
// Label's own encoding.
REALstring GetShout(REALobject self, RBInteger) {
  REALstring label = Data(self)->label;
  auto cstring = Entry<StringGetCStringProc>("StringGetCString");
  auto build = Entry<REALBuildStringWithEncodingProc>("REALBuildStringWithEncoding");
  auto encodingOf = Entry<REALGetStringEncodingProc>("REALGetStringEncoding");
  if (!label || !cstring || !build || !encodingOf) return nullptr;
  RBInteger n = ByteLength(label);
  const char *bytes = cstring(label);
  if (n <= 0 || n > 4096 || !bytes) return nullptr;
  char upper[4096];
  for (RBInteger i = 0; i < n; ++i) {
    char c = bytes[i];
    upper[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return build(upper, static_cast<int32_t>(n), encodingOf(label));
}

// "Live as Integer", shared and read-only: widgets constructed and not yet
// destroyed.
RBInteger GetLive(RBInteger) { return gLiveWidgets; }

RBInteger Add(REALobject self, RBInteger amount) { return Data(self)->count += amount; }

// Raises Changed(value) and answers the handler's result, or -1 when the
// host has no handler for this object.
RBInteger Fire(REALobject self, RBInteger value) {
  auto getEvent = Entry<GetEventInstanceProc>("GetEventInstance");
  if (!getEvent) return -1;
  uintptr_t word = ChangedEvent().forSystemUse;
  if (gLevel == 9) {
    const REALevent *second = reinterpret_cast<const REALevent *>(word);
    if (!second) return -1;
    word = second->forSystemUse;
  }
  auto handler = reinterpret_cast<RBInteger (*)(REALobject, RBInteger)>(getEvent(self, word));
  return handler ? handler(self, value) : -1;
}

// Raises an OutOfBoundsException with the message and ErrorNumber 42, as a
// plug-in reports misuse, and returns at once.
void Fail(REALobject, REALstring message) {
  auto make = Entry<PluginNewInstanceProc>("PluginNewInstance");
  auto setString = Entry<REALSetPropValueStringProc>("REALSetPropValueString");
  auto setInteger = Entry<REALSetPropValueIntegerProc>("REALSetPropValueInteger");
  auto raise = Entry<RuntimeRaiseExceptionProc>("RuntimeRaiseException");
  if (!make || !setString || !setInteger || !raise) return;
  REALobject e = make("OutOfBoundsException");
  if (!e) return;
  setString(e, "Message", message);
  setInteger(e, "ErrorNumber", 42);
  raise(e);
  Unlock(e);
}

// "Span(first as UInt32, last as UInt32) as UInt32": 32-bit arithmetic, as
// the declaration says (1 to 0 spans 0xFFFFFFFF).
uint32_t Span(REALobject, uint32_t first, uint32_t last) { return last - first; }

RBInteger Pump(REALobject, RBInteger times) {
  auto yield = Entry<REALYieldToRBProc>("REALYieldToRB");
  if (!yield) return 0;
  for (RBInteger i = 0; i < times; ++i) yield();
  return times;
}

RBInteger GetItem(REALobject self, RBInteger index) {
  return index >= 0 && index < kItems ? Data(self)->items[index] : -1;
}
void SetItem(REALobject self, RBInteger index, RBInteger value) {
  if (index >= 0 && index < kItems) Data(self)->items[index] = value;
}

// -- Shared methods ----------------------------------------------------------------

// A new widget made through the host, its Count set by name.
REALobject Make(RBInteger start) {
  auto make = Entry<PluginNewInstanceProc>("PluginNewInstance");
  auto setInteger = Entry<REALSetPropValueIntegerProc>("REALSetPropValueInteger");
  if (!make || !setInteger) return nullptr;
  REALobject w = make("TestWidget");
  if (w && !setInteger(w, "Count", start)) {
    Unlock(w);
    return nullptr;
  }
  return w;
}

// 1 desktop, 2 console, 3 web, 0 none: which application class the host has.
RBInteger HostKind() {
  auto type = Entry<pluginObjectTypeProc>("pluginObjectType");
  if (!type) return 0;
  if (type("Application")) return 1;
  if (type("ConsoleApplication")) return 2;
  if (type("WebApplication")) return 3;
  return 0;
}

RBBoolean InRuntime() {
  auto f = Entry<REALinRuntimeProc>("REALinRuntime");
  return f ? f() : false;
}

RBInteger Level() { return gLevel; }

RBBoolean IsWidget(REALobject o) {
  auto type = Entry<pluginObjectTypeProc>("pluginObjectType");
  auto isa = Entry<RuntimeObjectIsaProc>("RuntimeObjectIsa");
  return type && isa && isa(o, type("TestWidget"));
}

// A memory block of `size` bytes made as a plug-in makes one (a new instance,
// then its "Constructor(bytes as Integer)"), every byte set to `value` through
// its "Operator_Convert() As Ptr". Nil when any step fails.
REALobject FillBlock(RBInteger size, RBInteger value) {
  auto make = Entry<PluginNewInstanceProc>("PluginNewInstance");
  auto load = Entry<REALLoadObjectMethodProc>("REALLoadObjectMethod");
  auto getInteger = Entry<REALGetPropValueIntegerProc>("REALGetPropValueInteger");
  if (!make || !load || !getInteger) return nullptr;
  REALobject block = make("MemoryBlock");
  if (!block) return nullptr;
  auto construct = reinterpret_cast<void (*)(REALobject, RBInteger)>(load(block, "Constructor(bytes as Integer)"));
  auto pointer = reinterpret_cast<void *(*)(REALobject)>(load(block, "Operator_Convert() As Ptr"));
  RBInteger actual = -1;
  if (construct && pointer) {
    construct(block, size);
    if (!getInteger(block, "Size", &actual)) actual = -1;
  }
  void *data = pointer ? pointer(block) : nullptr;
  if (actual != size || !data) {
    Unlock(block);
    return nullptr;
  }
  std::memset(data, static_cast<int>(value & 0xFF), static_cast<size_t>(size));
  return block;
}

struct BlockRequest {
  RBInteger size;
  RBInteger made;  // the block's Size, -1 when none was made
};

void MakeBlockInside(void *argument) {
  auto *request = static_cast<BlockRequest *>(argument);
  REALobject block = FillBlock(request->size, 0);
  if (!block) return;
  auto getInteger = Entry<REALGetPropValueIntegerProc>("REALGetPropValueInteger");
  if (getInteger) getInteger(block, "Size", &request->made);
  Unlock(block);
}

// Makes a block inside the host's exception handler: its size, -1 when the
// host handed back an OutOfBoundsException, -2 for any other failure.
RBInteger GuardedBlock(RBInteger size) {
  auto guarded = Entry<PluginCallFunctionWithExceptionHandlerProc>("PluginCallFunctionWithExceptionHandler");
  auto type = Entry<pluginObjectTypeProc>("pluginObjectType");
  auto isa = Entry<RuntimeObjectIsaProc>("RuntimeObjectIsa");
  if (!guarded || !type || !isa) return -2;
  BlockRequest request{size, -1};
  REALobject caught = guarded(&MakeBlockInside, &request);
  if (caught) {
    bool outOfBounds = isa(caught, type("OutOfBoundsException"));
    Unlock(caught);
    return outOfBounds ? -1 : -2;
  }
  return request.made >= 0 ? request.made : -2;
}

// -- The FolderItem extension, the global method, the module ---------------------

// "PathBytes() as Integer": the byte length of the folder item's NativePath.
RBInteger PathBytes(REALobject item) {
  auto getString = Entry<REALGetPropValueStringProc>("REALGetPropValueString");
  if (!getString) return -1;
  REALstring path = nullptr;
  if (!getString(item, "NativePath", &path)) return -1;
  RBInteger n = path ? ByteLength(path) : 0;
  UnlockString(path);
  return n;
}

RBInteger TestSum(RBInteger a, RBInteger b) { return a + b; }

RBInteger Twice(RBInteger x) { return 2 * x; }

// -- Definition records ---------------------------------------------------------------

void *const kAuto = REALstandardGetter;

REALproperty gWidgetProperties[] = {
    {"", "Count", "Integer", 6, kAuto, kAuto, offsetof(WidgetData, count), nullptr, 0, nullptr, 0, nullptr},
    {"", "Label", "String", 6, kAuto, kAuto, offsetof(WidgetData, label), nullptr, 0, nullptr, 0, nullptr},
    {"", "Enabled", "Boolean", 6, kAuto, kAuto, offsetof(WidgetData, enabled), nullptr, 0, nullptr, 0, nullptr},
    {"", "Ratio", "Double", 6, kAuto, kAuto, offsetof(WidgetData, ratio), nullptr, 0, nullptr, 0, nullptr},
    {"", "Child", "TestWidget", 6, kAuto, kAuto, offsetof(WidgetData, child), nullptr, 0, nullptr, 0, nullptr},
    {"", "Scaled", "Integer", 6, reinterpret_cast<void *>(&GetScaled), reinterpret_cast<void *>(&SetScaled), 3,
     nullptr, 0, nullptr, 0, nullptr},
    {"", "Shout", "String", 6, reinterpret_cast<void *>(&GetShout), nullptr, 0, nullptr, 0, nullptr, 0, nullptr},
    {"", "Depth", "Int32", 6, reinterpret_cast<void *>(&GetDepth), reinterpret_cast<void *>(&SetDepth), 0, nullptr, 0,
     nullptr, 0, nullptr},
};

REALmethodDefinition gWidgetMethods[] = {
    {reinterpret_cast<void *>(&Add), nullptr, "Add(amount as Integer) as Integer", 4, 0, nullptr},
    {reinterpret_cast<void *>(&Fire), nullptr, "Fire(value as Integer) as Integer", 4, 0, nullptr},
    {reinterpret_cast<void *>(&Fail), nullptr, "Fail(message as String)", 4, 0, nullptr},
    {reinterpret_cast<void *>(&Pump), nullptr, "Pump(times as Integer) as Integer", 4, 0, nullptr},
    {reinterpret_cast<void *>(&Span), nullptr, "Span(first as UInt32, last as UInt32) as UInt32", 4, 0, nullptr},
    {reinterpret_cast<void *>(&GetItem), reinterpret_cast<void *>(&SetItem), "Item(index as Integer) as Integer", 4, 0,
     nullptr},
};

REALproperty gWidgetSharedProperties[] = {
    {"", "Default", "Integer", 6, kAuto, kAuto, 0, nullptr, 0, nullptr, 0, nullptr},
    {"", "Live", "Integer", 6, reinterpret_cast<void *>(&GetLive), nullptr, 0, nullptr, 0, nullptr, 0, nullptr},
    {"", "Motto", "String", 6, kAuto, kAuto, 0, nullptr, 0, nullptr, 0, nullptr},
};

REALmethodDefinition gWidgetSharedMethods[] = {
    {reinterpret_cast<void *>(&Make), nullptr, "Make(start as Integer) as TestWidget", 4, 0, nullptr},
    {reinterpret_cast<void *>(&HostKind), nullptr, "HostKind() as Integer", 4, 0, nullptr},
    {reinterpret_cast<void *>(&InRuntime), nullptr, "InRuntime() as Boolean", 4, 0, nullptr},
    {reinterpret_cast<void *>(&Level), nullptr, "Level() as Integer", 4, 0, nullptr},
    {reinterpret_cast<void *>(&IsWidget), nullptr, "IsWidget(o as Object) as Boolean", 4, 0, nullptr},
    {reinterpret_cast<void *>(&ByteLength), nullptr, "ByteLength(s as String) as Integer", 4, 0, nullptr},
    {reinterpret_cast<void *>(&FillBlock), nullptr, "FillBlock(size as Integer, value as Integer) as MemoryBlock", 4,
     0, nullptr},
    {reinterpret_cast<void *>(&GuardedBlock), nullptr, "GuardedBlock(size as Integer) as Integer", 4, 0, nullptr},
};

REALconstant gWidgetConstants[] = {{"Version = 3", 0, 0, 0, nullptr}};

REALevent gWidgetEvents[] = {{"Changed(value as Integer) as Integer", 0, 0, nullptr}};

REALclassDefinition gWidgetClass = {
    kCurrentREALControlVersion,
    "TestWidget",
    "",
    sizeof(WidgetData),
    0,
    reinterpret_cast<void *>(&WidgetConstructor),
    reinterpret_cast<void *>(&WidgetDestructor),
    gWidgetProperties,
    sizeof gWidgetProperties / sizeof gWidgetProperties[0],
    gWidgetMethods,
    sizeof gWidgetMethods / sizeof gWidgetMethods[0],
    gWidgetEvents,
    1,
    nullptr,
    0,
    nullptr,
    nullptr,
    0,
    gWidgetConstants,
    1,
    4,
    gWidgetSharedProperties,
    sizeof gWidgetSharedProperties / sizeof gWidgetSharedProperties[0],
    gWidgetSharedMethods,
    sizeof gWidgetSharedMethods / sizeof gWidgetSharedMethods[0],
    nullptr,
    0,
    nullptr,
    0,
};

const REALclassDefinition &WidgetClass() { return gWidgetClass; }
const REALevent &ChangedEvent() { return gWidgetEvents[0]; }

REALmethodDefinition gFolderItemMethods[] = {
    {reinterpret_cast<void *>(&PathBytes), nullptr, "PathBytes() as Integer", 4, 0, nullptr},
};

REALclassDefinition gFolderItemExtension = {
    kCurrentREALControlVersion, "FolderItem", "", 0, 0, nullptr, nullptr, nullptr, 0,
    gFolderItemMethods, 1, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, 4,
    nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
};

REALmethodDefinition gGlobalMethod = {reinterpret_cast<void *>(&TestSum), nullptr,
                                      "TestSum(a as Integer, b as Integer) as Integer", 4, 0, nullptr};

REALmethodDefinition gModuleMethods[] = {
    {reinterpret_cast<void *>(&Twice), nullptr, "Twice(x as Integer) as Integer", 4, 0, nullptr},
};
REALproperty gModuleProperties[] = {
    {"", "Scale", "Integer", 6, kAuto, kAuto, 0, nullptr, 0, nullptr, 0, nullptr},
};
REALconstant gModuleConstants[] = {{"Answer = 42", 0, 0, 0, nullptr}};

REALmoduleDefinition gModule = {
    kCurrentREALControlVersion, "TestModule", gModuleMethods, 1, gModuleConstants, 1, gModuleProperties, 1,
    nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, {}, 4,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void REALPluginMain(REALHostResolver resolver) {
  gResolver = resolver;
  if (!resolver) return;
  double version = 0;
  if (auto f = Entry<REALGetRBVersionProc>("REALGetRBVersion")) version = f();
  gLevel = version >= 2012.0 ? 10 : 9;
  if (auto f = Entry<RegisterPluginVersionProc>("RegisterPluginVersion")) f(gLevel);
  gWidgetClass.version = gLevel;
  gFolderItemExtension.version = gLevel;
  gModule.version = gLevel;
  if (auto f = Entry<PluginRegisterClassProc>("PluginRegisterClass")) f(&gWidgetClass);
  if (auto f = Entry<PluginRegisterClassExtensionProc>("PluginRegisterClassExtension")) f(&gFolderItemExtension);
  if (auto f = Entry<PluginRegisterMethodProc>("PluginRegisterMethod")) f(&gGlobalMethod);
  if (auto f = Entry<PluginRegisterModuleProc>("PluginRegisterModule")) f(&gModule);
}
