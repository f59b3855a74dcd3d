// How much memory one codec object may take. The library's memory manager has
// no backing store, so without a limit a file that claims a huge size makes it
// ask the system for whatever the size implies, and the host process is killed
// instead of the decode failing. With a limit, an image that cannot fit ends in
// the library's own error ("Backing store not supported"), which the owner's
// error manager turns into its Error event and a failure.
#ifndef QKZ_CODEC_MEMORYLIMIT_H
#define QKZ_CODEC_MEMORYLIMIT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "jpeglib.h"

// Three quarters of the machine's physical memory, as far as the codec's
// `long` can hold it; 1 GB when the platform cannot tell.
long DefaultCodecMemoryLimit(void);

// Gives a codec object that has no limit the default one. The library set the
// limit from JPEGMEM when it created the object; that setting is kept.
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
