// The rules of the importer's operations, in one place.
//
// Program code runs inside every decode step: the Error, Warning, Info and
// HeadersRead events and every yield. It may release the importer, set its
// properties or call its methods. So each method that runs decode steps does
// so inside a DecodeStep, which
//   - holds the importer for the length of the step, so that a program that
//     lets go of it there ends it after the step, never under the codec;
//   - refuses a second step started from inside the first (it would destroy
//     the codec object the library is working with, or leave the jump target
//     in a frame that has returned), except where the step says so: the
//     HeadersRead handler, and a FinishJPEG while Import yields between rows;
//   - lets Import be ended between rows: a FinishJPEG, or the importer's last
//     reference let go, in a yield between two rows ends the decode there;
//   - says why it refuses a step asked for from a yield between two rows of
//     Import (Error event and ErrorMessage). Inside a step (an event raised
//     from a codec call, a yield within a step) the refusal is silent: the
//     codec call under way, or the event being raised, must not be answered
//     with more program code.
#ifndef QKZ_IMPORTER_DECODE_STEP_H
#define QKZ_IMPORTER_DECODE_STEP_H

#include "importer/ImporterRecord.h"
#include "plugin/References.h"

// What runs on an importer (the record's stepRunning).
enum : uint64_t {
  kNoStep = 0,
  kStepRunning = 1,  // a step is under way, possibly inside a codec call
  kBetweenRows = 2,  // Import yields between two rows: only FinishJPEG may run
};

class DecodeStep {
 public:
  enum Kind { kDecode, kFinish };
  // `method`: the method's name, for the reason of a refusal.
  DecodeStep(REALobject self, Kind kind, const char *method);
  ~DecodeStep();
  DecodeStep(const DecodeStep &) = delete;
  DecodeStep &operator=(const DecodeStep &) = delete;

  // The importer's record, or none when the step may not run (the method then
  // does nothing).
  JPEGDecompresssClassData *record() const { return record_; }

 private:
  friend bool YieldBetweenRows(REALobject object, JPEGDecompresssClassData *record);
  friend void EndDecodeSteps(JPEGDecompresssClassData *record);

  JPEGDecompresssClassData *record_ = nullptr;
  HeldObject held_;
  uint64_t outerState_ = kNoStep;
  DecodeStep *outer_ = nullptr;
  bool gone_ = false;  // the importer was destroyed while this step waited
};

// The yield between two rows of Import (and before the first). False when the
// import must stop: the program finished the decode, or the importer is gone
// (its record must then not be touched again).
bool YieldBetweenRows(REALobject object, JPEGDecompresssClassData *record);

// Called by the destructor: the steps still waiting on this record learn that
// it is going.
void EndDecodeSteps(JPEGDecompresssClassData *record);

#endif
