// The registration sequence that the library's one export runs
// (PluginEntry.cpp), and the start that leads to it.
#include "DebugLog.h"
#include "HostInterface.h"
#include "picture/PictureEditor.h"
#include "Registration.h"

void InitPlugin(const char *partName) {
  gpartname = partName;
  ReadDebugEnvironment();
  // Only worth saying while the program is being debugged from the IDE side.
  if (DebugLogEnabled && !REALinRuntime())
    WriteDebugLine("Loading %s in Xojo %.2f and plugin SDK version %d...", gpartname ? gpartname : "(null)",
                   RealbasicVersion, static_cast<int>(PluginSDKLevel));
  if (partName)
    for (const char *p = partName; *p; ++p)
      if (*p == ' ') DebugLogText("Warning: plugin name containts space character", partName);
}

void RegisterJPEGPlugin(void) {
  InitPlugin("JPEG");
  FillBuiltinJPEGAPI();
  PluginDefinitions definitions = {};
  definitions.folderItemExtension = FolderItemExtensionDefinition();
  definitions.exporter = ExporterClassDefinition();
  definitions.transformation = TransformationClassDefinition();
  definitions.globalMethods = GlobalMethodDefinitions(&definitions.globalMethodCount);
  definitions.importer = ImporterClassDefinition();
  definitions.importerMarker = ImporterMarkerClassDefinition();
  definitions.movie = MovieClassDefinition();
  RegisterPluginDefinitions(definitions);
}

void StartPlugin(REALHostResolver resolver, void (*registerAll)(void)) {
  ForgetRegistration();
  ForgetPictureAccess();
  HostResolver = resolver;
  ForgetHostEntryPoints();
  if (resolver) {
    if (auto version = reinterpret_cast<REALGetRBVersionProc>(HostLookup("REALGetRBVersion")))
      RealbasicVersion = version();
  }
  PluginSDKLevel = ChooseSDKLevel(RealbasicVersion);
  if (!resolver) return;
  if (auto registerVersion = reinterpret_cast<RegisterPluginVersionProc>(HostLookup("RegisterPluginVersion")))
    registerVersion(PluginSDKLevel);
  // The host calls us from C: nothing thrown by a definition's set-up may
  // unwind into it.
  try {
    if (registerAll) registerAll();
  } catch (...) {
  }
}
