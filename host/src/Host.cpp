// The host's state, its classes and objects, loading, registration, and the
// lookups behind calls, properties and events.
//
// Release of objects: when the last reference goes, the host runs the
// registered destructors (the object's class first, then its super classes),
// then the built-in finalizer, and frees the object. It does not release the
// String and object fields of automatic properties itself: the plug-in's
// destructors release the fields they own, and a second release by the host
// would free them twice.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include "HostCore.h"
#include "PluginLibrary.h"

namespace qkzhost {

namespace impl {

namespace {
// At most one Host is active at a time. The constructor sets this as its last step and the
// destructor clears it after releasing what the host holds. Free functions reach the host's state
// through CurrentImpl, so they must cope with null between two hosts.
Host *gCurrentHost = nullptr;
// Class records of hosts that went away while objects of them were alive: kept,
// so that releasing such an object later still finds its class.
std::vector<std::unique_ptr<ClassImpl>> &Orphans() {
  // The vector is allocated once and not deleted, so it still exists while static objects are
  // destroyed at exit. A reference released that late can still reach its class.
  static auto *v = new std::vector<std::unique_ptr<ClassImpl>>;
  return *v;
}
}  // namespace

Host::Impl *CurrentImpl() { return gCurrentHost ? gCurrentHost->impl() : nullptr; }

// The set belongs to the process, not to a host, because objects may outlive the host that made
// them. NewObjectOfClass adds an address and DestroyObject removes it, so membership tells whether
// an address may be dereferenced.
std::unordered_set<const void *> &LiveObjects() {
  static auto *s = new std::unordered_set<const void *>;
  return *s;
}
std::unordered_set<const void *> &LiveStrings() {
  static auto *s = new std::unordered_set<const void *>;
  return *s;
}
// The pointer is only looked up, not followed, so a pointer to memory that has already been freed
// can be asked about. Null counts as not live.
bool IsLiveObject(REALobject o) { return o && LiveObjects().count(o) != 0; }
bool IsLiveString(REALstring s) { return s && LiveStrings().count(s) != 0; }

// Names are compared in ASCII, as the host's language compares identifiers:
// inline, since every call, property and event is found by name.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Lengths are compared first, and the raw byte comparison saves the folding when the case already
// agrees. Bytes outside A to Z must be identical, so accented letters in UTF-8 do not match across
// case.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// Folding replaces byte for byte, so the result has the length of the input. StripExtends and
// FindAs rely on this: a position found in the lowered copy is valid in the original text.
std::string Lower(std::string s) {
  for (char &c : s) c = LowerAscii(c);
  return s;
}

namespace {

std::string Str(const char *s) { return s ? std::string(s) : std::string(); }

// The chain of an object's class, most derived first.
std::vector<ClassImpl *> Chain(ClassImpl *cls) {
  std::vector<ClassImpl *> chain;
  for (ClassImpl *c = cls; c; c = c->super) chain.push_back(c);
  return chain;
}

// The name of an event or method in its declaration: up to "(" or a space.
std::string DeclarationName(const std::string &declaration) {
  // Without "(" or a space, find_first_of gives npos and substr returns the whole text. "Action(x
  // as Integer) as Boolean" gives "Action".
  return declaration.substr(0, declaration.find_first_of("( "));
}

// "Name(params) as T" -> "Name(params, assigns value as T)"; "Name as T" ->
// "Name(assigns value as T)": how a program names the setter of an assignable
// method. Empty when the declaration has no result type to assign.
std::string AssignsForm(const std::string &declaration) {
  size_t close = declaration.find(')');
  if (close != std::string::npos) {
    size_t open = declaration.find('(');
    std::string params = declaration.substr(open + 1, close - open - 1);
    // The rest keeps its leading space, which separates it from "value". "Item(i as Integer) as
    // Double" has the rest " as Double" and becomes "Item(i as Integer, assigns value as Double)".
    std::string rest = declaration.substr(close + 1);
    // Blank parentheses must not leave a stray comma: "Name() as T" becomes "Name(assigns value as
    // T)", the same text that "Name as T" gives.
    bool empty = params.find_first_not_of(' ') == std::string::npos;
    return declaration.substr(0, open + 1) + (empty ? "" : params + ", ") + "assigns value" + rest + ")";
  }
  size_t space = declaration.find(' ');
  if (space == std::string::npos) return std::string();
  return declaration.substr(0, space) + "(assigns value" + declaration.substr(space) + ")";
}

// A declaration with an "extends ref as <Class>" parameter, that parameter
// removed: "F(extends ref as FolderItem, x as Integer) as T" -> "F(x as
// Integer) as T", "F(extends ref as FolderItem) as T" -> "F as T". The class
// name goes to `extended`. False without such a parameter.
bool StripExtends(const std::string &declaration, std::string &stripped, std::string &extended) {
  size_t open = declaration.find('(');
  if (open == std::string::npos) return false;
  size_t p = open + 1;
  while (p < declaration.size() && declaration[p] == ' ') ++p;
  static const std::string kExtends = "extends ";
  // When only spaces follow the parenthesis, p equals the length. substr then gives an empty
  // string instead of throwing, and the comparison fails.
  if (!EqualsIgnoreCase(declaration.substr(p, kExtends.size()), kExtends)) return false;
  // The search runs in a lowered copy so that "AS" is found too, while the class name is cut from
  // the original and keeps its case. It starts behind "extends ", at the parameter's name.
  size_t as = Lower(declaration).find(" as ", p + kExtends.size());
  if (as == std::string::npos) return false;
  size_t nameStart = as + 4;
  size_t nameEnd = declaration.find_first_of(",)", nameStart);
  if (nameEnd == std::string::npos) return false;
  extended = declaration.substr(nameStart, nameEnd - nameStart);
  while (!extended.empty() && extended.back() == ' ') extended.pop_back();
  // A comma means that other parameters follow, so the opening parenthesis stays. Otherwise both
  // parentheses go, because MatchExtendsMethod compares the stripped text exactly with a
  // declaration written without them.
  if (declaration[nameEnd] == ',') {
    size_t restStart = nameEnd + 1;
    while (restStart < declaration.size() && declaration[restStart] == ' ') ++restStart;
    stripped = declaration.substr(0, open + 1) + declaration.substr(restStart);
  } else {
    stripped = declaration.substr(0, open) + declaration.substr(nameEnd + 1);
  }
  return true;
}

// This is finer than ValueKind: it fixes the width and sign of a stored field and the C type in an
// accessor's signature. KindOf folds it back to the kind in which values cross the property
// functions.
enum class FieldType { Integer, UInt64, Int32, UInt32, Int16, UInt16, Int8, UInt8, Boolean, Double, Single, Color, Ptr, String, Object };

// Names that the table does not hold count as class names and give Object. That includes an empty
// name, so a property registered without a type is treated as an object property.
FieldType TypeOf(std::string_view type) {
  static const std::pair<const char *, FieldType> kTypes[] = {
      {"integer", FieldType::Integer}, {"int64", FieldType::Integer}, {"uint64", FieldType::UInt64},
      {"int32", FieldType::Int32},     {"uint32", FieldType::UInt32}, {"int16", FieldType::Int16},
      {"uint16", FieldType::UInt16},   {"int8", FieldType::Int8},     {"uint8", FieldType::UInt8},
      {"byte", FieldType::UInt8},      {"boolean", FieldType::Boolean}, {"double", FieldType::Double},
      {"single", FieldType::Single},   {"color", FieldType::Color},   {"ptr", FieldType::Ptr},
      {"string", FieldType::String},
  };
  for (auto &e : kTypes)
    if (EqualsIgnoreCase(type, e.first)) return e.second;
  return FieldType::Object;
}

// Color and Ptr fall under Integer along with the sized integers, so callers pass a full RBInteger
// for them. Single travels as a double.
ValueKind KindOf(FieldType t) {
  switch (t) {
    case FieldType::Boolean: return ValueKind::Boolean;
    case FieldType::Double: case FieldType::Single: return ValueKind::Double;
    case FieldType::String: return ValueKind::String;
    case FieldType::Object: return ValueKind::Object;
    default: return ValueKind::Integer;
  }
}

const char *KindName(ValueKind k) {
  switch (k) {
    case ValueKind::Integer: return "Integer";
    case ValueKind::Boolean: return "Boolean";
    case ValueKind::Double: return "Double";
    case ValueKind::String: return "String";
    default: return "object";
  }
}

// Reads a field of automatic storage into the C value of its kind (a String or
// object with one reference for the caller).
void ReadField(const void *field, FieldType t, void *value) {
  // Fields are copied with memcpy because the offset comes from the property's param, whose
  // alignment is not checked. Narrow integers are widened by their own sign: the byte 0xFF reads
  // as -1 from an Int8 and as 255 from a UInt8.
  switch (t) {
    case FieldType::Integer: case FieldType::UInt64: std::memcpy(value, field, 8); break;
    case FieldType::Int32: { int32_t v; std::memcpy(&v, field, 4); *static_cast<RBInteger *>(value) = v; break; }
    case FieldType::UInt32: case FieldType::Color: { uint32_t v; std::memcpy(&v, field, 4); *static_cast<RBInteger *>(value) = v; break; }
    case FieldType::Int16: { int16_t v; std::memcpy(&v, field, 2); *static_cast<RBInteger *>(value) = v; break; }
    case FieldType::UInt16: { uint16_t v; std::memcpy(&v, field, 2); *static_cast<RBInteger *>(value) = v; break; }
    case FieldType::Int8: { int8_t v; std::memcpy(&v, field, 1); *static_cast<RBInteger *>(value) = v; break; }
    case FieldType::UInt8: { uint8_t v; std::memcpy(&v, field, 1); *static_cast<RBInteger *>(value) = v; break; }
    case FieldType::Ptr: { uintptr_t v; std::memcpy(&v, field, sizeof v); *static_cast<RBInteger *>(value) = static_cast<RBInteger>(v); break; }
    case FieldType::Boolean: { uint8_t v; std::memcpy(&v, field, 1); *static_cast<RBBoolean *>(value) = v != 0; break; }
    case FieldType::Double: std::memcpy(value, field, 8); break;
    case FieldType::Single: { float v; std::memcpy(&v, field, 4); *static_cast<double *>(value) = v; break; }
    case FieldType::String: {
      REALstring s;
      std::memcpy(&s, field, sizeof s);
      // The field keeps its own reference, so the caller needs another one that it must release
      // itself. takeException does this with the message it reads.
      LockString(s);
      *static_cast<REALstring *>(value) = s;
      break;
    }
    case FieldType::Object: {
      REALobject o;
      std::memcpy(&o, field, sizeof o);
      LockObject(o);
      *static_cast<REALobject *>(value) = o;
      break;
    }
  }
}

// Writes the C value into automatic storage: the new String or object is
// locked, the old one released.
void WriteField(void *field, FieldType t, const void *value) {
  RBInteger i = 0;
  // Only integer kinds are loaded as eight bytes. For the others the caller's value may be
  // smaller, such as an RBBoolean, and a copy of eight bytes would read past it.
  if (KindOf(t) == ValueKind::Integer) std::memcpy(&i, value, 8);
  switch (t) {
    case FieldType::Integer: case FieldType::UInt64: std::memcpy(field, &i, 8); break;
    // Signed and unsigned types of one width share a case, since narrowing keeps the same low bits
    // for both. By the same rule, 300 written to a UInt8 field stores 44.
    case FieldType::Int32: case FieldType::UInt32: case FieldType::Color: { uint32_t v = static_cast<uint32_t>(i); std::memcpy(field, &v, 4); break; }
    case FieldType::Int16: case FieldType::UInt16: { uint16_t v = static_cast<uint16_t>(i); std::memcpy(field, &v, 2); break; }
    case FieldType::Int8: case FieldType::UInt8: { uint8_t v = static_cast<uint8_t>(i); std::memcpy(field, &v, 1); break; }
    case FieldType::Ptr: { uintptr_t v = static_cast<uintptr_t>(i); std::memcpy(field, &v, sizeof v); break; }
    case FieldType::Boolean: { uint8_t v = *static_cast<const RBBoolean *>(value) ? 1 : 0; std::memcpy(field, &v, 1); break; }
    case FieldType::Double: std::memcpy(field, value, 8); break;
    case FieldType::Single: { float v = static_cast<float>(*static_cast<const double *>(value)); std::memcpy(field, &v, 4); break; }
    case FieldType::String: StoreString(field, *static_cast<const REALstring *>(value)); break;
    case FieldType::Object: StoreObject(field, *static_cast<const REALobject *>(value)); break;
  }
}

// These sizes must agree with the number of bytes ReadField and WriteField copy, because
// AccessRecordProperty uses them to check that a field lies within the instance data.
size_t FieldSize(FieldType t) {
  switch (t) {
    case FieldType::Int32: case FieldType::UInt32: case FieldType::Color: case FieldType::Single: return 4;
    case FieldType::Int16: case FieldType::UInt16: return 2;
    case FieldType::Int8: case FieldType::UInt8: case FieldType::Boolean: return 1;
    default: return 8;
  }
}

// Calls a registered getter: (object, param) for instance properties, (param)
// for shared ones, through a pointer whose result is the C type of the
// property's declared type (a UInt32 property's getter answers a uint32_t).
void CallGetter(void *fn, REALobject object, RBInteger param, bool shared, FieldType t, void *value) {
  // The argument serves only as a type tag for CT. The pointer must have the getter's real result
  // type: a function that returns a narrow integer need not define the upper bits of the register,
  // and floating-point results may come back in a different one.
  auto get = [&](auto result) {
    using CT = decltype(result);
    return shared ? reinterpret_cast<CT (*)(RBInteger)>(fn)(param)
                  : reinterpret_cast<CT (*)(REALobject, RBInteger)>(fn)(object, param);
  };
  // The result is taken in its own width first and widened afterwards, so an Int8 getter that
  // answers -1 stores -1 in all eight bytes.
  auto integer = [&](auto result) { *static_cast<RBInteger *>(value) = static_cast<RBInteger>(get(result)); };
  auto pointer = [&] { *static_cast<RBInteger *>(value) = reinterpret_cast<intptr_t>(get(static_cast<void *>(nullptr))); };
  switch (t) {
    case FieldType::Integer: integer(RBInteger{}); break;
    case FieldType::UInt64: integer(uint64_t{}); break;
    case FieldType::Int32: integer(int32_t{}); break;
    case FieldType::UInt32: case FieldType::Color: integer(uint32_t{}); break;
    case FieldType::Int16: integer(int16_t{}); break;
    case FieldType::UInt16: integer(uint16_t{}); break;
    case FieldType::Int8: integer(int8_t{}); break;
    case FieldType::UInt8: integer(uint8_t{}); break;
    case FieldType::Ptr: pointer(); break;
    case FieldType::Boolean: *static_cast<RBBoolean *>(value) = get(RBBoolean{}); break;
    case FieldType::Double: *static_cast<double *>(value) = get(double{}); break;
    case FieldType::Single: *static_cast<double *>(value) = get(float{}); break;
    // The getter's result goes to the caller as it is, with no lock added. ReadField has to lock
    // because there the field keeps its reference; here the reference is the one the getter
    // answered.
    case FieldType::String: *static_cast<REALstring *>(value) = get(static_cast<REALstring>(nullptr)); break;
    case FieldType::Object: *static_cast<REALobject *>(value) = get(static_cast<REALobject>(nullptr)); break;
  }
}

void CallSetter(void *fn, REALobject object, RBInteger param, bool shared, FieldType t, const void *value) {
  // The type of v picks the signature, so each case below must pass exactly the C type that the
  // setter was compiled with. The two forms differ in whether the object comes first.
  auto set = [&](auto v) {
    using CT = decltype(v);
    if (shared) reinterpret_cast<void (*)(RBInteger, CT)>(fn)(param, v);
    else reinterpret_cast<void (*)(REALobject, RBInteger, CT)>(fn)(object, param, v);
  };
  RBInteger i = 0;
  if (KindOf(t) == ValueKind::Integer) std::memcpy(&i, value, sizeof i);
  switch (t) {
    case FieldType::Integer: set(i); break;
    case FieldType::UInt64: set(static_cast<uint64_t>(i)); break;
    case FieldType::Int32: set(static_cast<int32_t>(i)); break;
    case FieldType::UInt32: case FieldType::Color: set(static_cast<uint32_t>(i)); break;
    case FieldType::Int16: set(static_cast<int16_t>(i)); break;
    case FieldType::UInt16: set(static_cast<uint16_t>(i)); break;
    case FieldType::Int8: set(static_cast<int8_t>(i)); break;
    case FieldType::UInt8: set(static_cast<uint8_t>(i)); break;
    case FieldType::Ptr: set(reinterpret_cast<void *>(static_cast<uintptr_t>(i))); break;
    case FieldType::Boolean: set(static_cast<RBBoolean>(*static_cast<const RBBoolean *>(value))); break;
    case FieldType::Double: set(*static_cast<const double *>(value)); break;
    case FieldType::Single: set(static_cast<float>(*static_cast<const double *>(value))); break;
    // The setter gets the caller's pointer. No reference is taken or given up here, so the caller
    // still owns its own after the call.
    case FieldType::String: set(*static_cast<const REALstring *>(value)); break;
    case FieldType::Object: set(*static_cast<const REALobject *>(value)); break;
  }
}

// A null list and nameless entries are tolerated, and the first match wins when a name occurs
// twice. The pointer returned goes into the plug-in's own table, and its address later serves as
// the key of the shared storage.
const REALproperty *FindRecordProperty(const REALproperty *list, uint64_t count, const std::string &name) {
  if (!list) return nullptr;
  for (uint64_t i = 0; i < count; ++i)
    if (list[i].name && EqualsIgnoreCase(list[i].name, name)) return &list[i];
  return nullptr;
}

const REALmoduleDefinition *FindModule(const Host::Impl &host, const std::string &name) {
  for (const REALmoduleDefinition *m : host.registration.modules)
    if (m && m->name && EqualsIgnoreCase(m->name, name)) return m;
  return nullptr;
}

// This runs when UnlockObject has brought the count to zero. The object stays in LiveObjects until
// just before the memory is freed, so destructors and the finalizer can still lock it, read its
// properties or ask for its class.
void DestroyObject(REALobject object) {
  ObjectHeader *h = Header(object);
  ClassImpl *cls = h->cls;
  // A destructor that locks and unlocks its object (or releases it once too
  // often) must not destroy it again.
  constexpr int64_t kDestroying = int64_t(1) << 40;
  // With 2^40 as the base, a lock and unlock inside a destructor move the count by one and back
  // without touching zero, so UnlockObject does not start a second destruction.
  h->refCount = kDestroying;
  for (ClassImpl *c = cls; c; c = c->super)
    if (c->record && c->record->destructor) reinterpret_cast<void (*)(REALobject)>(c->record->destructor)(object);
  // The memory goes whatever the destructors did: a reference they kept would
  // point at nothing, one they gave back was never theirs.
  if (h->refCount != kDestroying)
    NoteMisuse("the destructor of a " + cls->info.name + (h->refCount > kDestroying ? " kept" : " released") +
               " a reference to its own object");
  // The finalizer is called once, not once per level, because RegisterClass and the built-in
  // definition already copied the inherited one down. It runs after the plug-in's destructors,
  // which may still use the built-in state.
  if (cls->finalize) cls->finalize(object);
  // Handlers are keyed by address, so the entry must go before the memory can be reused, or a new
  // object there would inherit them. They are retired, not destroyed, because one of them may be
  // running right now and may have caused this release.
  if (Host::Impl *host = CurrentImpl()) {
    auto it = host->handlers.find(object);
    if (it != host->handlers.end()) {
      for (auto &slot : it->second) host->retiredHandlers.push_back(slot.second.handler);
      host->handlers.erase(it);
    }
  }
  // This mirrors the counting in NewObjectOfClass: each object counts for its own class and its
  // super classes. The host's destructor and the picture check read these counts.
  for (ClassImpl *c = cls; c; c = c->super) --c->liveObjects;
  LiveObjects().erase(object);
  std::free(object);
}

}  // namespace

REALobject NewObjectOfClass(ClassImpl *cls, bool construct) {
  // Zeroed memory matters: a String or object field starts as nil, so the first write to it
  // releases nothing. endOffset covers the header, the built-in block and the data of each class
  // in the chain.
  void *memory = std::calloc(1, cls->endOffset);
  if (!memory) return nullptr;
  REALobject object = static_cast<REALobject>(memory);
  Header(object)->refCount = 1;
  Header(object)->cls = cls;
  // The object is entered before any initializer or constructor runs, since these may lock it or
  // use its properties, which is refused for an unknown address. The count of one set above
  // belongs to the caller.
  LiveObjects().insert(object);
  for (ClassImpl *c = cls; c; c = c->super) ++c->liveObjects;
  if (cls->init) cls->init(object);
  // Without construct, the built-in initializer has still run, but neither the built-in default
  // constructor nor the plug-in's constructors do.
  if (construct) {
    if (cls->defaultConstructor) cls->defaultConstructor(object);
    // The chain is walked backwards, so a super class's constructor runs before that of its
    // subclass and the subclass finds the inherited state ready. Destructors run in the opposite
    // order.
    std::vector<ClassImpl *> chain = Chain(cls);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
      if ((*it)->record && (*it)->record->constructor)
        reinterpret_cast<void (*)(REALobject)>((*it)->record->constructor)(object);
  }
  return object;
}

// Null stands for three cases: no active host, an unknown class or no memory. RaiseException uses
// this to fall back to a more general class.
REALobject NewObject(const std::string &className, bool construct) {
  Host::Impl *host = CurrentImpl();
  if (!host) return nullptr;
  ClassImpl *cls = host->findClass(className);
  if (!cls) return nullptr;
  return NewObjectOfClass(cls, construct);
}

// Nil is ignored. An address that is not live is recorded as misuse and its header is left alone,
// because that memory may belong to something else by now.
void LockObject(REALobject object) {
  if (!object) return;
  if (!IsLiveObject(object)) {
    if (auto *h = CurrentImpl()) h->misuse("lock of an object that does not exist");
    return;
  }
  ++Header(object)->refCount;
}

void UnlockObject(REALobject object) {
  if (!object) return;
  if (!IsLiveObject(object)) {
    if (auto *h = CurrentImpl()) h->misuse("unlock of an object that does not exist (released once too often?)");
    return;
  }
  // The release that brings the count to zero destroys the object before this returns, so the
  // caller must not use the pointer afterwards unless it holds another reference.
  if (--Header(object)->refCount == 0) DestroyObject(object);
}

void StoreObject(void *field, REALobject object) {
  REALobject old;
  std::memcpy(&old, field, sizeof old);
  // The new object is locked before the old one is released. Storing the object a field already
  // holds, with a count of 1, goes 1, 2, 1; the other order would reach 0 and destroy it. The
  // field is also updated first, so a destructor run by the release does not find the old pointer
  // there.
  LockObject(object);
  std::memcpy(field, &object, sizeof object);
  UnlockObject(old);
}

int64_t RefCount(REALobject object) { return IsLiveObject(object) ? Header(object)->refCount : 0; }

// A reference can be returned because the name lives in the class record, and the empty result for
// nil or dead objects is a static. After the object's release, a caller should rely on a copy.
const std::string &ClassName(REALobject object) {
  static const std::string kNone;
  return IsLiveObject(object) ? Header(object)->cls->info.name : kNone;
}

bool IsA(REALobject object, const std::string &className) {
  if (!IsLiveObject(object)) return false;
  for (ClassImpl *c = Header(object)->cls; c; c = c->super)
    if (EqualsIgnoreCase(c->info.name, className)) return true;
  return false;
}

// The comparison uses the init of the built-in definition, not the ClassImpl's own init, which
// subclasses inherit. An object of a plug-in class still matches, through its built-in super class
// further up the chain.
bool IsBuiltinInstance(REALobject object, void (*init)(REALobject)) {
  if (!init || !IsLiveObject(object)) return false;
  for (const ClassImpl *c = Header(object)->cls; c; c = c->super)
    if (c->builtin.init == init) return true;
  return false;
}

void NoteMisuse(const std::string &what) {
  if (Host::Impl *host = CurrentImpl()) host->misuse(what);
}

// Nil passes as true, so callers must handle it themselves. Only a non-null pointer that is not
// live is refused, and the entry point's name goes into the misuse text.
bool ObjectExistsOrNil(REALobject object, const char *entry) {
  if (!object || IsLiveObject(object)) return true;
  NoteMisuse(std::string(entry) + " with an object that does not exist");
  return false;
}

bool StringExistsOrNil(REALstring string, const char *entry) {
  if (!string || IsLiveString(string)) return true;
  NoteMisuse(std::string(entry) + " with a string that does not exist");
  return false;
}

void *BuiltinData(REALobject object) {
  return object ? reinterpret_cast<char *>(object) + kObjectHeaderSize : nullptr;
}

// The offset is that of the given class, not of the object's own class, which is how a super
// class's data is reached in a subclass object. The object must be non-null and have cls in its
// chain; neither is checked here.
void *InstanceData(REALobject object, const ClassImpl *cls) {
  return reinterpret_cast<char *>(object) + cls->dataOffset;
}

void DefineBuiltinClass(Host::Impl &host, BuiltinClass def) {
  if (host.findClass(def.name)) throw HostError("class defined twice: " + def.name);
  auto cls = std::make_unique<ClassImpl>();
  if (!def.superName.empty()) {
    // A super class must be defined before its subclasses. An unknown one throws here, whereas
    // RegisterClass only records a misuse for a plug-in's class.
    cls->super = host.findClass(def.superName);
    if (!cls->super) throw HostError("unknown super class " + def.superName + " of " + def.name);
  }
  cls->info.name = def.name;
  cls->info.superName = def.superName;
  cls->info.builtin = true;
  ClassImpl *super = cls->super;
  // What the definition leaves unset comes from the super class. There is one built-in block per
  // object, at the same offset for each built-in class, so a size given here replaces the
  // inherited one instead of adding to it.
  cls->builtinSize = def.instanceSize ? def.instanceSize : (super ? super->builtinSize : 0);
  cls->init = def.init ? def.init : (super ? super->init : nullptr);
  cls->finalize = def.finalize ? def.finalize : (super ? super->finalize : nullptr);
  cls->defaultConstructor = def.defaultConstructor ? def.defaultConstructor : (super ? super->defaultConstructor : nullptr);
  // The block is rounded up to a multiple of 16 so that the plug-in data behind it starts on such
  // a step from the header: 20 bytes take 32, 16 stay 16, and 0 stay 0.
  cls->endOffset = kObjectHeaderSize + ((cls->builtinSize + 15) / 16) * 16;
  cls->dataOffset = kObjectHeaderSize;
  cls->info.dataOffset = kObjectHeaderSize;
  // The definition is moved away last, because the lines above still read its names, size and
  // function pointers.
  cls->builtin = std::move(def);
  host.classes.push_back(std::move(cls));
}

// This may run only when no handler is active, as destroying a running one would take its captured
// values away. endCall therefore calls it at depth zero, and the host's destructor does so after
// emptying the handler table.
void ReleaseRetiredHandlers(Host::Impl &host) {
  // A handler may hold the last reference to objects with handlers of their
  // own: destroying it retires theirs into the same list. Each round takes
  // the list as it is, so that nothing is added to a list being destroyed.
  while (!host.retiredHandlers.empty()) {
    std::vector<std::shared_ptr<void>> round;
    round.swap(host.retiredHandlers);
    round.clear();
  }
}

// The pending slot takes its own reference and the caller keeps the one it has. A later exception
// replaces an earlier one that nobody took, and nil leaves the slot unchanged.
void RaisePending(Host::Impl &host, REALobject exception) {
  if (exception) StoreObject(&host.pending, exception);
}

void RaiseException(const std::string &className, const std::string &message, int64_t errorNumber) {
  Host::Impl *host = CurrentImpl();
  if (!host) return;
  REALobject e = NewObject(className, true);
  // An unknown class name still raises something: the general exception class takes its place,
  // with the same message and number.
  if (!e) e = NewObject("RuntimeException", true);
  if (!e) return;
  REALstring m = NewString(message.data(), message.size(), kREALTextEncodingUTF8);
  // Results are ignored and no error text is asked for, so an exception class without a Message or
  // ErrorNumber property is raised all the same.
  WriteProperty(*host, e, "", "Message", false, ValueKind::String, &m, nullptr);
  WriteProperty(*host, e, "", "ErrorNumber", false, ValueKind::Integer, &errorNumber, nullptr);
  UnlockString(m);
  RaisePending(*host, e);
  // The object was made with one reference and the pending slot added a second. Dropping the first
  // leaves the slot as the owner, so a later release there can free the exception.
  UnlockObject(e);
}

// -- Registration ---------------------------------------------------------------------

namespace {
uint32_t EventLevel(const Host::Impl &host, const REALclassDefinition *d) {
  // The level the plug-in speaks: what it told RegisterPluginVersion, else
  // what it wrote into the definition.
  return host.registration.pluginVersionLevel ? host.registration.pluginVersionLevel : d->version;
}
}  // namespace

void RegisterClass(Host::Impl &host, REALclassDefinition *d) {
  if (!d || !d->name) {
    host.misuse("PluginRegisterClass without a definition or name");
    return;
  }
  // The first registration stands and the second definition is left untouched, so its forSystemUse
  // fields are not filled in.
  if (host.findClass(d->name)) {
    host.misuse(std::string("class registered twice: ") + d->name);
    return;
  }
  auto cls = std::make_unique<ClassImpl>();
  cls->record = d;
  cls->info.record = d;
  cls->info.name = d->name;
  cls->info.superName = Str(d->superName);
  if (d->superName && *d->superName) {
    cls->super = host.findClass(d->superName);
    // The class is still registered, but as a root: it inherits no data, events or built-in
    // behaviour, and its data starts right behind the header.
    if (!cls->super) host.misuse(std::string("unknown super class ") + d->superName + " of " + d->name);
  }
  ClassImpl *super = cls->super;
  if (super) {
    cls->init = super->init;
    cls->finalize = super->finalize;
    cls->defaultConstructor = super->defaultConstructor;
    cls->builtinSize = super->builtinSize;
    // Events are numbered through the whole chain. If the super class starts at 0 and declares 3
    // events, this class starts at 3, and its second event has index 4. A built-in super class has
    // no record and adds none.
    cls->eventBase = super->eventBase + static_cast<int>(super->record ? super->record->eventCount : 0);
  }
  // Each class's data follows that of its super class, rounded to 16 bytes. If the super class has
  // 20 bytes of data, this class starts 32 bytes behind the super class's own start.
  cls->dataOffset = super ? super->endOffset : kObjectHeaderSize;
  cls->endOffset = cls->dataOffset + ((d->dataSize + 15) / 16) * 16;
  cls->info.dataOffset = cls->dataOffset;
  // The offset is written into the plug-in's own definition, where its code can read it. The host
  // also keeps the pointer to the definition, so the definition must stay in memory as long as the
  // class does.
  d->forSystemUse = cls->dataOffset;
  // The level decides what an event's forSystemUse word points to. At level 9 it is a REALevent
  // record whose own forSystemUse leads to the identity; otherwise it is the identity itself.
  // EventInstance expects the identity word in both cases.
  bool level9 = EventLevel(host, d) == 9;
  for (uint64_t i = 0; d->events && i < d->eventCount; ++i) {
    // The raw class pointer stays valid when cls is moved into the host's list below, because
    // moving a unique_ptr does not move the object it owns.
    auto id = std::make_unique<EventIdentity>(EventIdentity{cls.get(), static_cast<int>(i)});
    host.eventIdentities.insert(id.get());
    if (level9) {
      auto link = std::make_unique<REALevent>();
      link->declaration = d->events[i].declaration;
      link->forSystemUse = reinterpret_cast<uintptr_t>(id.get());
      d->events[i].forSystemUse = reinterpret_cast<uintptr_t>(link.get());
      cls->eventLinks.push_back(std::move(link));
    } else {
      d->events[i].forSystemUse = reinterpret_cast<uintptr_t>(id.get());
    }
    cls->eventIds.push_back(std::move(id));
  }
  host.registration.classes.push_back(d);
  // The address of the info must be taken before the next line, which leaves cls empty.
  host.registeredInfos.push_back(&cls->info);
  host.classes.push_back(std::move(cls));
}

void RegisterClassExtension(Host::Impl &host, REALclassDefinition *d) {
  if (!d || !d->name) {
    host.misuse("PluginRegisterClassExtension without a definition or name");
    return;
  }
  // The extended class is not looked up here. FindMethod compares names at each call, so an
  // extension may be registered before the class it extends.
  host.registration.extensions.push_back(d);
}

void RegisterMethod(Host::Impl &host, REALmethodDefinition *d) {
  if (!d || !d->declaration) {
    host.misuse("PluginRegisterMethod without a definition or declaration");
    return;
  }
  // The pointer is kept, not a copy, so the definition must outlive the host's use of it.
  // Duplicate declarations are not rejected; lookups take the one registered first.
  host.registration.methods.push_back(d);
}

void RegisterModule(Host::Impl &host, REALmoduleDefinition *d) {
  if (!d || !d->name) {
    host.misuse("PluginRegisterModule without a definition or name");
    return;
  }
  host.registration.modules.push_back(d);
}

// -- Methods ------------------------------------------------------------------------------

namespace {

// A method of a definition list by declaration: its function, or its setter
// by the setter's assigns form.
void *MatchMethod(const REALmethodDefinition *list, uint64_t count, const std::string &declaration) {
  if (!list) return nullptr;
  for (uint64_t i = 0; i < count; ++i) {
    const REALmethodDefinition &m = list[i];
    if (!m.declaration) continue;
    // Declarations are compared as exact text, with case and spacing, unlike the names of classes
    // and properties. A caller has to spell a method just as it was registered.
    if (m.function && declaration == m.declaration) return m.function;
    // A method registered as "Value as Double" with a setter is found under "Value(assigns value
    // as Double)". Its getter is found under the plain text above.
    if (m.setterFunction && declaration == AssignsForm(m.declaration)) return m.setterFunction;
  }
  return nullptr;
}

// A module method with "extends ref as <class>" for an object of `chain`.
void *MatchExtendsMethod(const REALmethodDefinition *list, uint64_t count, const std::vector<ClassImpl *> &chain,
                         const std::string &declaration) {
  if (!list) return nullptr;
  for (uint64_t i = 0; i < count; ++i) {
    const REALmethodDefinition &m = list[i];
    // Entries without a function are passed over, so a definition that has just a setter cannot be
    // called as an extending method.
    if (!m.declaration || !m.function) continue;
    std::string stripped, extended;
    if (!StripExtends(m.declaration, stripped, extended)) continue;
    if (stripped != declaration) continue;
    for (ClassImpl *c : chain)
      if (EqualsIgnoreCase(c->info.name, extended)) return m.function;
  }
  return nullptr;
}

}  // namespace

// With extension false, the class's own methods come first and class extensions after them. With
// true, the own methods are skipped, and methods declared with "extends" are searched as well.
// Null means that nothing matched.
void *FindMethod(Host::Impl &host, REALobject object, const std::string &declaration, bool extension) {
  if (!IsLiveObject(object)) return nullptr;
  std::vector<ClassImpl *> chain = Chain(Header(object)->cls);
  if (!extension) {
    // The chain runs from the most derived class upwards, so a method that a subclass declares
    // again hides the one of its super class. A built-in method also needs a host version of at
    // least its since value.
    for (ClassImpl *c : chain) {
      if (c->record) {
        if (void *f = MatchMethod(c->record->methods, c->record->methodCount, declaration)) return f;
      } else {
        for (const BuiltinMethod &m : c->builtin.methods)
          if (m.declaration == declaration && host.config.version >= m.since) return m.function;
      }
    }
  }
  // Extension methods: a class extension of the class or a super class ...
  for (ClassImpl *c : chain)
    for (const REALclassDefinition *e : host.registration.extensions)
      if (EqualsIgnoreCase(e->name, c->info.name))
        if (void *f = MatchMethod(e->methods, e->methodCount, declaration)) return f;
  // A plain call ends here. Global and module methods that extend the class are found only by a
  // lookup that asks for extensions.
  if (!extension) return nullptr;
  // ... or a global or module method that extends it.
  for (const REALmethodDefinition *m : host.registration.methods)
    if (void *f = MatchExtendsMethod(m, 1, chain, declaration)) return f;
  for (const REALmoduleDefinition *mod : host.registration.modules)
    if (void *f = MatchExtendsMethod(mod->methods, mod->methodCount, chain, declaration)) return f;
  return nullptr;
}

void *FindGlobalMethod(Host::Impl &host, const char *moduleName, const std::string &declaration) {
  std::string module = Str(moduleName);
  if (!module.empty()) {
    // A named module is searched alone: when it lacks the declaration, the result is null, with no
    // fallback to global methods.
    const REALmoduleDefinition *m = FindModule(host, module);
    return m ? MatchMethod(m->methods, m->methodCount, declaration) : nullptr;
  }
  // Without a module name, the host's own functions take precedence, then the plug-in's global
  // methods, then the methods of each module in order of registration.
  if (void *f = HostGlobalMethod(declaration)) return f;
  for (const REALmethodDefinition *m : host.registration.methods)
    if (void *f = MatchMethod(m, 1, declaration)) return f;
  for (const REALmoduleDefinition *mod : host.registration.modules)
    if (void *f = MatchMethod(mod->methods, mod->methodCount, declaration)) return f;
  return nullptr;
}

// -- Properties ------------------------------------------------------------------------------

namespace {

// The result is false in any case, so callers can return the call directly. A null error pointer
// means that the caller does not want the text.
bool Fail(std::string *error, const std::string &text) {
  if (error) *error = text;
  return false;
}

// A registered property (instance or shared): read or write it.
bool AccessRecordProperty(Host::Impl &host, const REALproperty *p, REALobject object, const ClassImpl *cls,
                          bool shared, bool write, ValueKind kind, void *value, std::string *error) {
  FieldType t = TypeOf(p->type ? std::string_view(p->type) : std::string_view());
  // The kind is checked before anything touches the value, because value is an untyped pointer
  // whose target size and meaning follow from the kind alone.
  if (KindOf(t) != kind)
    return Fail(error, std::string("property ") + p->name + " is of type " + Str(p->type) + ", not " + KindName(kind));
  void *accessor = write ? p->setter : p->getter;
  if (!accessor)
    return Fail(error, std::string("property ") + p->name + (write ? " is read-only" : " is write-only"));
  RBInteger param = static_cast<RBInteger>(p->param);
  // This one marker stands for automatic storage in both directions: a setter slot that holds it
  // also means that the host copies the field itself. Any other pointer is called as a function.
  if (accessor == REALstandardGetter) {
    void *field;
    if (shared) {
      // Shared storage is keyed by the address of the property record. The first access creates
      // the entry with a zero value, so reading a property that was never written gives 0, false
      // or nil.
      field = &host.sharedStorage[p];
      // The type is noted beside the value so that the host's destructor can tell which entries
      // hold a String or object to release.
      host.sharedStorageType[p] = Str(p->type);
    } else {
      // Written so that a huge param cannot wrap around the check.
      if (cls->record && (p->param > cls->record->dataSize || FieldSize(t) > cls->record->dataSize - p->param))
        return Fail(error, std::string("automatic property ") + p->name + " lies outside the instance data");
      // param is a byte offset into the data of the class that declares the property. With 16
      // bytes of data, a Double at offset 8 just fits, while one at 12 would have only 4 bytes
      // left and has been refused above.
      field = static_cast<char *>(InstanceData(object, cls)) + p->param;
    }
    if (write) WriteField(field, t, value);
    else ReadField(field, t, value);
    return true;
  }
  if (write) CallSetter(accessor, object, param, shared, t, value);
  else CallGetter(accessor, object, param, shared, t, value);
  return true;
}

bool AccessProperty(Host::Impl &host, REALobject object, const std::string &className, const std::string &name,
                    bool shared, bool write, ValueKind kind, void *value, std::string *error) {
  if (shared) {
    // Classes are tried before modules. Once a class of that name is found, a property it lacks is
    // an error, even if a module has the same name.
    if (ClassImpl *cls = host.findClass(className)) {
      for (ClassImpl *c = cls; c; c = c->super) {
        if (!c->record) continue;
        if (const REALproperty *p =
                FindRecordProperty(c->record->sharedProperties, c->record->sharedPropertyCount, name))
          return AccessRecordProperty(host, p, nullptr, c, true, write, kind, value, error);
      }
      return Fail(error, "no shared property " + name + " in class " + className);
    }
    if (const REALmoduleDefinition *m = FindModule(host, className)) {
      if (const REALproperty *p = FindRecordProperty(m->properties, m->propertyCount, name))
        return AccessRecordProperty(host, p, nullptr, nullptr, true, write, kind, value, error);
      return Fail(error, "no property " + name + " in module " + className);
    }
    return Fail(error, "no class or module " + className);
  }
  if (!object) return Fail(error, "property " + name + " of a nil object");
  if (!IsLiveObject(object)) return Fail(error, "property " + name + " of an object that does not exist");
  // The walk goes upwards from the object's own class, so a subclass's property hides one of the
  // same name above it. The declaring class c is handed on because a param offset counts from that
  // class's data.
  for (ClassImpl *c = Header(object)->cls; c; c = c->super) {
    if (c->record) {
      if (const REALproperty *p = FindRecordProperty(c->record->properties, c->record->propertyCount, name))
        return AccessRecordProperty(host, p, object, c, false, write, kind, value, error);
      continue;
    }
    for (const BuiltinProperty &p : c->builtin.properties) {
      if (!EqualsIgnoreCase(p.name, name)) continue;
      if (p.kind != kind)
        return Fail(error, "property " + name + " is of kind " + KindName(p.kind) + ", not " + KindName(kind));
      if (write) {
        if (!p.set) return Fail(error, "property " + name + " is read-only");
        // A built-in setter may refuse a value by returning false. The || then fills in the error
        // text and still gives false.
        return p.set(object, value) || Fail(error, "property " + name + " refused the value");
      }
      if (!p.get) return Fail(error, "property " + name + " is write-only");
      return p.get(object, value) || Fail(error, "property " + name + " could not be read");
    }
  }
  return Fail(error, "no property " + name + " in class " + Header(object)->cls->info.name);
}

}  // namespace

bool ReadProperty(Host::Impl &host, REALobject object, const std::string &className, const std::string &name,
                  bool shared, ValueKind kind, void *value, std::string *error) {
  return AccessProperty(host, object, className, name, shared, false, kind, value, error);
}

bool WriteProperty(Host::Impl &host, REALobject object, const std::string &className, const std::string &name,
                   bool shared, ValueKind kind, const void *value, std::string *error) {
  return AccessProperty(host, object, className, name, shared, true, kind, const_cast<void *>(value), error);
}

// -- Events ---------------------------------------------------------------------------------------

void *EventInstance(Host::Impl &host, REALobject object, uintptr_t word) {
  if (!IsLiveObject(object)) return nullptr;
  auto *id = reinterpret_cast<const EventIdentity *>(word);
  // The word comes from the plug-in, so it is looked up as a plain address before anything behind
  // it is read. An unknown one is recorded and answered with null.
  if (!host.eventIdentities.count(id)) {
    host.misuse("GetEventInstance with a word that is no event of this host");
    return nullptr;
  }
  ClassImpl *cls = Header(object)->cls;
  bool inChain = false;
  for (ClassImpl *c = cls; c; c = c->super) inChain = inChain || c == id->cls;
  // An event of a class outside the object's chain is simply answered as having no handler; it is
  // not recorded as misuse.
  if (!inChain) return nullptr;
  // A subclass that implements the event takes it before the program does.
  std::string name = DeclarationName(Str(id->cls->record->events[id->index].declaration));
  // The walk stops before the class that declares the event, so only classes below it can
  // implement it. The most derived implementation wins and hides a handler that the program
  // installed.
  for (ClassImpl *c = cls; c && c != id->cls; c = c->super) {
    const REALclassDefinition *d = c->record;
    for (uint64_t i = 0; d && d->eventInstances && i < d->eventInstanceCount; ++i)
      if (d->eventInstances[i].name && EqualsIgnoreCase(d->eventInstances[i].name, name))
        return d->eventInstances[i].function;
  }
  auto it = host.handlers.find(object);
  if (it == host.handlers.end()) return nullptr;
  // The key is the event's index in the whole chain, the number EventByName gives to
  // installHandler. An eventBase of 3 and an index of 1 look up slot 4.
  auto slot = it->second.find(id->cls->eventBase + id->index);
  return slot == it->second.end() ? nullptr : slot->second.trampoline;
}

}  // namespace impl

// -- Host::Impl ------------------------------------------------------------------------------------

impl::ClassImpl *Host::Impl::findClass(const std::string &name) const {
  for (const auto &c : classes) {
    if (!impl::EqualsIgnoreCase(c->info.name, name)) continue;
    // A negative value means the class exists in each kind of host. Otherwise it is skipped unless
    // the kind matches now, so the same name can lead to another class after setKind.
    if (c->onlyForKind >= 0 && c->onlyForKind != static_cast<int>(config.kind)) continue;
    return c.get();
  }
  return nullptr;
}

impl::ClassImpl *Host::Impl::classOf(REALobject object) const {
  return impl::IsLiveObject(object) ? impl::Header(object)->cls : nullptr;
}

// Misuse is collected, not thrown, so entry points called from a plug-in or during a destructor
// return normally. The program reads the list through misuses().
void Host::Impl::misuse(const std::string &what) { misuses.push_back(what); }

// -- Host -------------------------------------------------------------------------------------------

Host::Host(HostConfig config) : impl_(std::make_unique<Impl>()) {
  if (impl::gCurrentHost) throw HostError("another Host is active");
  impl_->config = std::move(config);
  impl::RegisterCoreClasses(*impl_);
  impl::RegisterPictureClasses(*impl_);
  // The host becomes current only after the built-in classes are registered. If a registration
  // throws, no pointer to a half-built host stays behind.
  impl::gCurrentHost = this;
}

Host::~Host() {
  Impl &h = *impl_;
  // Handlers leave the table before any object is released, because DestroyObject looks in the
  // same table and erases from it. The host stays current through these steps, so destructors can
  // still reach it.
  for (auto &entry : h.handlers)
    for (auto &slot : entry.second) h.retiredHandlers.push_back(slot.second.handler);
  h.handlers.clear();
  REALobject pending = std::exchange(h.pending, nullptr);
  impl::UnlockObject(pending);
  for (auto &entry : h.sharedStorage) {
    // Only String and object entries hold references. Writing nil releases the old value through
    // the same path as an ordinary assignment.
    impl::FieldType t = impl::TypeOf(h.sharedStorageType[entry.first]);
    if (t == impl::FieldType::String) {
      REALstring s = nullptr;
      impl::WriteField(&entry.second, t, &s);
    } else if (t == impl::FieldType::Object) {
      REALobject o = nullptr;
      impl::WriteField(&entry.second, t, &o);
    }
  }
  impl::ReleaseRetiredHandlers(h);
  bool alive = false;
  // The count is taken after the host has let go of the pending exception, shared values and
  // handlers, so whatever remains is held by someone else.
  for (auto &c : h.classes) alive = alive || c->liveObjects > 0;
  // From here on, a release of a surviving object runs without a host: misuse is no longer
  // recorded and the handler table is not consulted.
  impl::gCurrentHost = nullptr;
  if (alive) {
    // Objects outlive the host: keep their classes and the code of their
    // destructors (the libraries stay loaded).
    for (auto &c : h.classes) impl::Orphans().push_back(std::move(c));
    static auto *keptLibraries = new std::vector<impl::PluginLibrary *>;
    keptLibraries->insert(keptLibraries->end(), h.libraries.begin(), h.libraries.end());
    return;
  }
  // Libraries are closed only when no object of the host's classes is left, since a later release
  // would otherwise call a destructor in unloaded code.
  for (impl::PluginLibrary *library : h.libraries) impl::ClosePluginLibrary(library);
}

Host &Host::current() {
  if (!impl::gCurrentHost) throw HostError("no Host is active");
  return *impl::gCurrentHost;
}

const HostConfig &Host::config() const { return impl_->config; }
namespace {
// Pictures keep the representation they were made in: a host that changed its
// kind or version under them would hold pictures no real host of the new kind
// has.
void RefuseChangeWithPictures(const Host::Impl &host, const char *what) {
  // One count is enough for subclasses too, because each object is counted in its class and in the
  // super classes above it.
  const impl::ClassImpl *picture = host.findClass("Picture");
  if (picture && picture->liveObjects > 0)
    throw HostError(std::string("the host's ") + what + " cannot change while it has pictures");
}
}  // namespace

void Host::setVersion(double version) {
  // Setting the version it already has is no change and is allowed even while pictures exist.
  if (version != impl_->config.version) RefuseChangeWithPictures(*impl_, "version");
  impl_->config.version = version;
}
void Host::setKind(HostKind kind) {
  if (kind != impl_->config.kind) RefuseChangeWithPictures(*impl_, "kind");
  impl_->config.kind = kind;
}
void Host::setInRuntime(bool inRuntime) { impl_->config.inRuntime = inRuntime; }
void Host::setEntryPointMissing(const std::string &name, bool missing) {
  if (missing) impl_->config.missingEntryPoints.insert(name);
  else impl_->config.missingEntryPoints.erase(name);
}
PictureBackend Host::pictureBackendFor(bool alpha) const {
  return PictureBackendFor(impl_->config.kind, impl_->config.version, alpha);
}

namespace {
// The resolver is a plain function pointer without a context argument, so it finds its host
// through the current one. Names configured as missing are answered with null before either table
// is asked, which lets a program imitate a host that lacks them.
void *Resolve(const char *name) {
  if (!name) return nullptr;
  Host::Impl *host = impl::CurrentImpl();
  if (!host) return nullptr;
  if (host->config.missingEntryPoints.count(name)) return nullptr;
  if (void *f = impl::CoreEntryPoint(name)) return f;
  return impl::PictureEntryPoint(name);
}

}  // namespace

REALHostResolver Host::resolver() { return &Resolve; }

bool Host::loadPlugin(const std::string &path) {
  impl_->lastLoadError.clear();
  impl::PluginLibrary *library = impl::OpenPluginLibrary(path, impl_->lastLoadError);
  if (!library) return false;
  auto main = reinterpret_cast<REALPluginMainProc>(impl::PluginLibrarySymbol(library, "REALPluginMain"));
  // A library without the entry function is closed at once and not listed, so the failed load
  // leaves nothing registered. The reason stays in lastLoadError.
  if (!main) {
    impl_->lastLoadError = path + " has no REALPluginMain";
    impl::ClosePluginLibrary(library);
    return false;
  }
  // The library is listed before its main function runs, because registrations made there point
  // into it and the host's destructor must know about it.
  impl_->libraries.push_back(library);
  runPluginMain(main);
  return true;
}

const std::string &Host::lastLoadError() const { return impl_->lastLoadError; }

void Host::runPluginMain(REALPluginMainProc pluginMain) {
  if (!pluginMain) throw HostError("runPluginMain without a function");
  beginCall();
  pluginMain(resolver());
  endCall();
}

const Registration &Host::registration() const { return impl_->registration; }

const ClassInfo *Host::findClass(const std::string &name) const {
  impl::ClassImpl *c = impl_->findClass(name);
  return c ? &c->info : nullptr;
}

std::vector<const ClassInfo *> Host::classes() const { return impl_->registeredInfos; }

bool Host::isA(REALobject object, const std::string &className) const { return impl::IsA(object, className); }

std::string Host::className(REALobject object) const { return impl::ClassName(object); }

void *Host::instanceData(REALobject object) const {
  impl::ClassImpl *c = impl_->classOf(object);
  if (!c) throw HostError("instanceData of an object that does not exist");
  // The data returned is that of the object's own class, not of a super class. A built-in class
  // has no record and no plug-in data to point to.
  if (!c->record) throw HostError("instanceData of an object of the built-in class " + c->info.name);
  return impl::InstanceData(object, c);
}

ObjectRef Host::newObject(const std::string &className) {
  impl::ClassImpl *c = impl_->findClass(className);
  if (!c) throw HostError("no class " + className);
  beginCall();
  REALobject o = impl::NewObjectOfClass(c, true);
  // An exception raised by a constructor is still pending after this, so the caller can fetch it
  // with takeException until the next outermost call discards it.
  endCall();
  if (!o) throw HostError("out of memory making a " + className);
  // The reference made with the object passes to the ObjectRef without another lock, so dropping
  // that ref can free the object.
  return ObjectRef::adopt(o);
}

// This counts objects of the whole process, including those left over from earlier hosts.
int64_t Host::liveObjects() { return static_cast<int64_t>(impl::LiveObjects().size()); }
int64_t Host::liveStrings() { return static_cast<int64_t>(impl::LiveStrings().size()); }

int32_t Host::referenceCount(REALobject object) const { return static_cast<int32_t>(impl::RefCount(object)); }

StringRef Host::newString(const std::string &bytes, uint32_t encoding) {
  return StringRef::adopt(impl::NewString(bytes.data(), bytes.size(), encoding));
}

bool Host::hasMethod(REALobject object, const std::string &declaration) const {
  return impl::FindMethod(*impl_, object, declaration, false) || impl::FindMethod(*impl_, object, declaration, true);
}

void *Host::methodFunction(REALobject object, const std::string &declaration, bool extension) const {
  if (!object) throw HostError("call of " + declaration + " on a nil object");
  if (!impl::IsLiveObject(object)) throw HostError("call of " + declaration + " on an object that does not exist");
  void *f = impl::FindMethod(*impl_, object, declaration, extension);
  if (!f)
    throw HostError(std::string(extension ? "no extension method " : "no method ") + declaration + " for class " +
                    impl::ClassName(object));
  return f;
}

void *Host::sharedMethodFunction(const std::string &className, const std::string &declaration) const {
  impl::ClassImpl *c = impl_->findClass(className);
  if (!c) throw HostError("no class " + className);
  // Shared methods are inherited: the search goes up from the named class, and built-in classes
  // are passed over because they have no record.
  for (; c; c = c->super)
    if (c->record)
      if (void *f = impl::MatchMethod(c->record->sharedMethods, c->record->sharedMethodCount, declaration)) return f;
  throw HostError("no shared method " + declaration + " in class " + className);
}

void *Host::globalMethodFunction(const std::string &moduleName, const std::string &declaration) const {
  void *f = impl::FindGlobalMethod(*impl_, moduleName.c_str(), declaration);
  if (!f) throw HostError("no global method " + declaration + (moduleName.empty() ? "" : " in module " + moduleName));
  return f;
}

namespace {

std::string Trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The position of the last or the first " as " (any case) in s.
size_t FindAs(const std::string &s, bool last) {
  std::string lower = impl::Lower(s);
  return last ? lower.rfind(" as ") : lower.find(" as ");
}

ValueClass DeclaredClass(std::string type) {
  type = impl::Lower(Trim(type));
  // An array is passed as an object whatever its element type, so "Integer()" must be caught
  // before the table could take part of it for a scalar.
  if (type.size() >= 2 && type.compare(type.size() - 2, 2, "()") == 0) return ValueClass::Object;  // an array
  static const std::pair<const char *, ValueClass> kTypes[] = {
      {"integer", ValueClass::Integer}, {"int64", ValueClass::Integer},   {"uint64", ValueClass::UInt64},
      {"int32", ValueClass::Int32},     {"uint32", ValueClass::UInt32},   {"int16", ValueClass::Int16},
      {"uint16", ValueClass::UInt16},   {"int8", ValueClass::Int8},       {"uint8", ValueClass::UInt8},
      {"byte", ValueClass::UInt8},      {"color", ValueClass::UInt32},    {"boolean", ValueClass::Boolean},
      {"double", ValueClass::Double},   {"single", ValueClass::Single},   {"string", ValueClass::String},
      {"ptr", ValueClass::Ptr},         {"cstring", ValueClass::Ptr},     {"wstring", ValueClass::Ptr},
  };
  for (auto &t : kTypes)
    if (type == t.first) return t.second;
  return ValueClass::Object;
}

// The classes of a declaration's parameters and result. False when it cannot
// be read (unbalanced parentheses, a parameter without a type).
bool ReadDeclaration(const std::string &declaration, std::vector<ValueClass> &params, ValueClass &result) {
  params.clear();
  size_t open = declaration.find('(');
  size_t close = std::string::npos;
  std::string tail = declaration;
  if (open != std::string::npos) {
    // Commas and the closing parenthesis count only at the outer level. In "a() as Integer", the
    // inner pair raises the depth to 2 and brings it back to 1, so the parameter is not cut there.
    int depth = 0;
    // Text in quotes is skipped, because a default value may contain commas or parentheses: the
    // comma in s as String = "x,y" does not end the parameter.
    bool quoted = false;
    size_t start = open + 1;
    for (size_t i = open; i < declaration.size() && close == std::string::npos; ++i) {
      char c = declaration[i];
      if (c == '"') quoted = !quoted;
      if (quoted) continue;
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) close = i;
      if ((c == ',' && depth == 1) || close == i) {
        std::string param = Trim(declaration.substr(start, i - start));
        start = i + 1;
        // Empty text is accepted just for a pair of parentheses without parameters. After a
        // trailing comma, an empty parameter fails the search for a type below and makes the
        // declaration unreadable.
        if (param.empty() && close == i && params.empty()) break;  // "()"
        size_t eq = param.find('=');
        if (eq != std::string::npos) param = Trim(param.substr(0, eq));
        size_t as = FindAs(param, true);
        if (as == std::string::npos) return false;
        std::string name = impl::Lower(Trim(param.substr(0, as)));
        bool byRef = name.compare(0, 6, "byref ") == 0;
        bool array = name.size() >= 2 && name.compare(name.size() - 2, 2, "()") == 0;
        // The marks in the name outrank the type: "byref n as Integer" is a Ptr and "a() as
        // Double" an object, while "s as String" goes by its type. A byref array is a Ptr, since
        // byref is tested first.
        params.push_back(byRef ? ValueClass::Ptr : array ? ValueClass::Object : DeclaredClass(param.substr(as + 4)));
      }
    }
    if (close == std::string::npos) return false;
    tail = declaration.substr(close + 1);
    // The space is put back in front because FindAs looks for " as " with a space on both sides.
    // Text directly after the parenthesis would otherwise be missed.
    tail = tail.empty() ? tail : " " + Trim(tail);
  } else {
    // "Name as T": the type follows the name.
    size_t space = declaration.find(' ');
    tail = space == std::string::npos ? std::string() : declaration.substr(space);
  }
  size_t as = FindAs(tail, false);
  // A declaration without a result type gives None, as for a method that answers nothing.
  result = as == std::string::npos ? ValueClass::None : DeclaredClass(tail.substr(as + 4));
  return true;
}

const char *ClassName(ValueClass c) {
  switch (c) {
    case ValueClass::None: return "nothing";
    case ValueClass::Integer: return "an Integer";
    case ValueClass::UInt64: return "a UInt64";
    case ValueClass::Int32: return "an Int32";
    case ValueClass::UInt32: return "a UInt32";
    case ValueClass::Int16: return "an Int16";
    case ValueClass::UInt16: return "a UInt16";
    case ValueClass::Int8: return "an Int8";
    case ValueClass::UInt8: return "a UInt8";
    case ValueClass::Boolean: return "a Boolean";
    case ValueClass::Double: return "a Double";
    case ValueClass::Single: return "a Single";
    case ValueClass::String: return "a String";
    case ValueClass::Object: return "an object";
    case ValueClass::Ptr: return "a Ptr";
    default: return "nil";
  }
}

// There is no conversion between number types: an Int32 does not fit an Integer parameter, since
// the call goes through a C function pointer with exactly these types. Nil fits the three classes
// that are passed as pointers.
bool Fits(ValueClass given, ValueClass declared) {
  if (given == declared) return true;
  return given == ValueClass::Nil &&
         (declared == ValueClass::String || declared == ValueClass::Object || declared == ValueClass::Ptr);
}

// exactResult: the caller reads the result (an event's plug-in), so nothing
// else will do; otherwise a scalar result may be ignored.
// A declaration read once: a program calls the same few methods again and
// again, a row loop once a row.
struct ReadSignature {
  bool readable;
  std::vector<ValueClass> params;
  ValueClass result;
};

const ReadSignature &SignatureOf(const std::string &declaration) {
  // Each thread has its own cache, so no lock is needed. Unreadable declarations are remembered
  // too and are not parsed again.
  thread_local std::unordered_map<std::string, ReadSignature> read;
  auto found = read.find(declaration);
  if (found != read.end()) return found->second;
  // Clearing invalidates references returned earlier, so a caller must be done with one signature
  // before it asks for another. Ordinary insertions leave them valid, as an unordered_map keeps
  // its elements in place.
  if (read.size() >= 4096) read.clear();  // a program that makes up declarations
  ReadSignature signature;
  signature.readable = ReadDeclaration(declaration, signature.params, signature.result);
  return read.emplace(declaration, std::move(signature)).first->second;
}

ValueClass CheckSignature(const std::string &declaration, ValueClass result, const std::vector<ValueClass> &args,
                          bool exactResult) {
  const ReadSignature &signature = SignatureOf(declaration);
  // A declaration that cannot be read is let through unchecked, and None is answered in place of a
  // declared result.
  if (!signature.readable) return ValueClass::None;
  const std::vector<ValueClass> &params = signature.params;
  const ValueClass declared = signature.result;
  if (args.size() != params.size())
    throw HostError("call of " + declaration + " with " + std::to_string(args.size()) + " arguments; it takes " +
                    std::to_string(params.size()));
  size_t i = 0;
  for (ValueClass a : args) {
    if (!Fits(a, params[i]))
      throw HostError("call of " + declaration + ": argument " + std::to_string(i + 1) + " is " + ClassName(a) +
                      ", the declaration has " + ClassName(params[i]));
    ++i;
  }
  // A scalar result may be ignored; a String or object answered and dropped
  // would never be released.
  bool ignored = !exactResult && result == ValueClass::None && declared != ValueClass::String &&
                 declared != ValueClass::Object;
  // For "Count as Integer", a call that wants nothing passes unless exactResult is set, and a call
  // for a String throws. The declared class is returned even when the result is ignored, so the
  // caller still learns what the function really answers.
  if (result != declared && !ignored)
    throw HostError("call of " + declaration + " for " + ClassName(result) + "; it answers " + ClassName(declared));
  return declared;
}

// The chain index of the event named `eventName` in the class or a super
// class, with its declaration; -1 when there is none.
int EventByName(impl::ClassImpl *cls, const std::string &eventName, std::string &declaration) {
  // Subclasses come first, so an event declared again hides the one above it. The out parameter is
  // overwritten at each event looked at, so its text is meaningful only when the result is not -1.
  for (impl::ClassImpl *c = cls; c; c = c->super) {
    if (!c->record || !c->record->events) continue;
    for (uint64_t i = 0; i < c->record->eventCount; ++i) {
      declaration = impl::Str(c->record->events[i].declaration);
      if (impl::EqualsIgnoreCase(impl::DeclarationName(declaration), eventName))
        return c->eventBase + static_cast<int>(i);
    }
  }
  return -1;
}

}  // namespace

