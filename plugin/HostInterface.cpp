/*
 * Sends each call the plug-in makes to a host function found by name at run time. A wrapper asks
 * its generated accessor for the function pointer, which comes from that function's own slot or,
 * when the slot is out of date, from HostLookup; without a pointer the wrapper falls back to a
 * fixed answer. The slots share one generation counter, so they can all be made stale in one step.
 * Code that changes HostResolver must call ForgetHostEntryPoints afterwards, as StartPlugin does,
 * or pointers from the previous resolver stay in use.
 */
#include "HostInterface.h"

REALHostResolver HostResolver = nullptr;
// StartPlugin passes this to ChooseSDKLevel, so it has to be read from the host before the level
// is chosen.
double RealbasicVersion = 0;
// GetEventInstance depends on this value to know how event records are laid out; StartPlugin sets
// it before any definition is registered.
uint32_t PluginSDKLevel = 9;
// Only the pointer is kept, so the text must outlive its use; InitPlugin is given a string
// literal.
const char *gpartname = nullptr;

void *HostLookup(const char *name) { return HostResolver ? HostResolver(name) : nullptr; }

namespace {

// Answers kept from the lookup function belong to one generation; a new
// generation makes every entry point be looked up again on its next use.
// Generation 0 means "never looked up".
unsigned LookupGeneration = 1;

// One cached entry point: looked up on first use, the answer (found or not) kept.
template <class Proc>
Proc Entry(const char *name, Proc &slot, unsigned &lookedIn) {
  // Compared for inequality, not order. A slot starts with stamp 0 while the counter is 1, so the
  // first use looks up and stamps 1; later uses skip this until the counter moves to 2.
  if (lookedIn != LookupGeneration) {
    // The cast is unchecked: Proc must match the signature and calling convention of the host
    // function, because nothing here would notice a difference.
    slot = reinterpret_cast<Proc>(HostLookup(name));
    // Without a resolver, try again once there is one.
    lookedIn = HostResolver != nullptr ? LookupGeneration : 0;
  }
  return slot;
}

}  // namespace

// Leaves the slots themselves alone; each old pointer stays in place until its accessor next runs
// and finds its stamp out of date. StringByteLength follows the same counter.
void ForgetHostEntryPoints(void) {
  ++LookupGeneration;
  // An unsigned counter wraps from its largest value to 0. Slots never looked up carry stamp 0, so
  // they would then count as current and answer their initial null without asking the host.
  if (LookupGeneration == 0) LookupGeneration = 1;
}

// Makes a slot, its stamp and an accessor for one host function. The name is also turned into the
// text given to the resolver, so it must be spelled as the host knows it; renaming an entry
// changes what is looked up.
#define HOST_ENTRY(Type, name)                                  \
  static Type name##Slot = nullptr;                            \
  static unsigned name##LookedIn = 0;                           \
  Type name##Entry() { return Entry<Type>(#name, name##Slot, name##LookedIn); }

namespace {
HOST_ENTRY(REALGetRBVersionProc, REALGetRBVersion)
HOST_ENTRY(RegisterPluginVersionProc, RegisterPluginVersion)
HOST_ENTRY(PluginRegisterClassProc, PluginRegisterClass)
HOST_ENTRY(PluginRegisterClassExtensionProc, PluginRegisterClassExtension)
HOST_ENTRY(PluginRegisterMethodProc, PluginRegisterMethod)
HOST_ENTRY(PluginRegisterModuleProc, PluginRegisterModule)
HOST_ENTRY(REALinRuntimeProc, REALinRuntime)
HOST_ENTRY(REALYieldToRBProc, REALYieldToRB)
HOST_ENTRY(PluginCallFunctionWithExceptionHandlerProc, PluginCallFunctionWithExceptionHandler)
HOST_ENTRY(PluginNewInstanceProc, PluginNewInstance)
HOST_ENTRY(REALLockObjectProc, REALLockObject)
HOST_ENTRY(REALUnlockObjectProc, REALUnlockObject)
HOST_ENTRY(pluginObjectTypeProc, pluginObjectType)
HOST_ENTRY(RuntimeObjectIsaProc, RuntimeObjectIsa)
HOST_ENTRY(REALLoadObjectMethodProc, REALLoadObjectMethod)
HOST_ENTRY(REALLoadGlobalMethodProc, REALLoadGlobalMethod)
HOST_ENTRY(REALGetPropValueBoolProc, REALGetPropValueBool)
HOST_ENTRY(REALGetPropValueIntegerProc, REALGetPropValueInteger)
HOST_ENTRY(REALGetPropValueObjectProc, REALGetPropValueObject)
HOST_ENTRY(REALGetPropValueStringProc, REALGetPropValueString)
HOST_ENTRY(REALSetPropValueIntegerProc, REALSetPropValueInteger)
HOST_ENTRY(REALSetPropValueStringProc, REALSetPropValueString)
HOST_ENTRY(GetEventInstanceProc, GetEventInstance)
HOST_ENTRY(RuntimeRaiseExceptionProc, RuntimeRaiseException)
HOST_ENTRY(REALBuildStringProc, REALBuildString)
HOST_ENTRY(REALBuildStringWithEncodingProc, REALBuildStringWithEncoding)
HOST_ENTRY(REALConvertStringProc, REALConvertString)
HOST_ENTRY(REALGetStringEncodingProc, REALGetStringEncoding)
HOST_ENTRY(REALSetStringEncodingProc, REALSetStringEncoding)
HOST_ENTRY(REALLockStringProc, REALLockString)
HOST_ENTRY(REALUnlockStringProc, REALUnlockString)
HOST_ENTRY(PluginGetStringDataProc, PluginGetStringData)
HOST_ENTRY(PluginDisposeStringDataProc, PluginDisposeStringData)
HOST_ENTRY(StringGetCStringProc, StringGetCString)
HOST_ENTRY(REALLockPictureDescriptionProc, REALLockPictureDescription)
HOST_ENTRY(unlockPictureDescriptionProc, unlockPictureDescription)
HOST_ENTRY(newPictureProc, newPicture)
HOST_ENTRY(REALGetPictureMaskProc, REALGetPictureMask)
HOST_ENTRY(PluginPictureGetTypeProc, PluginPictureGetType)
HOST_ENTRY(REALPictureClearCacheProc, REALPictureClearCache)
}  // namespace

