// The instance data of JPEGTransformationQKZ.
//
// Fields marked "auto" are automatic properties: the host reads and writes
// them in place (their offsets are the properties' params), so their order and
// types are part of the class as registered. Strings and object references
// each hold one reference.
#ifndef QKZ_TRANSFORM_TRANSFORMATION_RECORD_H
#define QKZ_TRANSFORM_TRANSFORMATION_RECORD_H

#include <stdint.h>
#include <stdio.h>

#include "PluginInterface.h"
#include "codec/ErrorManager.h"
#include "jpeglib.h"
#include "transform/CoefficientTransforms.h"

struct JPEGTransformClassData {
  REALstring ErrorMessage;     // auto
  REALstring WarningMessage;   // auto
  REALstring InfoMessage;      // the last text the library emitted (not a property)
  REALfolderItem InputFile;    // auto
  REALfolderItem OutputFile;   // auto
  int64_t ErrorCode;           // auto: -1 while a Transform runs or after it failed, 0 after success
  int32_t CopyOption;          // 0 none, 1 comments, 2 all (any other value as 1)
  TransformRequest request;    // kind, trim and force grayscale come from the properties
  RBBoolean Progressive;       // auto
  jpeg_compress_struct *dstp;  // &dst: where OptimizeCoding and DebugLevel live
  jpeg_decompress_struct src;
  jpeg_compress_struct dst;
  jpeg_error_mgr srcError;
  jpeg_error_mgr dstError;
  JPEGErrorInfo *errorInfo;    // owned; client data of both codec objects
  // The streams of the Transform under way; the error path closes them.
  FILE *inputStream;
  FILE *outputStream;
  // The OutputFile as the Transform began, held until the output is opened
  // (after the input has been read, while event handlers may change or
  // release the property).
  REALfolderItem outputTarget;
  // MaxMemoryToUse: JPEGMEM's bytes until the program sets it, then the low
  // 32 bits it set, sign-extended. The codec objects are given the limit in
  // force when a Transform starts (the default when this is not above 0) and
  // never hold the property.
  int64_t memoryLimitSetting;
  // The codec objects have been used by a Transform that did not complete:
  // the next one starts from fresh objects.
  RBBoolean codecsUsed;
  // A Transform is under way: the program's event handlers run inside it. A
  // Close asked for meanwhile releases what the library does not use and
  // leaves the rest to the end of the Transform.
  RBBoolean transforming;
  RBBoolean closePending;
  // The settings of the Transform under way, copied when it starts: program
  // code in its events may change the properties, which then take effect at
  // the next Transform (transform/TransformOperation.h).
  TransformRequest active;
  int32_t activeCopyOption;
  RBBoolean activeProgressive;
  // The settings the codec objects hold, assigned while a Transform runs: kept
  // here (which ones in deferredMask) and given to the objects when it ends.
  uint32_t deferredMask;
  int64_t deferredValues[3];
};

// Releases the file references, the texts and the error record (Close and the
// destructor); inside a Transform, only what the library does not use.
void CloseTransformation(JPEGTransformClassData *record);

// The instance data the class reserves; the record uses its front.
enum { kTransformationDataSize = 2000 };
static_assert(sizeof(JPEGTransformClassData) <= kTransformationDataSize,
              "transformation record fits its instance data");

// The record of a transformation object; none for no object.
JPEGTransformClassData *TransformationData(REALobject transformation);

#endif
