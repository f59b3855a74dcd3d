/*
 * Checks plugin definitions, fits their flags to the host version and hands them to the host. On
 * hosts from 2013.0 to below 3000.0, extension and global methods are copied into GlobalsModule
 * instead, extension declarations being rewritten to carry an extends parameter.
 * RegisterPluginDefinitions registers that module last, once the earlier steps have filled it.
 * RealbasicVersion and PluginSDKLevel must be set beforehand, as they steer the flags, the route
 * and the version stamped on the records.
 */
#include "Registration.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "DebugLog.h"
#include "DefinitionChecks.h"
#include "HostInterface.h"
#include "MemoryBlock.h"

// ---------------------------------------------------------------------------

namespace {

// DebuggingProperty and the copies made by DebuggingEntry all point at this one array, so it has
// to outlive them.
REALattribute HiddenAttribute[] = {{"Hidden", ""}};

const uint32_t kConsoleSafe = 4;
const uint32_t kPictureMember = 0x40000;   // console-safe only from 2010.029 on
const uint32_t kModuleMember = 0x10;       // added to every method copied into the module
const uint32_t kDefaultVisibility = 0x40;  // given to module members without any of 0xF0
const uint32_t kVisibilityBits = 0xF0;

// Both sizes include the terminator, so a module name is cut at 98 characters.
enum { kDeclarationBufferSize = 1000, kModuleNameBufferSize = 99 };

// Room reserved in GlobalsModule->methods (methodCount are in use).
uint64_t ModuleMethodCapacity = 0;

// The rewritten declarations the module owns, so that a test can free them.
char **OwnedDeclarations = nullptr;
size_t OwnedDeclarationCount = 0;
size_t OwnedDeclarationCapacity = 0;

// The list doubles when full: 16 slots at first, then 32 when the 17th declaration arrives. The
// old pointers are copied over before the old array is freed.
void TrackOwnedDeclaration(char *declaration) {
  if (OwnedDeclarationCount == OwnedDeclarationCapacity) {
    size_t capacity = OwnedDeclarationCapacity ? OwnedDeclarationCapacity * 2 : 16;
    // Allocated like every other record of the module, with PluginAlloc.
    auto **grown = static_cast<char **>(PluginAlloc(static_cast<int64_t>(capacity * sizeof(char *))));
    if (!grown) return;  // only a test would have freed it
    if (OwnedDeclarationCount) memcpy(grown, OwnedDeclarations, OwnedDeclarationCount * sizeof(char *));
    PluginFree(OwnedDeclarations);
    OwnedDeclarations = grown;
    OwnedDeclarationCapacity = capacity;
  }
  OwnedDeclarations[OwnedDeclarationCount++] = declaration;
}

// The text must not be null. The terminator is copied too, and the caller owns the result, which
// is null when the allocation fails.
char *CopyText(const char *text) {
  size_t length = strlen(text);
  char *copy = static_cast<char *>(PluginAlloc(static_cast<int64_t>(length + 1)));
  if (copy) memcpy(copy, text, length + 1);
  return copy;
}

void AdjustMethodList(REALmethodDefinition *list, uint64_t count) {
  if (!Walkable(list, count)) return;
  for (uint64_t i = 0; i < count; ++i) AdjustVisibilityFlags(list[i].mFlags);
}

void AdjustPropertyList(REALproperty *list, uint64_t count) {
  if (!Walkable(list, count)) return;
  for (uint64_t i = 0; i < count; ++i) AdjustVisibilityFlags(list[i].flags);
}

// Changes the flags in the caller's own records, so it has to run before they are registered or
// copied into the module.
void AdjustClass(REALclassDefinition *d) {
  AdjustVisibilityFlags(d->mFlags);
  AdjustMethodList(d->methods, d->methodCount);
  AdjustMethodList(d->sharedMethods, d->sharedMethodCount);
  AdjustPropertyList(d->properties, d->propertyCount);
  AdjustPropertyList(d->sharedProperties, d->sharedPropertyCount);
}

// Hosts from 2013.0 up to the next major line take extension and global
// methods as members of a module instead.
bool MethodsGoIntoModule() { return RealbasicVersion >= 2013.0 && RealbasicVersion < 3000.0; }

// A size of zero or one beyond the signed 64-bit range answers null, which callers treat like
// memory running out.
void *AllocateFromHost(uint64_t bytes, ModulePiece) {
  if (bytes == 0 || bytes > static_cast<uint64_t>(INT64_MAX)) return nullptr;
  return PluginAlloc(static_cast<int64_t>(bytes));
}

ModuleAllocator AllocateForModule = &AllocateFromHost;

// Makes room for `additional` more methods in GlobalsModule, creating the
// module on first use. False, with a warning, when memory runs out; the
// methods being added are then dropped.
bool MakeRoomInGlobalsModule(uint64_t additional) {
  // Bounds the count before it is multiplied by the record size below.
  if (additional > kCountOutOfRange) return false;
  if (!GlobalsModule) {
    char name[kModuleNameBufferSize];
    snprintf(name, sizeof name, "%s%s", gpartname ? gpartname : "", "GlobalsQKZ");
    // GlobalsModule is set only after all three allocations have succeeded, and each failure frees
    // the pieces made before it. A half-built module is therefore never visible, and the next call
    // starts afresh.
    auto *module = static_cast<REALmoduleDefinition *>(
        AllocateForModule(sizeof(REALmoduleDefinition), ModulePiece::kRecord));
    if (!module) {
      DebugLog("Warning: Failed to allocate memory for module definition.");
      return false;
    }
    auto *methods = static_cast<REALmethodDefinition *>(
        AllocateForModule(additional * sizeof(REALmethodDefinition), ModulePiece::kMethods));
    if (!methods) {
      PluginFree(module);
      DebugLog("Warning: Failed to allocate memory for method definitions.");
      return false;
    }
    // The name was put together in a stack buffer, so the module needs a copy that outlasts this
    // call.
    char *nameCopy = static_cast<char *>(AllocateForModule(strlen(name) + 1, ModulePiece::kRecord));
    if (!nameCopy) {
      PluginFree(methods);
      PluginFree(module);
      DebugLog("Warning: Failed to allocate memory for module definition.");
      return false;
    }
    memcpy(nameCopy, name, strlen(name) + 1);
    module->version = PluginSDKLevel;
    module->name = nameCopy;
    module->methods = methods;
    module->methodCount = 0;  // counted as the entries are appended
    // The module points at the shared record and does not copy it, so a flag change made through
    // the module shows in DebuggingProperty too.
    module->properties = &DebuggingProperty;
    module->propertyCount = 1;
    module->mFlags = kConsoleSafe;
    GlobalsModule = module;
    ModuleMethodCapacity = additional;
    return true;
  }
  // Room is counted from the entries in use, not from the old capacity. With 5 of 8 slots filled,
  // asking for 3 more gives 8 again, since the unused slots are not carried over.
  uint64_t used = GlobalsModule->methodCount;
  auto *methods = static_cast<REALmethodDefinition *>(
      AllocateForModule((used + additional) * sizeof(REALmethodDefinition), ModulePiece::kMethods));
  if (!methods) {
    DebugLog("Warning: Failed to allocate memory for method definitions.");
    return false;
  }
  if (used) memcpy(methods, GlobalsModule->methods, used * sizeof(REALmethodDefinition));
  // The old array ends here, so all growing must be done before MyRegisterModule hands the module
  // to the host.
  PluginFree(GlobalsModule->methods);
  GlobalsModule->methods = methods;
  ModuleMethodCapacity = used + additional;
  return true;
}

void AppendModuleMethod(void *function, void *setter, const char *declaration, uint32_t flags,
                        const REALmethodDefinition &from) {
  // Keeps an append inside the room reserved by MakeRoomInGlobalsModule; an entry beyond it is
  // dropped without a message.
  if (!GlobalsModule || GlobalsModule->methodCount >= ModuleMethodCapacity) return;
  REALmethodDefinition &entry = GlobalsModule->methods[GlobalsModule->methodCount++];
  entry.function = function;
  entry.setterFunction = setter;
  entry.declaration = declaration;
  // The added bit lies within kVisibilityBits: flags of 4 become 0x14, so GiveDefaultVisibility
  // later leaves such an entry alone.
  entry.mFlags = flags + kModuleMember;
  entry.attributeCount = from.attributeCount;
  // The attribute array is shared with the source record, which therefore has to stay valid as
  // long as the module.
  entry.attributes = from.attributes;
}

// The extension's methods become module methods with an "extends" parameter;
// an assignable method gives a second entry for its setter.
void AddExtensionToGlobalsModule(const REALclassDefinition *d) {
  if (!Walkable(d->methods, d->methodCount)) return;
  // Entries are counted first so that the array grows once per extension. Three methods with a
  // function, one of them also with a setter, need four.
  uint64_t needed = 0;
  for (uint64_t i = 0; i < d->methodCount; ++i) {
    if (d->methods[i].function) ++needed;
    if (d->methods[i].setterFunction) ++needed;
  }
  if (needed == 0 || !MakeRoomInGlobalsModule(needed)) return;
  for (uint64_t i = 0; i < d->methodCount; ++i) {
    const REALmethodDefinition &m = d->methods[i];
    if (m.function) {
      // If no declaration can be made, just this entry is left out. Its reserved slot stays
      // unused, because methodCount counts only what was appended.
      if (char *declaration = ExtendsDeclaration(m.declaration, d->name)) {
        TrackOwnedDeclaration(declaration);
        AppendModuleMethod(m.function, nullptr, declaration, m.mFlags, m);
      }
    }
    if (m.setterFunction) {
      if (char *declaration = AssignsDeclaration(m.declaration, d->name)) {
        TrackOwnedDeclaration(declaration);
        // The setter goes in as a plain method whose last parameter takes the assigned value, so
        // the entry has no setter of its own.
        AppendModuleMethod(m.setterFunction, nullptr, declaration, m.mFlags, m);
      }
    }
  }
}

// Module members without any visibility bit get the default one.
void GiveDefaultVisibility(uint32_t &flags) {
  if (!(flags & kVisibilityBits)) flags |= kDefaultVisibility;
}

}  // namespace

