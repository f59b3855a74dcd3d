// The entry points the lookup function answers (all but the picture ones,
// which the picture module provides). Each works on the active host and
// answers its neutral value (false, 0, nil) when there is none. They are
// called from plug-in code, so no C++ exception may leave them.
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

#include "HostCore.h"

namespace qkzhost {
namespace impl {

namespace {

// Runs `body` with the active host; the neutral value without one or when
// the body throws (the throw is recorded as a misuse, on the host only if the
// body has not ended it: plug-in code it calls may do that).
template <class R, class F>
R Guard(R neutral, const char *entry, F body) {
  Host::Impl *host = CurrentImpl();
  if (!host) return neutral;
  std::string detail;
  try {
    return body(*host);
  } catch (const std::exception &e) {
    detail = std::string(": ") + e.what();
  } catch (...) {
  }
  if (CurrentImpl() == host) host->misuse(std::string(entry) + " failed" + detail);
  return neutral;
}

// The same for entry points that answer nothing.
template <class F>
void Guard(const char *entry, F body) {
  Guard(0, entry, [&body](Host::Impl &h) {
    body(h);
    return 0;
  });
}

// -- Registration and run time ---------------------------------------------------------

double EpGetRBVersion() {
  return Guard(0.0, "REALGetRBVersion", [](Host::Impl &h) { return h.config.version; });
}

void EpRegisterPluginVersion(uint32_t level) {
  Guard("RegisterPluginVersion", [level](Host::Impl &h) { h.registration.pluginVersionLevel = level; });
}

void EpRegisterClass(REALclassDefinition *d) {
  Guard("PluginRegisterClass", [d](Host::Impl &h) { RegisterClass(h, d); });
}

void EpRegisterClassExtension(REALclassDefinition *d) {
  Guard("PluginRegisterClassExtension", [d](Host::Impl &h) { RegisterClassExtension(h, d); });
}

void EpRegisterMethod(REALmethodDefinition *d) {
  Guard("PluginRegisterMethod", [d](Host::Impl &h) { RegisterMethod(h, d); });
}

void EpRegisterModule(REALmoduleDefinition *d) {
  Guard("PluginRegisterModule", [d](Host::Impl &h) { RegisterModule(h, d); });
}

RBBoolean EpInRuntime() {
  return Guard<RBBoolean>(false, "REALinRuntime", [](Host::Impl &h) { return h.config.inRuntime; });
}

void EpYieldToRB() {
  Guard("REALYieldToRB", [](Host::Impl &h) {
    ++h.yields;
    if (h.yieldHook) {
      std::function<void()> hook = h.yieldHook;  // the hook may replace itself
      hook();
    }
  });
}

// Runs the function with a fresh pending slot: what it raises is answered (one
// reference for the caller) instead of staying pending; an exception pending
// before stays pending.
REALobject EpCallFunctionWithExceptionHandler(void (*function)(void *), void *argument) {
  return Guard<REALobject>(nullptr, "PluginCallFunctionWithExceptionHandler", [&](Host::Impl &h) -> REALobject {
    if (!function) return nullptr;
    REALobject outer = std::exchange(h.pending, nullptr);
    try {
      function(argument);
    } catch (...) {
      // A function that throws is a fault of the plug-in (Guard notes it);
      // what was pending before stays pending all the same.
      if (CurrentImpl() == &h) UnlockObject(std::exchange(h.pending, outer));
      throw;
    }
    if (CurrentImpl() != &h) return nullptr;  // the host went away meanwhile
    return std::exchange(h.pending, outer);
  });
}

// -- Objects ----------------------------------------------------------------------------------

// Registered classes are constructed (the plug-in's constructor runs); built-in
// ones are answered as the host makes them before their "Constructor(...)": a
// MemoryBlock of size 0, a picture without pixels.
REALobject EpNewInstance(const char *className) {
  return Guard<REALobject>(nullptr, "PluginNewInstance", [className](Host::Impl &h) -> REALobject {
    if (!className) return nullptr;
    ClassImpl *cls = h.findClass(className);
    if (!cls) return nullptr;
    return NewObjectOfClass(cls, cls->record != nullptr);
  });
}

void EpLockObject(REALobject o) {
  Guard("REALLockObject", [o](Host::Impl &) { LockObject(o); });
}

void EpUnlockObject(REALobject o) {
  Guard("REALUnlockObject", [o](Host::Impl &) { UnlockObject(o); });
}

REALclassRef EpObjectType(const char *className) {
  return Guard<REALclassRef>(nullptr, "pluginObjectType", [className](Host::Impl &h) -> REALclassRef {
    if (!className) return nullptr;
    return reinterpret_cast<REALclassRef>(h.findClass(className));
  });
}

RBBoolean EpObjectIsa(REALobject o, REALclassRef c) {
  return Guard<RBBoolean>(false, "RuntimeObjectIsa", [o, c](Host::Impl &h) {
    if (!ObjectExistsOrNil(o, "RuntimeObjectIsa") || !o || !c) return false;
    bool known = false;
    for (auto &k : h.classes) known = known || reinterpret_cast<REALclassRef>(k.get()) == c;
    if (!known) return false;
    for (ClassImpl *k = Header(o)->cls; k; k = k->super)
      if (reinterpret_cast<REALclassRef>(k) == c) return true;
    return false;
  });
}

void *EpLoadObjectMethod(REALobject o, const char *declaration) {
  return Guard<void *>(nullptr, "REALLoadObjectMethod", [o, declaration](Host::Impl &h) -> void * {
    if (!ObjectExistsOrNil(o, "REALLoadObjectMethod") || !o || !declaration) return nullptr;
    return FindMethod(h, o, declaration, false);
  });
}

void *EpLoadGlobalMethod(const char *module, const char *declaration) {
  return Guard<void *>(nullptr, "REALLoadGlobalMethod", [module, declaration](Host::Impl &h) -> void * {
    if (!declaration) return nullptr;
    return FindGlobalMethod(h, module, declaration);
  });
}

// -- Properties ------------------------------------------------------------------------------

template <class T>
RBBoolean GetProp(const char *entry, REALobject o, const char *name, T *value, ValueKind kind) {
  return Guard<RBBoolean>(false, entry, [&](Host::Impl &h) {
    if (!ObjectExistsOrNil(o, entry) || !o || !name || !value) return false;
    T v{};
    if (!ReadProperty(h, o, "", name, false, kind, &v, nullptr)) return false;
    *value = v;
    return true;
  });
}

template <class T>
RBBoolean SetProp(const char *entry, REALobject o, const char *name, T value, ValueKind kind) {
  return Guard<RBBoolean>(false, entry, [&](Host::Impl &h) {
    if (!ObjectExistsOrNil(o, entry) || !o || !name) return false;
    return WriteProperty(h, o, "", name, false, kind, &value, nullptr);
  });
}

RBBoolean EpGetBool(REALobject o, const char *name, RBBoolean *value) {
  return GetProp("REALGetPropValueBool", o, name, value, ValueKind::Boolean);
}
RBBoolean EpGetInteger(REALobject o, const char *name, RBInteger *value) {
  return GetProp("REALGetPropValueInteger", o, name, value, ValueKind::Integer);
}
RBBoolean EpGetObject(REALobject o, const char *name, REALobject *value) {
  return GetProp("REALGetPropValueObject", o, name, value, ValueKind::Object);
}
RBBoolean EpGetString(REALobject o, const char *name, REALstring *value) {
  return GetProp("REALGetPropValueString", o, name, value, ValueKind::String);
}
RBBoolean EpSetInteger(REALobject o, const char *name, RBInteger value) {
  return SetProp("REALSetPropValueInteger", o, name, value, ValueKind::Integer);
}
RBBoolean EpSetString(REALobject o, const char *name, REALstring value) {
  return SetProp("REALSetPropValueString", o, name, value, ValueKind::String);
}

// -- Events and exceptions ----------------------------------------------------------------------

void *EpGetEventInstance(REALobject o, uintptr_t word) {
  return Guard<void *>(nullptr, "GetEventInstance", [o, word](Host::Impl &h) -> void * {
    if (!ObjectExistsOrNil(o, "GetEventInstance")) return nullptr;
    return EventInstance(h, o, word);
  });
}

void EpRaiseException(REALobject e) {
  Guard("RuntimeRaiseException", [e](Host::Impl &h) {
    if (!e) return;
    if (!IsLiveObject(e)) {
      h.misuse("RuntimeRaiseException with an object that does not exist");
      return;
    }
    // Raised all the same, so that the program sees it; but a program can
    // only catch exceptions.
    if (!IsA(e, "RuntimeException"))
      h.misuse("RuntimeRaiseException with a " + ClassName(e) + ", which is no RuntimeException");
    RaisePending(h, e);
  });
}

// -- Strings --------------------------------------------------------------------------------------

// REALBuildString gives no encoding: the string's is unknown until set.
REALstring EpBuildString(const void *bytes, int32_t length) {
  return Guard<REALstring>(nullptr, "REALBuildString", [=](Host::Impl &) -> REALstring {
    if (!bytes || length <= 0) return nullptr;
    return NewString(bytes, static_cast<size_t>(length), kREALTextEncodingUnknown);
  });
}

REALstring EpBuildStringWithEncoding(const void *bytes, int32_t length, uint32_t encoding) {
  return Guard<REALstring>(nullptr, "REALBuildStringWithEncoding", [=](Host::Impl &) -> REALstring {
    if (!bytes || length <= 0) return nullptr;
    return NewString(bytes, static_cast<size_t>(length), encoding);
  });
}

REALstring EpConvertString(REALstring s, uint32_t encoding) {
  return Guard<REALstring>(nullptr, "REALConvertString", [=](Host::Impl &) -> REALstring {
    if (!StringExistsOrNil(s, "REALConvertString") || !s) return nullptr;
    std::string out;
    if (!ConvertText(StringBytes(s), StringEncoding(s), encoding, out)) out = StringBytes(s);
    return NewString(out.data(), out.size(), encoding);
  });
}

uint32_t EpGetStringEncoding(REALstring s) {
  return Guard<uint32_t>(kREALTextEncodingUnknown, "REALGetStringEncoding", [s](Host::Impl &) {
    StringExistsOrNil(s, "REALGetStringEncoding");
    return StringEncoding(s);
  });
}

void EpSetStringEncoding(REALstring s, uint32_t encoding) {
  Guard("REALSetStringEncoding", [=](Host::Impl &) {
    if (StringExistsOrNil(s, "REALSetStringEncoding")) SetStringEncoding(s, encoding);
  });
}

void EpLockString(REALstring s) {
  Guard("REALLockString", [s](Host::Impl &) { LockString(s); });
}

void EpUnlockString(REALstring s) {
  Guard("REALUnlockString", [s](Host::Impl &) { UnlockString(s); });
}

// Text data of the string in the encoding, in a buffer of the host's with four
// zero bytes after the text (a terminator of any unit width). Nil gives empty
// data; 0xFFFF gives the bytes unconverted. False for an encoding the host
// cannot convert into.
RBBoolean EpGetStringData(REALstring s, uint32_t encoding, REALstringData *out) {
  return Guard<RBBoolean>(false, "PluginGetStringData", [=](Host::Impl &h) {
    if (!out) return false;
    *out = REALstringData{nullptr, 0, encoding, nullptr};
    if (s && !IsLiveString(s)) {
      h.misuse("PluginGetStringData with a string that does not exist");
      return false;
    }
    std::string text;
    if (s) {
      // 0xFFFF asks for the bytes as they are.
      if (!KnownEncoding(encoding) && encoding != kREALTextEncodingUnknown && encoding != StringEncoding(s))
        return false;
      if (!ConvertText(StringBytes(s), StringEncoding(s), encoding, text)) return false;
    }
    char *buffer = static_cast<char *>(std::malloc(text.size() + 4));
    if (!buffer) return false;
    if (!text.empty()) std::memcpy(buffer, text.data(), text.size());
    std::memset(buffer + text.size(), 0, 4);
    out->data = buffer;
    out->length = text.size();
    out->hostReserved = buffer;
    return true;
  });
}

void EpDisposeStringData(REALstringData *data) {
  if (!data) return;
  std::free(data->hostReserved);
  data->hostReserved = nullptr;
  data->data = nullptr;
  data->length = 0;
}

const char *EpStringGetCString(REALstring s) {
  return Guard<const char *>("", "StringGetCString", [s](Host::Impl &) {
    StringExistsOrNil(s, "StringGetCString");
    return StringCString(s);
  });
}

struct Entry {
  const char *name;
  void *function;
};

// Each function must have exactly the signature of PluginInterface.h for its
// name: the plug-in casts what the lookup answers to that type.
template <class Proc>
void *Checked(Proc function) {
  return reinterpret_cast<void *>(function);
}
#define QKZ_ENTRY(name, fn) {#name, Checked<name##Proc>(&fn)}
const Entry kEntries[] = {
    QKZ_ENTRY(REALGetRBVersion, EpGetRBVersion),
    QKZ_ENTRY(RegisterPluginVersion, EpRegisterPluginVersion),
    QKZ_ENTRY(PluginRegisterClass, EpRegisterClass),
    QKZ_ENTRY(PluginRegisterClassExtension, EpRegisterClassExtension),
    QKZ_ENTRY(PluginRegisterMethod, EpRegisterMethod),
    QKZ_ENTRY(PluginRegisterModule, EpRegisterModule),
    QKZ_ENTRY(REALinRuntime, EpInRuntime),
    QKZ_ENTRY(REALYieldToRB, EpYieldToRB),
    QKZ_ENTRY(PluginCallFunctionWithExceptionHandler, EpCallFunctionWithExceptionHandler),
    QKZ_ENTRY(PluginNewInstance, EpNewInstance),
    QKZ_ENTRY(REALLockObject, EpLockObject),
    QKZ_ENTRY(REALUnlockObject, EpUnlockObject),
    QKZ_ENTRY(pluginObjectType, EpObjectType),
    QKZ_ENTRY(RuntimeObjectIsa, EpObjectIsa),
    QKZ_ENTRY(REALLoadObjectMethod, EpLoadObjectMethod),
    QKZ_ENTRY(REALLoadGlobalMethod, EpLoadGlobalMethod),
    QKZ_ENTRY(REALGetPropValueBool, EpGetBool),
    QKZ_ENTRY(REALGetPropValueInteger, EpGetInteger),
    QKZ_ENTRY(REALGetPropValueObject, EpGetObject),
    QKZ_ENTRY(REALGetPropValueString, EpGetString),
    QKZ_ENTRY(REALSetPropValueInteger, EpSetInteger),
    QKZ_ENTRY(REALSetPropValueString, EpSetString),
    QKZ_ENTRY(GetEventInstance, EpGetEventInstance),
    QKZ_ENTRY(RuntimeRaiseException, EpRaiseException),
    QKZ_ENTRY(REALBuildString, EpBuildString),
    QKZ_ENTRY(REALBuildStringWithEncoding, EpBuildStringWithEncoding),
    QKZ_ENTRY(REALConvertString, EpConvertString),
    QKZ_ENTRY(REALGetStringEncoding, EpGetStringEncoding),
    QKZ_ENTRY(REALSetStringEncoding, EpSetStringEncoding),
    QKZ_ENTRY(REALLockString, EpLockString),
    QKZ_ENTRY(REALUnlockString, EpUnlockString),
    QKZ_ENTRY(PluginGetStringData, EpGetStringData),
    QKZ_ENTRY(PluginDisposeStringData, EpDisposeStringData),
    QKZ_ENTRY(StringGetCString, EpStringGetCString),
};
#undef QKZ_ENTRY

}  // namespace

void *CoreEntryPoint(const char *name) {
  for (const Entry &e : kEntries)
    if (std::strcmp(e.name, name) == 0) return e.function;
  return nullptr;
}

}  // namespace impl
}  // namespace qkzhost
