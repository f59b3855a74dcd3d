// The QuickTime writer behind JPEGMovieQKZ.BuildMovie. Every size that depends
// on the frames is known before the first byte is written, so the file is
// written front to back in one pass: ftyp, wide, the mdat header, the frames,
// then moov with the track's tables. All numbers are big-endian.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

#include "movie/Movie.h"

namespace {

const uint32_t MovieCreationTime = 0xD503EC8E;      // 2017-03-31 11:22:54, seconds since 1904
const uint32_t MovieModificationTime = 0xD503EC91;  // three seconds later

const size_t kReservedOutput = 1048576;
const int64_t kLongestDuration = 2147483647;
const uint64_t kLargestFrameBytes = 2000000000;
const uint64_t kLongestString = 2147483647;

// Sizes of the atoms, header included; those with frame tables grow by 4 or 8
// bytes a frame.
const uint32_t kFtypSize = 32, kWideSize = 8, kMdatHeaderSize = 8;
const uint32_t kMoovFixedSize = 673, kTrakFixedSize = 557, kMdiaFixedSize = 421, kMinfFixedSize = 321,
               kStblFixedSize = 198, kStszFixedSize = 20, kStcoFixedSize = 16;
const uint32_t kFirstFrameOffset = kFtypSize + kWideSize + kMdatHeaderSize;  // 48

class Writer {
 public:
  explicit Writer(MovieBytes &out) : out_(out) {}

