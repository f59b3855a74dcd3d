// The exporter on arbitrary pixels and settings: a memory block of RGB, CMYK
// or gray pixels with any row length, or a picture, with any quality, mode,
// DCT method, resolution, metadata blocks and markers. An export that
// answers success wrote a JPEG of the size asked for.
#include <fuzzer/FuzzedDataProvider.h>

#include "FuzzHost.h"

namespace {

// The method declarations as the host looks them up, indexed by a source of 0 to 2; sources 3 and
// 4 do not use the table.
const char *const kDataMethods[] = {
    "ExportRGB(data as memoryblock, width as UInt32, height as UInt32, rowbytes as UInt32)",
    "ExportCMYK(data as memoryblock, width as UInt32, height as UInt32, rowbytes as UInt32)",
    "ExportGray(data as memoryblock, width as UInt32, height as UInt32, rowbytes as UInt32)"};

}  // namespace

// Draws the settings first and keeps the remaining bytes as pixels, runs one export, and reads a
// successful one back through the importer. The order of the draws decides which input bytes feed
// which setting, so changing it gives saved inputs another meaning.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  qkzhost::Host &host = fuzzhost::Host();
  fuzzhost::InputScope scope;
  FuzzedDataProvider in(data, size);
  const int source = in.ConsumeIntegralInRange<int>(0, 4);  // 0-2 data methods, 3 Picture, 4 gray Picture
  const RBInteger width = in.ConsumeIntegralInRange<RBInteger>(0, 70);
  const RBInteger height = in.ConsumeIntegralInRange<RBInteger>(0, 70);
  // A row of 70 CMYK pixels takes 280 bytes, so this range gives padded rows as well as rows too
  // short for their width.
  const RBInteger rowBytes = in.ConsumeIntegralInRange<RBInteger>(0, 300);

  qkzhost::ObjectRef ex = host.newObject("JPEGExporterQKZ");
  host.set<RBInteger>(ex, "Quality", in.ConsumeIntegralInRange<RBInteger>(-20, 120));
  host.set<bool>(ex, "Progressive", in.ConsumeBool());
  host.set<bool>(ex, "OptimizeCoding", in.ConsumeBool());
  host.set<RBInteger>(ex, "DCTMethod", in.ConsumeIntegralInRange<RBInteger>(-2, 4));
  host.set<RBInteger>(ex, "HorizontalResolution", in.ConsumeIntegral<int32_t>());
  host.set<RBInteger>(ex, "VerticalResolution", in.ConsumeIntegral<int32_t>());
  // Goes one step past the ResolutionUnit constants, 0 to 2, on either side.
  host.set<RBInteger>(ex, "ResolutionUnit", in.ConsumeIntegralInRange<RBInteger>(-1, 3));
  const char *const blocks[] = {"EXIFData", "XMPData", "ProfileData"};
  // The limit of 70000 lies above the 65533 payload bytes one JPEG marker segment can carry, so
  // blocks too large for a single segment occur too.
  for (const char *block : blocks)
    if (in.ConsumeBool())
      host.set(ex, block, host.newString(in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, 70000)), 0xFFFF));
  const int markers = in.ConsumeIntegralInRange<int>(0, 3);
  for (int i = 0; i < markers; i++) {
    // Marker indexes run from 0 to 15, so -1 and 16 fall just outside at both ends.
    const RBInteger index = in.ConsumeIntegralInRange<RBInteger>(-1, 16);
    host.call<void>(ex, "Markers(Index as integer, assigns value as string)", index,
                    host.newString(in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, 70000)), 0xFFFF));
    scope.TakeException();
  }
  const std::string pixels = in.ConsumeRemainingBytesAsString();

  if (source < 3) {
    // The block is as large as the leftover input, whatever height and rowBytes claim: 10 rows of
    // 30 bytes ask for 300 bytes even when only 12 are left.
    qkzhost::ObjectRef block = host.newMemoryBlock(static_cast<int64_t>(pixels.size()));
    if (!pixels.empty()) std::copy(pixels.begin(), pixels.end(), host.memoryBlockData(block));
    host.call<void>(ex, kDataMethods[source], block, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                    static_cast<uint32_t>(rowBytes));
  } else {
    if (width < 1 || height < 1) return 0;
    qkzhost::ObjectRef picture = host.newPicture(static_cast<int32_t>(width), static_cast<int32_t>(height));
    // Stops at the end of the input or of the picture, whichever comes first; one to three
    // trailing bytes make no pixel.
    for (size_t i = 0; i + 4 <= pixels.size() && i / 4 < static_cast<size_t>(width * height); i += 4) {
      const uint32_t argb = static_cast<uint8_t>(pixels[i]) << 24 | static_cast<uint8_t>(pixels[i + 1]) << 16 |
                            static_cast<uint8_t>(pixels[i + 2]) << 8 | static_cast<uint8_t>(pixels[i + 3]);
      // Pixels fill row by row: with width 5, i = 28 gives pixel 7, which is column 2 of row 1.
      const size_t at = i / 4;
      // Alpha is forced to FF, so the first of the four bytes has no effect.
      host.setPixel(picture, static_cast<int32_t>(at % width), static_cast<int32_t>(at / width), argb | 0xFF000000u);
    }
    host.set(ex, "Picture", picture);
    host.call<void>(ex, source == 3 ? "Export" : "ExportGray");
  }
  scope.TakeException();

  // A refused or failed export is an acceptable outcome; only a claimed success has to prove
  // itself.
  if (host.get<RBInteger>(ex, "ErrorCode") == 0) {
    const std::string jpeg = host.get<qkzhost::StringRef>(ex, "Data").bytes();
    qkzhost::ObjectRef im = host.newObject("JPEGImporterQKZ");
    host.set(im, "Data", host.newString(jpeg, 0xFFFF));
    if (!host.call<bool>(im, "ReadHeader as boolean") || host.get<RBInteger>(im, "Width") != width ||
        host.get<RBInteger>(im, "Height") != height)
      fuzzhost::Finding("a successful export did not write a JPEG of its size");
  }
  return 0;
}
