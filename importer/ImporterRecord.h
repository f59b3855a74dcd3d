// The instance data of JPEGImporterQKZ, and the parts of the importer that
// the decode steps, the marker capture and the class code share.
//
// Fields marked "auto" are automatic properties: the host reads and writes
// them in place (their offsets are the properties' params), so their order and
// types are part of the class as registered. Strings and object references
// each hold one reference; nil is the host's empty string.
#ifndef QKZ_IMPORTER_IMPORTER_RECORD_H
#define QKZ_IMPORTER_IMPORTER_RECORD_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "PluginInterface.h"
#include "codec/ErrorManager.h"
#include "codec/JPEGAPI.h"
#include "picture/RowRoutines.h"
#include "jpeglib.h"
#include "plugin/MemoryBlock.h"
#include "plugin/References.h"

class DecodeStep;
class PictureWriter;

// Output modes (the Mode constants).
enum : int64_t {
  ModePicture = 0,
  ModeRGB = 1,
  ModeCMYK = 2,
  ModeGray = 3,
  ModeRGBbyRow = 11,
  ModeCMYKbyRow = 12,
  ModeGraybyRow = 13,
  ModeRaw = 20,
  ModeAuto = 30,
  ModeAutoByRow = 31,
};

// The codec object lives in a zero-filled block a little larger than the 632
// bytes the library asks for, or as large as a foreign codec table says its
// object is (up to a limit past which the table is not believed).
enum { kDecompressObjectAllocation = 652 };
enum : uint64_t { kMaxDecompressStructSize = 65536 };
// A file source is read through a stream with a buffer of this size.
enum { kImportFileBuffer = 1048576 };

struct JPEGDecompresssClassData {
  REALstring ErrorMessage;    // auto: the codec's error text of the last step
  REALstring WarningMessage;  // auto
  REALstring InfoMessage;     // the last informational text (not a property)
  REALfolderItem File;        // auto: source file, used when Data is nil
  REALstring Path;            // auto: source path, used when Data and File are nil
  RBBoolean ReadProfileData;  // auto getter, setter
  REALstring ProfileData;     // auto
  RBBoolean ReadExifData;     // auto getter, setter
  REALstring ExifData;        // auto
  RBBoolean ReadXMPData;      // auto getter, setter
  REALstring XMPData;         // auto
  REALstring Data;            // auto: source bytes; wins over File and Path
  DataRef dataView;           // view of Data during a decode
  REALpicture Picture;        // auto: the decoded picture (ModePicture)
  RBBoolean AllowDamaged;     // auto
  int64_t FileOffset;         // auto
  RBBoolean FancyUpsampling;  // auto getter, setter
  int64_t Width;              // auto
  RBBoolean BlockSmoothing;   // auto getter, setter
  int64_t Height;             // auto
  int64_t OriginalDepth;      // auto
  RBBoolean ProgressiveMode;  // auto
  int64_t CurrentDepth;       // auto: 0 once a decode starts
  int64_t VerticalResolution;    // auto
  int64_t HorizontalResolution;  // auto
  int64_t ResolutionUnit;     // auto
  int64_t ColorSpace;         // auto
  REALmemoryBlock PictureData;  // auto: output of the data modes
  int64_t ColorComponentCount;  // auto
  REALstring exifThumbnail;   // cached answer of the ExifThumbnail getter
  RBBoolean exifThumbnailDone;
  int64_t Mode;               // auto
  RBBoolean ReadMarkers;      // auto
  int64_t ScaleFactor;        // auto
  int64_t YieldTicks;         // auto
  int64_t LastYieldTime;
  FILE *input_file;
  jpeg_decompress_struct *cinfop;  // PluginAlloc(kDecompressObjectAllocation)
  uint8_t *rowBuffer;              // one scanline of ModePicture
  jpeg_error_mgr errorManager;
  PictureWriter *pictureWriter;    // owned
  // The writer's row routine, chosen when its picture is made (null: the
  // codec's output has no conversion into that picture's layout).
  SamplesToPictureRow pictureRowRoutine;
  REALobject *Markers;             // PluginAlloc array of MarkerCount references
  int64_t MarkerCount;
  int64_t rowOffset;               // next row's offset in PictureData (whole-image modes)
  int64_t rowBytes;                // bytes of a delivered row (data modes)
  uint64_t writerOpen;             // pictureWriter is open and owes a picture
  uint64_t headerOnly;             // a decode stops after the header
  uint64_t decompressStarted;      // jpeg_finish_decompress is owed
  uint64_t decompressCreated;      // jpeg_destroy_decompress is owed
  JPEGErrorInfo *errorInfo;        // owned
  // What runs on this importer now and the innermost step under way
  // (importer/DecodeStep.h).
  uint64_t stepRunning;
  DecodeStep *step;
  // The codec table of the open decode, copied when it starts: the program may
  // install another table, or change or free its own, while the decode is open.
  JPEGAPI api;
  // Why the output of this decode could not be prepared; FinishJPEG ends the
  // decode with it as ErrorMessage.
  REALstring outputFailure;
  // A refused step is telling the program so (DecodeStep): steps its Error
  // handler asks for meanwhile are refused without a word.
  RBBoolean reportingRefusal;
};

// The instance data the class reserves; the record uses its front.
enum { kImporterDataSize = 2000 };
static_assert(sizeof(JPEGDecompresssClassData) <= kImporterDataSize, "importer record fits its instance data");

// The record of an importer object (the object's address plus the offset the
// host stored in the class definition); none for no object.
JPEGDecompresssClassData *ImporterData(REALobject importer);

#endif
