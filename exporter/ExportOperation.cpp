/*
 * Moves an interrupted export's jump target, problem count and texts out of the exporter's error
 * record on construction and back on destruction; without a record it does nothing but hold the
 * objects.
 */
#include "exporter/ExportOperation.h"

#include <string.h>

ExportOperation::ExportOperation(REALobject exporter, JPEGErrorInfo *info, REALmemoryBlock block)
    : exporter_(exporter), block_(block), info_(info) {
  if (!info_) return;
  memcpy(jumpBuffer_, info_->jumpBuffer, sizeof jumpBuffer_);
  problemCount_ = info_->problemCount;
  errorMessage_ = info_->errorMessage;
  warningMessage_ = info_->warningMessage;
  infoMessage_ = info_->infoMessage;
  // The references moved without a new lock, so the record must forget them.
  info_->errorMessage = info_->warningMessage = info_->infoMessage = nullptr;
}

ExportOperation::~ExportOperation() {
  if (!info_) return;
  memcpy(info_->jumpBuffer, jumpBuffer_, sizeof jumpBuffer_);
  info_->problemCount = problemCount_;
  AdoptString(info_->errorMessage, errorMessage_);
  AdoptString(info_->warningMessage, warningMessage_);
  AdoptString(info_->infoMessage, infoMessage_);
}
