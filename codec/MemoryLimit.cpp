// The memory limit of every codec object the plug-in creates.
#include "codec/MemoryLimit.h"

#include <ctype.h>
#include <limits.h>
#include <stdlib.h>

#include "jerror.h"
#include "plugin/DebugLog.h"
#include <windows.h>

namespace {

// Fits a 32-bit long, whose largest value is 2,147,483,647.
const long kFallbackLimit = 1000L * 1000L * 1000L;

// a * b, or INT64_MAX where that does not fit (both not below 0).
int64_t SaturatingProduct(int64_t a, int64_t b) {
  int64_t product = 0;
  // On overflow the builtin returns true and leaves a wrapped product, so that value is dropped
  // for INT64_MAX.
  return __builtin_mul_overflow(a, b, &product) ? INT64_MAX : product;
}

}  // namespace

int64_t MachineMemoryBytes(void) {
  MEMORYSTATUSEX status = {};
  // The call fails unless dwLength holds the structure's size beforehand.
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return 0;
  return status.ullTotalPhys > static_cast<DWORDLONG>(INT64_MAX) ? INT64_MAX
                                                                 : static_cast<int64_t>(status.ullTotalPhys);
}

int64_t JPEGMEMBytes(void) {
  const char *text = getenv("JPEGMEM");
  if (!text) return 0;
  // The library's "%ld%c": blanks, a signed decimal number, and the character
  // right after it.
  while (isspace(static_cast<unsigned char>(*text))) text++;
  char *end = nullptr;
  const long long number = strtoll(text, &end, 10);
  // With no digits strtoll leaves end at text. A number too large comes back as LLONG_MAX and
  // saturates below.
  if (end == text || number <= 0) return 0;
  // "4600M" gives 4600 * 1000 * 1000 = 4,600,000,000; in "4600 M" the blank ends the number, so it
  // counts as thousands.
  const int64_t thousands = (*end == 'm' || *end == 'M') ? SaturatingProduct(number, 1000) : number;
  return SaturatingProduct(thousands, 1000);
}

long DefaultCodecMemoryLimit(void) {
  const int64_t machine = MachineMemoryBytes();
  if (machine <= 0) return kFallbackLimit;
  // Dividing first keeps the product within 64 bits even for INT64_MAX. 8 GiB gives 6 GiB, which a
  // 32-bit long cuts to LONG_MAX.
  return CodecMemoryLimitFor(machine / 4 * 3);
}

long CodecMemoryLimitFor(int64_t wanted) {
  if (wanted <= 0) return DefaultCodecMemoryLimit();
  // On Windows the codec's long is 32 bits: it cannot be told of more.
  return wanted > static_cast<int64_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(wanted);
}

void LimitCodecMemory(j_common_ptr cinfo) {
  if (!cinfo || !cinfo->mem) return;
  // Must follow the create call, which sets up cinfo->mem. A JPEGMEMBytes of 0 selects the
  // default.
  cinfo->mem->max_memory_to_use = CodecMemoryLimitFor(JPEGMEMBytes());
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
    // A factor below 1 counts as 1, so the divisions below never divide by zero.
    const int64_t h = compptr->h_samp_factor > 0 ? compptr->h_samp_factor : 1;
    const int64_t v = compptr->v_samp_factor > 0 ? compptr->v_samp_factor : 1;
    // Rounds up to whole multiples of the sampling factor: 5 blocks with h = 2 become 6. The
    // 64-bit h widens the sum.
    const int64_t columns = (compptr->width_in_blocks + h - 1) / h * h;
    const int64_t rows = (compptr->height_in_blocks + v - 1) / v * v;
    bytes += columns * rows * static_cast<int64_t>(sizeof(JBLOCK));
  }
  return bytes;
}

void RefuseBeyondLimit(j_common_ptr cinfo, int64_t bytes) {
  if (!cinfo || !cinfo->mem || !cinfo->err || cinfo->mem->max_memory_to_use <= 0) return;
  if (bytes <= cinfo->mem->max_memory_to_use) return;
  if (DebugLogEnabled) DebugLog64("codec arrays beyond the limit", bytes, cinfo->mem->max_memory_to_use);
  // The code is set first because the error exit finds the reason there.
  cinfo->err->msg_code = JERR_NO_BACKING_STORE;
  (*cinfo->err->error_exit)(cinfo);
}
