/* Quantisation for SSE2, the x86-64 floor. */
#include "kernels.h"

#ifdef QKZ_KERNELS_X86
#include "jdct.h"

#define QKZ_KERNEL(name) name##_sse2
#include "quantize_body.h"
#endif
