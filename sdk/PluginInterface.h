// The one place where the plug-in and its host meet: the definition records a
// plug-in hands over at registration, the picture description, the string data
// record, and the signatures of every host entry point the plug-in looks up by
// name. Both sides include this header and nothing else of each other.
//
// Calling conventions (the host relies on them when it calls registered
// functions, the plug-in when it writes them):
//  - Instance methods, constructors, destructors and event handlers take the
//    object first, then the declaration's parameters in order.
//  - Shared methods and global methods take the declaration's parameters only.
//  - Property getters take (object, param) and setters (object, param, value);
//    shared property accessors take (param) and (param, value).
//  - Host types map to C types as: Integer -> RBInteger, Boolean -> RBBoolean,
//    Double -> double, Single -> float, Color -> uint32_t, Ptr -> void*,
//    String -> REALstring, every class -> REALobject.
//  - Arguments are borrowed: a callee that keeps one locks it. A String or
//    object that a function answers carries one reference for its caller.
#ifndef QKZ_SDK_PLUGIN_INTERFACE_H
#define QKZ_SDK_PLUGIN_INTERFACE_H

#include <stddef.h>
#include <stdint.h>

typedef struct REALobjectStruct *REALobject;
typedef struct REALstringStruct *REALstring;
typedef struct REALclassRefStruct *REALclassRef;
typedef REALobject REALpicture;
typedef REALobject REALgraphics;
typedef REALobject REALfolderItem;
typedef REALobject REALmemoryBlock;

typedef int64_t RBInteger;
typedef bool RBBoolean;

// The version every definition record is authored with; the plug-in replaces it
// by its interface level just before registration.
enum { kCurrentREALControlVersion = 15 };

// A getter or setter with every bit set is an automatic accessor: the host reads
// or writes the field `param` bytes into the instance data.
#define REALstandardGetter ((void *)(~(uintptr_t)0))
#define REALstandardSetter ((void *)(~(uintptr_t)0))

// Text encodings as the host codes them.
enum : uint32_t {
  kREALTextEncodingASCII = 0x600,
  kREALTextEncodingUTF8 = 0x8000100,
  kREALTextEncodingUTF16 = 0x100,
  kREALTextEncodingUTF32 = 0xC000100,
  kREALTextEncodingMacRoman = 0x0,
  kREALTextEncodingISOLatin1 = 0x201,
  kREALTextEncodingWindowsLatin1 = 0x500,
  kREALTextEncodingUnknown = 0xFFFF,
};

struct REALattribute {
  const char *name;
  const char *value;
};

struct REALproperty {
  const char *group;
  const char *name;
  const char *type;
  uint32_t flags;
  void *getter;
  void *setter;
  uint64_t param;
  const char *editor;
  uint64_t enumCount;
  const char **enumEntries;
  uint64_t attributeCount;
  REALattribute *attributes;
};

struct REALmethodDefinition {
  void *function;
  void *setterFunction;
  const char *declaration;
  uint32_t mFlags;
  uint64_t attributeCount;
  REALattribute *attributes;
};

struct REALevent {
  const char *declaration;
  // Reserved for the host, which stores the event's identity here. At interface
  // level 9 it holds a pointer to a second REALevent whose forSystemUse is the
  // identity (see GetEventInstance).
  uintptr_t forSystemUse;
  uint64_t attributeCount;
  REALattribute *attributes;
};

// Implementation of an event of the super class.
struct REALeventInstance {
  const char *name;
  void *function;
};

struct REALconstant {
  const char *declaration;
  uintptr_t reserved1;
  uintptr_t reserved2;
  uint64_t attributeCount;
  REALattribute *attributes;
};

struct REALdelegate {
  const char *declaration;
  uint32_t flags;
  uint64_t attributeCount;
  REALattribute *attributes;
};

struct REALenum {
  const char *name;
  const char *type;
  uint32_t mFlags;
  uint64_t entryCount;
  const char **entries;
  uint64_t attributeCount;
  REALattribute *attributes;
};

struct REALstructure {
  const char *name;
  uint32_t mFlags;
  uint64_t fieldCount;
  const char **fields;
  uint64_t attributeCount;
  REALattribute *attributes;
};

struct REALclassDefinition {
  uint32_t version;
  const char *name;
  const char *superName;
  uint64_t dataSize;
  uint64_t forSystemUse;  // the host stores the instance data offset here
  void *constructor;
  void *destructor;
  REALproperty *properties;
  uint64_t propertyCount;
  REALmethodDefinition *methods;
  uint64_t methodCount;
  REALevent *events;
  uint64_t eventCount;
  REALeventInstance *eventInstances;
  uint64_t eventInstanceCount;
  const char *interfaces;
  REALattribute *attributes;
  uint64_t attributeCount;
  REALconstant *constants;
  uint64_t constantCount;
  uint32_t mFlags;
  REALproperty *sharedProperties;
  uint64_t sharedPropertyCount;
  REALmethodDefinition *sharedMethods;
  uint64_t sharedMethodCount;
  REALdelegate *delegates;
  uint64_t delegateCount;
  REALenum *enums;
  uint64_t enumCount;
};

