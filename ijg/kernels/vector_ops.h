/* One name for the integer vector of the build: 256 bits with AVX2, 128
 * with SSE2. The colour kernels are written once against it; every
 * operation they use works within 128-bit halves, so an AVX2 vector is two
 * SSE2 vectors side by side. */
#ifndef QKZ_VECTOR_OPS
#define QKZ_VECTOR_OPS

#include <emmintrin.h>
#ifdef __AVX2__
#include <immintrin.h>
typedef __m256i qkz_v;
#define QKZ_V(op) _mm256_##op
#define QKZ_V_LOAD(p) _mm256_loadu_si256((const __m256i *)(p))
#define QKZ_V_STORE(p, v) _mm256_storeu_si256((__m256i *)(p), (v))
#define QKZ_V_ZERO() _mm256_setzero_si256()
#else
typedef __m128i qkz_v;
#define QKZ_V(op) _mm_##op
#define QKZ_V_LOAD(p) _mm_loadu_si128((const __m128i *)(p))
#define QKZ_V_STORE(p, v) _mm_storeu_si128((__m128i *)(p), (v))
#define QKZ_V_ZERO() _mm_setzero_si128()
#endif
/* Pixels a vector of bytes holds. */
#define QKZ_V_BYTES ((int)sizeof(qkz_v))

#endif
