/* The object sizes and the message table that the JPEGAPI table and the error
 * manager rely on, checked when the library is built. */
#include <stdio.h>

#include "jpeglib.h"
#include "jerror.h"

_Static_assert(sizeof(struct jpeg_compress_struct) == 568, "compression object must be 568 bytes");
_Static_assert(sizeof(struct jpeg_decompress_struct) == 632, "decompression object must be 632 bytes");
_Static_assert(sizeof(boolean) == 1, "boolean must be an unsigned char");
_Static_assert(JMSG_LASTMSGCODE - 1 == 126, "the message table must end at code 126");
_Static_assert(JPEG_LIB_VERSION == 90, "IJG libjpeg release 9 expected");
