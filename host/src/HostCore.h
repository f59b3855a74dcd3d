// The host core's own state, shared by its files (Host.cpp, HostStrings.cpp,
// HostBuiltins.cpp, HostEntryPoints.cpp). The picture module does not include
// this: it sees the core through HostImpl.h only.
#ifndef QKZHOST_SRC_HOST_CORE_H
#define QKZHOST_SRC_HOST_CORE_H

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "HostImpl.h"

namespace qkzhost {
namespace impl {

// The identity of one event: what the host stores (directly or through a
// second record) in the event record, and what GetEventInstance gets back.
struct EventIdentity {
  ClassImpl *cls;
  int index;  // within cls's own events
};

struct ClassImpl {
  ClassInfo info;  // public view: name, super name, builtin, dataOffset, record
  ClassImpl *super = nullptr;
  // Registered classes.
  REALclassDefinition *record = nullptr;
  std::vector<std::unique_ptr<EventIdentity>> eventIds;
  std::vector<std::unique_ptr<REALevent>> eventLinks;  // level 9: the second records
  // Built-in classes (and what a registered subclass inherits of them).
  BuiltinClass builtin;
  size_t builtinSize = 0;  // resolved instance size of the built-in part
  void (*init)(REALobject) = nullptr;
  void (*finalize)(REALobject) = nullptr;
  void (*defaultConstructor)(REALobject) = nullptr;
  // Layout.
  uint64_t dataOffset = kObjectHeaderSize;  // registered: where this class's data begins
  uint64_t endOffset = kObjectHeaderSize;   // size of a whole object of this class
  // Only exists on hosts of this kind ("Application" and its siblings).
  int onlyForKind = -1;
  int64_t liveObjects = 0;
  // Number of events of all super classes (the first chain index of ours).
  int eventBase = 0;
};

struct HandlerSlot {
  std::shared_ptr<void> handler;  // a std::function<Sig>
  void *trampoline;
};

struct PluginLibrary;

struct LoadedLibrary {
  void *handle;
};

}  // namespace impl

struct Host::EventSlot {
  impl::HandlerSlot slot;
};

struct Host::Impl {
  HostConfig config;
  std::string lastLoadError;
  Registration registration;
  std::vector<std::unique_ptr<impl::ClassImpl>> classes;  // built-in first, then registered
  std::vector<const ClassInfo *> registeredInfos;
  std::vector<impl::PluginLibrary *> libraries;  // loaded plug-in libraries
  // Per object: chain event index -> handler.
  std::unordered_map<REALobject, std::map<int, impl::HandlerSlot>> handlers;
  std::vector<std::shared_ptr<void>> retiredHandlers;  // removed while a call may still run them
  std::unordered_set<const impl::EventIdentity *> eventIdentities;
  REALobject pending = nullptr;  // the pending exception, one reference
  int callDepth = 0;
  int64_t yields = 0;
  std::function<void()> yieldHook;
  std::vector<std::string> misuses;
  // Storage of automatic shared properties (no instance data to hold them).
  std::map<const REALproperty *, uint64_t> sharedStorage;
  std::map<const REALproperty *, std::string> sharedStorageType;

  impl::ClassImpl *findClass(const std::string &name) const;  // case-insensitive, honours the host kind
  impl::ClassImpl *classOf(REALobject object) const;
  void misuse(const std::string &what);
};

namespace impl {

// The active host's state, or null.
Host::Impl *CurrentImpl();

// Live objects and strings of the process, for validation and counting.
std::unordered_set<const void *> &LiveObjects();
std::unordered_set<const void *> &LiveStrings();
bool IsLiveObject(REALobject object);
bool IsLiveString(REALstring string);
// As ObjectExistsOrNil (HostImpl.h), for strings.
bool StringExistsOrNil(REALstring string, const char *entry);

bool EqualsIgnoreCase(std::string_view a, std::string_view b);
std::string Lower(std::string s);

// Strings (HostStrings.cpp).
uint32_t StringEncoding(REALstring string);  // kREALTextEncodingUnknown for nil
void SetStringEncoding(REALstring string, uint32_t encoding);
const char *StringCString(REALstring string);  // "" for nil
size_t StringLength(REALstring string);
// Converts text between encodings (see HostStrings.cpp for the rules). False
// when either encoding is not one the host knows.
bool ConvertText(const std::string &bytes, uint32_t from, uint32_t to, std::string &out);
bool KnownEncoding(uint32_t encoding);
// Puts a String or object into host-owned storage that may be unaligned: the
// new one is locked, the one it replaces released.
void StoreString(void *field, REALstring string);
void StoreObject(void *field, REALobject object);

// Built-in classes of the core (HostBuiltins.cpp).
void RegisterCoreClasses(Host::Impl &host);
// The host's own global methods ("LenB( s as string ) as integer").
void *HostGlobalMethod(const std::string &declaration);

// Entry points (HostEntryPoints.cpp).
void *CoreEntryPoint(const char *name);

// Objects (Host.cpp).
REALobject NewObjectOfClass(ClassImpl *cls, bool construct);
void *InstanceData(REALobject object, const ClassImpl *cls);  // data of a registered class in the object
void *FindMethod(Host::Impl &host, REALobject object, const std::string &declaration, bool extension);
void *FindGlobalMethod(Host::Impl &host, const char *moduleName, const std::string &declaration);
bool ReadProperty(Host::Impl &host, REALobject object, const std::string &className, const std::string &name,
                  bool shared, ValueKind kind, void *value, std::string *error);
bool WriteProperty(Host::Impl &host, REALobject object, const std::string &className, const std::string &name,
                   bool shared, ValueKind kind, const void *value, std::string *error);
void *EventInstance(Host::Impl &host, REALobject object, uintptr_t word);
void RegisterClass(Host::Impl &host, REALclassDefinition *definition);
void RegisterClassExtension(Host::Impl &host, REALclassDefinition *definition);
void RegisterMethod(Host::Impl &host, REALmethodDefinition *definition);
void RegisterModule(Host::Impl &host, REALmoduleDefinition *definition);
void RaisePending(Host::Impl &host, REALobject exception);
// Destroys the handlers retired so far, and those that destroying them retires.
void ReleaseRetiredHandlers(Host::Impl &host);

}  // namespace impl
}  // namespace qkzhost

#endif