REALproperty DebuggingProperty = {
    nullptr, "Debugging", "Boolean", 0x26, reinterpret_cast<void *>(&DebuggingGetter),
    reinterpret_cast<void *>(&DebuggingSetter), 0, nullptr, 0, nullptr, 1, HiddenAttribute};

// Works on a copy, so the shared record keeps its own flags.
REALproperty DebuggingEntry(void) {
  REALproperty entry = DebuggingProperty;
  entry.flags = 6;
  return entry;
}

REALmoduleDefinition *GlobalsModule = nullptr;

// Versions are tested from the highest down, so the first match wins: 2013.02 misses 2013.04 and
// 2013.03 and gets 11.
uint32_t ChooseSDKLevel(double version) {
  if (version >= 2013.04) return 13;
  if (version >= 2013.03) return 12;
  if (version >= 2013.0) return 11;
  if (version >= 2012.0) return 10;
  return 9;
}

void AdjustVisibilityFlags(uint32_t &flags) {
  // Older hosts do not know the combined visibility 0x308; they read it as a
  // console-safe member.
  if (RealbasicVersion < 2020.02 && (flags & 0x708) == 0x308) {
    // Bits outside the mask survive: 0x308 becomes 4, and 0x348 becomes 0x44. A word that also has
    // 0x400 set does not match the test and stays as it is.
    flags &= ~0x308u;
    flags |= kConsoleSafe;
  }
  if (flags & kPictureMember) {
    // The mark is removed on every host version, even where it does not turn into kConsoleSafe.
    flags &= ~kPictureMember;
    if (RealbasicVersion >= 2010.029) flags |= kConsoleSafe;
  }
}

