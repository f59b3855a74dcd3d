// JPEGExporterQKZ: what the class code, the export methods, the marker
// writing and the one-call writers share.
#ifndef QKZ_EXPORTER_EXPORTER_H
#define QKZ_EXPORTER_EXPORTER_H

#include <stdint.h>

#include "exporter/ExporterRecord.h"
#include "jpeglib.h"
#include "plugin/MemoryBlock.h"

struct JPEGAPI;

// Defaults and the error record of a fresh record (zero-filled before), and
// the release of everything a record holds. Used on an object's record by the
// class and on a bare record by the one-call writers.
void InitExporterRecord(JPEGCompressClassData *record);
void ReleaseExporterRecord(JPEGCompressClassData *record);

// The six export methods. `object` is the exporter whose events receive the
// codec's messages, or none for a bare record (no events then). Width, height
// and rowbytes are the host's UInt32 arguments.
void Export(REALobject object, JPEGCompressClassData *record);
void ExportGrayPicture(REALobject object, JPEGCompressClassData *record);
void ExportCMYK(REALobject object, JPEGCompressClassData *record, REALmemoryBlock data, uint32_t width, uint32_t height,
                uint32_t rowbytes);
void ExportRGB(REALobject object, JPEGCompressClassData *record, REALmemoryBlock data, uint32_t width, uint32_t height,
               uint32_t rowbytes);
void ExportGrayData(REALobject object, JPEGCompressClassData *record, REALmemoryBlock data, uint32_t width,
                    uint32_t height, uint32_t rowbytes);
void ExportRGBwithRowDataEvent(REALobject object, JPEGCompressClassData *record, uint32_t width, uint32_t height,
                               uint32_t rowbytes);

// The metadata markers of an export, written right after jpeg_start_compress:
// EXIFData, XMPData, the ProfileData chunks, then Markers 0 to 15. `view` is
// the caller's, kept outside the frames a codec error jumps over, so that the
// string it holds can be released after a jump.
// False when a marker could not be written as stored (the export must fail).
bool WriteExportMarkers(const JPEGCompressClassData *record, const JPEGAPI *api, j_compress_ptr cinfo, DataRef &view);
void WriteICCProfile(const JPEGAPI *api, j_compress_ptr cinfo, const JOCTET *profile, uint32_t length);

// ICC profile chunks: each carries this many profile bytes at most, and a
// single byte numbers them.
enum : uint32_t { kICCChunkBytes = 65519, kICCMaxChunks = 255 };
const uint64_t kICCMaxProfileBytes = static_cast<uint64_t>(kICCChunkBytes) * kICCMaxChunks;

// The GetRowData event of an exporter object: the program's handler, or none.
using GetRowDataHandler = REALmemoryBlock (*)(REALobject object, RBInteger index);
GetRowDataHandler FindGetRowDataHandler(REALobject object);

#endif