ValueClass Host::checkCall(const std::string &declaration, ValueClass result, const std::vector<ValueClass> &args) {
  return CheckSignature(declaration, result, args, false);
}

void Host::beginCall() {
  // Only the outermost call drops an exception that nobody took. A nested call, such as one made
  // by an event handler, leaves the exception of the call around it alone.
  if (impl_->callDepth++ == 0) {
    // The slot is emptied before the release, because a destructor run by it may raise an
    // exception of its own, which must not be overwritten afterwards.
    REALobject stale = std::exchange(impl_->pending, nullptr);
    impl::UnlockObject(stale);
  }
}

void Host::endCall() {
  // Retired handlers wait for the outermost call to end, since a handler further out may still be
  // running. The pending exception is left for the program to take.
  if (impl_->callDepth > 0 && --impl_->callDepth == 0) impl::ReleaseRetiredHandlers(*impl_);
}

void Host::readProperty(REALobject object, const std::string &className, const std::string &property, bool shared,
                        ValueKind kind, void *value) {
  std::string error;
  beginCall();
  bool ok = impl::ReadProperty(*impl_, object, className, property, shared, kind, value, &error);
  endCall();
  // The error is thrown after endCall, so the call depth is back in balance when the exception
  // leaves. writeProperty follows the same order.
  if (!ok) throw HostError(error);
}