char *ExtendsDeclaration(const char *declaration, const char *className) {
  if (!declaration || !className) return nullptr;
  char buffer[kDeclarationBufferSize];
  // The zero fill terminates the text when the loop stops at the size limit without meeting a
  // parenthesis or a space.
  memset(buffer, 0, sizeof buffer);
  size_t i = 0;
  for (; declaration[i] && i < kDeclarationBufferSize - 1; ++i) {
    char c = declaration[i];
    if (c == '(') {
      // Starts after the original parenthesis, because the inserted text brings its own.
      const char *rest = declaration + i + 1;
      const char *close = rest;
      while (*close == ' ') ++close;
      // "Name()": the extends parameter is the only one, so no comma follows
      // it (a comma before the ")" would not parse).
      if (*close == ')')
        snprintf(buffer + i, sizeof buffer - i, "(extends ref as %s%s", className, close);
      else
        snprintf(buffer + i, sizeof buffer - i, "(extends ref as %s, %s", className, rest);
      return CopyText(buffer);
    }
    if (c == ' ') {
      // A space before any parenthesis means there is no parameter list. The list goes in front of
      // that space, which is kept as the start of " as R".
      snprintf(buffer + i, sizeof buffer - i, "(extends ref as %s)%s", className, declaration + i);
      return CopyText(buffer);
    }
    buffer[i] = c;
  }
  // The loop reached the terminator, so the declaration is a bare name and the list goes at its
  // end.
  if (!declaration[i]) snprintf(buffer, sizeof buffer, "%s(extends ref as %s)", declaration, className);
  return CopyText(buffer);  // otherwise cut at 999 characters
}

