// ExifOrientation and ExifThumbnail on an arbitrary ExifData block: every read
// stays inside the block, and a thumbnail is a part of it.
#include "FuzzHost.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  qkzhost::Host &host = fuzzhost::Host();
  fuzzhost::InputScope scope;
  const std::string block(reinterpret_cast<const char *>(data), size);
  qkzhost::ObjectRef im = host.newObject("JPEGImporterQKZ");
  host.set(im, "ExifData", host.newString(block, 0xFFFF));
  const RBInteger orientation = host.get<RBInteger>(im, "ExifOrientation");
  if (orientation < -1 || orientation > 65535) fuzzhost::Finding("an orientation no 16-bit field holds");
  const std::string thumbnail = host.get<qkzhost::StringRef>(im, "ExifThumbnail").bytes();
  if (!thumbnail.empty() && block.find(thumbnail) == std::string::npos)
    fuzzhost::Finding("a thumbnail that is not part of the block");
  if (host.get<qkzhost::StringRef>(im, "ExifThumbnail").bytes() != thumbnail)
    fuzzhost::Finding("the thumbnail changed between two reads");
  return 0;
}