void Host::writeProperty(REALobject object, const std::string &className, const std::string &property, bool shared,
                         ValueKind kind, const void *value) {
  std::string error;
  beginCall();
  bool ok = impl::WriteProperty(*impl_, object, className, property, shared, kind, value, &error);
  endCall();
  if (!ok) throw HostError(error);
}

void Host::installHandler(REALobject object, const std::string &eventName, std::shared_ptr<void> handler,
                          void *const *trampolines, ValueClass result, const std::vector<ValueClass> &args) {
  impl::ClassImpl *cls = impl_->classOf(object);
  if (!cls) throw HostError("handler for " + eventName + " on an object that does not exist");
  std::string declaration;
  int index = EventByName(cls, eventName, declaration);
  if (index < 0) throw HostError("no event " + eventName + " in class " + cls->info.name);
  // The plug-in reads whatever the handler returns, so the result must match exactly here; an
  // ignored scalar is not accepted as it is for ordinary calls.
  CheckSignature(declaration, result, args, true);
  // The index selects an entry of the trampoline array, so it must be checked first. It counts the
  // events of the super classes too, so a long chain reaches the limit sooner.
  if (index >= detail::kMaxEventsPerClass) throw HostError("too many events in class " + cls->info.name);
  auto &slots = impl_->handlers[object];
  auto old = slots.find(index);
  // A handler may replace itself while it runs. The old one is therefore kept until the outermost
  // call has ended.
  if (old != slots.end()) impl_->retiredHandlers.push_back(old->second.handler);
  slots[index] = impl::HandlerSlot{std::move(handler), trampolines[index]};
}

