// The replacement host: a small runtime that plays the application a plug-in is
// loaded into. It loads the plug-in through REALPluginMain with its own lookup
// function, keeps what the plug-in registers, creates objects, strings, memory
// blocks, pictures, folder items and exceptions, raises events into handlers
// that the program installs, yields, and calls the plug-in's registered
// functions by their declarations.
//
// One Host is active at a time in a process (the plug-in keeps the lookup
// function it was given for the whole process). Every entry point the lookup
// function answers works on the active host.
#ifndef QKZHOST_HOST_H
#define QKZHOST_HOST_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "PluginInterface.h"

namespace qkzhost {

// Misuse of the host by the program driving it (a method that does not exist,
// a wrong class): a test or tool bug, not a plug-in result.
struct HostError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class HostKind { Desktop, Console, Web };

// The representation in which a picture keeps its pixels.
enum class PictureBackend {
  D2D,      // pictureD2DPBGRAPtr: a premultiplied BGRA buffer, width * 4 bytes a row
  GdiPlus,  // pictureGDIPlusBitmap: a GDI+ bitmap of the platform layer (straight ARGB)
  Win32,    // pictureWin32Bitmap: an HBITMAP of the platform layer (32, 24 or 16 bits)
  LibGD,    // pictureGDImagePtr: a gdImage made by libgd (truecolor or palette)
};

// Which representation a picture has is not the program's choice: this host
// hands out what the real host of that kind and version hands out, since the
// plug-in's choice of representation (which it tries, in which order, and
// what it falls back on) is made for exactly these.
//
// - Desktop hosts above 2016.03 keep every picture, with or without an alpha
//   channel, as a Direct2D buffer of premultiplied BGRA: a translucent pixel
//   holds its colour multiplied by its alpha, as a reader of the buffer finds
//   it on Windows.
// - Desktop hosts up to 2016.03 (and a host that reports no version) keep a
//   picture without an alpha channel as a Win32 bitmap: a 32-bit DIB section,
//   or a 24- or 16-bit one where the picture is made at that depth. As
//   GetObject does for a DIB section, its bmWidthBytes is the row size rounded
//   to 2 bytes, while its rows lie 4-byte aligned. A picture with an alpha
//   channel is a GDI+ bitmap (straight ARGB; locked as PARGB it shows
//   premultiplied colours).
// - Console and web hosts keep libgd truecolor images, and palette images
//   where a program makes one.
// - A mask is a picture without an alpha channel of the same host, so it has
//   the representation such a picture has there.
// - Pictures with an alpha channel exist from 2011.04 on; image sets (type 0)
//   and immutable bitmaps (type 3) from 2016.0 on. An image set and a vector
//   picture (type 1) have no pixel buffer of their own: the host refuses to
//   describe them, draws them into other pictures, and an image set answers
//   BestRepresentation with a new bitmap of this host's representation.
//
// What is left out: a program's own choice of Direct2D or GDI+ rendering on a
// Windows host, and pictures from files or the clipboard, which a real host
// may keep in other pixel formats.
PictureBackend PictureBackendFor(HostKind kind, double version, bool alpha);

struct HostConfig {
  double version = 2021.03;  // what REALGetRBVersion answers
  HostKind kind = HostKind::Desktop;
  bool inRuntime = true;  // what REALinRuntime answers
  // Entry points the lookup function pretends not to know.
  std::set<std::string> missingEntryPoints;
};

// ---------------------------------------------------------------------------
// Owning references. Each holds one reference and gives it back when destroyed.

class ObjectRef {
 public:
  ObjectRef() = default;
  static ObjectRef adopt(REALobject o) { ObjectRef r; r.p_ = o; return r; }  // takes over one reference
  static ObjectRef retain(REALobject o);                                   // adds one
  ObjectRef(const ObjectRef &other);
  ObjectRef(ObjectRef &&other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ObjectRef &operator=(ObjectRef other) noexcept { std::swap(p_, other.p_); return *this; }
  ~ObjectRef();
  REALobject get() const { return p_; }
  REALobject release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }
  operator REALobject() const { return p_; }

