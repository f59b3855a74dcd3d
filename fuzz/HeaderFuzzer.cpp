// ReadHeader on arbitrary bytes, with the marker capture on: it must answer
// from the header alone, whatever size the file claims.
#include <fuzzer/FuzzedDataProvider.h>

#include "FuzzHost.h"

// Loads the input into a fresh importer, reads the header, and checks the reported state only when
// that read succeeds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  qkzhost::Host &host = fuzzhost::Host();
  fuzzhost::InputScope scope;
  FuzzedDataProvider in(data, size);
  const RBInteger scale = in.ConsumeIntegralInRange<RBInteger>(0, 17);
  const bool markers = in.ConsumeBool();
  const std::string jpeg = in.ConsumeRemainingBytesAsString();

  qkzhost::ObjectRef im = host.newObject("JPEGImporterQKZ");
  host.set(im, "Data", host.newString(jpeg, 0xFFFF));
  host.set<RBInteger>(im, "ScaleFactor", scale);
  host.set<bool>(im, "ReadMarkers", markers);
  host.set<bool>(im, "ReadProfileData", markers);
  host.set<bool>(im, "ReadExifData", markers);
  if (host.call<bool>(im, "ReadHeader as boolean")) {
    const RBInteger width = host.get<RBInteger>(im, "Width"), height = host.get<RBInteger>(im, "Height");
    // JPEG stores each dimension in a 16-bit field, so 65535 is the largest a header can give.
    if (width < 1 || height < 1 || width > 65535 || height > 65535) fuzzhost::Finding("a header size out of range");
    if (host.get<qkzhost::ObjectRef>(im, "Picture")) fuzzhost::Finding("ReadHeader left a picture");
    // LoopJPEG is called only for its answer: anything but 3 means the header read left a decode
    // running.
    if (host.call<RBInteger>(im, "LoopJPEG as integer") != 3) fuzzhost::Finding("the header read left a decode open");
  }
  // Read after a failed header too; the values are dropped, since the point is that the getters
  // run and leave nothing behind for the scope to find.
  host.get<RBInteger>(im, "ExifOrientation");
  host.get<qkzhost::StringRef>(im, "ExifThumbnail");
  return 0;
}
