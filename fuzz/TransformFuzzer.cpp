// Transform of arbitrary bytes in every kind, with and without trim and
// grayscale, progressive or not, every copy option. An input that is no JPEG
// leaves the output as it was; a Transform that succeeds writes a file whose
// header the importer reads, unless it refused the input's too.
#include <fuzzer/FuzzedDataProvider.h>

#include "FuzzHost.h"
#include "TestFiles.h"

namespace {

const char *const kKinds[] = {nullptr,     "Rotate90",  "Rotate180",       "Rotate270",
                              "Transpose", "Transverse", "MirrorHorizonal", "MirrorVertical"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  qkzhost::Host &host = fuzzhost::Host();
  const std::string in = fuzzhost::ScratchFolder() + "/in.jpg", out = fuzzhost::ScratchFolder() + "/out.jpg";
  fuzzhost::InputScope scope;
  FuzzedDataProvider provider(data, size);
  const char *kind = kKinds[provider.ConsumeIntegralInRange<size_t>(0, 7)];
  const bool trim = provider.ConsumeBool(), gray = provider.ConsumeBool();
  const bool progressive = provider.ConsumeBool(), optimize = provider.ConsumeBool();
  const RBInteger copy = provider.ConsumeIntegralInRange<RBInteger>(0, 3);
  const std::string jpeg = provider.ConsumeRemainingBytesAsString();
  if (!testfiles::Spit(in, jpeg) || !testfiles::Spit(out, "before")) fuzzhost::Finding("scratch files cannot be written");

  {
    qkzhost::ObjectRef t = host.newObject("JPEGTransformationQKZ");
    host.set(t, "InputFile", host.newFolderItem(in));
    host.set(t, "OutputFile", host.newFolderItem(out));
    if (kind) host.set<bool>(t, kind, true);
    host.set<bool>(t, "Trim", trim);
    host.set<bool>(t, "Grayscale", gray);
    host.set<bool>(t, "Progressive", progressive);
    host.set<bool>(t, "OptimizeCoding", optimize);
    host.set<RBInteger>(t, "CopyOption", copy);
    const bool done = host.call<bool>(t, "Transform as boolean");
    const std::string written = testfiles::Slurp(out);
    if (jpeg.size() < 2 || static_cast<uint8_t>(jpeg[0]) != 0xFF || static_cast<uint8_t>(jpeg[1]) != 0xD8) {
      if (done || written != "before") fuzzhost::Finding("an input that is no JPEG touched the output");
    }
    if (done) {
      // The header read answers for the decoder's start: a file the decoder
      // refuses (sampling factors it cannot upsample, say) transforms, and
      // its output is refused as it was.
      const auto readable = [&host](const std::string &bytes) {
        qkzhost::ObjectRef im = host.newObject("JPEGImporterQKZ");
        host.set(im, "Data", host.newString(bytes, 0xFFFF));
        return host.call<bool>(im, "ReadHeader as boolean");
      };
      if (!readable(written) && readable(jpeg)) fuzzhost::Finding("a transformed file has no readable header");
    }
  }
  return 0;
}