 private:
  REALobject p_ = nullptr;
};

class StringRef {
 public:
  StringRef() = default;
  static StringRef adopt(REALstring s) { StringRef r; r.p_ = s; return r; }
  static StringRef retain(REALstring s);
  StringRef(const StringRef &other);
  StringRef(StringRef &&other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  StringRef &operator=(StringRef other) noexcept { std::swap(p_, other.p_); return *this; }
  ~StringRef();
  REALstring get() const { return p_; }
  REALstring release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }
  operator REALstring() const { return p_; }
  std::string bytes() const;  // the raw bytes ("" for nil)
  // The bytes in place, valid while this reference lives (size 0 for nil):
  // for a program that writes a large string out without copying it.
  const char *data() const;
  size_t size() const;
  uint32_t encoding() const;  // kREALTextEncodingUnknown for nil

 private:
  REALstring p_ = nullptr;
};

// ---------------------------------------------------------------------------
// What the plug-in registered, as the host keeps it.

struct PropertyInfo {
  const REALproperty *record;  // as handed over
  bool shared;
};
struct MethodInfo {
  const REALmethodDefinition *record;
  bool shared;
  std::string declaration;  // as registered
};
struct ClassInfo {
  const REALclassDefinition *record = nullptr;  // null for the host's built-in classes
  std::string name;
  std::string superName;
  bool builtin = false;
  uint64_t dataOffset = 0;  // where the plug-in's instance data begins in each object
};
struct Registration {
  uint32_t pluginVersionLevel = 0;                     // from RegisterPluginVersion
  std::vector<const REALclassDefinition *> classes;    // PluginRegisterClass, in order
  std::vector<const REALclassDefinition *> extensions; // PluginRegisterClassExtension
  std::vector<const REALmethodDefinition *> methods;   // PluginRegisterMethod
  std::vector<const REALmoduleDefinition *> modules;   // PluginRegisterModule
};

// An exception the plug-in raised with RuntimeRaiseException.
struct RaisedException {
  ObjectRef object;
  std::string className;
  std::string message;  // its Message property
  int64_t errorNumber = 0;
};

// ---------------------------------------------------------------------------
// Pictures.

// A picture the program makes. Its representation follows from the host and
// from `alpha` (see PictureBackendFor); Host::newPicture refuses options that
// no real host of this kind and version has, with a HostError that says why.
struct PictureOptions {
  bool alpha = false;                        // has an alpha channel (from 2011.04 on)
  int32_t type = kPictureTypeMutableBitmap;  // what PluginPictureGetType answers (0 to 3)
  int depth = 32;                            // 24 or 16: only where pictures without alpha are Win32 bitmaps
  bool gdPalette = false;                    // a libgd palette image: only on console and web hosts
  int64_t horizontalResolution = 72;
  int64_t verticalResolution = 72;
};

// ---------------------------------------------------------------------------
// Conversions between C++ values a program passes and the C types of the calling
// convention (see PluginInterface.h).

// Signed integers narrower than Integer (and enums) travel as Integer, so that
// a literal 5 can be passed where a declaration says Integer. A callee that
// reads a 64-bit register where its caller wrote only 32 bits sees whatever the
// upper half held: an int -1 would arrive as 4294967295. Unsigned integers keep
// their own width: they are what a declaration's UInt32, UInt16 or UInt8 takes
// (a uint32_t for "width as UInt32"), and the host calls through exactly that
// type.
template <class T, class = void>
struct Widened {
  using type = T;
};
template <class T>
struct Widened<T, std::enable_if_t<std::is_enum_v<T> || (std::is_integral_v<T> && std::is_signed_v<T> &&
                                                          sizeof(T) < sizeof(RBInteger))>> {
  using type = RBInteger;
};
template <class T>
using WidenedOf = typename Widened<T>::type;

template <class T, class = void>
struct CType {
  using type = WidenedOf<T>;
  static type in(T v) { return static_cast<type>(v); }
  static T out(type v) { return static_cast<T>(v); }
};
template <>
struct CType<void> {
  using type = void;
};
template <>
struct CType<StringRef> {
  using type = REALstring;
  static REALstring in(const StringRef &v) { return v.get(); }
  static StringRef out(REALstring v) { return StringRef::adopt(v); }
};
template <>
struct CType<ObjectRef> {
  using type = REALobject;
  static REALobject in(const ObjectRef &v) { return v.get(); }
  static ObjectRef out(REALobject v) { return ObjectRef::adopt(v); }
};
// A bare nil is an object; a nil String is StringRef() and a nil Ptr a null
// void *, so that each reaches the callee as the pointer type it takes.
template <>
struct CType<std::nullptr_t> {
  using type = REALobject;
  static REALobject in(std::nullptr_t) { return nullptr; }
};
template <class T>
using CTypeOf = typename CType<std::decay_t<T>>::type;
// Registered functions are C functions: every argument and result must be a
// scalar of the calling convention, never a C++ object passed by value.
template <class R, class... A>
constexpr bool kCallable = (std::is_void_v<CTypeOf<R>> || std::is_scalar_v<CTypeOf<R>>) &&
                           (std::is_scalar_v<CTypeOf<A>> && ...);

// What a C value is, to compare with the types a declaration names: a
// function cast to the wrong signature would read its arguments from the
// wrong registers and answer garbage instead of failing. Every class is one
// C type, so that a call the host judged fitting goes through a pointer of the
// callee's own type.
enum class ValueClass : uint8_t {
  None,
  Integer,  // RBInteger (Integer, Int64)
  UInt64,
  Int32,
  UInt32,  // also Color
  Int16,
  UInt16,
  Int8,
  UInt8,  // also Byte
  Boolean,
  Double,
  Single,
  String,
  Object,
  Ptr,
  Nil
};
template <class T>
constexpr ValueClass valueClassOf() {
  if constexpr (std::is_void_v<T>) return ValueClass::None;
  else if constexpr (std::is_same_v<T, bool>) return ValueClass::Boolean;
  else if constexpr (std::is_enum_v<T>) return ValueClass::Integer;
  else if constexpr (std::is_integral_v<T>) {
    constexpr bool u = std::is_unsigned_v<T>;
    if constexpr (sizeof(T) == 8) return u ? ValueClass::UInt64 : ValueClass::Integer;
    else if constexpr (sizeof(T) == 4) return u ? ValueClass::UInt32 : ValueClass::Int32;
    else if constexpr (sizeof(T) == 2) return u ? ValueClass::UInt16 : ValueClass::Int16;
    else return u ? ValueClass::UInt8 : ValueClass::Int8;
  } else if constexpr (std::is_same_v<T, float>) return ValueClass::Single;
  else if constexpr (std::is_floating_point_v<T>) return ValueClass::Double;
  else if constexpr (std::is_same_v<T, REALstring>) return ValueClass::String;
  else if constexpr (std::is_same_v<T, REALobject>) return ValueClass::Object;
  else if constexpr (std::is_null_pointer_v<T>) return ValueClass::Nil;
  else return ValueClass::Ptr;
}

// ---------------------------------------------------------------------------

class Host {
 public:
  explicit Host(HostConfig config = {});
  ~Host();  // unloads nothing it cannot: see loadPlugin
  Host(const Host &) = delete;
  Host &operator=(const Host &) = delete;

