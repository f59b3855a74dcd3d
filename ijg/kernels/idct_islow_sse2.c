/* The islow inverse DCT for SSE2, the x86-64 floor. */
#include "kernels.h"

#define QKZ_IDCT_ISLOW_NAME qkz_idct_islow_sse2
#include "idct_islow_body.h"
