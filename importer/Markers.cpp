// The class JPEGImporterMarkerQKZ, the importer's marker list and its three
// methods, and the EXIF, XMP and ICC pick-up from the codec's saved markers.
//
// The codec saves APP0..APP15 and COM whole (limit 0xFFFF), but every read of a
// saved marker below goes by its saved length (data_length), never by the
// length the file claimed, so a marker the codec cut short cannot lead a read
// past its payload.
#include "importer/Markers.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "plugin/DebugLog.h"
#include "plugin/HostInterface.h"
#include "plugin/MemoryBlock.h"
#include "plugin/References.h"
#include "plugin/Registration.h"
#include "plugin/Text.h"

const char XMPPacketId[25] = "W5M0MpCehiHzreSzNTczkc9d";

namespace {

const char kMarkerClassName[] = "JPEGImporterMarkerQKZ";

const uint32_t kPlain = 6;        // ordinary property
const uint32_t kConsoleSafe = 4;  // console-safe class

const int kAPP1 = 0xE1;
const int kAPP2 = 0xE2;

// "ICC_PROFILE", a zero byte, the chunk's sequence number and the chunk count.
const char kICCIdentifier[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
enum { kICCHeaderLength = 14, kICCSequenceOffset = 12, kICCCountOffset = 13 };

const size_t kXMPPacketIdLength = sizeof XMPPacketId - 1;

void MarkerDestructor(REALobject self) {
  if (JPEGImporterMarkerData *d = ImporterMarkerData(self)) ReleaseString(d->Data);
}

#define AUTO(name, type)                                                                                            \
  {                                                                                                                 \
    nullptr, #name, type, kPlain, REALstandardGetter, REALstandardSetter, offsetof(JPEGImporterMarkerData, name), \
        nullptr, 0, nullptr, 0, nullptr                                                                            \
  }

REALproperty MarkerProperties[] = {
    AUTO(Marker, "Integer"),
    AUTO(OriginalLength, "Integer"),
    AUTO(DataLength, "Integer"),
    AUTO(Data, "String"),
};

#undef AUTO

REALclassDefinition MakeMarkerClass() {
  REALclassDefinition d{};
  d.version = kCurrentREALControlVersion;
  d.name = kMarkerClassName;
  d.dataSize = kImporterMarkerDataSize;
  d.destructor = reinterpret_cast<void *>(&MarkerDestructor);
  d.properties = MarkerProperties;
  d.propertyCount = sizeof MarkerProperties / sizeof MarkerProperties[0];
  d.mFlags = kConsoleSafe;
  return d;
}

// Handed to the host once and kept unchanged from then on (the host writes the
// instance data offset into it).
REALclassDefinition MarkerClass = MakeMarkerClass();

bool IsExifBlock(const JOCTET *data, size_t length) { return length >= 4 && memcmp(data, "Exif", 4) == 0; }

bool HoldsXMPPacketId(const JOCTET *data, size_t length) {
  if (length < kXMPPacketIdLength) return false;
  for (size_t at = 0; at + kXMPPacketIdLength <= length; ++at)
    if (memcmp(data + at, XMPPacketId, kXMPPacketIdLength) == 0) return true;
  return false;
}

bool IsICCChunk(jpeg_saved_marker_ptr m) {
  return m->marker == kAPP2 && m->data && m->data_length >= kICCHeaderLength &&
         memcmp(m->data, kICCIdentifier, sizeof kICCIdentifier) == 0;
}

// A fresh marker object for one saved marker, holding the reference
// PluginNewInstance gave; none when the host made no object.
REALobject NewMarkerObject(jpeg_saved_marker_ptr m) {
  REALobject object = PluginNewInstance(kMarkerClassName);
  if (!object) return nullptr;
  if (JPEGImporterMarkerData *d = ImporterMarkerData(object)) {
    d->Marker = m->marker;
    d->OriginalLength = m->original_length;
    d->DataLength = m->data_length;
    if (m->data && m->data_length > 0)
      AdoptString(d->Data, REALBuildUnicodeString(m->data, static_cast<int64_t>(m->data_length),
                                                  kREALTextEncodingUnknown));
  }
  return object;
}

}  // namespace

REALclassDefinition *ImporterMarkerClassDefinition(void) { return &MarkerClass; }

JPEGImporterMarkerData *ImporterMarkerData(REALobject marker) {
  if (!marker) return nullptr;
  return reinterpret_cast<JPEGImporterMarkerData *>(reinterpret_cast<char *>(marker) + MarkerClass.forSystemUse);
}

void _ClearMarkers(JPEGDecompresssClassData *r) {
  if (!r) return;
  if (r->Markers) {
    if (DebugLogEnabled) DebugLog64("_ClearMarkers: count", r->MarkerCount);
    for (int64_t i = 0; i < r->MarkerCount; ++i)
      if (r->Markers[i]) REALUnlockObject(r->Markers[i]);
    PluginFree(r->Markers);
  }
  r->Markers = nullptr;
  r->MarkerCount = 0;
}

void CaptureMarkers(JPEGDecompresssClassData *r, j_decompress_ptr cinfo) {
  if (!r) return;
  _ClearMarkers(r);
  if (!cinfo) return;

  int64_t count = 0;
  for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) ++count;
  if (DebugLogEnabled) DebugLog64("CaptureMarkers: saved markers", count);
  if (count == 0) return;

