/*
 * Moves host string and object references in and out of record fields and a scoped holder. The
 * Store functions take an extra reference, then leave the swap and the release of the old value to
 * the Adopt functions.
 */
#include "plugin/References.h"

#include "plugin/HostInterface.h"

void StoreString(REALstring &field, REALstring value) {
  if (value) REALLockString(value);
  AdoptString(field, value);
}

void StoreObject(REALobject &field, REALobject value) {
  if (value) REALLockObject(value);
  AdoptObject(field, value);
}

void AdoptString(REALstring &field, REALstring value) {
  REALstring old = field;
  field = value;
  if (old) REALUnlockString(old);
}

void AdoptObject(REALobject &field, REALobject value) {
  REALobject old = field;
  // The field changes before the unlock, so anything the release sets off already sees the new
  // value.
  field = value;
  if (old) REALUnlockObject(old);
}

void ReleaseString(REALstring &field) { AdoptString(field, nullptr); }
void ReleaseObject(REALobject &field) { AdoptObject(field, nullptr); }

HeldObject::HeldObject(REALobject object) { hold(object); }

HeldObject::~HeldObject() { letGo(); }

void HeldObject::hold(REALobject object) {
  if (object) REALLockObject(object);
  letGo();
  object_ = object;
}

bool HeldObject::letGo() {
  REALobject object = object_;
  // Emptied before the unlock, so a nested or second call cannot give the same reference back
  // twice.
  object_ = nullptr;
  if (!object) return false;
  REALUnlockObject(object);
  return true;
}
