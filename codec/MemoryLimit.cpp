// The memory limit of every codec object the plug-in creates.
#include "codec/MemoryLimit.h"

#include <limits.h>

#include "jerror.h"
#include "plugin/DebugLog.h"
#include <windows.h>

namespace {

const long kFallbackLimit = 1000L * 1000L * 1000L;

}  // namespace

long DefaultCodecMemoryLimit(void) {
  // GlobalMemoryStatusEx fails unless dwLength holds the structure's size beforehand.
  MEMORYSTATUSEX status = {};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status) || status.ullTotalPhys == 0) return kFallbackLimit;
  // Dividing first keeps the product from overflowing. 2 GB gives 1610612736, which fits a 32-bit
  // long; 16 GB gives 12 GB, which is cut to LONG_MAX.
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

int64_t CoefficientBytes(j_decompress_ptr cinfo) {
  int64_t bytes = 0;
  const jpeg_component_info *compptr = cinfo->comp_info;
  for (int ci = 0; compptr && ci < cinfo->num_components; ci++, compptr++) {
    // A sampling factor below 1 counts as 1, so the divisions below never divide by zero.
    const int64_t h = compptr->h_samp_factor > 0 ? compptr->h_samp_factor : 1;
    const int64_t v = compptr->v_samp_factor > 0 ? compptr->v_samp_factor : 1;
    // Rounds up to a whole multiple of the sampling factor: 5 blocks with h = 2 become 6.
    const int64_t columns = (compptr->width_in_blocks + h - 1) / h * h;
    const int64_t rows = (compptr->height_in_blocks + v - 1) / v * v;
    bytes += columns * rows * static_cast<int64_t>(sizeof(JBLOCK));
  }
  return bytes;
}

void RefuseBeyondLimit(j_common_ptr cinfo, int64_t bytes) {
  // Without a positive limit nothing is refused, so LimitCodecMemory has to run on the object
  // first.
  if (!cinfo || !cinfo->mem || !cinfo->err || cinfo->mem->max_memory_to_use <= 0) return;
  // Exactly the limit still passes.
  if (bytes <= cinfo->mem->max_memory_to_use) return;
  if (DebugLogEnabled) DebugLog64("codec arrays beyond the limit", bytes, cinfo->mem->max_memory_to_use);
  // Set before the exit is called, since the error manager picks its message by this code.
  cinfo->err->msg_code = JERR_NO_BACKING_STORE;
  (*cinfo->err->error_exit)(cinfo);
}
