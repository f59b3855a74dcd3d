/*
 * Looks up the program's handler for an object's event at each call and invokes it through a typed
 * function pointer.
 */
#include "codec/CodecEvents.h"

#include "plugin/HostInterface.h"

void CallMessageEvent(REALobject object, const REALevent *event, REALstring message, RBInteger code) {
  if (!object) return;
  using Handler = void (*)(REALobject, REALstring, RBInteger);
  // The object goes first, then the event's parameters in their declared order.
  if (void *handler = GetEventInstance(object, event)) reinterpret_cast<Handler>(handler)(object, message, code);
}

void CallInfoEvent(REALobject object, const REALevent *event, REALstring message, RBInteger level, RBInteger code) {
  if (!object) return;
  using Handler = void (*)(REALobject, REALstring, RBInteger, RBInteger);
  if (void *handler = GetEventInstance(object, event))
    reinterpret_cast<Handler>(handler)(object, message, level, code);
}
