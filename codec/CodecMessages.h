// The codec's texts as an owner's properties. Each owner (importer, exporter,
// transformation) keeps ErrorMessage, WarningMessage and InfoMessage; its
// JPEGErrorInfo collects the texts of the library calls of one step. Clearing
// empties both; publishing moves what was collected into the properties and
// leaves the record empty for the next step.
#ifndef QKZ_CODEC_CODEC_MESSAGES_H
#define QKZ_CODEC_CODEC_MESSAGES_H

#include "codec/ErrorManager.h"

void ClearCodecMessages(JPEGErrorInfo *info, REALstring &errorMessage, REALstring &warningMessage,
                        REALstring &infoMessage);
void PublishCodecMessages(JPEGErrorInfo *info, REALstring &errorMessage, REALstring &warningMessage,
                          REALstring &infoMessage);

// A failure the plug-in finds itself, told as the codec tells its errors: the
// text becomes the record's error text and the owner's Error event (with
// kPluginFailureCode), and counts as a problem. No jump: the caller ends its
// step itself.
enum { kPluginFailureCode = 1000 };  // outside the codec's message codes
void RaisePluginError(JPEGErrorInfo *info, const char *text);

#endif
