// The movie builder on arbitrary frames (strings and memory blocks) and
// settings. A movie it answers is a QuickTime file whose top-level atoms
// cover it exactly.
#include <fuzzer/FuzzedDataProvider.h>

#include "FuzzHost.h"

namespace {

// Turns one input into optional movie settings and up to eight frames, builds the movie and walks
// its atoms. Big32 reads each atom's size, and needs four bytes from its offset on; the walk sees
// to that by asking for a whole 8-byte header first.
uint32_t Big32(const std::string &b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24 | static_cast<uint8_t>(b[at + 1]) << 16 |
         static_cast<uint8_t>(b[at + 2]) << 8 | static_cast<uint8_t>(b[at + 3]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  qkzhost::Host &host = fuzzhost::Host();
  fuzzhost::InputScope scope;
  FuzzedDataProvider in(data, size);
  qkzhost::ObjectRef movie = host.newObject("JPEGMovieQKZ");
  if (in.ConsumeBool()) host.set<RBInteger>(movie, "Width", in.ConsumeIntegralInRange<RBInteger>(-5, 70000));
  if (in.ConsumeBool()) host.set<RBInteger>(movie, "Height", in.ConsumeIntegralInRange<RBInteger>(-5, 70000));
  if (in.ConsumeBool()) host.set<RBInteger>(movie, "TimeScale", in.ConsumeIntegral<int32_t>());
  if (in.ConsumeBool()) host.set<double>(movie, "SecondsPerFrame", in.ConsumeFloatingPoint<double>());
  scope.TakeException();
  const int frames = in.ConsumeIntegralInRange<int>(0, 8);
  // The count is only an upper limit: the loop also ends when the input runs out, and a frame may
  // be empty.
  for (int i = 0; i < frames && in.remaining_bytes() > 0; i++) {
    const bool asBlock = in.ConsumeBool();
    const std::string frame = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, 4096));
    if (asBlock) {
      qkzhost::ObjectRef block = host.newMemoryBlock(static_cast<int64_t>(frame.size()));
      if (!frame.empty()) std::copy(frame.begin(), frame.end(), host.memoryBlockData(block));
      host.call<void>(movie, "AddFrame(Image as MemoryBlock)", block);
    } else {
      host.call<void>(movie, "AddFrame(Image as String)", host.newString(frame, 0xFFFF));
    }
    scope.TakeException();
  }
  host.get<double>(movie, "Duration");
  const std::string bytes = host.call<qkzhost::StringRef>(movie, "BuildMovie as String").bytes();
  scope.TakeException();
  size_t at = 0;
  while (at + 8 <= bytes.size()) {
    const uint32_t atom = Big32(bytes, at);
    // An atom counts its own 8-byte header, so a smaller size is reported; 0 would not even
    // advance the walk. The subtraction cannot wrap, as the loop condition keeps at below the
    // size.
    if (atom < 8 || atom > bytes.size() - at) fuzzhost::Finding("a top-level atom runs past the movie");
    at += atom;
  }
  // One to seven bytes left over end the loop early: atoms of 8 and 12 cover 20 bytes, but in 23
  // the walk stops at 20.
  if (at != bytes.size()) fuzzhost::Finding("the movie ends inside an atom");
  return 0;
}
