/* Configuration of the IJG library as this project builds it, on every
 * platform. boolean is an unsigned char everywhere, so the compression and
 * decompression objects have the sizes the JPEGAPI table carries (568 and 632
 * bytes on 64-bit systems) and the objects can be shared with a library built
 * for Windows. */

#define HAVE_PROTOTYPES
#define HAVE_UNSIGNED_CHAR
#define HAVE_UNSIGNED_SHORT
#define HAVE_STDDEF_H
#define HAVE_STDLIB_H
#undef NEED_BSD_STRINGS
#undef NEED_SYS_TYPES_H
#undef NEED_FAR_POINTERS
#undef NEED_SHORT_EXTERNAL_NAMES
#undef INCOMPLETE_TYPES_BROKEN

/* Windows' basetsd.h defines INT32 as int, which the library's jmorecfg.h
 * would define again as long (the same width there) in a file that includes
 * jpeglib.h before the system headers. Taken first, the system's definition is
 * the only one, and the library's own check sees it. */
#ifdef _WIN32
#include <basetsd.h>
#endif

#ifndef HAVE_BOOLEAN
typedef unsigned char boolean;
#define HAVE_BOOLEAN
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef TRUE
#define TRUE 1
#endif

#ifdef JPEG_INTERNALS
#undef RIGHT_SHIFT_IS_UNSIGNED
#define INLINE __inline__
#endif