  static Host &current();  // the active host; HostError when there is none

  // -- Configuration ------------------------------------------------------
  const HostConfig &config() const;
  void setVersion(double version);
  void setKind(HostKind kind);
  void setInRuntime(bool inRuntime);
  void setEntryPointMissing(const std::string &name, bool missing);
  // The representation this host gives a picture with or without an alpha
  // channel (PictureBackendFor of its kind and version).
  PictureBackend pictureBackendFor(bool alpha) const;
  PictureBackend newPictureBackend() const { return pictureBackendFor(false); }

  // -- Loading -------------------------------------------------------------
  // The lookup function handed to REALPluginMain.
  static REALHostResolver resolver();
  // Loads the plug-in at `path` with fresh process-wide state (the file itself
  // the first time the process loads it, a temporary copy every later time)
  // and calls its REALPluginMain. False, with
  // a reason in lastLoadError(), when the library or its entry point is missing.
  bool loadPlugin(const std::string &path);
  const std::string &lastLoadError() const;
  // For plug-in code linked into the program itself.
  void runPluginMain(REALPluginMainProc pluginMain);
  const Registration &registration() const;

  // -- Classes ---------------------------------------------------------------
  const ClassInfo *findClass(const std::string &name) const;  // registered or built-in
  std::vector<const ClassInfo *> classes() const;             // registered classes, in order
  bool isA(REALobject object, const std::string &className) const;
  std::string className(REALobject object) const;
  // The instance data the plug-in owns in an object of a registered class.
  void *instanceData(REALobject object) const;

