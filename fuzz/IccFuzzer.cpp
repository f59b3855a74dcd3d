// ICC profile reassembly from an arbitrary set of APP2 chunks in front of a
// small JPEG of our own making. Each chunk is taken from the input as its
// sequence number, its chunk count, a length and that many profile bytes; the
// profile the importer answers must be exactly the one the chunks make, or
// none when they do not make one.
#include <fuzzer/FuzzedDataProvider.h>

#include <map>

#include "FuzzHost.h"

namespace {

// A 16 x 8 JPEG from the plug-in's own writer, without its SOI.
const std::string &BaseJpegBody() {
  static std::string body;
  if (body.empty()) {
    qkzhost::Host &host = fuzzhost::Host();
    qkzhost::ObjectRef picture = host.newPicture(16, 8);
    host.fill(picture, 0xFF336699);
    body = host.callGlobal<qkzhost::StringRef>(fuzzhost::GlobalsModule(),
                                               "PictureToJPEGStringQKZ(pic as picture, quality as integer = 80) as string",
                                               picture, RBInteger{75})
               .bytes();
    if (body.size() < 4) fuzzhost::Finding("the base JPEG could not be written");
    body = body.substr(2);
  }
  return body;
}

struct Chunk {
  int sequence;
  int count;
  std::string bytes;
};

// The profile the chunks make, by the reassembly rules; false for none.
bool Expected(const std::vector<Chunk> &chunks, std::string *profile) {
  if (chunks.empty()) return false;
  const int count = chunks[0].count;
  std::map<int, std::string> parts;
  for (const Chunk &c : chunks) {
    if (c.count != count || c.sequence == 0 || c.sequence > count || parts.count(c.sequence)) return false;
    parts[c.sequence] = c.bytes;
  }
  if (static_cast<int>(parts.size()) != count) return false;
  profile->clear();
  for (const auto &part : parts) *profile += part.second;
  return !profile->empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  qkzhost::Host &host = fuzzhost::Host();
  const std::string &body = BaseJpegBody();
  fuzzhost::InputScope scope;
  FuzzedDataProvider in(data, size);
  std::vector<Chunk> chunks;
  std::string jpeg = "\xFF\xD8";
  while (in.remaining_bytes() > 0 && chunks.size() < 300) {
    const bool other = in.ConsumeIntegralInRange<int>(0, 15) == 0;  // an APP2 that is no ICC chunk
    Chunk c{in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<uint8_t>(),
            in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, 300))};
    std::string payload = other ? "ICC_PROFILX" + std::string(1, '\0') : "ICC_PROFILE" + std::string(1, '\0');
    payload += static_cast<char>(c.sequence);
    payload += static_cast<char>(c.count);
    payload += c.bytes;
    const size_t length = payload.size() + 2;
    jpeg += "\xFF\xE2";
    jpeg += static_cast<char>(length >> 8);
    jpeg += static_cast<char>(length & 0xFF);
    jpeg += payload;
    if (!other) chunks.push_back(c);
  }
  jpeg += body;

  qkzhost::ObjectRef im = host.newObject("JPEGImporterQKZ");
  host.set(im, "Data", host.newString(jpeg, 0xFFFF));
  host.set<bool>(im, "ReadProfileData", true);
  if (!host.call<bool>(im, "ReadHeader as boolean")) fuzzhost::Finding("the header of a valid JPEG was not read");
  const std::string profile = host.get<qkzhost::StringRef>(im, "ProfileData").bytes();
  std::string expected;
  if (!Expected(chunks, &expected)) expected.clear();
  if (profile != expected) fuzzhost::Finding("the profile is not the one the chunks make");
  return 0;
}
