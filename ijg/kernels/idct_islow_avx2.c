/* The islow inverse DCT built for processors with AVX2 (this file is
 * compiled with -mavx2): the same lanes, three-operand VEX code. */
#include "kernels.h"

#define QKZ_IDCT_ISLOW_NAME qkz_idct_islow_avx2
#include "idct_islow_body.h"
