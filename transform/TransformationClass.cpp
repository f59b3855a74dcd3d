// The class JPEGTransformationQKZ: its definition as registered, the codec
// objects it holds, its properties and events, and Transform, the fixed
// sequence of library calls around the coefficient transform and the marker
// copying.
//
// A codec error ends in a jump back to the function that armed errorInfo's
// jumpBuffer. So no object with a destructor lives in those frames, and what
// the error path needs (the open streams) lives in the record.
#include <setjmp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "codec/CodecEvents.h"
#include "codec/ErrorManager.h"
#include "codec/CodecMessages.h"
#include "codec/MemoryLimit.h"
#include "files/FileAccess.h"
#include "plugin/DebugLog.h"
#include "plugin/Exceptions.h"
#include "plugin/HostInterface.h"
#include "plugin/InstanceData.h"
#include "plugin/References.h"
#include "plugin/Registration.h"
#include "transform/MarkerCopying.h"
#include "transform/TransformOperation.h"
#include "transform/TransformationRecord.h"

namespace {

JPEGTransformClassData *Record(REALobject self) { return TransformationData(self); }

template <class F>
void *Fn(F function) {
  return reinterpret_cast<void *>(function);
}

bool CodecAlive(const jpeg_decompress_struct &src) { return src.mem != nullptr; }
bool CodecAlive(const jpeg_compress_struct &dst) { return dst.mem != nullptr; }

// Both codec objects, attached to their error managers and to the record's
// JPEGErrorInfo. Errors go through the error exit: the caller has armed the
// jump.
void CreateCodecObjects(JPEGTransformClassData *r) {
  r->src.err = &r->srcError;
  r->src.client_data = r->errorInfo;
  jpeg_CreateDecompress(&r->src, JPEG_LIB_VERSION, sizeof(r->src));
  r->dst.err = &r->dstError;
  r->dst.client_data = r->errorInfo;
  jpeg_CreateCompress(&r->dst, JPEG_LIB_VERSION, sizeof(r->dst));
}

void DestroyCodecObjects(JPEGTransformClassData *r) {
  if (CodecAlive(r->dst)) jpeg_destroy_compress(&r->dst);
  if (CodecAlive(r->src)) jpeg_destroy_decompress(&r->src);
}

// Fresh codec objects in place of used or destroyed ones, keeping what the
// properties set on them (the trace level lives in the error manager, which
// creation leaves alone).
void RenewCodecObjects(JPEGTransformClassData *r) {
  const boolean optimize = r->dst.optimize_coding;
  DestroyCodecObjects(r);
  CreateCodecObjects(r);
  r->dst.optimize_coding = optimize;
  r->codecsUsed = false;
}

void ReleaseMessages(JPEGTransformClassData *r) {
  ClearCodecMessages(r->errorInfo, r->ErrorMessage, r->WarningMessage, r->InfoMessage);
}

// The codec's texts of the last Transform become the properties.
void PublishMessages(JPEGTransformClassData *r) {
  PublishCodecMessages(r->errorInfo, r->ErrorMessage, r->WarningMessage, r->InfoMessage);
}

void CloseStreams(JPEGTransformClassData *r, bool *outputFailed) {
  ReleaseObject(r->outputTarget);
  if (r->inputStream) fclose(r->inputStream);
  r->inputStream = nullptr;
  if (r->outputStream && fclose(r->outputStream) != 0 && outputFailed) *outputFailed = true;
  r->outputStream = nullptr;
}

// -- Construction and Close ----------------------------------------------------------

void Construct(JPEGTransformClassData *r) {
  // MaxMemoryToUse starts as JPEGMEM gives it, read in 64 bits (the library's
  // own reading wraps on Windows), and 0 without it.
  r->memoryLimitSetting = JPEGMEMBytes();
  r->errorInfo = NewJPEGErrorInfo();
  if (!r->errorInfo) {
    if (DebugLogEnabled) DebugLog("JPEGTransformationQKZ: no memory for the error record");
    return;
  }
  // No owner yet: an error here raises no event, it only ends the
  // construction; the first Transform then starts from fresh objects.
  if (setjmp(r->errorInfo->jumpBuffer) == kJPEGErrorJumpValue) {
    if (DebugLogEnabled) DebugLog("JPEGTransformationQKZ: codec error while constructing");
    r->codecsUsed = true;
    return;
  }
  r->dstp = &r->dst;
  r->Progressive = false;
  r->CopyOption = kCopyComments;
  r->request.kind = kTransformNone;
  r->request.trim = false;
  r->request.forceGrayscale = false;
  InitJPEGErrorManager(&r->srcError);
  InitJPEGErrorManager(&r->dstError);
  CreateCodecObjects(r);
  r->dstError.trace_level = 0;
  ReleaseObject(r->InputFile);
  ReleaseObject(r->OutputFile);
}

void TransformationConstructor(REALobject self) {
  ExceptionGuard([&] {
    if (JPEGTransformClassData *r = Record(self)) {
      Construct(r);
      if (DebugLogEnabled) DebugLogPointer("JPEGTransformationQKZ constructed", r);
    }
  });
}

void TransformationDestructor(REALobject self) {
  ExceptionGuard([&] {
    if (JPEGTransformClassData *r = Record(self)) {
      if (DebugLogEnabled) DebugLogPointer("JPEGTransformationQKZ destructed", r);
      CloseTransformation(r);
    }
  });
}

void CloseMethod(REALobject self) {
  ExceptionGuard([&] {
    if (JPEGTransformClassData *r = Record(self)) CloseTransformation(r);
  });
}

// -- Transform -------------------------------------------------------------------------

bool RunTransform(REALobject self, JPEGTransformClassData *r) {
  if (DebugLogEnabled) DebugLogPointer("Transform", r);
  r->ErrorCode = -1;
  JPEGErrorInfo *info = r->errorInfo;
  if (!info) {
    if (DebugLogEnabled) DebugLog("Transform: closed, or no error record");
    return false;
  }
  if (setjmp(info->jumpBuffer) == kJPEGErrorJumpValue) {
    // The Error event has carried the library's text. The codec objects stay
    // as the library left them; the next Transform starts from fresh ones.
    if (DebugLogEnabled) DebugLog("Transform: codec error");
    CloseStreams(r, nullptr);
    PublishMessages(r);
    return false;
  }
  info->owner = self;
  ReleaseMessages(r);
  if (r->codecsUsed || !CodecAlive(r->src) || !CodecAlive(r->dst)) RenewCodecObjects(r);

  // With nowhere to write, nothing is read: no event, no message.
  if (!r->OutputFile) {
    if (DebugLogEnabled) DebugLog("Transform: OutputFile is nil");
    return false;
  }

  // DebugLevel is kept on the destination and governs both objects.
  r->srcError.trace_level = r->dstError.trace_level;
  // Both objects run under MaxMemoryToUse, or the default limit when it is
  // 0 (no limit of the program's): a file claiming a huge size fails in the
  // library instead of exhausting the machine. The property stays what the
  // program set; the objects are told, as far as their long holds it.
  const long limit = CodecMemoryLimitFor(r->memoryLimitSetting);
  r->src.mem->max_memory_to_use = limit;
  r->dst.mem->max_memory_to_use = limit;

  StoreObject(r->outputTarget, r->OutputFile);
  r->inputStream = OpenFolderItemForReading(r->InputFile, 0);
  if (!r->inputStream) {
    if (DebugLogEnabled) DebugLog("Transform: cannot open the input file");
    CloseStreams(r, nullptr);
    return false;
  }

  r->codecsUsed = true;
  jpeg_stdio_src(&r->src, r->inputStream);
  SetupMarkerCopying(&r->src, r->activeCopyOption);
  jpeg_read_header(&r->src, TRUE);
  // Every coefficient of the image is read into arrays.
  RefuseBeyondLimit(reinterpret_cast<j_common_ptr>(&r->src), CoefficientBytes(&r->src));
  // Before the coefficients are read: the library sets up every requested
  // array when it reads them.
  RequestTransformWorkspace(&r->src, &r->active);
  jvirt_barray_ptr *srcArrays = jpeg_read_coefficients(&r->src);

  // Opening for writing truncates: only once the input has been read, so that
  // an input that is no JPEG, or one that does not fit, leaves an existing
  // output as it was.
  r->outputStream = OpenFolderItemForWriting(r->outputTarget, 0);
  ReleaseObject(r->outputTarget);
  if (!r->outputStream) {
    if (DebugLogEnabled) DebugLog("Transform: cannot open the output file");
    CloseStreams(r, nullptr);
    return false;
  }

  // Copying the critical parameters resets the destination to the library
  // defaults; OptimizeCoding is the program's choice.
  const boolean optimize = r->dst.optimize_coding;
  jpeg_copy_critical_parameters(&r->src, &r->dst);
  r->dst.optimize_coding = optimize;
  jvirt_barray_ptr *arrays = AdjustTransformParameters(&r->src, &r->dst, srcArrays, &r->active);
  if (r->activeProgressive) jpeg_simple_progression(&r->dst);

  jpeg_stdio_dest(&r->dst, r->outputStream);
  jpeg_write_coefficients(&r->dst, arrays);
  CopyMarkers(&r->src, &r->dst, r->activeCopyOption);
  ExecuteTransform(&r->src, &r->dst, srcArrays, &r->active);

  // The arrays written belong to the source's memory manager: the source is
  // finished only after the destination.
  jpeg_finish_compress(&r->dst);
  jpeg_destroy_compress(&r->dst);
  jpeg_finish_decompress(&r->src);
  jpeg_destroy_decompress(&r->src);

  bool outputFailed = false;
  CloseStreams(r, &outputFailed);
  PublishMessages(r);
  // The instance can transform again: fresh objects with the same settings.
  RenewCodecObjects(r);
  if (outputFailed) {
    if (DebugLogEnabled) DebugLog("Transform: the output file could not be completed");
    return false;
  }
  r->ErrorCode = 0;
  return true;
}

RBBoolean TransformMethod(REALobject self) {
  return ExceptionGuard(false, [&] {
    TransformOperation operation(self);
    JPEGTransformClassData *r = operation.record();
    return r && RunTransform(self, r);
  });
}

// -- Properties ------------------------------------------------------------------------

// The seven kind properties share the request's kind: setting one to true
// selects it, setting any to false selects none.
template <TransformKind kKind>
RBBoolean GetKind(REALobject self, RBInteger) {
  JPEGTransformClassData *r = Record(self);
  return r && r->request.kind == kKind;
}

template <TransformKind kKind>
void SetKind(REALobject self, RBInteger, RBBoolean value) {
  if (JPEGTransformClassData *r = Record(self)) r->request.kind = value ? kKind : kTransformNone;
}

// The request's flags are single bytes next to each other, not at the
// 4-byte offsets the host's automatic accessors need.
RBBoolean GetTrim(REALobject self, RBInteger) {
  JPEGTransformClassData *r = Record(self);
  return r && r->request.trim;
}

void SetTrim(REALobject self, RBInteger, RBBoolean value) {
  if (JPEGTransformClassData *r = Record(self)) r->request.trim = value;
}

RBBoolean GetGrayscale(REALobject self, RBInteger) {
  JPEGTransformClassData *r = Record(self);
  return r && r->request.forceGrayscale;
}

void SetGrayscale(REALobject self, RBInteger, RBBoolean value) {
  if (JPEGTransformClassData *r = Record(self)) r->request.forceGrayscale = value;
}

RBBoolean GetOptimizeCoding(REALobject self, RBInteger) {
  return ReadCodecSetting(Record(self), kSettingOptimizeCoding) != 0;
}

void SetOptimizeCoding(REALobject self, RBInteger, RBBoolean value) {
  AssignCodecSetting(Record(self), kSettingOptimizeCoding, value ? 1 : 0);
}

// Integer properties keep the low 32 bits of the host's Integer.
RBInteger GetCopyOption(REALobject self, RBInteger) {
  JPEGTransformClassData *r = Record(self);
  return r ? r->CopyOption : 0;
}

void SetCopyOption(REALobject self, RBInteger, RBInteger value) {
  if (JPEGTransformClassData *r = Record(self)) r->CopyOption = static_cast<int32_t>(value);
}

RBInteger GetDebugLevel(REALobject self, RBInteger) { return ReadCodecSetting(Record(self), kSettingDebugLevel); }

void SetDebugLevel(REALobject self, RBInteger, RBInteger value) {
  AssignCodecSetting(Record(self), kSettingDebugLevel, value);
}

RBInteger GetMaxMemoryToUse(REALobject self, RBInteger) {
  return ReadCodecSetting(Record(self), kSettingMaxMemoryToUse);
}

void SetMaxMemoryToUse(REALobject self, RBInteger, RBInteger value) {
  AssignCodecSetting(Record(self), kSettingMaxMemoryToUse, value);
}

// -- The definition ----------------------------------------------------------------------

const uint32_t kPlain = 6;  // ordinary property
const uint32_t kConsoleSafe = 4;

#define AUTO(name, field, type)                                                                                 \
  {                                                                                                             \
    nullptr, name, type, kPlain, REALstandardGetter, REALstandardSetter, offsetof(JPEGTransformClassData, field), \
        nullptr, 0, nullptr, 0, nullptr                                                                         \
  }
#define ACCESSORS(name, type, getter, setter) \
  { nullptr, name, type, kPlain, Fn(&getter), Fn(&setter), 0, nullptr, 0, nullptr, 0, nullptr }

REALproperty TransformationProperties[] = {
    ACCESSORS("OptimizeCoding", "Boolean", GetOptimizeCoding, SetOptimizeCoding),
    ACCESSORS("CopyOption", "Integer", GetCopyOption, SetCopyOption),
    ACCESSORS("DebugLevel", "Integer", GetDebugLevel, SetDebugLevel),
    ACCESSORS("MirrorVertical", "Boolean", GetKind<kTransformMirrorVertical>, SetKind<kTransformMirrorVertical>),
    ACCESSORS("MirrorHorizonal", "Boolean", GetKind<kTransformMirrorHorizontal>,
              SetKind<kTransformMirrorHorizontal>),
    ACCESSORS("Grayscale", "Boolean", GetGrayscale, SetGrayscale),
    ACCESSORS("MaxMemoryToUse", "Integer", GetMaxMemoryToUse, SetMaxMemoryToUse),
    AUTO("Progressive", Progressive, "Boolean"),
    ACCESSORS("Rotate90", "Boolean", GetKind<kTransformRotate90>, SetKind<kTransformRotate90>),
    ACCESSORS("Rotate180", "Boolean", GetKind<kTransformRotate180>, SetKind<kTransformRotate180>),
    ACCESSORS("Rotate270", "Boolean", GetKind<kTransformRotate270>, SetKind<kTransformRotate270>),
    ACCESSORS("Transpose", "Boolean", GetKind<kTransformTranspose>, SetKind<kTransformTranspose>),
    ACCESSORS("Transverse", "Boolean", GetKind<kTransformTransverse>, SetKind<kTransformTransverse>),
    ACCESSORS("Trim", "Boolean", GetTrim, SetTrim),
    AUTO("OutputFile", OutputFile, "FolderItem"),
    AUTO("InputFile", InputFile, "FolderItem"),
    AUTO("ErrorCode", ErrorCode, "Integer"),
    AUTO("ErrorMessage", ErrorMessage, "String"),
    AUTO("WarningMessage", WarningMessage, "String"),
};

#undef AUTO
#undef ACCESSORS

REALmethodDefinition TransformationMethods[] = {
    {Fn(&TransformMethod), nullptr, "Transform as boolean", kConsoleSafe, 0, nullptr},
    {Fn(&CloseMethod), nullptr, "Close", kConsoleSafe, 0, nullptr},
};

enum { kEventError = 0, kEventWarning = 1, kEventInfo = 2 };
REALevent TransformationEvents[] = {
    {"Error(message as string, ErrorCode as integer)", 0, 0, nullptr},
    {"Warning(message as string, ErrorCode as integer)", 0, 0, nullptr},
    {"Info(message as string, msglevel as integer, ErrorCode as integer)", 0, 0, nullptr},
};

REALclassDefinition TransformationClass;

template <class T, size_t N>
constexpr uint64_t CountOf(T (&)[N]) {
  return N;
}

}  // namespace