// Lets ExtendsDeclaration add the receiver, then reopens the list at the closing parenthesis and
// moves the return type inside as the type of the value. "Name as R" goes through "Name(extends
// ref as Class) as R" to "Name(extends ref as Class, assigns value as R)".
char *AssignsDeclaration(const char *declaration, const char *className) {
  char *extended = ExtendsDeclaration(declaration, className);
  if (!extended) return nullptr;
  char buffer[kDeclarationBufferSize];
  memset(buffer, 0, sizeof buffer);
  const size_t limit = kDeclarationBufferSize - 1;
  if (const char *close = strchr(extended, ')')) {
    size_t n = static_cast<size_t>(close - extended);
    // Leaves at least one byte of the buffer for snprintf, so the result is terminated even when
    // it is cut.
    if (n > limit) n = limit;
    memcpy(buffer, extended, n);
    snprintf(buffer + n, sizeof buffer - n, ", assigns value%s)", close + 1);
  } else if (const char *space = strchr(extended, ' ')) {
    size_t n = static_cast<size_t>(space - extended);
    if (n > limit) n = limit;
    memcpy(buffer, extended, n);
    snprintf(buffer + n, sizeof buffer - n, "(assigns value%s)", space);
  } else {
    DebugLogText("Error: Keine Klammer in der Deklaration", declaration);
    PluginFree(extended);
    return nullptr;
  }
  // The intermediate text belongs to this function and is freed on the error path as well; the
  // caller owns only the final copy.
  PluginFree(extended);
  return CopyText(buffer);
}

// A definition that fails its check is not registered. The data size is rounded up in the record
// itself: 20 becomes 32, while 32 stays. Sizes above UINT64_MAX - 15 are left alone, since
// rounding them up would wrap to zero.
void MyRegisterClass(REALclassDefinition *d) {
  if (!CheckClassDefinition(d)) return;
  AdjustClass(d);
  // The host lays instance data out in 16-byte steps.
  if (d->dataSize % 16 && d->dataSize <= UINT64_MAX - 15) d->dataSize += 16 - d->dataSize % 16;
  d->version = PluginSDKLevel;
  PluginRegisterClass(d);
}

void MyRegisterClassExtension(REALclassDefinition *d) {
  if (!CheckClassExtensionDefinition(d)) return;
  AdjustClass(d);
  // On this route only the extension's methods are carried over, and the definition itself is not
  // passed to the host.
  if (MethodsGoIntoModule()) {
    AddExtensionToGlobalsModule(d);
    return;
  }
  d->version = PluginSDKLevel;
  PluginRegisterClassExtension(d);
}

