// The owners' message events as the program implements them. Importer,
// exporter and transformation each declare "Error(message as string,
// ErrorCode as integer)", "Warning(...)" with the same parameters, and
// "Info(message as string, msglevel as integer, ErrorCode as integer)"; these
// call the program's handler of one such event when it has one, and do nothing
// for no object or no handler.
#ifndef QKZ_CODEC_CODEC_EVENTS_H
#define QKZ_CODEC_CODEC_EVENTS_H

#include "PluginInterface.h"

void CallMessageEvent(REALobject object, const REALevent *event, REALstring message, RBInteger code);
void CallInfoEvent(REALobject object, const REALevent *event, REALstring message, RBInteger level, RBInteger code);

#endif
