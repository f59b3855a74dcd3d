/* The inverse and forward DCTs built for processors with AVX2 (this file is compiled
 * with -mavx2): the same lanes, three-operand VEX code. */
#include "kernels.h"
#include "jdct.h"

#define QKZ_KERNEL(name) name##_avx2
#include "idct_islow_body.h"
#include "idct_scaled_body.h"
#include "fdct_body.h"
