// The built-in JPEGAPI table, the current-table pointer, and the shared members
// API, SetAPI and GetJPEGVersion.
#include "codec/JPEGAPI.h"

#include <setjmp.h>
#include <stdlib.h>
#include <string.h>

#include "jerror.h"
#include "plugin/DebugLog.h"
#include "plugin/Exceptions.h"
#include "plugin/MemoryBlock.h"
#include "plugin/Text.h"

const char kJPEGAPIKennung[] = "QKZ JPEG API";

namespace {

const char kBuiltinLibraryName[] = "libjpeg";

// The table of the library linked into this plug-in, as FillBuiltinJPEGAPI
// sets it. BuiltinJPEGAPI starts out with the same contents, so the record is
// complete from load on.
constexpr JPEGAPI kBuiltinTable = {
    kJPEGAPISize,
    "QKZ JPEG API",  // the remaining bytes of kennung are zero
    kBuiltinLibraryName,
    kBuiltinJPEGLibraryVersion,
    0,
    kCompressStructSize,
    kDecompressStructSize,
    &jpeg_CreateCompress,
    &jpeg_CreateDecompress,
    &jpeg_destroy_compress,
    &jpeg_destroy_decompress,
    &jpeg_stdio_dest,
    &jpeg_stdio_src,
    &jpeg_mem_dest,
    &jpeg_mem_src,
    &jpeg_set_defaults,
    &jpeg_default_colorspace,
    &jpeg_set_quality,
    &jpeg_simple_progression,
    &jpeg_start_compress,
    &jpeg_write_scanlines,
    &jpeg_finish_compress,
    &jpeg_write_marker,
    &jpeg_write_m_header,
    &jpeg_write_m_byte,
    &jpeg_read_header,
    &jpeg_start_decompress,
    &jpeg_read_scanlines,
    &jpeg_finish_decompress,
    &jpeg_save_markers,
    &::free,
    {},
};

// kennung compared as text up to its first zero byte, never reading past its
// 16 bytes (a foreign table need not terminate it).
bool KennungMatches(const char (&kennung)[16]) {
  const size_t expected = sizeof kJPEGAPIKennung - 1;
  for (size_t i = 0; i < sizeof kennung; ++i) {
    if (kennung[i] == 0) return i == expected;
    if (i >= expected || kennung[i] != kJPEGAPIKennung[i]) return false;
  }
  return false;
}

// The code the probe tells a wrong version by.
static_assert(JERR_BAD_LIB_VERSION == 13, "the library refuses a wrong version with code 13");

// The probe of testJPEGVersion: a compression object of the library's size,
// an error manager of which only error_exit is set, and the jump target. The
// object comes first, so the error exit finds the probe from the object.
struct VersionProbe {
  jpeg_compress_struct object;
  jpeg_error_mgr errorManager;
  jmp_buf jumpBuffer;
};

}  // namespace

JPEGAPI BuiltinJPEGAPI = kBuiltinTable;
JPEGAPI *CurrentJPEGAPI = &BuiltinJPEGAPI;

void FillBuiltinJPEGAPI(void) {
  BuiltinJPEGAPI = kBuiltinTable;
  CurrentJPEGAPI = &BuiltinJPEGAPI;
  if (DebugLogEnabled) DebugLogPointer("FillBuiltinJPEGAPI", &BuiltinJPEGAPI);
}

void SetAPI(void *api) {
  if (DebugLogEnabled) DebugLogPointer("SetAPI", api);
  if (api == nullptr) {
    CurrentJPEGAPI = &BuiltinJPEGAPI;
    if (DebugLogEnabled) DebugLog("SetAPI: built-in JPEG API restored");
    return;
  }
  JPEGAPI *table = static_cast<JPEGAPI *>(api);
  if (table->size != kJPEGAPISize) {
    if (DebugLogEnabled) DebugLogU64("SetAPI: size mismatch", table->size);
    RaiseHostException("UnsupportedOperationException", "API sizes don't match!");
    return;
  }
  if (!KennungMatches(table->kennung)) {
    if (DebugLogEnabled) DebugLog("SetAPI: identifier mismatch");
    RaiseHostException("UnsupportedOperationException", "API identifiers don't match!");
    return;
  }
  CurrentJPEGAPI = table;
  if (DebugLogEnabled) DebugLogText("SetAPI: now using", table->libraryName ? table->libraryName : "");
}

REALstring APIGetter(RBInteger /*param*/) {
  const char *name = CurrentJPEGAPI ? CurrentJPEGAPI->libraryName : nullptr;
  if (name == nullptr || name[0] == 0) return nullptr;
  // CString2RB reports a name that is not ASCII and converts it all the same.
  return CString2RB(name, kREALTextEncodingASCII);
}

extern "C" void jpeg_test_error_exit(j_common_ptr cinfo) {
  if (cinfo == nullptr) {
    if (DebugLogEnabled) DebugLog("jpeg_test_error_exit without codec object");
    return;
  }
  VersionProbe *probe = reinterpret_cast<VersionProbe *>(cinfo);
  longjmp(probe->jumpBuffer, 5);
}

bool testJPEGVersion(int version) {
  // The probe lives on the heap: the library writes the message code into it
  // between setjmp and longjmp, and a changed automatic object of this frame
  // would be indeterminate after the jump.
  VersionProbe *probe = static_cast<VersionProbe *>(PluginAlloc(sizeof(VersionProbe)));
  if (probe == nullptr) return false;
  probe->errorManager.error_exit = &jpeg_test_error_exit;
  probe->object.err = &probe->errorManager;
  bool accepted;
  if (setjmp(probe->jumpBuffer) != 0) {
    // The library refused the call; only a version refusal means the version
    // is wrong (a matching version goes on to refuse the object size 0).
    accepted = probe->errorManager.msg_code != JERR_BAD_LIB_VERSION;
  } else {
    jpeg_CreateCompress(&probe->object, version, 0);
    accepted = false;
  }
  PluginFree(probe);
  return accepted;
}

REALstring GetJPEGVersion(void) {
  if (DebugLogEnabled) DebugLog("GetJPEGVersion");
  int found = -1;
  for (int v = 90; v <= 122 && found < 0; ++v)
    if (testJPEGVersion(v)) found = v;
  for (int v = 50; v <= 89 && found < 0; ++v)
    if (testJPEGVersion(v)) found = v;
  if (found < 0) return nullptr;
  char text[20];
  int length = snprintf(text, sizeof text, "%d.%d", found / 10, found % 10);
  if (length <= 0) return nullptr;
  return REALBuildUnicodeString(text, length, kREALTextEncodingASCII);
}

const JPEGAPISlot *FirstEmptySlot(const JPEGAPI &api, const JPEGAPISlot *slots, size_t count) {
  for (size_t i = 0; i < count; i++) {
    void *entry;
    memcpy(&entry, reinterpret_cast<const char *>(&api) + slots[i].offset, sizeof entry);
    if (!entry) return &slots[i];
  }
  return nullptr;
}
