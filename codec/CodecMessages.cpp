/*
 * Moves message strings between an owner's properties and its error record. Clear before a step,
 * let the library calls and RaisePluginError fill the record, then publish.
 */
#include "codec/CodecMessages.h"

#include "plugin/DebugLog.h"
#include "plugin/References.h"
#include "plugin/Text.h"

void ClearCodecMessages(JPEGErrorInfo *info, REALstring &errorMessage, REALstring &warningMessage,
                        REALstring &infoMessage) {
  ReleaseString(errorMessage);
  ReleaseString(warningMessage);
  ReleaseString(infoMessage);
  if (info) {
    ReleaseString(info->errorMessage);
    ReleaseString(info->warningMessage);
    ReleaseString(info->infoMessage);
  }
}

void PublishCodecMessages(JPEGErrorInfo *info, REALstring &errorMessage, REALstring &warningMessage,
                          REALstring &infoMessage) {
  // Without a record, texts from an earlier step must not linger.
  if (!info) {
    ReleaseString(errorMessage);
    ReleaseString(warningMessage);
    ReleaseString(infoMessage);
    return;
  }
  AdoptString(errorMessage, info->errorMessage);
  AdoptString(warningMessage, info->warningMessage);
  AdoptString(infoMessage, info->infoMessage);
  // Cleared without a release, since the properties now hold these references.
  info->errorMessage = info->warningMessage = info->infoMessage = nullptr;
}

void RaisePluginError(JPEGErrorInfo *info, const char *text) {
  if (DebugLogEnabled) DebugLogText("plug-in error", text);
  if (!info) return;
  // Stored first, because the event below passes the record's own string.
  AdoptString(info->errorMessage, CString2RB(text, kREALTextEncodingASCII));
  info->problemCount++;
  RaiseErrorEvent(info->owner, info->errorMessage, kPluginFailureCode);
}
