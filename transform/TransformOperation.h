// The rules of the transformation's operations, in one place.
//
// Program code runs inside Transform: the Error, Warning and Info events. It
// may release the object, change any property, or call Transform or Close. So
// Transform runs inside a TransformOperation, which
//   - holds the object for the length of the run, so that a program that lets
//     go of it there ends it after the run, never under the codec;
//   - refuses a Transform started from inside another (it would replace the
//     codec objects and streams the library is working with), and leaves a
//     Close asked for meanwhile to the end of the run;
//   - copies every setting the run uses when it starts (kind, trim,
//     grayscale, copy option, progressive, the memory limit), and keeps the
//     settings that live in the codec objects (OptimizeCoding, DebugLevel)
//     from being changed under the library: assigned during the run, they are
//     given to the objects when it ends. Every change made during a run takes
//     effect at the next Transform.
#ifndef QKZ_TRANSFORM_TRANSFORM_OPERATION_H
#define QKZ_TRANSFORM_TRANSFORM_OPERATION_H

#include "plugin/References.h"
#include "transform/TransformationRecord.h"

class TransformOperation {
 public:
  explicit TransformOperation(REALobject self);
  ~TransformOperation();
  TransformOperation(const TransformOperation &) = delete;
  TransformOperation &operator=(const TransformOperation &) = delete;

  // The record, or none when the Transform may not run (it then answers false).
  JPEGTransformClassData *record() const { return record_; }

 private:
  HeldObject held_;  // let go last: the object may end there
  JPEGTransformClassData *record_ = nullptr;
};

// The settings held in the codec objects.
enum CodecSetting : int { kSettingOptimizeCoding = 0, kSettingDebugLevel = 1, kSettingMaxMemoryToUse = 2 };

// The properties' accessors. Assigned while a Transform runs, a value is kept
// for the end of the run (and read back from there); otherwise it goes into
// the codec objects at once. MaxMemoryToUse is kept in the record either way.
// Integers keep their low 32 bits.
void AssignCodecSetting(JPEGTransformClassData *record, CodecSetting setting, int64_t value);
int64_t ReadCodecSetting(const JPEGTransformClassData *record, CodecSetting setting);

#endif