void Host::off(REALobject object, const std::string &eventName) {
  auto it = impl_->handlers.find(object);
  impl::ClassImpl *cls = impl_->classOf(object);
  if (it == impl_->handlers.end() || !cls) return;
  std::string declaration;
  // An unknown event gives -1, which is not a key in the table, so removing a handler that was not
  // installed does nothing.
  auto slot = it->second.find(EventByName(cls, eventName, declaration));
  if (slot == it->second.end()) return;
  impl_->retiredHandlers.push_back(slot->second.handler);
  it->second.erase(slot);
}

// A trampoline has just the object and its event index to go by. The raw pointer remains usable
// during the call even if the handler is removed meanwhile, because removed handlers are retired
// and not destroyed at once.
void *Host::handlerFor(REALobject object, int eventIndex) {
  Host::Impl *host = impl::CurrentImpl();
  if (!host) return nullptr;
  auto it = host->handlers.find(object);
  if (it == host->handlers.end()) return nullptr;
  auto slot = it->second.find(eventIndex);
  return slot == it->second.end() ? nullptr : slot->second.handler.get();
}

void Host::handlerFailed(const char *what) {
  if (Host::Impl *host = impl::CurrentImpl()) host->misuse(std::string("an event handler threw: ") + (what ? what : ""));
}

