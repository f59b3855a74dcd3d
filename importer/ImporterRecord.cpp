/*
 * Finds an importer's record by giving InstanceData the class definition and reserved size.
 */
#include "importer/ImporterRecord.h"

#include "plugin/InstanceData.h"
#include "plugin/Registration.h"

JPEGDecompresssClassData *ImporterData(REALobject importer) {
  return InstanceData<JPEGDecompresssClassData, kImporterDataSize>(importer, ImporterClassDefinition());
}