void CloseTransformation(JPEGTransformClassData *r) {
  ReleaseObject(r->InputFile);
  ReleaseObject(r->OutputFile);
  // Called from an event handler inside Transform: the library is still
  // working with the codec objects and the error record, and the handler
  // holds the record's text it was given.
  if (r->transforming) {
    r->closePending = true;
    return;
  }
  ReleaseMessages(r);
  // Codec objects of a Transform that never completed (or of one that never
  // ran) would otherwise keep their memory for the life of the process.
  if (r->errorInfo) DestroyCodecObjects(r);
  if (r->errorInfo) FreeJPEGErrorInfo(&r->errorInfo);
}

JPEGTransformClassData *TransformationData(REALobject transformation) {
  return InstanceData<JPEGTransformClassData, kTransformationDataSize>(transformation,
                                                                       TransformationClassDefinition());
}

// -- Events -------------------------------------------------------------------------------

static void RaiseTransformationErrorEvent(REALobject object, REALstring message, RBInteger code) {
  CallMessageEvent(object, &TransformationEvents[kEventError], message, code);
}

static void RaiseTransformationWarningEvent(REALobject object, REALstring message, RBInteger code) {
  CallMessageEvent(object, &TransformationEvents[kEventWarning], message, code);
}

static void RaiseTransformationInfoEvent(REALobject object, REALstring message, RBInteger level, RBInteger code) {
  CallInfoEvent(object, &TransformationEvents[kEventInfo], message, level, code);
}

