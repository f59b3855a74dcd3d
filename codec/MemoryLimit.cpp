// The memory limit of every codec object the plug-in creates.
#include "codec/MemoryLimit.h"

#include <limits.h>

#include "plugin/DebugLog.h"
#include <windows.h>

namespace {

const long kFallbackLimit = 1000L * 1000L * 1000L;

}  // namespace

long DefaultCodecMemoryLimit(void) {
  MEMORYSTATUSEX status = {};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status) || status.ullTotalPhys == 0) return kFallbackLimit;
  const DWORDLONG share = status.ullTotalPhys / 4 * 3;
  // On Windows the codec's long is 32 bits.
  return share > static_cast<DWORDLONG>(LONG_MAX) ? LONG_MAX : static_cast<long>(share);
}

void LimitCodecMemory(j_common_ptr cinfo) {
  if (!cinfo || !cinfo->mem || cinfo->mem->max_memory_to_use > 0) return;
  cinfo->mem->max_memory_to_use = DefaultCodecMemoryLimit();
  if (DebugLogEnabled) DebugLog64("codec memory limit", cinfo->mem->max_memory_to_use);
}

int64_t CodecMemoryLimit(j_common_ptr cinfo) {
  if (cinfo && cinfo->mem && cinfo->mem->max_memory_to_use > 0) return cinfo->mem->max_memory_to_use;
  return DefaultCodecMemoryLimit();
}
