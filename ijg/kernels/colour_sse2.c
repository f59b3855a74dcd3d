/* Colour conversion for SSE2, the x86-64 floor. */
#include "kernels.h"

#ifdef QKZ_KERNELS_X86
#define QKZ_KERNEL(name) name##_sse2
#include "ycc_rgb_body.h"
#include "rgb_ycc_body.h"
#endif
