#include "importer/DecodeStep.h"

#include <stdio.h>

#include "codec/CodecMessages.h"
#include "codec/ErrorManager.h"
#include "plugin/DebugLog.h"
#include "plugin/HostInterface.h"
#include "plugin/Text.h"
#include "plugin/Yield.h"

namespace {

// The program asked for a decode step while Import yields between two rows:
// the decode under way goes on undisturbed, and the program learns why its
// step did nothing, as from every other refusal of the importer. Nothing of
// the running decode is touched (its error record, its problem count).
void ReportRefusalBetweenRows(REALobject self, JPEGDecompresssClassData *r, const char *method) {
  if (r->reportingRefusal) return;
  char text[160];
  snprintf(text, sizeof text, "%s cannot run while Import of this importer is under way", method);
  if (DebugLogEnabled) DebugLog(text);
  AdoptString(r->ErrorMessage, CString2RB(text, kREALTextEncodingASCII));
  REALstring message = r->ErrorMessage;
  if (message) REALLockString(message);
  // The handler may let go of the importer: it is held while the event runs.
  HeldObject held;
  held.hold(self);
  r->reportingRefusal = true;
  RaiseErrorEvent(self, message, kPluginFailureCode);
  r->reportingRefusal = false;
  if (message) REALUnlockString(message);
}

}  // namespace

DecodeStep::DecodeStep(REALobject self, Kind kind, const char *method) {
  JPEGDecompresssClassData *r = ImporterData(self);
  if (!r) return;
  const uint64_t state = r->stepRunning;
  if (state != kNoStep && !(state == kBetweenRows && kind == kFinish)) {
    if (DebugLogEnabled) DebugLog("JPEGImporterQKZ: a decode step is already under way");
    if (state == kBetweenRows) ReportRefusalBetweenRows(self, r, method);
    return;
  }
  held_.hold(self);
  record_ = r;
  outerState_ = state;
  outer_ = r->step;
  r->stepRunning = kStepRunning;
  r->step = this;
}

DecodeStep::~DecodeStep() {
  if (!record_ || gone_) return;
  record_->stepRunning = outerState_;
  record_->step = outer_;
  // held_ goes after this body: the importer may end there, with no step left
  // that refers to it.
}

bool YieldBetweenRows(REALobject object, JPEGDecompresssClassData *r) {
  DecodeStep *step = r->step;
  if (!object || !step || step->record_ != r) {
    YieldIfDue(r->YieldTicks, r->LastYieldTime);
    return r->cinfop != nullptr;
  }
  if (!YieldIsDue(r->YieldTicks, r->LastYieldTime)) return true;
  // No codec call is under way: the program may finish the decode, and the
  // importer may end, while it has control. The yield works on copies, since
  // the record may be gone when it returns.
  int64_t ticks = r->YieldTicks, last = r->LastYieldTime;
  r->stepRunning = kBetweenRows;
  step->held_.letGo();
  if (!step->gone_) YieldIfDue(ticks, last);
  if (step->gone_) {
    if (DebugLogEnabled) DebugLog("Import: the importer was released while it yielded");
    return false;
  }
  step->held_.hold(object);
  r->stepRunning = kStepRunning;
  r->LastYieldTime = last;
  if (!r->cinfop && DebugLogEnabled) DebugLog("Import: FinishJPEG while it yielded ended the decode");
  return r->cinfop != nullptr;
}

void EndDecodeSteps(JPEGDecompresssClassData *r) {
  for (DecodeStep *step = r->step; step; step = step->outer_) step->gone_ = true;
  r->step = nullptr;
  r->stepRunning = kNoStep;
}
