// The table of JPEG library entry points that importing and exporting go
// through. The library fills one with the codec it carries (BuiltinJPEGAPI);
// a program may hand in another table of the same binary layout (SetAPI), so
// that its own JPEG library does the work, and may switch back.
//
// The table crosses library boundaries, so its layout is fixed: 264 bytes,
// little-endian, 64-bit pointers, every field at the offset asserted below.
#ifndef QKZ_CODEC_JPEGAPI_H
#define QKZ_CODEC_JPEGAPI_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "PluginInterface.h"
#include "jpeglib.h"

enum : uint64_t {
  kJPEGAPISize = 264,
  kCompressStructSize = 568,
  kDecompressStructSize = 632,
};
enum : int32_t { kBuiltinJPEGLibraryVersion = 90 };
// The identity text in kennung; the rest of its 16 bytes are zero.
extern const char kJPEGAPIKennung[];  // "QKZ JPEG API"

// One slot type per library entry point, each exactly the library's own.
extern "C" {
typedef void (*JPEGCreateCompressProc)(j_compress_ptr cinfo, int version, size_t structsize);
typedef void (*JPEGCreateDecompressProc)(j_decompress_ptr cinfo, int version, size_t structsize);
typedef void (*JPEGDestroyCompressProc)(j_compress_ptr cinfo);
typedef void (*JPEGDestroyDecompressProc)(j_decompress_ptr cinfo);
typedef void (*JPEGStdioDestProc)(j_compress_ptr cinfo, FILE *outfile);
typedef void (*JPEGStdioSrcProc)(j_decompress_ptr cinfo, FILE *infile);
typedef void (*JPEGMemDestProc)(j_compress_ptr cinfo, unsigned char **outbuffer, size_t *outsize);
typedef void (*JPEGMemSrcProc)(j_decompress_ptr cinfo, const unsigned char *inbuffer, size_t insize);
typedef void (*JPEGSetDefaultsProc)(j_compress_ptr cinfo);
typedef void (*JPEGDefaultColorspaceProc)(j_compress_ptr cinfo);
typedef void (*JPEGSetQualityProc)(j_compress_ptr cinfo, int quality, boolean force_baseline);
typedef void (*JPEGSimpleProgressionProc)(j_compress_ptr cinfo);
typedef void (*JPEGStartCompressProc)(j_compress_ptr cinfo, boolean write_all_tables);
typedef JDIMENSION (*JPEGWriteScanlinesProc)(j_compress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION num_lines);
typedef void (*JPEGFinishCompressProc)(j_compress_ptr cinfo);
typedef void (*JPEGWriteMarkerProc)(j_compress_ptr cinfo, int marker, const JOCTET *dataptr, unsigned int datalen);
typedef void (*JPEGWriteMHeaderProc)(j_compress_ptr cinfo, int marker, unsigned int datalen);
typedef void (*JPEGWriteMByteProc)(j_compress_ptr cinfo, int val);
typedef int (*JPEGReadHeaderProc)(j_decompress_ptr cinfo, boolean require_image);
typedef boolean (*JPEGStartDecompressProc)(j_decompress_ptr cinfo);
typedef JDIMENSION (*JPEGReadScanlinesProc)(j_decompress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION max_lines);
typedef boolean (*JPEGFinishDecompressProc)(j_decompress_ptr cinfo);
typedef void (*JPEGSaveMarkersProc)(j_decompress_ptr cinfo, int marker_code, unsigned int length_limit);
typedef void (*JPEGFreeProc)(void *block);
}

struct JPEGAPI {
  uint64_t size;                  // 264
  char kennung[16];               // "QKZ JPEG API", zero-padded
  const char *libraryName;        // "libjpeg"
  int32_t libraryVersion;         // passed to the create calls (90)
  int32_t padding;
  uint64_t compressStructSize;    // passed to jpeg_CreateCompress (568)
  uint64_t decompressStructSize;  // passed to jpeg_CreateDecompress (632)
  JPEGCreateCompressProc jpeg_CreateCompress;
  JPEGCreateDecompressProc jpeg_CreateDecompress;
  JPEGDestroyCompressProc jpeg_destroy_compress;
  JPEGDestroyDecompressProc jpeg_destroy_decompress;
  // Files are always attached with the built-in library's own stdio managers,
  // whichever table is current: a foreign library's FILE would belong to a
  // different C runtime. These two slots are carried, never called.
  JPEGStdioDestProc jpeg_stdio_dest;
  JPEGStdioSrcProc jpeg_stdio_src;
  JPEGMemDestProc jpeg_mem_dest;
  JPEGMemSrcProc jpeg_mem_src;
  JPEGSetDefaultsProc jpeg_set_defaults;
  JPEGDefaultColorspaceProc jpeg_default_colorspace;
  JPEGSetQualityProc jpeg_set_quality;
  JPEGSimpleProgressionProc jpeg_simple_progression;
  JPEGStartCompressProc jpeg_start_compress;
  JPEGWriteScanlinesProc jpeg_write_scanlines;
  JPEGFinishCompressProc jpeg_finish_compress;
  JPEGWriteMarkerProc jpeg_write_marker;
  JPEGWriteMHeaderProc jpeg_write_m_header;
  JPEGWriteMByteProc jpeg_write_m_byte;
  JPEGReadHeaderProc jpeg_read_header;
  JPEGStartDecompressProc jpeg_start_decompress;
  JPEGReadScanlinesProc jpeg_read_scanlines;
  JPEGFinishDecompressProc jpeg_finish_decompress;
  JPEGSaveMarkersProc jpeg_save_markers;
  // Releases what the table's library allocated for the caller (the buffer of
  // jpeg_mem_dest): it must be the free of that library's runtime.
  JPEGFreeProc free;
  uint8_t reserved[16];
};