  void u8(uint8_t v) { out_.append(&v, 1); }
  void u16(uint32_t v) {
    u8(static_cast<uint8_t>(v >> 8));
    u8(static_cast<uint8_t>(v));
  }
  void u32(uint32_t v) {
    u16(v >> 16);
    u16(v & 0xFFFF);
  }
  void type(const char *fourCharacters) { bytes(fourCharacters, 4); }
  void header(uint32_t size, const char *fourCharacters) {
    u32(size);
    type(fourCharacters);
  }
  void zeros(size_t count) { out_.appendZeros(count); }
  void bytes(const void *data, size_t count) { out_.append(data, count); }
  // A length byte followed by the text.
  void pascal(const char *text) {
    size_t n = strlen(text);
    u8(static_cast<uint8_t>(n));
    bytes(text, n);
  }
  void identityMatrix() {
    const uint32_t m[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    for (uint32_t v : m) u32(v);
  }

 private:
  MovieBytes &out_;
};

// TimeScale x SecondsPerFrame without the fraction. A product that is not a
// number answers 0 (no usable duration); one beyond any 32-bit duration is
// held at a value that still reads as too long, rather than converted into
// whatever the processor makes of an out-of-range value.
int64_t FrameDuration(int32_t timeScale, double secondsPerFrame) {
  double product = static_cast<double>(timeScale) * secondsPerFrame;
  if (isnan(product)) return 0;
  if (product >= 9.0e15) return static_cast<int64_t>(9.0e15);
  if (product <= -9.0e15) return static_cast<int64_t>(-9.0e15);
  return static_cast<int64_t>(product);  // towards zero
}

const char *CheckMovie(const JPEGMovieData &m, int64_t &frameDuration, int64_t &totalDuration, uint64_t &frameBytes) {
  const uint64_t n = m.frameCount;
  frameBytes = 0;
  for (size_t i = 0; i < m.frameCount; ++i) frameBytes += m.frameSizes[i];
  if (n == 0) return "No frames for movie.";
  if (m.TimeScale < 1) return "Timescale must be positive number.";
  if (m.SecondsPerFrame < 0.001) return "SecondsPerFrame must be positive number.";
  frameDuration = FrameDuration(m.TimeScale, m.SecondsPerFrame);
  if (frameDuration < 1) return "Frame duration must be positive number.";
  // frameDuration is at least 1 here, so the product only needs guarding
  // against growing past what any check below lets through.
  totalDuration = static_cast<uint64_t>(frameDuration) > static_cast<uint64_t>(kLongestDuration) / n
                      ? kLongestDuration + 1
                      : frameDuration * static_cast<int64_t>(n);
  if (totalDuration < 1) return "Total duration must be positive number.";
  if (totalDuration > kLongestDuration) return "Total duration too long.";
  if (m.Width < 20) return "Width too small.";
  if (m.Width > 32767) return "Width too big.";
  if (m.Height < 32) return "Height too small.";
  if (m.Height > 32767) return "Height too big.";
  if (frameBytes > kLargestFrameBytes) return "JPEG file sizes too big.";
  return nullptr;
}

void WriteMoov(Writer &w, const JPEGMovieData &m, uint32_t frameDuration, uint32_t totalDuration) {
  const uint32_t n = static_cast<uint32_t>(m.frameCount);
  const uint32_t width = static_cast<uint32_t>(m.Width);
  const uint32_t height = static_cast<uint32_t>(m.Height);
  const uint32_t timeScale = static_cast<uint32_t>(m.TimeScale);

  w.header(kMoovFixedSize + 8 * n, "moov");

  w.header(108, "mvhd");
  w.u32(0);  // version, flags
  w.u32(MovieCreationTime);
  w.u32(MovieModificationTime);
  w.u32(timeScale);
  w.u32(totalDuration);
  w.u32(0x00010000);  // preferred rate 1.0
  w.u16(0x0100);      // preferred volume 1.0
  w.zeros(10);
  w.identityMatrix();
  w.zeros(6 * 4);  // preview time and duration, poster time, selection time and duration, current time
  w.u32(2);        // next track ID

  w.header(kTrakFixedSize + 8 * n, "trak");

  w.header(92, "tkhd");
  w.u32(0x0000000F);  // version 0; enabled, in movie, in preview, in poster
  w.u32(MovieModificationTime);
  w.u32(MovieModificationTime);
  w.u32(1);  // track ID
  w.u32(0);
  w.u32(totalDuration);
  w.zeros(8);
  w.u16(0);  // layer
  w.u16(0);  // alternate group
  w.u16(0);  // volume
  w.u16(0);
  w.identityMatrix();
  w.u32(width << 16);  // 16.16 fixed point; at most 32767, so it fits
  w.u32(height << 16);

  w.header(36, "edts");
  w.header(28, "elst");
  w.u32(0);
  w.u32(1);  // entries
  w.u32(totalDuration);
  w.u32(0);           // media time
  w.u32(0x00010000);  // media rate 1.0

  w.header(kMdiaFixedSize + 8 * n, "mdia");

  w.header(32, "mdhd");
  w.u32(0);
  w.u32(MovieModificationTime);
  w.u32(MovieModificationTime);
  w.u32(timeScale);
  w.u32(totalDuration);
  w.u16(0);  // language
  w.u16(0);  // quality

  w.header(60, "hdlr");
  w.u32(0);
  w.type("mhlr");
  w.type("vide");
  w.type("appl");
  w.u32(0x10000000);
  w.u32(0x000100E7);
  w.pascal("Apple Video Mediensteuerung");

  w.header(kMinfFixedSize + 8 * n, "minf");

  w.header(20, "vmhd");
  w.u32(0x00000001);  // version 0, flags 1
  w.u16(0x0040);      // graphics mode: dither copy
  w.u16(0x8000);
  w.u16(0x8000);
  w.u16(0x8000);

  w.header(59, "hdlr");
  w.u32(0);
  w.type("dhlr");
  w.type("alis");
  w.type("appl");
  w.u32(0x10000001);
  w.u32(0x000100FF);
  w.pascal("Apple Alias-Datensteuerung");

  w.header(36, "dinf");
  w.header(28, "dref");
  w.u32(0);
  w.u32(1);  // entries
  w.header(12, "alis");
  w.u32(0x00000001);  // the data is in this file

  w.header(kStblFixedSize + 8 * n, "stbl");

  w.header(102, "stsd");
  w.u32(0);
  w.u32(1);  // entries
  w.header(86, "jpeg");
  w.zeros(6);
  w.u16(1);  // data reference index
  w.u16(1);  // version
  w.u16(1);  // revision level
  w.type("appl");
  w.u32(0);           // temporal quality
  w.u32(0x00000200);  // spatial quality
  w.u16(width);
  w.u16(height);
  w.u32(0x00480000);  // 72 dpi
  w.u32(0x00480000);
  w.u32(0);  // data size
  w.u16(1);  // frames per sample
  w.pascal("Foto - JPEG");
  w.zeros(32 - 1 - 11);
  w.u16(24);      // depth
  w.u16(0xFFFF);  // no colour table

  w.header(24, "stts");
  w.u32(0);
  w.u32(1);  // entries
  w.u32(n);
  w.u32(frameDuration);

  w.header(28, "stsc");
  w.u32(0);
  w.u32(1);  // entries
  w.u32(1);  // first chunk
  w.u32(1);  // samples per chunk
  w.u32(1);  // sample description ID

  w.header(kStszFixedSize + 4 * n, "stsz");
  w.u32(0);
  w.u32(0);  // the sizes differ: one entry a frame
  w.u32(n);
  for (size_t i = 0; i < m.frameCount; ++i) w.u32(static_cast<uint32_t>(m.frameSizes[i]));

  w.header(kStcoFixedSize + 4 * n, "stco");
  w.u32(0);
  w.u32(n);
  uint32_t offset = kFirstFrameOffset;  // every frame is a chunk of its own
  for (size_t i = 0; i < m.frameCount; ++i) {
    w.u32(offset);
    offset += static_cast<uint32_t>(m.frameSizes[i]);
  }
}

}  // namespace

uint64_t QuickTimeMovieSize(uint64_t frameCount, uint64_t frameBytes) {
  return kFirstFrameOffset + frameBytes + kMoovFixedSize + 8 * frameCount;
}

bool BuildQuickTimeMovie(JPEGMovieData &movie, const uint8_t **bytes, size_t *length, const char **errorText) {
  int64_t frameDuration = 0, totalDuration = 0;
  uint64_t frameBytes = 0;
  if (const char *problem = CheckMovie(movie, frameDuration, totalDuration, frameBytes)) {
    if (errorText) *errorText = problem;
    return false;
  }
  const uint64_t n = movie.frameCount;
  // The movie goes back to the program as one host string, whose length is a
  // 32-bit number; that also keeps every atom size and chunk offset in 32
  // bits. Only tens of millions of frames get here past the checks above.
  const uint64_t total = QuickTimeMovieSize(n, frameBytes);
  if (total > kLongestString) {
    if (errorText) *errorText = "JPEG file sizes too big.";
    return false;
  }
  MovieBytes &out = movie.movie;
  out.reserve(static_cast<size_t>(total));  // the tables then fit without a throw

  // The head goes into the room before the frames.
  MovieBytes head;
  Writer h(head);
  h.header(kFtypSize, "ftyp");
  h.type("qt  ");
  h.u32(0x20050300);  // minor version
  h.type("qt  ");
  h.zeros(12);
  h.header(kWideSize, "wide");
  h.header(static_cast<uint32_t>(kMdatHeaderSize + frameBytes), "mdat");
  memcpy(out.data(), head.data(), kFirstFrameOffset);

  Writer w(out);
  WriteMoov(w, movie, static_cast<uint32_t>(frameDuration), static_cast<uint32_t>(totalDuration));
  *bytes = out.data();
  *length = out.size();
  return true;
}

void EndBuiltMovie(JPEGMovieData &movie) {
  size_t end = kFirstFrameOffset;
  for (size_t i = 0; i < movie.frameCount; ++i) end += movie.frameSizes[i];
  movie.movie.truncate(end);
}

// ---------------------------------------------------------------------------
// The record's frames and its buffer.

JPEGMovieData::~JPEGMovieData() { free(frameSizes); }

void AppendMovieFrame(JPEGMovieData &movie, const uint8_t *bytes, size_t size) {
  if (movie.frameCount == movie.frameCapacity) {
    const size_t capacity = movie.frameCapacity ? movie.frameCapacity * 2 : 64;
    if (capacity > SIZE_MAX / sizeof(size_t)) throw std::bad_alloc();
    void *grown = realloc(movie.frameSizes, capacity * sizeof(size_t));
    if (!grown) throw std::bad_alloc();
    movie.frameSizes = static_cast<size_t *>(grown);
    movie.frameCapacity = capacity;
  }
  if (!bytes) size = 0;
  MovieBytes &all = movie.movie;
  if (all.size() == 0) {
    all.reserve(kReservedOutput > kFirstFrameOffset + size ? kReservedOutput : kFirstFrameOffset + size);
    all.appendZeros(kFirstFrameOffset);
  }
  all.append(bytes, size);
  movie.frameSizes[movie.frameCount++] = size;
}

namespace {

// Asks that the whole huge pages in the part not yet written be backed by
// huge pages where the system has them: frames of many megabytes otherwise
// pay a page fault for every 4 KiB on their first write, which costs more
// than the copy itself. Only advice; small buffers are left alone.
void AdviseHugePages(uint8_t *from, size_t bytes) {
#ifdef MADV_HUGEPAGE
  const uintptr_t kHugePage = uintptr_t(2) << 20;
  if (!from || bytes < 4 * kHugePage) return;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(from) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(from) + bytes) & ~(kHugePage - 1);
  if (end > start) madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
#else
  (void)from;
  (void)bytes;
#endif
}

}  // namespace

MovieBytes::~MovieBytes() { free(data_); }

void MovieBytes::reserve(size_t capacity) {
  if (capacity <= capacity_) return;
  void *grown = realloc(data_, capacity);
  if (!grown) throw std::bad_alloc();
  data_ = static_cast<uint8_t *>(grown);
  capacity_ = capacity;
  AdviseHugePages(data_ + size_, capacity_ - size_);
}

void MovieBytes::makeRoom(size_t count) {
  if (count <= capacity_ - size_) return;
  if (count > SIZE_MAX - size_) throw std::bad_alloc();
  size_t capacity = capacity_ ? capacity_ : 1;
  while (capacity < size_ + count) capacity = capacity > SIZE_MAX / 2 ? size_ + count : capacity * 2;
  reserve(capacity);
}

void MovieBytes::append(const void *bytes, size_t count) {
  if (count == 0) return;
  makeRoom(count);
  memcpy(data_ + size_, bytes, count);
  size_ += count;
}

void MovieBytes::appendZeros(size_t count) {
  if (count == 0) return;
  makeRoom(count);
  memset(data_ + size_, 0, count);
  size_ += count;
}