  // -- Objects ---------------------------------------------------------------
  // A new, constructed object of a registered or built-in class.
  ObjectRef newObject(const std::string &className);
  // Objects not yet destroyed and strings not yet released, of every host of
  // the process: also readable once a host has gone, to see that its teardown
  // released everything it held.
  static int64_t liveObjects();
  static int64_t liveStrings();
  int32_t referenceCount(REALobject object) const;

  // -- Strings ---------------------------------------------------------------
  StringRef newString(const std::string &bytes, uint32_t encoding = kREALTextEncodingUTF8);

  // -- Memory blocks and folder items ----------------------------------------
  ObjectRef newMemoryBlock(int64_t size);  // zero-filled
  uint8_t *memoryBlockData(REALobject block) const;
  int64_t memoryBlockSize(REALobject block) const;
  ObjectRef newFolderItem(const std::string &nativePath);  // NativePath in UTF-8; "" gives an empty path

  // -- Pictures ----------------------------------------------------------------
  ObjectRef newPicture(int32_t width, int32_t height, const PictureOptions &options = {});
  // A picture made from its rows, for the host's own programs that have every
  // pixel at hand: `rowRGB(y, rgb)` gives row y as three bytes a pixel, red
  // first, for each y in order, and the picture is handed out only once all
  // are written (opaque). It is never filled white first where the rows cover
  // its memory; an exception from rowRGB leaves the picture unmade.
  ObjectRef newPicture(int32_t width, int32_t height, const PictureOptions &options,
                       const std::function<void(int32_t y, uint8_t *rgb)> &rowRGB);
  PictureBackend pictureBackend(REALobject picture) const;
  int32_t pictureWidth(REALobject picture) const;
  int32_t pictureHeight(REALobject picture) const;
  // Pixels as 0xAARRGGBB whatever the representation; alpha 0xFF is opaque.
  uint32_t pixel(REALobject picture, int32_t x, int32_t y) const;
  void setPixel(REALobject picture, int32_t x, int32_t y, uint32_t argb);
  // Row y whole, for the host's own programs (the tool, tests) that move
  // every pixel: pictureWidth values of 0xAARRGGBB, or of three bytes red
  // first (alpha dropped on reading; written opaque). The picture and the
  // row are checked once a row, where pixel and setPixel check every call;
  // HostError as they give it.
  void readRow(REALobject picture, int32_t y, uint32_t *argb) const;
  void writeRow(REALobject picture, int32_t y, const uint32_t *argb);
  void readRowRGB(REALobject picture, int32_t y, uint8_t *rgb) const;
  void writeRowRGB(REALobject picture, int32_t y, const uint8_t *rgb);
  void fill(REALobject picture, uint32_t argb);
  ObjectRef mask(REALobject picture) const;  // nil when it has none
  void setMask(REALobject picture, REALobject mask);
  bool isPictureLocked(REALobject picture) const;  // a description is handed out
  int64_t pictureCacheClears(REALobject picture) const;  // REALPictureClearCache calls

  // -- Properties by name --------------------------------------------------------
  // T is RBInteger, bool, double, StringRef or ObjectRef. HostError when the
  // property does not exist.
  template <class T>
  T get(REALobject object, const std::string &property);
  template <class T>
  void set(REALobject object, const std::string &property, const T &value);
  template <class T>
  T getShared(const std::string &className, const std::string &property);
  template <class T>
  void setShared(const std::string &className, const std::string &property, const T &value);

  // -- Calling registered functions by declaration -------------------------------
  // The declaration must be spelled as registered. R and the arguments are C++
  // values as above (StringRef and ObjectRef results adopt the reference the
  // function answers). HostError when no such method exists, or when
  // the C types of R and the arguments do not fit the declaration (checkCall).
  template <class R = void, class... A>
  R call(REALobject object, const std::string &declaration, A &&...args);
  template <class R = void, class... A>
  R callShared(const std::string &className, const std::string &declaration, A &&...args);
  // A global method, or a method of a registered module (module may be "").
  template <class R = void, class... A>
  R callGlobal(const std::string &moduleName, const std::string &declaration, A &&...args);
  // An extension method of the object's class, by its declaration without the
  // "extends" parameter: found in a registered class extension or, on hosts
  // where extensions are module methods, in a module method whose declaration
  // has "extends ref as <class>".
  template <class R = void, class... A>
  R callExtension(REALobject object, const std::string &declaration, A &&...args);