static_assert(sizeof(void *) == 8, "the JPEGAPI layout is defined for 64-bit pointers");
static_assert(sizeof(JPEGAPI) == kJPEGAPISize, "JPEGAPI must be 264 bytes");
static_assert(offsetof(JPEGAPI, size) == 0, "JPEGAPI layout");
static_assert(offsetof(JPEGAPI, kennung) == 8, "JPEGAPI layout");
static_assert(offsetof(JPEGAPI, libraryName) == 24, "JPEGAPI layout");
static_assert(offsetof(JPEGAPI, libraryVersion) == 32, "JPEGAPI layout");
static_assert(offsetof(JPEGAPI, padding) == 36, "JPEGAPI layout");
static_assert(offsetof(JPEGAPI, compressStructSize) == 40, "JPEGAPI layout");
static_assert(offsetof(JPEGAPI, decompressStructSize) == 48, "JPEGAPI layout");
static_assert(offsetof(JPEGAPI, jpeg_CreateCompress) == 56, "JPEGAPI layout");
static_assert(offsetof(JPEGAPI, jpeg_CreateDecompress) == 64, "JPEGAPI layout");
static_assert(offsetof(JPEGAPI, jpeg_destroy_compress) == 72, "JPEGAPI layout");
static_assert(offsetof(JPEGAPI, jpeg_destroy_decompress) == 80, "JPEGAPI layout");
static_assert(offsetof(JPEGAPI, jpeg_stdio_dest) == 88, "JPEGAPI layout");
static_assert(offsetof(JPEGAPI, jpeg_stdio_src) == 96, "JPEGAPI layout");
static_assert(offsetof(JPEGAPI, jpeg_mem_dest) == 104, "JPEGAPI layout");
static_assert(offsetof(JPEGAPI, jpeg_mem_src) == 112, "JPEGAPI layout");
static_assert(offsetof(JPEGAPI, jpeg_set_defaults) == 120, "JPEGAPI layout");
static_assert(offsetof(JPEGAPI, jpeg_default_colorspace) == 128, "JPEGAPI layout");
static_assert(offsetof(JPEGAPI, jpeg_set_quality) == 136, "JPEGAPI layout");
static_assert(offsetof(JPEGAPI, jpeg_simple_progression) == 144, "JPEGAPI layout");
static_assert(offsetof(JPEGAPI, jpeg_start_compress) == 152, "JPEGAPI layout");
static_assert(offsetof(JPEGAPI, jpeg_write_scanlines) == 160, "JPEGAPI layout");
static_assert(offsetof(JPEGAPI, jpeg_finish_compress) == 168, "JPEGAPI layout");
static_assert(offsetof(JPEGAPI, jpeg_write_marker) == 176, "JPEGAPI layout");
static_assert(offsetof(JPEGAPI, jpeg_write_m_header) == 184, "JPEGAPI layout");
static_assert(offsetof(JPEGAPI, jpeg_write_m_byte) == 192, "JPEGAPI layout");
static_assert(offsetof(JPEGAPI, jpeg_read_header) == 200, "JPEGAPI layout");
static_assert(offsetof(JPEGAPI, jpeg_start_decompress) == 208, "JPEGAPI layout");
static_assert(offsetof(JPEGAPI, jpeg_read_scanlines) == 216, "JPEGAPI layout");
static_assert(offsetof(JPEGAPI, jpeg_finish_decompress) == 224, "JPEGAPI layout");
static_assert(offsetof(JPEGAPI, jpeg_save_markers) == 232, "JPEGAPI layout");
static_assert(offsetof(JPEGAPI, free) == 240, "JPEGAPI layout");
static_assert(offsetof(JPEGAPI, reserved) == 248, "JPEGAPI layout");
static_assert(sizeof(jpeg_compress_struct) == kCompressStructSize, "compression object size");
static_assert(sizeof(jpeg_decompress_struct) == kDecompressStructSize, "decompression object size");

// A slot of the table as an operation tests it before its first library call:
// the text of the NilObjectException for an empty one ("<slot> missing!") and
// where the slot lies.
struct JPEGAPISlot {
  const char *missing;
  size_t offset;
};
#define JPEG_API_SLOT(name) \
  JPEGAPISlot { #name " missing!", offsetof(JPEGAPI, name) }
// The first empty slot among `count` slots of `api`, or none.
const JPEGAPISlot *FirstEmptySlot(const JPEGAPI &api, const JPEGAPISlot *slots, size_t count);

// The table of the library this plug-in carries, and the one in use. The
// current table is not a copy: a table handed in must stay valid while it is
// current.
extern JPEGAPI BuiltinJPEGAPI;
extern JPEGAPI *CurrentJPEGAPI;

// Fills BuiltinJPEGAPI and makes it current (run once at registration).
void FillBuiltinJPEGAPI(void);

// Shared members of JPEGImporterQKZ and JPEGExporterQKZ.
// "SetAPI(API as Ptr = nil)": nil restores the built-in table; a table whose
// size or identity does not match is refused with UnsupportedOperationException
// and the current table stays.
void SetAPI(void *api);
// "API as String" (read-only): the name of the library behind the current
// table, ASCII; none when it has no name.
REALstring APIGetter(RBInteger param);
// "GetJPEGVersion as String": the version of the built-in library ("9.0").
REALstring GetJPEGVersion(void);

// The version probe behind GetJPEGVersion: whether the built-in library
// accepts `version` from a caller. Always the built-in library, never the
// current table.
bool testJPEGVersion(int version);
// The probe's error exit: jumps back into testJPEGVersion.
extern "C" void jpeg_test_error_exit(j_common_ptr cinfo);

#endif
