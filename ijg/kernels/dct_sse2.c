/* The inverse and forward DCTs for SSE2, the x86-64 floor. */
#include "kernels.h"

#ifdef QKZ_KERNELS_X86
#include "jdct.h"

#define QKZ_KERNEL(name) name##_sse2
#include "idct_scaled_body.h"
#include "fdct_body.h"
#endif
