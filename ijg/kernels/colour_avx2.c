/* Colour conversion built for processors with AVX2 (compiled with -mavx2),
 * which also interleaves the planes with byte shuffles. */
#include "kernels.h"

#ifdef QKZ_KERNELS_X86
#define QKZ_KERNEL(name) name##_avx2
#define QKZ_HAVE_PSHUFB 1
#include "ycc_rgb_body.h"
#include "rgb_ycc_body.h"
#endif