// What the error manager calls for objects of this class; handed to it when
// the class definition is built.
static const JPEGEventRaisers TransformationEventRaisers = {&RaiseTransformationErrorEvent, &RaiseTransformationWarningEvent,
                                                 &RaiseTransformationInfoEvent};

// -- Registration ---------------------------------------------------------------------------

REALclassDefinition *TransformationClassDefinition(void) {
  static bool filled = false;
  if (!filled) {
    filled = true;
    SetJPEGEventRaisers(kOwnerTransformation, &TransformationEventRaisers);
    TransformationClass = {};
    TransformationClass.version = kCurrentREALControlVersion;
    TransformationClass.name = "JPEGTransformationQKZ";
    TransformationClass.dataSize = kTransformationDataSize;
    TransformationClass.constructor = Fn(&TransformationConstructor);
    TransformationClass.destructor = Fn(&TransformationDestructor);
    TransformationClass.properties = TransformationProperties;
    TransformationClass.propertyCount = CountOf(TransformationProperties);
    TransformationClass.methods = TransformationMethods;
    TransformationClass.methodCount = CountOf(TransformationMethods);
    TransformationClass.events = TransformationEvents;
    TransformationClass.eventCount = CountOf(TransformationEvents);
    TransformationClass.mFlags = kConsoleSafe;
    TransformationClass.sharedProperties = &DebuggingProperty;
    TransformationClass.sharedPropertyCount = 1;
  }
  return &TransformationClass;
}
