/* The inverse and forward DCTs built for processors with AVX2 (this file is
 * compiled with -mavx2). */
#include "kernels.h"

#ifdef QKZ_KERNELS_X86
#include "jdct.h"

#define QKZ_KERNEL(name) name##_avx2
#include "idct_scaled_body.h"
#include "fdct_avx2.h"
#endif