double REALGetRBVersion(void) {
  auto f = REALGetRBVersionEntry();
  return f ? f() : 0;
}
void RegisterPluginVersion(uint32_t level) {
  if (auto f = RegisterPluginVersionEntry()) f(level);
}
void PluginRegisterClass(REALclassDefinition *d) {
  if (auto f = PluginRegisterClassEntry()) f(d);
}
void PluginRegisterClassExtension(REALclassDefinition *d) {
  if (auto f = PluginRegisterClassExtensionEntry()) f(d);
}
void PluginRegisterMethod(REALmethodDefinition *d) {
  if (auto f = PluginRegisterMethodEntry()) f(d);
}
void PluginRegisterModule(REALmoduleDefinition *d) {
  if (auto f = PluginRegisterModuleEntry()) f(d);
}

RBBoolean REALinRuntime(void) {
  auto f = REALinRuntimeEntry();
  return f ? f() : false;
}
void REALYieldToRB(void) {
  if (auto f = REALYieldToRBEntry()) f();
}
// Answers the exception raised while function ran, or null. The caller unlocks a non-null answer,
// as NewMemoryBlock does.
REALobject PluginCallFunctionWithExceptionHandler(void (*function)(void *), void *argument) {
  if (auto f = PluginCallFunctionWithExceptionHandlerEntry()) return f(function, argument);
  // No host handler surrounds this direct call, so null here says nothing about whether function
  // succeeded.
  if (function) function(argument);
  return nullptr;
}

// The new object comes with a hold that the caller must give up through REALUnlockObject.
REALobject PluginNewInstance(const char *className) {
  auto f = PluginNewInstanceEntry();
  return f ? f(className) : nullptr;
}
void REALLockObject(REALobject o) {
  if (!o) return;
  if (auto f = REALLockObjectEntry()) f(o);
}
// Accepting null lets DataRef::release pass both of its members without testing which one is set.
void REALUnlockObject(REALobject o) {
  if (!o) return;
  if (auto f = REALUnlockObjectEntry()) f(o);
}
REALclassRef pluginObjectType(const char *className) {
  auto f = pluginObjectTypeEntry();
  return f ? f(className) : nullptr;
}
RBBoolean RuntimeObjectIsa(REALobject o, REALclassRef c) {
  auto f = RuntimeObjectIsaEntry();
  return f ? f(o, c) : false;
}
// Nothing is cached here, so callers that need a method often keep the pointer themselves and cast
// it to the type the declaration describes.
void *REALLoadObjectMethod(REALobject o, const char *declaration) {
  auto f = REALLoadObjectMethodEntry();
  return f ? f(o, declaration) : nullptr;
}
void *REALLoadGlobalMethod(const char *moduleName, const char *declaration) {
  auto f = REALLoadGlobalMethodEntry();
  return f ? f(moduleName, declaration) : nullptr;
}

RBBoolean REALGetPropValueBool(REALobject o, const char *name, RBBoolean *value) {
  auto f = REALGetPropValueBoolEntry();
  return f ? f(o, name, value) : false;
}
// When the entry point is missing, value is left untouched, so callers set it beforehand or test
// the answer, as MemoryBlockSize does.
RBBoolean REALGetPropValueInteger(REALobject o, const char *name, RBInteger *value) {
  auto f = REALGetPropValueIntegerEntry();
  return f ? f(o, name, value) : false;
}
RBBoolean REALGetPropValueObject(REALobject o, const char *name, REALobject *value) {
  auto f = REALGetPropValueObjectEntry();
  return f ? f(o, name, value) : false;
}
RBBoolean REALGetPropValueString(REALobject o, const char *name, REALstring *value) {
  auto f = REALGetPropValueStringEntry();
  return f ? f(o, name, value) : false;
}
RBBoolean REALSetPropValueInteger(REALobject o, const char *name, RBInteger value) {
  auto f = REALSetPropValueIntegerEntry();
  return f ? f(o, name, value) : false;
}
RBBoolean REALSetPropValueString(REALobject o, const char *name, REALstring value) {
  auto f = REALSetPropValueStringEntry();
  return f ? f(o, name, value) : false;
}