  // Whether the method exists, as the above would find it.
  bool hasMethod(REALobject object, const std::string &declaration) const;

  // -- Events ----------------------------------------------------------------------
  // Installs a handler for the event of that name on one object. Sig is the C
  // signature, object first: for "Error(message as string, ErrorCode as integer)"
  // void(REALobject, REALstring, RBInteger). A String or object the handler
  // answers carries one reference for the plug-in. A throw never reaches the
  // plug-in: it is noted in misuses() and the event answers its neutral value.
  template <class Sig>
  void on(REALobject object, const std::string &eventName, std::function<Sig> handler);
  void off(REALobject object, const std::string &eventName);

  // -- Exceptions ------------------------------------------------------------------
  // The exception raised during the last call into the plug-in, taken once.
  // Every call, property access and newObject starts with none pending: take
  // it before the next one.
  std::optional<RaisedException> takeException();
  bool exceptionPending() const;

  // -- Yields ------------------------------------------------------------------------
  int64_t yieldCount() const;
  void setYieldHook(std::function<void()> hook);  // runs inside REALYieldToRB

  // -- Internals the templates use ----------------------------------------------------
  struct EventSlot;
  void *methodFunction(REALobject object, const std::string &declaration, bool extension) const;
  void *sharedMethodFunction(const std::string &className, const std::string &declaration) const;
  void *globalMethodFunction(const std::string &moduleName, const std::string &declaration) const;
  // HostError when the C types of a call do not fit its declaration's
  // parameter and result types (Integer, Boolean, Double, Single, String,
  // Ptr, ByRef as Ptr, any other type an object). Declarations it cannot read
  // are not judged. Answers the class of the declared result (None for a
  // declaration it cannot read).
  static ValueClass checkCall(const std::string &declaration, ValueClass result, const std::vector<ValueClass> &args);
  void beginCall();  // clears a stale pending exception
  void endCall();
  template <class T>
  T getProperty(REALobject object, const std::string &className, const std::string &property, bool shared);
  template <class T>
  void setProperty(REALobject object, const std::string &className, const std::string &property, bool shared,
                   const T &value);
  // Untyped accessors behind get/set: value points at a T of the C type.
  enum class ValueKind { Integer, Boolean, Double, String, Object };
  void readProperty(REALobject object, const std::string &className, const std::string &property, bool shared,
                    ValueKind kind, void *value);
  void writeProperty(REALobject object, const std::string &className, const std::string &property, bool shared,
                     ValueKind kind, const void *value);
  // HostError when the handler's C signature (result and the arguments after
  // the object) does not fit the event's declaration: the plug-in reads the
  // result, so it must be exactly the declared one.
  void installHandler(REALobject object, const std::string &eventName, std::shared_ptr<void> handler,
                      void *const *trampolines, ValueClass result, const std::vector<ValueClass> &args);
  static void *handlerFor(REALobject object, int eventIndex);  // the std::function<Sig> of a trampoline
  static void handlerFailed(const char *what);                 // an event handler threw

  struct Impl;
  Impl *impl() const { return impl_.get(); }  // the host's state, for the host's own files

