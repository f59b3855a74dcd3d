// Byte views of host strings and memory blocks, memory-block creation, and the
// zero-filled allocations behind the library's records.
#include "MemoryBlock.h"

#include <atomic>
#include <mutex>

#include "DebugLog.h"
#include "HostInterface.h"
#include <windows.h>

namespace {

typedef void *(*ConvertToPtrProc)(REALobject block);
typedef void (*MemoryBlockConstructorProc)(REALobject block, RBInteger bytes);

// A view whose bytes cannot be reached covers nothing.
void FixEmptyView(const uint8_t *data, int64_t &size) {
  if (!data && size != 0) {
    size = 0;
    if (DebugLogEnabled) DebugLog("data is NULL, so size fixed to zero.");
  }
}

struct MemoryBlockCreation {
  int64_t count;
  REALmemoryBlock result;
};

// The constructor method is the same for every memory block of the process.
std::once_flag constructorOnce;
MemoryBlockConstructorProc memoryBlockConstructor = nullptr;

// Runs inside the host's exception handling: whatever the host raises while the
// block is made is caught there, not here.
void CreateMemoryBlock(void *argument) {
  MemoryBlockCreation *creation = static_cast<MemoryBlockCreation *>(argument);
  REALmemoryBlock block = PluginNewInstance("MemoryBlock");
  if (!block) return;
  std::call_once(constructorOnce, [block]() {
    memoryBlockConstructor =
        reinterpret_cast<MemoryBlockConstructorProc>(REALLoadObjectMethod(block, "Constructor(bytes as Integer)"));
  });
  if (!memoryBlockConstructor) {
    REALUnlockObject(block);
    return;
  }
  memoryBlockConstructor(block, creation->count);
  if (MemoryBlockSize(block) >= creation->count)
    creation->result = block;
  else
    REALUnlockObject(block);
}

}  // namespace

DataRef::DataRef() : string(nullptr), memoryBlock(nullptr), data(nullptr), size(0) {}

DataRef::DataRef(REALstring s) : DataRef() { setString(s); }

DataRef::DataRef(REALmemoryBlock block, bool) : DataRef() { setMemoryBlock(block); }

DataRef::~DataRef() { release(); }

void DataRef::setString(REALstring s) {
  // Locked before the previous view lets go, so that a view made again from the
  // string it already holds keeps that string alive.
  REALLockString(s);
  release();
  if (!s) return;
  string = s;
  data = reinterpret_cast<const uint8_t *>(StringGetCString(s));
  size = StringByteLength(s);
  if (size < 0) size = 0;
  FixEmptyView(data, size);
}

void DataRef::setMemoryBlock(REALmemoryBlock block) {
  REALLockObject(block);
  release();
  if (!block) return;
  memoryBlock = block;
  int64_t blockSize = MemoryBlockSize(block);
  if (blockSize < 0) blockSize = 0;
  data = static_cast<const uint8_t *>(MemoryBlockPtr(block));
  size = blockSize;
  FixEmptyView(data, size);
}

void DataRef::release() {
  REALUnlockString(string);
  REALUnlockObject(memoryBlock);
  string = nullptr;
  memoryBlock = nullptr;
  data = nullptr;
  size = 0;
}

void *MemoryBlockPtr(REALmemoryBlock block) {
  // Loaded from the first block seen and kept; a host that could not answer is
  // asked again with the next block. Atomic, so that a first use from two
  // threads at once stores one whole pointer.
  static std::atomic<ConvertToPtrProc> convert{nullptr};
  if (!block) return nullptr;
  ConvertToPtrProc proc = convert.load(std::memory_order_acquire);
  if (!proc) {
    proc = reinterpret_cast<ConvertToPtrProc>(REALLoadObjectMethod(block, "Operator_Convert() As Ptr"));
    if (proc) convert.store(proc, std::memory_order_release);
  }
  return proc ? proc(block) : nullptr;
}

int64_t MemoryBlockSize(REALmemoryBlock block) {
  if (!block) return 0;
  RBInteger size = 0;
  if (!REALGetPropValueInteger(block, "Size", &size)) return 0;
  return size;
}

REALmemoryBlock NewMemoryBlock(int64_t count) {
  if (count < 0) return nullptr;
  MemoryBlockCreation creation = {count, nullptr};
  REALobject exception = PluginCallFunctionWithExceptionHandler(CreateMemoryBlock, &creation);
  if (exception) {
    // A block whose making raised is not one to hand out.
    REALUnlockObject(exception);
    REALUnlockObject(creation.result);
    return nullptr;
  }
  return creation.result;
}

void *PluginAlloc(int64_t count) {
  if (count < 1 || static_cast<uint64_t>(count) > SIZE_MAX) return nullptr;
  return GlobalAlloc(GMEM_ZEROINIT, static_cast<SIZE_T>(count));
}

void PluginFree(void *block) {
  if (block) GlobalFree(block);
}
