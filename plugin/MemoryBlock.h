// Byte views of host strings and memory blocks, memory-block creation, and the
// zero-filled allocation behind every record of the library.
#ifndef QKZ_PLUGIN_MEMORY_BLOCK_H
#define QKZ_PLUGIN_MEMORY_BLOCK_H

#include <stddef.h>
#include <stdint.h>

#include "PluginInterface.h"

// A short-lived view: the bytes belong to the host object, which the view holds
// locked; release the view before the object changes or goes away.
class DataRef {
 public:
  DataRef();
  explicit DataRef(REALstring string);
  explicit DataRef(REALmemoryBlock block, bool /*isMemoryBlock*/);
  ~DataRef();
  DataRef(const DataRef &) = delete;
  DataRef &operator=(const DataRef &) = delete;

  void setString(REALstring string);        // releases first
  void setMemoryBlock(REALmemoryBlock block);
  void release();

  REALstring string;
  REALmemoryBlock memoryBlock;
  const uint8_t *data;
  int64_t size;  // never negative; 0 whenever data is none
};

void *MemoryBlockPtr(REALmemoryBlock block);
int64_t MemoryBlockSize(REALmemoryBlock block);
// A new memory block of at least `count` bytes, held by the caller, or none.
REALmemoryBlock NewMemoryBlock(int64_t count);

void *PluginAlloc(int64_t count);  // zero-filled; none for a count below 1
void PluginFree(void *block);
// Frees the block held in `place` and empties the place.
template <class T>
void PluginFreeAndClear(T *&place) {
  PluginFree(static_cast<void *>(place));
  place = nullptr;
}

#endif