  // Misuse of the host by the plug-in that the host survived (an unlock of an
  // object or string that does not exist, a registration without a name, ...).
  const std::vector<std::string> &misuses() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------
// Template implementations.

namespace detail {
template <class T>
constexpr Host::ValueKind kindOf() {
  if constexpr (std::is_same_v<T, RBInteger>) return Host::ValueKind::Integer;
  else if constexpr (std::is_same_v<T, bool>) return Host::ValueKind::Boolean;
  else if constexpr (std::is_same_v<T, double>) return Host::ValueKind::Double;
  else if constexpr (std::is_same_v<T, StringRef>) return Host::ValueKind::String;
  else {
    static_assert(std::is_same_v<T, ObjectRef>, "property values are RBInteger, bool, double, StringRef or ObjectRef");
    return Host::ValueKind::Object;
  }
}

template <class R, class F, class... A>
R invoke(Host &host, F fn, A &&...args) {
  host.beginCall();
  if constexpr (std::is_void_v<R>) {
    fn(std::forward<A>(args)...);
    host.endCall();
  } else {
    auto raw = fn(std::forward<A>(args)...);
    host.endCall();
    return CType<R>::out(raw);
  }
}

// Calls `function` as a C function taking Args and answering the C type of
// `declared`, the result its declaration names, and drops that result: a
// scalar result a program ignores is still answered through the callee's own
// type.
template <class... Args>
void invokeIgnoringResult(Host &host, void *function, ValueClass declared, Args... args) {
  auto as = [&](auto result) {
    using Result = decltype(result);
    invoke<void>(host, reinterpret_cast<Result (*)(Args...)>(function), args...);
  };
  switch (declared) {
    case ValueClass::Integer: return as(RBInteger{});
    case ValueClass::UInt64: return as(uint64_t{});
    case ValueClass::Int32: return as(int32_t{});
    case ValueClass::UInt32: return as(uint32_t{});
    case ValueClass::Int16: return as(int16_t{});
    case ValueClass::UInt16: return as(uint16_t{});
    case ValueClass::Int8: return as(int8_t{});
    case ValueClass::UInt8: return as(uint8_t{});
    case ValueClass::Boolean: return as(RBBoolean{});
    case ValueClass::Double: return as(double{});
    case ValueClass::Single: return as(float{});
    case ValueClass::Ptr: return as(static_cast<void *>(nullptr));
    default: invoke<void>(host, reinterpret_cast<void (*)(Args...)>(function), args...);
  }
}

// A call whose C types checkCall found fitting the declaration: through a
// pointer of exactly the declared signature.
template <class R, class... Args>
R invokeDeclared(Host &host, void *function, ValueClass declared, Args... args) {
  if constexpr (std::is_void_v<R>) {
    invokeIgnoringResult(host, function, declared, args...);
  } else {
    return invoke<R>(host, reinterpret_cast<CTypeOf<R> (*)(Args...)>(function), args...);
  }
}

// Event trampolines: the host answers GetEventInstance with trampoline<Sig, N>
// for the event with index N of the object's class; it finds the handler that
// the program installed and calls it.
template <class Sig, int N>
struct Trampoline;
template <class R, class... A, int N>
struct Trampoline<R(REALobject, A...), N> {
  // Called from plug-in code: nothing the handler throws may unwind through
  // it. A throw is noted as a misuse and the event answers its neutral value.
  // Narrow integers come in and go out as Integer, the width the plug-in
  // passes and reads (see Widened).
  static WidenedOf<R> call(REALobject object, WidenedOf<A>... args) {
    auto *handler = static_cast<std::function<R(REALobject, A...)> *>(Host::handlerFor(object, N));
    try {
      if constexpr (std::is_void_v<R>) {
        if (handler) (*handler)(object, static_cast<A>(args)...);
        return;
      } else {
        if (handler) return static_cast<WidenedOf<R>>((*handler)(object, static_cast<A>(args)...));
      }
    } catch (const std::exception &e) {
      Host::handlerFailed(e.what());
    } catch (...) {
      Host::handlerFailed("an exception of unknown type");
    }
    if constexpr (!std::is_void_v<R>) return WidenedOf<R>{};
  }
};
constexpr int kMaxEventsPerClass = 32;
template <class Sig, int... N>
void *const *trampolineTable(std::integer_sequence<int, N...>) {
  static void *const table[] = {reinterpret_cast<void *>(&Trampoline<Sig, N>::call)...};
  return table;
}
}  // namespace detail

template <class T>
T Host::getProperty(REALobject object, const std::string &className, const std::string &property, bool shared) {
  constexpr ValueKind kind = detail::kindOf<T>();
  if constexpr (kind == ValueKind::String) {
    REALstring s = nullptr;
    readProperty(object, className, property, shared, kind, &s);
    return StringRef::adopt(s);
  } else if constexpr (kind == ValueKind::Object) {
    REALobject o = nullptr;
    readProperty(object, className, property, shared, kind, &o);
    return ObjectRef::adopt(o);
  } else {
    T v{};
    readProperty(object, className, property, shared, kind, &v);
    return v;
  }
}

template <class T>
void Host::setProperty(REALobject object, const std::string &className, const std::string &property, bool shared,
                       const T &value) {
  constexpr ValueKind kind = detail::kindOf<T>();
  if constexpr (kind == ValueKind::String) {
    REALstring s = value.get();
    writeProperty(object, className, property, shared, kind, &s);
  } else if constexpr (kind == ValueKind::Object) {
    REALobject o = value.get();
    writeProperty(object, className, property, shared, kind, &o);
  } else {
    writeProperty(object, className, property, shared, kind, &value);
  }
}

template <class T>
T Host::get(REALobject object, const std::string &property) {
  return getProperty<T>(object, "", property, false);
}
template <class T>
void Host::set(REALobject object, const std::string &property, const T &value) {
  setProperty<T>(object, "", property, false, value);
}
template <class T>
T Host::getShared(const std::string &className, const std::string &property) {
  return getProperty<T>(nullptr, className, property, true);
}
template <class T>
void Host::setShared(const std::string &className, const std::string &property, const T &value) {
  setProperty<T>(nullptr, className, property, true, value);
}

template <class R, class... A>
R Host::call(REALobject object, const std::string &declaration, A &&...args) {
  static_assert(kCallable<R, A...>, "arguments and results are Integer, Boolean, Double, Ptr, String or object");
  void *fn = methodFunction(object, declaration, false);
  ValueClass declared = checkCall(declaration, valueClassOf<CTypeOf<R>>(), {valueClassOf<CTypeOf<A>>()...});
  return detail::invokeDeclared<R>(*this, fn, declared, object, CType<std::decay_t<A>>::in(args)...);
}

template <class R, class... A>
R Host::callShared(const std::string &className, const std::string &declaration, A &&...args) {
  static_assert(kCallable<R, A...>, "arguments and results are Integer, Boolean, Double, Ptr, String or object");
  void *fn = sharedMethodFunction(className, declaration);
  ValueClass declared = checkCall(declaration, valueClassOf<CTypeOf<R>>(), {valueClassOf<CTypeOf<A>>()...});
  return detail::invokeDeclared<R>(*this, fn, declared, CType<std::decay_t<A>>::in(args)...);
}

template <class R, class... A>
R Host::callGlobal(const std::string &moduleName, const std::string &declaration, A &&...args) {
  static_assert(kCallable<R, A...>, "arguments and results are Integer, Boolean, Double, Ptr, String or object");
  void *fn = globalMethodFunction(moduleName, declaration);
  ValueClass declared = checkCall(declaration, valueClassOf<CTypeOf<R>>(), {valueClassOf<CTypeOf<A>>()...});
  return detail::invokeDeclared<R>(*this, fn, declared, CType<std::decay_t<A>>::in(args)...);
}

template <class R, class... A>
R Host::callExtension(REALobject object, const std::string &declaration, A &&...args) {
  static_assert(kCallable<R, A...>, "arguments and results are Integer, Boolean, Double, Ptr, String or object");
  void *fn = methodFunction(object, declaration, true);
  ValueClass declared = checkCall(declaration, valueClassOf<CTypeOf<R>>(), {valueClassOf<CTypeOf<A>>()...});
  return detail::invokeDeclared<R>(*this, fn, declared, object, CType<std::decay_t<A>>::in(args)...);
}

namespace detail {
template <class Sig>
struct HandlerSignature;
template <class R, class... A>
struct HandlerSignature<R(REALobject, A...)> {
  static_assert(kCallable<R, A...>, "handlers take and answer Integer, Boolean, Double, Ptr, String or object");
  // As the trampoline passes them: narrow signed integers as Integer.
  static ValueClass result() { return valueClassOf<WidenedOf<R>>(); }
  static std::vector<ValueClass> args() { return {valueClassOf<WidenedOf<A>>()...}; }
};
}  // namespace detail

template <class Sig>
void Host::on(REALobject object, const std::string &eventName, std::function<Sig> handler) {
  auto stored = std::make_shared<std::function<Sig>>(std::move(handler));
  installHandler(object, eventName, std::static_pointer_cast<void>(stored),
                 detail::trampolineTable<Sig>(std::make_integer_sequence<int, detail::kMaxEventsPerClass>()),
                 detail::HandlerSignature<Sig>::result(), detail::HandlerSignature<Sig>::args());
}

}  // namespace qkzhost

#endif
