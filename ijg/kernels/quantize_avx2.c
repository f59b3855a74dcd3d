/* Quantisation built for processors with AVX2 (compiled with -mavx2): the
 * same lanes, three-operand VEX code. */
#include "kernels.h"

#ifdef QKZ_KERNELS_X86
#include "jdct.h"

#define QKZ_KERNEL(name) name##_avx2
#include "quantize_body.h"
#endif
