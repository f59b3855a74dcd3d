// How much memory one codec object may take. The library's memory manager has
// no backing store, so without a limit a file that claims a huge size makes it
// ask the system for whatever the size implies, and the host process is killed
// instead of the decode failing. With a limit, an image that cannot fit ends in
// the library's own error ("Backing store not supported"), which the owner's
// error manager turns into its Error event and a failure.
//
// The limit is the codec's: it bounds the library's own working memory. What a
// decode hands to the host (a picture, a memory block) lives in the host and
// is bounded by the machine (MachineMemoryBytes), never by this limit.
#ifndef QKZ_CODEC_MEMORYLIMIT_H
#define QKZ_CODEC_MEMORYLIMIT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "jpeglib.h"

// The machine's physical memory in bytes, in 64 bits; 0 when the platform
// cannot tell.
int64_t MachineMemoryBytes(void);

// JPEGMEM read as the library reads it (a number of thousands of bytes, or of
// millions with an m or M after it), but in 64 bits: the library multiplies in
// its long, which is 32 bits on Windows, where "4600M" would become 305,032,704.
// 0 when JPEGMEM is unset, unreadable or not above 0. A value too large for 64
// bits stays at the largest.
int64_t JPEGMEMBytes(void);

// Three quarters of the machine's physical memory, as far as the codec's
// `long` can hold it; 1 GB when the platform cannot tell.
long DefaultCodecMemoryLimit(void);

// The limit a codec object runs under for a wanted number of bytes: above 0,
// that number as far as the codec's long holds it (2 GiB - 1 on Windows);
// otherwise the default.
long CodecMemoryLimitFor(int64_t wanted);

// Gives a codec object the limit of JPEGMEM, or the default one where JPEGMEM
// gives none. The library set its own reading of JPEGMEM when it created the
// object; this one replaces it, since the library's wraps on Windows.
void LimitCodecMemory(j_common_ptr cinfo);

// The limit the object runs under (the default for an object without one).
int64_t CodecMemoryLimit(j_common_ptr cinfo);

// What the library's coefficient arrays of the whole image take, in bytes, as
// it sizes them once the header is read. Computed in 64 bits: the library sums
// its arrays in a long, which is 32 bits on Windows and wraps for the sizes a
// hostile file claims, so that its own check can pass an image it cannot hold.
int64_t CoefficientBytes(j_decompress_ptr cinfo);

// Ends the library call under way with the library's own "Backing store not
// supported", through the object's error exit (which jumps), when `bytes` are
// more than the object's limit; returns otherwise.
void RefuseBeyondLimit(j_common_ptr cinfo, int64_t bytes);

#endif
