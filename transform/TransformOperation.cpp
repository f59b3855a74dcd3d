/*
 * Brackets one run of Transform: the constructor marks the record as transforming and snapshots
 * its request, and the destructor clears the mark, applies parked settings and carries out a
 * postponed close. Between the two, AssignCodecSetting parks codec settings in deferredValues,
 * flagged in deferredMask, and ReadCodecSetting looks there first. The memory limit bypasses both.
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
      break;  // kept in the record (AssignCodecSetting)
  }
}

}  // namespace

TransformOperation::TransformOperation(REALobject self) {
  JPEGTransformClassData *r = TransformationData(self);
  if (!r) return;
  // A refused nested run leaves record_ null, so its destructor does nothing and the outer run
  // keeps its mark and parked values.
  if (r->transforming) {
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
  // Must precede the close below: CloseTransformation only sets closePending again while this is
  // true.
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
  // The memory limit is the record's: the objects of a run under way were
  // given theirs when it started, so it is stored at once, also after Close.
  if (setting == kSettingMaxMemoryToUse) {
    r->memoryLimitSetting = static_cast<int32_t>(value);
    return;
  }
  if (!r->transforming) {
    StoreCodecSetting(r, setting, value);
    return;
  }
  // One bit per setting: DebugLevel (1) sets mask 2. A second assignment in the same run
  // overwrites the first, so the last value wins.
  r->deferredMask |= 1u << setting;
  r->deferredValues[setting] = setting == kSettingOptimizeCoding ? (value != 0) : static_cast<int32_t>(value);
}

int64_t ReadCodecSetting(const JPEGTransformClassData *r, CodecSetting setting) {
  if (!r) return 0;
  if (setting == kSettingMaxMemoryToUse) return r->memoryLimitSetting;
  // A parked value hides the codec object's, which still holds the old one until the run ends.
  if (r->deferredMask & (1u << setting)) return r->deferredValues[setting];
  const jpeg_compress_struct *dst = r->dstp;
  if (!dst) return 0;
  switch (setting) {
    case kSettingOptimizeCoding:
      return dst->optimize_coding ? 1 : 0;
    case kSettingDebugLevel:
      return dst->err ? dst->err->trace_level : 0;
    case kSettingMaxMemoryToUse:
      break;
  }
  return 0;
}
