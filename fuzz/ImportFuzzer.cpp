// Decodes arbitrary bytes as a program would: the one-call string reader, and
// an importer in any mode (or one that is none) with every Read switch on,
// whole or step by step, followed by everything the importer reports.
#include <fuzzer/FuzzedDataProvider.h>

#include "FuzzHost.h"

namespace {

const int64_t kModes[] = {0, 1, 2, 3, 11, 12, 13, 20, 30, 31, 7};
const RBInteger kDecodedPixels = 4 * 1024 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  qkzhost::Host &host = fuzzhost::Host();
  fuzzhost::InputScope scope;
  FuzzedDataProvider in(data, size);
  const int64_t mode = kModes[in.ConsumeIntegralInRange<size_t>(0, sizeof kModes / sizeof kModes[0] - 1)];
  const bool allowDamaged = in.ConsumeBool();
  const bool byStep = in.ConsumeBool();
  const RBInteger scale = in.ConsumeIntegralInRange<RBInteger>(0, 9);
  const bool smoothing = in.ConsumeBool();
  const std::string jpeg = in.ConsumeRemainingBytesAsString();

  qkzhost::StringRef bytes = host.newString(jpeg, 0xFFFF);

  // What a decode costs follows the size the header claims. JPEGMEM bounds
  // the codec's coefficient arrays, but the output is the host's (a picture
  // of 32767 x 32767 pixels takes 4 GiB), and a decode row by row needs one
  // row only: a few hundred bytes claiming 26000 x 25000 pixels are then
  // decoded in full, as a program asking for them would have them, at a cost
  // no run can afford for every input. Such claims keep to the header read,
  // which sets the size whatever it answers.
  {
    qkzhost::ObjectRef probe = host.newObject("JPEGImporterQKZ");
    host.set(probe, "Data", bytes);
    host.call<bool>(probe, "ReadHeader as boolean");
    if (host.get<RBInteger>(probe, "Width") * host.get<RBInteger>(probe, "Height") > kDecodedPixels) return 0;
  }
  {
    qkzhost::ObjectRef picture = host.callGlobal<qkzhost::ObjectRef>(
        fuzzhost::GlobalsModule(), "JPEGStringToPictureQKZ(buf as string,allowdamaged as Boolean) as picture", bytes,
        allowDamaged);
    if (picture && (host.pictureWidth(picture) < 1 || host.pictureHeight(picture) < 1))
      fuzzhost::Finding("an empty picture answered as a decode");
  }

  qkzhost::ObjectRef im = host.newObject("JPEGImporterQKZ");
  host.set(im, "Data", bytes);
  host.set<RBInteger>(im, "Mode", mode);
  host.set<bool>(im, "ReadMarkers", true);
  host.set<bool>(im, "ReadProfileData", true);
  host.set<bool>(im, "ReadExifData", true);
  host.set<bool>(im, "ReadXMPData", true);
  host.set<bool>(im, "AllowDamaged", allowDamaged);
  host.set<bool>(im, "BlockSmoothing", smoothing);
  host.set<RBInteger>(im, "ScaleFactor", scale);
  if (byStep) {
    if (host.call<bool>(im, "InitJPEG as boolean")) {
      const RBInteger rows = host.get<RBInteger>(im, "Height");
      for (RBInteger row = 0; row <= rows; row++) {
        const RBInteger answer = host.call<RBInteger>(im, "LoopJPEG as integer");
        if (scope.TakeException() || answer != 0) break;
      }
    }
    host.call<void>(im, "FinishJPEG");
  } else {
    host.call<void>(im, "Import");
  }
  scope.TakeException();

  // Everything the decode left for the program.
  host.get<qkzhost::ObjectRef>(im, "Picture");
  if (qkzhost::ObjectRef block = host.get<qkzhost::ObjectRef>(im, "PictureData")) {
    const int64_t blockSize = host.memoryBlockSize(block);
    const uint8_t *pixels = host.memoryBlockData(block);
    unsigned sum = 0;
    for (int64_t i = 0; i < blockSize; i += 4099) sum += pixels[i];
    (void)sum;
  }
  host.get<RBInteger>(im, "ExifOrientation");
  host.get<qkzhost::StringRef>(im, "ExifThumbnail");
  host.get<qkzhost::StringRef>(im, "ProfileData");
  host.get<qkzhost::StringRef>(im, "XMPData");
  const RBInteger markers = host.call<RBInteger>(im, "MarkerCount as integer");
  for (RBInteger i = -1; i <= markers; i++) {
    qkzhost::ObjectRef marker =
        host.call<qkzhost::ObjectRef>(im, "MarkerItem(index as integer) as JPEGImporterMarkerQKZ", i);
    if (marker && host.get<qkzhost::StringRef>(marker, "Data").bytes().size() !=
                      static_cast<size_t>(host.get<RBInteger>(marker, "DataLength")))
      fuzzhost::Finding("a marker's Data differs from its DataLength");
  }
  return 0;
}