void MyRegisterMethods(REALmethodDefinition *methods, uint64_t count) {
  if (!methods) {
    WriteDebugLine("Error: A method array registered is nil.");
    return;
  }
  if (count == 0) {
    WriteDebugLine("Warning: A method array registered with count = 0.");
    return;
  }
  // Done before the two routes part, because AppendModuleMethod copies the flags word as it finds
  // it.
  for (uint64_t i = 0; i < count; ++i) AdjustVisibilityFlags(methods[i].mFlags);
  if (!MethodsGoIntoModule()) {
    for (uint64_t i = 0; i < count; ++i) {
      CheckGlobalMethod(&methods[i]);
      PluginRegisterMethod(&methods[i]);
    }
    return;
  }
  if (!MakeRoomInGlobalsModule(count)) return;
  for (uint64_t i = 0; i < count; ++i) {
    const REALmethodDefinition &m = methods[i];
    // A global method keeps its setter and its declaration unchanged. The text is neither copied
    // nor tracked as owned, so it must stay valid as long as the module.
    AppendModuleMethod(m.function, m.setterFunction, m.declaration, m.mFlags, m);
  }
}

void MyRegisterModule(REALmoduleDefinition *m) {
  if (!CheckModuleDefinition(m)) return;
  // For each of the three lists, a null array with a nonzero count is logged but does not stop the
  // registration here.
  if (Walkable(m->methods, m->methodCount))
    for (uint64_t i = 0; i < m->methodCount; ++i) GiveDefaultVisibility(m->methods[i].mFlags);
  else if (!m->methods && m->methodCount)
    DebugLog("Error: method array is nil while count is not zero!");
  if (Walkable(m->properties, m->propertyCount))
    for (uint64_t i = 0; i < m->propertyCount; ++i) GiveDefaultVisibility(m->properties[i].flags);
  else if (!m->properties && m->propertyCount)
    DebugLog("Error: property array is nil while count is not zero!");
  if (Walkable(m->enums, m->enumCount))
    for (uint64_t i = 0; i < m->enumCount; ++i) GiveDefaultVisibility(m->enums[i].mFlags);
  else if (!m->enums && m->enumCount)
    DebugLog("Error: enum array is nil while count is not zero!");
  // Methods copied into the globals module were adjusted once already; a second pass over them
  // changes nothing.
  AdjustMethodList(m->methods, m->methodCount);
  AdjustPropertyList(m->properties, m->propertyCount);
  if (m->mFlags == 0) m->mFlags = kConsoleSafe;
  m->version = PluginSDKLevel;
  PluginRegisterModule(m);
}

void RegisterPluginDefinitions(const PluginDefinitions &defs) {
  if (defs.folderItemExtension) MyRegisterClassExtension(defs.folderItemExtension);
  if (defs.exporter) MyRegisterClass(defs.exporter);
  if (defs.transformation) MyRegisterClass(defs.transformation);
  if (defs.globalMethods) MyRegisterMethods(defs.globalMethods, defs.globalMethodCount);
  if (defs.importer) MyRegisterClass(defs.importer);
  if (defs.importerMarker) MyRegisterClass(defs.importerMarker);
  if (defs.movie) MyRegisterClass(defs.movie);
  // Comes last because the extension and global method steps may create the module or replace its
  // method array.
  if (GlobalsModule) MyRegisterModule(GlobalsModule);
}

// The module's pieces are released with PluginFree, so a replacement allocator must return memory
// that PluginFree can take.
void SetModuleAllocator(ModuleAllocator allocator) { AllocateForModule = allocator ? allocator : &AllocateFromHost; }

void ForgetRegistration(void) {
  if (GlobalsModule) {
    // The array and the name are freed first, as they are reached through the record.
    PluginFree(GlobalsModule->methods);
    PluginFree(const_cast<char *>(GlobalsModule->name));
    PluginFree(GlobalsModule);
    GlobalsModule = nullptr;
  }
  // Freed after the module, whose entries point at these texts.
  for (size_t i = 0; i < OwnedDeclarationCount; ++i) PluginFree(OwnedDeclarations[i]);
  PluginFree(OwnedDeclarations);
  OwnedDeclarations = nullptr;
  OwnedDeclarationCount = OwnedDeclarationCapacity = 0;
  ModuleMethodCapacity = 0;
  // Adjustments write to this shared record, so its flags are put back for the next start.
  DebuggingProperty.flags = 0x26;
  HostResolver = nullptr;
  ForgetHostEntryPoints();
  RealbasicVersion = 0;
  // The lowest level ChooseSDKLevel can answer.
  PluginSDKLevel = 9;
  gpartname = nullptr;
  DebugLogEnabled = false;
}