  r->Markers = static_cast<REALobject *>(PluginAlloc(count * static_cast<int64_t>(sizeof(REALobject))));
  if (!r->Markers) {
    if (DebugLogEnabled) DebugLog("CaptureMarkers: no memory for the marker list");
    return;
  }
  r->MarkerCount = count;

  int64_t i = 0;
  for (jpeg_saved_marker_ptr m = cinfo->marker_list; m && i < count; m = m->next, ++i) {
    REALobject object = NewMarkerObject(m);
    JPEGImporterMarkerData *d = ImporterMarkerData(object);
    if (DebugLogEnabled)
      DebugLog64("CaptureMarkers: marker, original length, saved length", m->marker, m->original_length,
                 m->data_length);
    // The string was built from these very bytes, unchanged; it is the string
    // itself that ExifData and XMPData share with the marker object.
    REALstring payload = d ? d->Data : nullptr;
    const size_t length = m->data ? m->data_length : 0;
    if (m->marker == kAPP1 && payload) {
      if (r->ReadExifData && IsExifBlock(m->data, length)) {
        StoreString(r->ExifData, payload);
        // A cached thumbnail belongs to the block it was read from.
        ReleaseString(r->exifThumbnail);
        r->exifThumbnailDone = false;
        if (DebugLogEnabled) DebugLog64("CaptureMarkers: EXIF block, length", static_cast<int64_t>(length));
      }
      if (r->ReadXMPData && HoldsXMPPacketId(m->data, length)) {
        StoreString(r->XMPData, payload);
        if (DebugLogEnabled) DebugLog64("CaptureMarkers: XMP block, length", static_cast<int64_t>(length));
      }
    }
    r->Markers[i] = object;
  }
}

bool ReadICCProfile(j_decompress_ptr cinfo, JOCTET **profile, unsigned int *length) {
  if (profile) *profile = nullptr;
  if (length) *length = 0;
  if (!cinfo || !profile || !length) return false;

  // Indexed by sequence number, 1..255.
  bool seen[256] = {};
  size_t chunkLength[256] = {};
  size_t chunkOffset[256] = {};
  int chunkCount = 0;  // 0 until the first chunk is met

  for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) {
    if (!IsICCChunk(m)) continue;
    const int count = m->data[kICCCountOffset];
    const int sequence = m->data[kICCSequenceOffset];
    if (chunkCount == 0) {
      chunkCount = count;
      if (chunkCount == 0) {
        if (DebugLogEnabled) DebugLog("ReadICCProfile: chunk count 0");
        return false;
      }
    } else if (count != chunkCount) {
      if (DebugLogEnabled) DebugLogInts("ReadICCProfile: chunk counts differ", chunkCount, count);
      return false;
    }
    if (sequence == 0 || sequence > chunkCount || seen[sequence]) {
      if (DebugLogEnabled) DebugLogInts("ReadICCProfile: bad sequence number, count", sequence, chunkCount);
      return false;
    }
    seen[sequence] = true;
    chunkLength[sequence] = m->data_length - kICCHeaderLength;
  }
  if (chunkCount == 0) return false;

  size_t total = 0;
  for (int sequence = 1; sequence <= chunkCount; ++sequence) {
    if (!seen[sequence]) {
      if (DebugLogEnabled) DebugLogInts("ReadICCProfile: missing chunk, count", sequence, chunkCount);
      return false;
    }
    chunkOffset[sequence] = total;
    total += chunkLength[sequence];
  }
  // At most 255 chunks of less than 64 KiB each: the total fits easily.
  if (total == 0) return false;

  JOCTET *buffer = static_cast<JOCTET *>(malloc(total));
  if (!buffer) {
    if (DebugLogEnabled) DebugLogU64("ReadICCProfile: no memory for the profile", total);
    return false;
  }
  for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) {
    if (!IsICCChunk(m)) continue;
    const int sequence = m->data[kICCSequenceOffset];
    memcpy(buffer + chunkOffset[sequence], m->data + kICCHeaderLength, chunkLength[sequence]);
  }
  if (DebugLogEnabled) DebugLogInts("ReadICCProfile: profile length, chunks", static_cast<int32_t>(total), chunkCount);
  *profile = buffer;
  *length = static_cast<unsigned int>(total);
  return true;
}

RBInteger ImporterMarkerCount(REALobject importer) {
  JPEGDecompresssClassData *r = ImporterData(importer);
  return r ? r->MarkerCount : 0;
}

REALobject ImporterMarkerItem(REALobject importer, RBInteger index) {
  JPEGDecompresssClassData *r = ImporterData(importer);
  if (!r || !r->Markers || index < 0 || index >= r->MarkerCount) {
    if (DebugLogEnabled) DebugLog64("MarkerItem: no marker at index", index);
    return nullptr;
  }
  REALobject object = r->Markers[index];
  if (object) REALLockObject(object);
  return object;
}

void ImporterCleanMarkers(REALobject importer) { _ClearMarkers(ImporterData(importer)); }