std::optional<RaisedException> Host::takeException() {
  REALobject e = std::exchange(impl_->pending, nullptr);
  if (!e) return std::nullopt;
  RaisedException r;
  // The slot's reference passes to the ObjectRef without another lock. With the slot emptied
  // above, a second call returns nothing.
  r.object = ObjectRef::adopt(e);
  r.className = impl::ClassName(e);
  REALstring message = nullptr;
  // The inner function is used because an exception class may lack the property: the field then
  // keeps its default and nothing is thrown. On success, the String read carries a reference that
  // is released right after copying.
  if (impl::ReadProperty(*impl_, e, "", "Message", false, ValueKind::String, &message, nullptr)) {
    r.message = impl::StringUTF8(message);
    impl::UnlockString(message);
  }
  RBInteger number = 0;
  if (impl::ReadProperty(*impl_, e, "", "ErrorNumber", false, ValueKind::Integer, &number, nullptr))
    r.errorNumber = number;
  return r;
}

bool Host::exceptionPending() const { return impl_->pending != nullptr; }

int64_t Host::yieldCount() const { return impl_->yields; }
void Host::setYieldHook(std::function<void()> hook) { impl_->yieldHook = std::move(hook); }

const std::vector<std::string> &Host::misuses() const { return impl_->misuses; }

// -- References -------------------------------------------------------------------------------------

ObjectRef ObjectRef::retain(REALobject o) {
  // retain is for a pointer the caller does not own, so it adds a reference, while adopt takes
  // over an existing one. Mixing them up leaks the object or releases it once too often.
  impl::LockObject(o);
  return adopt(o);
}
ObjectRef::ObjectRef(const ObjectRef &other) : p_(other.p_) { impl::LockObject(p_); }
// An ObjectRef may outlive its host. The release still works then, because the object's class and
// its libraries were kept when the host went away.
ObjectRef::~ObjectRef() { impl::UnlockObject(p_); }

StringRef StringRef::retain(REALstring s) {
  impl::LockString(s);
  return adopt(s);
}
StringRef::StringRef(const StringRef &other) : p_(other.p_) { impl::LockString(p_); }
StringRef::~StringRef() { impl::UnlockString(p_); }
std::string StringRef::bytes() const { return impl::StringBytes(p_); }
uint32_t StringRef::encoding() const { return impl::StringEncoding(p_); }
const char *StringRef::data() const { return impl::StringCString(p_); }
size_t StringRef::size() const { return impl::StringLength(p_); }

}  // namespace qkzhost
