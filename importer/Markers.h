// The markers an importer keeps from a decode: the class JPEGImporterMarkerQKZ
// (one object per saved application or comment marker), the importer's list of
// them with its three methods, and the picking of the EXIF block, the XMP block
// and the ICC profile out of the saved markers.
#ifndef QKZ_IMPORTER_MARKERS_H
#define QKZ_IMPORTER_MARKERS_H

#include <stdint.h>

#include "PluginInterface.h"
#include "importer/ImporterRecord.h"
#include "jpeglib.h"

// The instance data of JPEGImporterMarkerQKZ. All four fields are automatic
// properties, so their order and types are part of the class as registered.
struct JPEGImporterMarkerData {
  REALstring Data;         // the payload after the length field; nil for none
  int64_t Marker;          // 224..239 for APP0..APP15, 254 for COM
  int64_t OriginalLength;  // payload length in the file
  int64_t DataLength;      // bytes saved (the whole payload)
};

enum { kImporterMarkerDataSize = 32 };
static_assert(sizeof(JPEGImporterMarkerData) <= kImporterMarkerDataSize, "marker record fits its instance data");

// The record of a marker object (the object's address plus the offset the host
// stored in the class definition); none for no object.
JPEGImporterMarkerData *ImporterMarkerData(REALobject marker);

// The 24 characters every XMP packet carries in its opening instruction.
extern const char XMPPacketId[25];

// Gives back the importer's reference on every listed marker and frees the
// list. Safe on an empty list.
void _ClearMarkers(JPEGDecompresssClassData *record);

// Replaces the list with one marker object per marker the codec saved, in file
// order, and takes ExifData and XMPData (when ReadExifData / ReadXMPData are
// set) from the APP1 markers that qualify: the last qualifying one wins, and
// the field holds the very string of its marker object.
void CaptureMarkers(JPEGDecompresssClassData *record, j_decompress_ptr cinfo);

// The ICC profile assembled from the saved APP2 chunks, in a malloc'd buffer
// the caller frees with free. False, with *profile none and *length 0, when
// there is no profile or its chunks do not make up a whole one.
bool ReadICCProfile(j_decompress_ptr cinfo, JOCTET **profile, unsigned int *length);

// The importer's methods "MarkerCount as integer",
// "MarkerItem(index as integer) as JPEGImporterMarkerQKZ" and "CleanMarkers".
// MarkerItem answers the object with a new reference for the caller, or nil
// for an index out of range or an entry the host could not create.
RBInteger ImporterMarkerCount(REALobject importer);
REALobject ImporterMarkerItem(REALobject importer, RBInteger index);
void ImporterCleanMarkers(REALobject importer);

#endif