struct REALmoduleDefinition {
  uint32_t version;
  const char *name;
  REALmethodDefinition *methods;
  uint64_t methodCount;
  REALconstant *constants;
  uint64_t constantCount;
  REALproperty *properties;
  uint64_t propertyCount;
  REALstructure *structures;
  uint64_t structureCount;
  REALenum *enums;
  uint64_t enumCount;
  REALattribute *attributes;
  uint64_t attributeCount;
  REALdelegate *delegates;
  uint64_t delegateCount;
  void *reserved[8];
  uint32_t mFlags;
};

// Picture representations a picture description can be asked for.
enum : uint32_t {
  pictureWin32Bitmap = 7,
  pictureGDImagePtr = 10,
  pictureGDIPlusBitmap = 11,
  pictureD2DPBGRAPtr = 14,
};

// Kinds a picture reports through PluginPictureGetType.
enum : int32_t {
  kPictureTypeImageSet = 0,  // a picture made of several representations
  kPictureTypeVector = 1,
  kPictureTypeMutableBitmap = 2,
  kPictureTypeImmutableBitmap = 3,
};

struct REALpictureDescription {
  uint32_t pictureType;
  void *pictureData;  // depends on pictureType: pixels, gdImagePtr, GpBitmap*, HBITMAP
  int32_t width;
  int32_t height;
  int32_t depth;
  int32_t transparent;
  void *hostReserved;
};

// Text data the host hands out by PluginGetStringData; released with
// PluginDisposeStringData.
struct REALstringData {
  const void *data;
  size_t length;  // in bytes, not counting the terminator the host adds
  uint32_t encoding;
  void *hostReserved;
};

// The lookup function the host passes to REALPluginMain.
typedef void *(*REALHostResolver)(const char *entryName);

// Signatures of the host entry points, by their names.
typedef double (*REALGetRBVersionProc)(void);
typedef void (*RegisterPluginVersionProc)(uint32_t level);
typedef void (*PluginRegisterClassProc)(REALclassDefinition *);
typedef void (*PluginRegisterClassExtensionProc)(REALclassDefinition *);
typedef void (*PluginRegisterMethodProc)(REALmethodDefinition *);
typedef void (*PluginRegisterModuleProc)(REALmoduleDefinition *);

typedef RBBoolean (*REALinRuntimeProc)(void);
typedef void (*REALYieldToRBProc)(void);
typedef REALobject (*PluginCallFunctionWithExceptionHandlerProc)(void (*function)(void *), void *argument);

typedef REALobject (*PluginNewInstanceProc)(const char *className);
typedef void (*REALLockObjectProc)(REALobject);
typedef void (*REALUnlockObjectProc)(REALobject);
typedef REALclassRef (*pluginObjectTypeProc)(const char *className);
typedef RBBoolean (*RuntimeObjectIsaProc)(REALobject, REALclassRef);
typedef void *(*REALLoadObjectMethodProc)(REALobject, const char *declaration);
typedef void *(*REALLoadGlobalMethodProc)(const char *moduleName, const char *declaration);

typedef RBBoolean (*REALGetPropValueBoolProc)(REALobject, const char *name, RBBoolean *value);
typedef RBBoolean (*REALGetPropValueIntegerProc)(REALobject, const char *name, RBInteger *value);
typedef RBBoolean (*REALGetPropValueObjectProc)(REALobject, const char *name, REALobject *value);
typedef RBBoolean (*REALGetPropValueStringProc)(REALobject, const char *name, REALstring *value);
typedef RBBoolean (*REALSetPropValueIntegerProc)(REALobject, const char *name, RBInteger value);
typedef RBBoolean (*REALSetPropValueStringProc)(REALobject, const char *name, REALstring value);

typedef void *(*GetEventInstanceProc)(REALobject, uintptr_t eventWord);
typedef void (*RuntimeRaiseExceptionProc)(REALobject exception);

typedef REALstring (*REALBuildStringProc)(const void *bytes, int32_t length);
typedef REALstring (*REALBuildStringWithEncodingProc)(const void *bytes, int32_t length, uint32_t encoding);
typedef REALstring (*REALConvertStringProc)(REALstring, uint32_t encoding);
typedef uint32_t (*REALGetStringEncodingProc)(REALstring);
typedef void (*REALSetStringEncodingProc)(REALstring, uint32_t encoding);
typedef void (*REALLockStringProc)(REALstring);
typedef void (*REALUnlockStringProc)(REALstring);
typedef RBBoolean (*PluginGetStringDataProc)(REALstring, uint32_t encoding, REALstringData *out);
typedef void (*PluginDisposeStringDataProc)(REALstringData *);
typedef const char *(*StringGetCStringProc)(REALstring);

typedef RBBoolean (*REALLockPictureDescriptionProc)(REALpicture, REALpictureDescription *, uint32_t pictureType);
typedef void (*unlockPictureDescriptionProc)(REALpicture);
typedef REALpicture (*newPictureProc)(int32_t width, int32_t height, int32_t depth);
typedef REALpicture (*REALGetPictureMaskProc)(REALpicture, RBBoolean create);
typedef int32_t (*PluginPictureGetTypeProc)(REALpicture);
typedef void (*REALPictureClearCacheProc)(REALpicture);

// The plug-in's one export.
typedef void (*REALPluginMainProc)(REALHostResolver resolver);

#endif
