// The metadata every export writes between the codec's own header markers
// (JFIF or Adobe) and its tables: EXIF and XMP as APP1, the ICC profile as
// numbered APP2 chunks, and the program's own APP0 to APP15 payloads. Payloads
// go out exactly as stored: nothing is prefixed.
//
// These run inside the encoder's library calls: a payload the codec refuses
// ends in its error jump, past these frames, so they keep no object with a
// destructor and the caller's view holds the string being written.
#include <string.h>

#include "codec/JPEGAPI.h"
#include "exporter/Exporter.h"
#include "plugin/Exceptions.h"

namespace {

const char kICCIdentifier[] = "ICC_PROFILE";  // written with its zero byte

// A table without the entry point a payload needs: the payload was set by
// program code in a yield after the export tested the table for its settings.
// The export fails rather than call an empty slot or leave the payload out.
bool RefuseMissingSlot(const char *missing) {
  RaiseHostException("NilObjectException", missing);
  return false;
}

bool WriteStringMarker(const JPEGAPI *api, j_compress_ptr cinfo, int code, REALstring payload, DataRef &view) {
  if (!payload) return true;
  if (!api->jpeg_write_marker) return RefuseMissingSlot("jpeg_write_marker missing!");
  view.setString(payload);
  // The codec refuses (with its error) a payload longer than one marker holds.
  api->jpeg_write_marker(cinfo, code, view.data, static_cast<unsigned int>(view.size));
  view.release();
  return true;
}

}  // namespace

void WriteICCProfile(const JPEGAPI *api, j_compress_ptr cinfo, const JOCTET *profile, uint32_t length) {
  if (length == 0 || !profile) return;
  const uint32_t chunks = length / kICCChunkBytes + (length % kICCChunkBytes ? 1 : 0);
  uint32_t sequence = 1;
  uint32_t remaining = length;
  while (remaining > 0) {
    const uint32_t piece = remaining < kICCChunkBytes ? remaining : kICCChunkBytes;
    api->jpeg_write_m_header(cinfo, JPEG_APP0 + 2, piece + 14);
    for (size_t i = 0; i < sizeof kICCIdentifier; i++) api->jpeg_write_m_byte(cinfo, kICCIdentifier[i]);
    api->jpeg_write_m_byte(cinfo, static_cast<int>(sequence & 0xFF));
    api->jpeg_write_m_byte(cinfo, static_cast<int>(chunks & 0xFF));
    for (uint32_t i = 0; i < piece; i++) api->jpeg_write_m_byte(cinfo, profile[i]);
    profile += piece;
    remaining -= piece;
    sequence++;
  }
}

bool WriteExportMarkers(const JPEGCompressClassData *r, const JPEGAPI *api, j_compress_ptr cinfo, DataRef &view) {
  if (!WriteStringMarker(api, cinfo, JPEG_APP0 + 1, r->EXIFData, view)) return false;
  if (!WriteStringMarker(api, cinfo, JPEG_APP0 + 1, r->XMPData, view)) return false;
  if (r->ProfileData) {
    view.setString(r->ProfileData);
    if (view.size > 0 && !api->jpeg_write_m_header) {
      view.release();
      return RefuseMissingSlot("jpeg_write_m_header missing!");
    }
    if (view.size > 0 && !api->jpeg_write_m_byte) {
      view.release();
      return RefuseMissingSlot("jpeg_write_m_byte missing!");
    }
    // Longer profiles cannot be numbered. The encoder refuses them before it
    // starts, but program code may set one in a yield since: the export then
    // fails rather than leaving the profile out of a file reported as written.
    const bool fits = static_cast<uint64_t>(view.size) <= kICCMaxProfileBytes;
    if (fits) WriteICCProfile(api, cinfo, view.data, static_cast<uint32_t>(view.size));
    view.release();
    if (!fits) return false;
  }
  for (int index = 0; index < kExportMarkerCount; index++)
    if (!WriteStringMarker(api, cinfo, JPEG_APP0 + index, r->Markers[index], view)) return false;
  return true;
}
