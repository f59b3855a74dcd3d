// The host's entry points as the plug-in calls them. Each is looked up by name
// through the host's lookup function on first use and kept; when the host lacks
// one, the call answers false, 0 or none, except PluginPictureGetType, which then
// answers 2 (a plain mutable bitmap), and PluginCallFunctionWithExceptionHandler,
// which then calls the function itself and answers none.
#ifndef QKZ_PLUGIN_HOST_INTERFACE_H
#define QKZ_PLUGIN_HOST_INTERFACE_H

#include <stdint.h>

#include "PluginInterface.h"

// Process-wide values, set once while REALPluginMain runs.
extern REALHostResolver HostResolver;
extern double RealbasicVersion;   // host version, 0 until known
extern uint32_t PluginSDKLevel;   // interface level, 9 to 13
extern const char *gpartname;     // the library's part name ("JPEG")

// Looks an entry point up (no caching). None without a resolver.
void *HostLookup(const char *name);
// Drops every entry point kept so far, so that each is looked up again on its
// next use: the lookup function has changed.
void ForgetHostEntryPoints(void);

// Registration
double REALGetRBVersion(void);
void RegisterPluginVersion(uint32_t level);
void PluginRegisterClass(REALclassDefinition *definition);
void PluginRegisterClassExtension(REALclassDefinition *definition);
void PluginRegisterMethod(REALmethodDefinition *definition);
void PluginRegisterModule(REALmoduleDefinition *definition);

// Run time
RBBoolean REALinRuntime(void);
void REALYieldToRB(void);
REALobject PluginCallFunctionWithExceptionHandler(void (*function)(void *), void *argument);

// Objects
REALobject PluginNewInstance(const char *className);
void REALLockObject(REALobject object);
void REALUnlockObject(REALobject object);
REALclassRef pluginObjectType(const char *className);
RBBoolean RuntimeObjectIsa(REALobject object, REALclassRef classRef);
void *REALLoadObjectMethod(REALobject object, const char *declaration);
void *REALLoadGlobalMethod(const char *moduleName, const char *declaration);

// Properties
RBBoolean REALGetPropValueBool(REALobject object, const char *name, RBBoolean *value);
RBBoolean REALGetPropValueInteger(REALobject object, const char *name, RBInteger *value);
RBBoolean REALGetPropValueObject(REALobject object, const char *name, REALobject *value);
RBBoolean REALGetPropValueString(REALobject object, const char *name, REALstring *value);
RBBoolean REALSetPropValueInteger(REALobject object, const char *name, RBInteger value);
RBBoolean REALSetPropValueString(REALobject object, const char *name, REALstring value);

// Events: the function the program implements for `event` on `object`, or none.
// At interface level 9 the word in the event record leads to a second record,
// whose word is the one the host wants.
void *GetEventInstance(REALobject object, const REALevent *event);

// Exceptions
void RuntimeRaiseException(REALobject exception);

// Strings
REALstring REALBuildString(const void *bytes, int32_t length);
REALstring REALBuildStringWithEncoding(const void *bytes, int32_t length, uint32_t encoding);
REALstring REALConvertString(REALstring string, uint32_t encoding);
uint32_t REALGetStringEncoding(REALstring string);
void REALSetStringEncoding(REALstring string, uint32_t encoding);
void REALLockString(REALstring string);
void REALUnlockString(REALstring string);
RBBoolean PluginGetStringData(REALstring string, uint32_t encoding, REALstringData *out);
void PluginDisposeStringData(REALstringData *data);
const char *StringGetCString(REALstring string);
// Byte length of a host string through the global method
// "LenB( s as string ) as integer", loaded once; 0 for none.
RBInteger StringByteLength(REALstring string);

// Pictures
RBBoolean REALLockPictureDescription(REALpicture picture, REALpictureDescription *description, uint32_t pictureType);
void unlockPictureDescription(REALpicture picture);
REALpicture newPicture(int32_t width, int32_t height, int32_t depth);
REALpicture REALGetPictureMask(REALpicture picture, RBBoolean create);
int32_t PluginPictureGetType(REALpicture picture);
void REALPictureClearCache(REALpicture picture);

#endif
