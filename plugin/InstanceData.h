// Where a class's instance data lives in one of its objects. The host reserves
// dataSize bytes in every object of a registered class and, when it registers
// the class, stores in the definition's forSystemUse the offset at which those
// bytes begin; the class code finds its record at the object's address plus
// that offset.
#ifndef QKZ_PLUGIN_INSTANCE_DATA_H
#define QKZ_PLUGIN_INSTANCE_DATA_H

#include <stdint.h>

#include "PluginInterface.h"

// The record of type Record inside `object`, whose class is `definition`; none
// without an object or a definition. kDataSize is the dataSize the class
// definition reserves (as authored): a record that does not fit would overlap
// whatever the host keeps after the instance data, so it does not compile.
template <class Record, uint64_t kDataSize>
Record *InstanceData(REALobject object, const REALclassDefinition *definition) {
  static_assert(sizeof(Record) <= kDataSize, "the record does not fit in the instance data the class reserves");
  // The host lays instance data out in 16-byte steps; more would not be kept.
  static_assert(alignof(Record) <= 16, "the record needs more alignment than the instance data has");
  if (!object || !definition) return nullptr;
  return reinterpret_cast<Record *>(reinterpret_cast<char *>(object) + definition->forSystemUse);
}

#endif