void *GetEventInstance(REALobject o, const REALevent *event) {
  if (!o || !event) return nullptr;
  auto f = GetEventInstanceEntry();
  if (!f) return nullptr;
  uintptr_t word = event->forSystemUse;
  // At level 9 the word is the address of another record. If that record holds 7, the host gets 7;
  // at other levels a word of 7 in the event itself is passed on directly.
  if (PluginSDKLevel == 9) {
    const REALevent *inner = reinterpret_cast<const REALevent *>(word);
    if (!inner) return nullptr;
    word = inner->forSystemUse;
  }
  return f(o, word);
}

// RaiseHostException relies on control coming back from here, since it unlocks the exception and
// its text afterwards.
void RuntimeRaiseException(REALobject exception) {
  if (auto f = RuntimeRaiseExceptionEntry()) f(exception);
}

REALstring REALBuildString(const void *bytes, int32_t length) {
  auto f = REALBuildStringEntry();
  return f ? f(bytes, length) : nullptr;
}
REALstring REALBuildStringWithEncoding(const void *bytes, int32_t length, uint32_t encoding) {
  auto f = REALBuildStringWithEncodingEntry();
  return f ? f(bytes, length, encoding) : nullptr;
}
REALstring REALConvertString(REALstring s, uint32_t encoding) {
  auto f = REALConvertStringEntry();
  return f ? f(s, encoding) : nullptr;
}
uint32_t REALGetStringEncoding(REALstring s) {
  auto f = REALGetStringEncodingEntry();
  return f ? f(s) : 0;
}
void REALSetStringEncoding(REALstring s, uint32_t encoding) {
  if (auto f = REALSetStringEncodingEntry()) f(s, encoding);
}
void REALLockString(REALstring s) {
  if (!s) return;
  if (auto f = REALLockStringEntry()) f(s);
}
void REALUnlockString(REALstring s) {
  if (!s) return;
  if (auto f = REALUnlockStringEntry()) f(s);
}
RBBoolean PluginGetStringData(REALstring s, uint32_t encoding, REALstringData *out) {
  auto f = PluginGetStringDataEntry();
  return f ? f(s, encoding, out) : false;
}
void PluginDisposeStringData(REALstringData *data) {
  if (auto f = PluginDisposeStringDataEntry()) f(data);
}
const char *StringGetCString(REALstring s) {
  auto f = StringGetCStringEntry();
  return f ? f(s) : nullptr;
}

// LenB is a global method of the host's language rather than a named entry point, so it is loaded
// through REALLoadGlobalMethod and needs a cache of its own.
RBInteger StringByteLength(REALstring s) {
  typedef RBInteger (*LenBProc)(REALstring);
  static LenBProc lenB = nullptr;
  // A host without LenB is asked only once per generation too; generations
  // start at 1, so 0 means never asked.
  static unsigned loadedIn = 0;
  if (!s) return 0;
  if (loadedIn != LookupGeneration) {
    lenB = reinterpret_cast<LenBProc>(REALLoadGlobalMethod(nullptr, "LenB( s as string ) as integer"));
    // Stamped even when the load failed, unlike in Entry. A resolver installed later is still
    // asked, because StartPlugin moves the generation on.
    loadedIn = LookupGeneration;
  }
  // The host's number is passed on unchanged; DataRef::setString turns a negative one into 0.
  return lenB ? lenB(s) : 0;
}

RBBoolean REALLockPictureDescription(REALpicture p, REALpictureDescription *d, uint32_t type) {
  auto f = REALLockPictureDescriptionEntry();
  return f ? f(p, d, type) : false;
}
void unlockPictureDescription(REALpicture p) {
  if (auto f = unlockPictureDescriptionEntry()) f(p);
}
REALpicture newPicture(int32_t w, int32_t h, int32_t depth) {
  auto f = newPictureEntry();
  return f ? f(w, h, depth) : nullptr;
}
REALpicture REALGetPictureMask(REALpicture p, RBBoolean create) {
  auto f = REALGetPictureMaskEntry();
  return f ? f(p, create) : nullptr;
}
// The fallback is a real picture type rather than 0, so callers can handle the answer like any
// other.
int32_t PluginPictureGetType(REALpicture p) {
  auto f = PluginPictureGetTypeEntry();
  return f ? f(p) : kPictureTypeMutableBitmap;
}
void REALPictureClearCache(REALpicture p) {
  if (auto f = REALPictureClearCacheEntry()) f(p);
}
