// THE SEAM between the host core (Host.cpp and the files beside it) and the
// picture module (Picture*.cpp). Everything the picture module needs from the
// core is declared here, and the two hooks the core calls into the picture
// module are declared at the end. Keep this file stable: both sides build
// against it.
//
// Objects. Every object, whatever its class, is one allocation: an
// ObjectHeader followed by instance data. A REALobject is the address of the
// header. Built-in classes keep their own state at BuiltinData(object), right
// after the header (instanceSize bytes, zero-filled before `init` runs). A
// class registered by a plug-in keeps its data at object + forSystemUse of its
// definition (after the data of its super classes, built-in or registered).
//
// Reference counts. NewObject answers one reference. When the count reaches 0
// the host runs the registered destructors (most derived first), then the
// built-in `finalize`, then frees the memory. The host does not release fields
// of a registered class's instance data: the plug-in's destructors release
// what they own.
//
// Value passing for properties (ValueKind): `value` points at an RBInteger,
// RBBoolean, double, REALstring or REALobject. A getter of a String or object
// stores one reference for the caller (or nil); a setter borrows its value and
// locks it if it keeps it.
//
// Everything here works on the active host (Host::current()). None of these
// functions throws, except where noted.
#ifndef QKZHOST_SRC_HOST_IMPL_H
#define QKZHOST_SRC_HOST_IMPL_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "PluginInterface.h"
#include "qkzhost/Host.h"

namespace qkzhost {
namespace impl {

using ValueKind = Host::ValueKind;

struct ClassImpl;  // the host's record of one class (opaque outside the core)

struct ObjectHeader {
  int64_t refCount;
  ClassImpl *cls;
};
// Where instance data begins; the host stores it (plus the data of super
// classes) in forSystemUse of every registered class definition.
constexpr uint64_t kObjectHeaderSize = sizeof(ObjectHeader);
static_assert(kObjectHeaderSize == 16, "the object header is two words");

inline ObjectHeader *Header(REALobject object) { return reinterpret_cast<ObjectHeader *>(object); }

// -- Defining built-in classes ------------------------------------------------

// Getter: store the value at `value` (one reference for String/object). Setter:
// read the value at `value`. Either answers false to refuse (a wrong value, a
// read-only property); a missing setter makes the property read-only, a
// missing getter write-only.
using PropertyGetter = std::function<bool(REALobject self, void *value)>;
using PropertySetter = std::function<bool(REALobject self, const void *value)>;

struct BuiltinProperty {
  std::string name;  // compared case-insensitively
  ValueKind kind;
  PropertyGetter get;
  PropertySetter set;
};

struct BuiltinMethod {
  // The declaration exactly as the plug-in looks it up with
  // REALLoadObjectMethod, e.g. "Constructor(width as integer, height as integer)".
  std::string declaration;
  // A C function following the calling convention of PluginInterface.h: for
  // instance methods the object first, then the declaration's parameters
  // (Integer -> RBInteger, Boolean -> RBBoolean, Double -> double, String ->
  // REALstring, class -> REALobject). A String or object result carries one
  // reference for the caller. The function must not throw.
  void *function;
  // The first host version that has the method; older hosts answer that there
  // is none, as the real ones do.
  double since = 0;
};

struct BuiltinClass {
  std::string name;
  std::string superName;  // "" for none; a super class must be defined first
  // Bytes of host state at BuiltinData(object), zero-filled before init. A
  // subclass's state extends its super class's: give the full size (0 inherits
  // the super class's size). init/finalize of 0 inherit the super class's.
  size_t instanceSize = 0;
  // Runs on every new object of the class (NewObject, PluginNewInstance), after
  // zero-filling: placement-new the state here. It is not the class's
  // "Constructor(...)" method, which the plug-in or the program calls.
  void (*init)(REALobject self) = nullptr;
  // Runs once when the last reference goes: destroy what init made and release
  // the references the state holds.
  void (*finalize)(REALobject self) = nullptr;
  std::vector<BuiltinProperty> properties;
  std::vector<BuiltinMethod> methods;
  // Run by NewObject(name, true) and Host::newObject after init, when not null:
  // a "Constructor()" without parameters; void(REALobject).
  void (*defaultConstructor)(REALobject self) = nullptr;
};

// Adds a built-in class to the host being set up (call it from
// RegisterPictureClasses). Throws HostError for a duplicate name or an unknown
// super class.
void DefineBuiltinClass(Host::Impl &host, BuiltinClass cls);

// -- Objects ----------------------------------------------------------------------

// A new object of a built-in or registered class, one reference for the caller;
// nil for an unknown class. construct: also run the class's constructor (the
// registered constructor, or the built-in default constructor); false gives an
// object that only init has set up, as PluginNewInstance does for built-ins.
REALobject NewObject(const std::string &className, bool construct);
void LockObject(REALobject object);    // nil is ignored
void UnlockObject(REALobject object);  // nil is ignored
int64_t RefCount(REALobject object);   // 0 for nil
const std::string &ClassName(REALobject object);  // "" for nil
// Whether the object's class is className or derives from it.
bool IsA(REALobject object, const std::string &className);
// The same for a built-in class known by its `init` (BuiltinClass::init),
// compared by identity: no name is built or compared, so it fits checks made
// once a pixel row or more often.
bool IsBuiltinInstance(REALobject object, void (*init)(REALobject self));
// The built-in state of an object (right after the header); null for nil.
void *BuiltinData(REALobject object);
template <class T>
T *Data(REALobject object) {
  return static_cast<T *>(BuiltinData(object));
}

// -- Strings --------------------------------------------------------------------

// A new string holding exactly these bytes with this encoding code, one
// reference for the caller. Zero bytes give nil (nil is the empty string).
REALstring NewString(const void *bytes, size_t length, uint32_t encoding);
void LockString(REALstring string);    // nil is ignored
void UnlockString(REALstring string);  // nil is ignored
// A string's bytes; "" for nil.
std::string StringBytes(REALstring string);
// A string's text as UTF-8 (converted from its encoding); "" for nil.
std::string StringUTF8(REALstring string);

// -- Exceptions -------------------------------------------------------------------

// Makes an exception of a built-in exception class ("OutOfBoundsException",
// ...) with Message (UTF-8) and ErrorNumber, and raises it as
// RuntimeRaiseException does (it becomes the pending exception).
void RaiseException(const std::string &className, const std::string &message, int64_t errorNumber = 0);

// -- Hooks into the picture module ------------------------------------------------
// Defined by the picture module (Picture*.cpp).

// Called once from the Host constructor, after the core's own built-in classes
// (MemoryBlock, FolderItem, the exception classes, the application classes)
// are defined: defines "Picture" and "Graphics".
void RegisterPictureClasses(Host::Impl &host);

// The picture entry points: REALLockPictureDescription,
// unlockPictureDescription, newPicture, REALGetPictureMask,
// PluginPictureGetType, REALPictureClearCache. Answers the function for such a
// name, null for every other name. (The lookup function still honours
// missingEntryPoints before asking.)
void *PictureEntryPoint(const char *name);

// -- Reserved for the picture module ------------------------------------------------
// Declarations the picture module wants to share with the core go below.

// Notes a misuse of the host by the plug-in (Host::misuses) on the active host.
void NoteMisuse(const std::string &what);
// Whether the object is nil or alive. Anything else (an object already
// destroyed, a pointer that never was one) is a fault of the caller that would
// otherwise pass unseen as a neutral answer: it is noted as a misuse of `entry`.
bool ObjectExistsOrNil(REALobject object, const char *entry);

}  // namespace impl
}  // namespace qkzhost

#endif
