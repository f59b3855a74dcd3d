// The one-reference rule of the library's records: every string and object
// reference a record keeps holds one reference, taken when it is stored and
// given back when it is replaced or cleared.
#ifndef QKZ_PLUGIN_REFERENCES_H
#define QKZ_PLUGIN_REFERENCES_H

#include "PluginInterface.h"

// The new value is locked before the old one is released, so storing the value
// a field already holds keeps it alive.
void StoreString(REALstring &field, REALstring value);
void StoreObject(REALobject &field, REALobject value);
// Stores a value that comes with a reference of its own (a new string, say):
// that reference becomes the field's.
void AdoptString(REALstring &field, REALstring value);
void AdoptObject(REALobject &field, REALobject value);
// Releases what the field holds and empties it.
void ReleaseString(REALstring &field);
void ReleaseObject(REALobject &field);

// One reference on an object for as long as the holder lives (nothing for no
// object). An operation holds its receiver, and the blocks it was handed, so
// that program code running inside it (an event, a yield) can drop the
// program's own references without ending the object under the operation: the
// object then ends when the holder goes. `letGo` gives the reference back early
// and answers whether the holder had one.
class HeldObject {
 public:
  explicit HeldObject(REALobject object = nullptr);
  ~HeldObject();
  HeldObject(const HeldObject &) = delete;
  HeldObject &operator=(const HeldObject &) = delete;

  void hold(REALobject object);  // the previous one is let go
  bool letGo();
  REALobject get() const { return object_; }

 private:
  REALobject object_ = nullptr;
};

#endif
