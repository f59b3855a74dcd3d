// The instance data of JPEGExporterQKZ.
//
// Fields marked "auto" are automatic properties: the host reads and writes
// them in place (their offsets are the properties' params), so their order and
// types are part of the class as registered. Strings and object references
// each hold one reference; nil is the host's empty string.
#ifndef QKZ_EXPORTER_EXPORTER_RECORD_H
#define QKZ_EXPORTER_EXPORTER_RECORD_H

#include <stddef.h>
#include <stdint.h>

#include "PluginInterface.h"
#include "codec/ErrorManager.h"

// Payloads of APP0 to APP15 of the caller's own.
enum { kExportMarkerCount = 16 };

// Values of ResolutionUnit (the ResolutionUnit constants).
enum : int64_t {
  ResolutionUnitUnknown = 0,
  ResolutionUnitDotsPerInch = 1,
  ResolutionUnitDotsPerCentimeter = 2,
};

// ErrorCode after an export.
enum : int64_t {
  kExportSucceeded = 0,
  kExportNotStarted = -1,  // no source or destination; a codec error of a picture export
  kExportIncomplete = -2,  // finished with a warning, or the source ran dry
  kExportDataFailed = -3,  // a codec error (or unusable data) of a memory-block or row export
};

struct JPEGCompressClassData {
  REALstring ErrorMessage;       // auto: the codec's error text of the last export
  REALstring WarningMessage;     // auto
  REALstring InfoMessage;        // the last informational text (not a property)
  REALfolderItem File;           // auto: destination file
  REALstring Path;               // auto: destination path, used when File is nil
  REALstring Data;               // auto: the JPEG bytes of the last export to memory
  REALstring ProfileData;        // auto: ICC profile to embed
  REALpicture Picture;           // auto: source of Export and ExportGray
  int64_t ErrorCode;             // auto
  int64_t Quality;               // auto
  int64_t DCTMethod;             // auto
  RBBoolean Progressive;         // auto
  int64_t VerticalResolution;    // auto
  int64_t HorizontalResolution;  // auto
  RBBoolean OptimizeCoding;      // auto
  int64_t ResolutionUnit;        // auto
  int64_t YieldTicks;            // auto
  int64_t LastYieldTime;
  REALstring EXIFData;                     // auto: one APP1 payload
  REALstring XMPData;                      // auto: one APP1 payload
  REALstring Markers[kExportMarkerCount];  // through the Markers method
  JPEGErrorInfo *errorInfo;                // owned
};

// The instance data the class reserves; the record uses its front.
enum { kExporterDataSize = 304 };
static_assert(sizeof(JPEGCompressClassData) <= kExporterDataSize, "exporter record fits its instance data");

// The record of an exporter object; none for no object.
JPEGCompressClassData *ExporterData(REALobject exporter);

#endif
