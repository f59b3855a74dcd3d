/*
 * Brackets one run: the constructor marks the record busy and snapshots its request, and the
 * destructor clears the mark, stores deferred settings and then carries out a pending close. While
 * the mark is set, assigned codec settings collect in a bit mask and value array on the record,
 * which reads consult before the codec object.
 */
#include "transform/TransformOperation.h"

#include "plugin/DebugLog.h"

namespace {

void StoreCodecSetting(JPEGTransformClassData *r, CodecSetting setting, int64_t value) {
  jpeg_compress_struct *dst = r->dstp;
  if (!dst) return;
  switch (setting) {
    case kSettingOptimizeCoding:
      dst->optimize_coding = value ? TRUE : FALSE;
      break;
    case kSettingDebugLevel:
      if (dst->err) dst->err->trace_level = static_cast<int32_t>(value);
      break;
    case kSettingMaxMemoryToUse:
      // After Close there is no memory manager to tell: the setting is lost.
      if (dst->mem) dst->mem->max_memory_to_use = static_cast<int32_t>(value);
      break;
  }
}

}  // namespace

TransformOperation::TransformOperation(REALobject self) {
  JPEGTransformClassData *r = TransformationData(self);
  if (!r) return;
  if (r->transforming) {
    // record_ stays null here, so the refused object's destructor leaves the outer run's flag and
    // deferred values alone.
    if (DebugLogEnabled) DebugLog("Transform: already transforming");
    return;
  }
  held_.hold(self);
  record_ = r;
  r->transforming = true;
  r->active = r->request;
  r->activeCopyOption = r->CopyOption;
  r->activeProgressive = r->Progressive;
}

TransformOperation::~TransformOperation() {
  JPEGTransformClassData *r = record_;
  if (!r) return;
  // Must precede CloseTransformation below, which would otherwise only set closePending again and
  // free nothing.
  r->transforming = false;
  for (int setting = 0; setting < 3; setting++)
    if (r->deferredMask & (1u << setting))
      StoreCodecSetting(r, static_cast<CodecSetting>(setting), r->deferredValues[setting]);
  r->deferredMask = 0;
  if (r->closePending) {
    r->closePending = false;
    CloseTransformation(r);
  }
}

void AssignCodecSetting(JPEGTransformClassData *r, CodecSetting setting, int64_t value) {
  if (!r) return;
  if (!r->transforming) {
    StoreCodecSetting(r, setting, value);
    return;
  }
  // One bit per setting, so kSettingMaxMemoryToUse (2) sets mask 4; a repeated assignment
  // overwrites the earlier value.
  r->deferredMask |= 1u << setting;
  // Narrowed now so that reading back matches what will be stored: a DebugLevel of 4294967297
  // reads as 1.
  r->deferredValues[setting] = setting == kSettingOptimizeCoding ? (value != 0) : static_cast<int32_t>(value);
}

int64_t ReadCodecSetting(const JPEGTransformClassData *r, CodecSetting setting) {
  if (!r) return 0;
  if (r->deferredMask & (1u << setting)) return r->deferredValues[setting];
  const jpeg_compress_struct *dst = r->dstp;
  if (!dst) return 0;
  switch (setting) {
    case kSettingOptimizeCoding:
      return dst->optimize_coding ? 1 : 0;
    case kSettingDebugLevel:
      return dst->err ? dst->err->trace_level : 0;
    case kSettingMaxMemoryToUse:
      // After Close there is no memory manager to ask.
      return dst->mem ? static_cast<int32_t>(dst->mem->max_memory_to_use) : 0;
  }
  return 0;
}
