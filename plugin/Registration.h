// Registration of the library's definitions with the host: the sequence run by
// REALPluginMain, the per-host adjustments made on the way, and the module of
// global and extension methods built at run time for hosts that want them
// there. Every definition is checked (DefinitionChecks.h) before it is handed
// over; nothing is ever unregistered, and the records stay valid for the whole
// process.
#ifndef QKZ_PLUGIN_REGISTRATION_H
#define QKZ_PLUGIN_REGISTRATION_H

#include <stdint.h>

#include "PluginInterface.h"

// ---------------------------------------------------------------------------
// Definitions the other parts of the library provide, each built by its class
// file and handed to the sequence by RegisterJPEGPlugin. The sequence skips a
// definition that is none (a test's plug-in registers only some).

REALclassDefinition *FolderItemExtensionDefinition(void);   // FolderItem.OpenAsJPEGQKZ, SaveAsJPEGQKZ
REALclassDefinition *ExporterClassDefinition(void);         // JPEGExporterQKZ
REALclassDefinition *TransformationClassDefinition(void);   // JPEGTransformationQKZ
// PictureToJPEGStringQKZ and JPEGStringToPictureQKZ: the list, its count in *count.
REALmethodDefinition *GlobalMethodDefinitions(uint64_t *count);
REALclassDefinition *ImporterClassDefinition(void);         // JPEGImporterQKZ
REALclassDefinition *ImporterMarkerClassDefinition(void);   // JPEGImporterMarkerQKZ
REALclassDefinition *MovieClassDefinition(void);            // JPEGMovieQKZ
// Fills BuiltinJPEGAPI and makes it the current table.
void FillBuiltinJPEGAPI(void);

// ---------------------------------------------------------------------------
// Shared records.

// The shared Debugging property (flags 0x26, hidden): the only shared property
// of JPEGTransformationQKZ and JPEGMovieQKZ and the only property of the
// globals module.
extern REALproperty DebuggingProperty;
// The class-own Debugging entry of importer and exporter, listed after API:
// flags 6, the same accessors and "Hidden" attribute.
REALproperty DebuggingEntry(void);

// The module "<part name>GlobalsQKZ", made by the first extension or global
// method that goes into it; none until then.
extern REALmoduleDefinition *GlobalsModule;

// ---------------------------------------------------------------------------
// The sequence.

// The interface level for a host version: 13 from 2013.04, 12 from 2013.03, 11
// from 2013.0, 10 from 2012.0, otherwise 9.
uint32_t ChooseSDKLevel(double version);

// What REALPluginMain does: keep the lookup function, learn the host version,
// choose and announce the interface level, then run `registerAll` (for the
// library, RegisterJPEGPlugin). Without a lookup function nothing is
// registered.
void StartPlugin(REALHostResolver resolver, void (*registerAll)(void));
void RegisterJPEGPlugin(void);
void InitPlugin(const char *partName);

// The definitions in the order they are registered. A missing one is skipped.
struct PluginDefinitions {
  REALclassDefinition *folderItemExtension;
  REALclassDefinition *exporter;
  REALclassDefinition *transformation;
  REALmethodDefinition *globalMethods;
  uint64_t globalMethodCount;
  REALclassDefinition *importer;
  REALclassDefinition *importerMarker;
  REALclassDefinition *movie;
};
// The registration steps after InitPlugin and the codec table: the extension,
// the classes and global methods in order, then the globals module if any.
void RegisterPluginDefinitions(const PluginDefinitions &definitions);

// Check, adjust and hand over one definition.
void MyRegisterClass(REALclassDefinition *definition);
void MyRegisterClassExtension(REALclassDefinition *definition);
void MyRegisterMethods(REALmethodDefinition *methods, uint64_t count);
void MyRegisterModule(REALmoduleDefinition *module);

// Declaration rewriting for extension methods that become module methods.
// Both answer a PluginAlloc'd text (the caller frees it with PluginFree), or
// none.
//   "Name(a as T) as R" -> "Name(extends ref as Class, a as T) as R"
//   "Name() as R"       -> "Name(extends ref as Class) as R"
//   "Name as R"         -> "Name(extends ref as Class) as R"
//   "Name"              -> "Name(extends ref as Class)"
char *ExtendsDeclaration(const char *declaration, const char *className);
//   "Name(a as T) as R" -> "Name(extends ref as Class, a as T, assigns value as R)"
char *AssignsDeclaration(const char *declaration, const char *className);

// The per-host fix-up of one flags word: the old visibility encoding before
// 2020.02, and the library's own mark 0x40000 (console-safe from 2010.029 on).
void AdjustVisibilityFlags(uint32_t &flags);

// Frees what registration owns (the globals module, the rewritten
// declarations) and puts the sequence's process-wide values back as before any
// start. StartPlugin begins with it, so a library started again in the same
// process registers from a clean state instead of adding to the last one.
void ForgetRegistration(void);

// Where the globals module's record and method arrays come from: the host's
// allocator unless another is set (nullptr restores it). A null answer is
// memory running out, which drops the methods being added with a warning.
enum class ModulePiece { kRecord, kMethods };
typedef void *(*ModuleAllocator)(uint64_t bytes, ModulePiece piece);
void SetModuleAllocator(ModuleAllocator allocator);

#endif
