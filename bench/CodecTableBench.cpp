// The cost of reaching the codec through the replaceable JPEGAPI table rather
// than calling it directly: the same image is encoded and decoded both ways in
// memory. The table adds one indirect call per library call, which should not
// show against the work of a whole image.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "BenchImage.h"
#include "codec/JPEGAPI.h"

namespace {

constexpr int kWidth = kBenchWidth;
constexpr int kHeight = kBenchHeight;

// Red and green are ramps by integer division: at x = 1023 red is 1023 * 255 / 1024 = 254, so
// neither ramp reaches 255. Blue keeps the low eight bits of x ^ y, a fine pattern that repeats
// after 256 pixels in both directions: x = 5, y = 3 gives 6.
std::vector<unsigned char> TestPixels() {
  std::vector<unsigned char> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      unsigned char *p = &rgb[(static_cast<size_t>(y) * kWidth + x) * 3];
      p[0] = static_cast<unsigned char>(x * 255 / kWidth);
      p[1] = static_cast<unsigned char>(y * 255 / kHeight);
      p[2] = static_cast<unsigned char>((x ^ y) & 0xFF);
    }
  return rgb;
}

// Both paths use the library's default error manager: the image is valid, and
// an error here would end the run, which is what a benchmark should do.
template <class Api>
std::vector<unsigned char> Encode(const Api &api, const std::vector<unsigned char> &rgb) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  // The error manager has to be in place before the create call, which may already report an error
  // through it.
  cinfo.err = jpeg_std_error(&jerr);
  api.createCompress(&cinfo);
  // With a null buffer and size 0 the memory destination allocates with malloc and may move to a
  // larger block as the output grows. The final pointer and size are stored by finishCompress, so
  // out is not read before that.
  unsigned char *out = nullptr;
  size_t outSize = 0;
  api.memDest(&cinfo, &out, &outSize);
  cinfo.image_width = kWidth;
  cinfo.image_height = kHeight;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // setDefaults derives its settings from in_color_space, so the input description comes first. It
  // also installs default quantisation tables, so setQuality has to follow it or the 85 would be
  // overwritten.
  api.setDefaults(&cinfo);
  api.setQuality(&cinfo, 85, TRUE);
  api.startCompress(&cinfo, TRUE);
  // writeScanlines advances next_scanline, which is both the loop's counter and the index of the
  // next source row.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&rgb[static_cast<size_t>(cinfo.next_scanline) * kWidth * 3]);
    api.writeScanlines(&cinfo, &row, 1);
  }
  api.finishCompress(&cinfo);
  api.destroyCompress(&cinfo);
  std::vector<unsigned char> bytes(out, out + outSize);
  // Destroying the compressor does not release the output buffer; it belongs to the caller, who
  // copies the bytes first and then frees it.
  free(out);
  return bytes;
}

// Decodes row by row into the caller's buffer, each row overwriting the one before, so that after
// the first decode the resize needs no new memory. The result is the number of rows delivered, 768
// for the bench image.
template <class Api>
size_t Decode(const Api &api, const std::vector<unsigned char> &jpeg, std::vector<unsigned char> &row) {
  jpeg_decompress_struct dinfo;
  jpeg_error_mgr jerr;
  dinfo.err = jpeg_std_error(&jerr);
  api.createDecompress(&dinfo);
  api.memSrc(&dinfo, jpeg.data(), jpeg.size());
  api.readHeader(&dinfo, TRUE);
  api.startDecompress(&dinfo);
  // The output dimensions are settled by startDecompress, so the row is sized after it: 1024 * 3 =
  // 3072 bytes here.
  row.resize(static_cast<size_t>(dinfo.output_width) * dinfo.output_components);
  size_t lines = 0;
  while (dinfo.output_scanline < dinfo.output_height) {
    JSAMPROW r = row.data();
    lines += api.readScanlines(&dinfo, &r, 1);
  }
  // Finishing before all rows have been read is an error to the library, so the loop above must
  // run to output_height.
  api.finishDecompress(&dinfo);
  api.destroyDecompress(&dinfo);
  return lines;
}

// The codec called by name.
struct Direct {
  // The create calls are macros in jpeglib.h that add the header's version and structure size.
  // ThroughTable has the same member names, so either type fits Encode and Decode.
  void createCompress(j_compress_ptr c) const { jpeg_create_compress(c); }
  void createDecompress(j_decompress_ptr d) const { jpeg_create_decompress(d); }
  void memDest(j_compress_ptr c, unsigned char **o, size_t *s) const { jpeg_mem_dest(c, o, s); }
  void memSrc(j_decompress_ptr d, const unsigned char *b, size_t n) const { jpeg_mem_src(d, b, n); }
  void setDefaults(j_compress_ptr c) const { jpeg_set_defaults(c); }
  void setQuality(j_compress_ptr c, int q, boolean b) const { jpeg_set_quality(c, q, b); }
  void startCompress(j_compress_ptr c, boolean all) const { jpeg_start_compress(c, all); }
  void writeScanlines(j_compress_ptr c, JSAMPARRAY rows, JDIMENSION n) const { jpeg_write_scanlines(c, rows, n); }
  void finishCompress(j_compress_ptr c) const { jpeg_finish_compress(c); }
  void destroyCompress(j_compress_ptr c) const { jpeg_destroy_compress(c); }
  void readHeader(j_decompress_ptr d, boolean req) const { jpeg_read_header(d, req); }
  void startDecompress(j_decompress_ptr d) const { jpeg_start_decompress(d); }
  JDIMENSION readScanlines(j_decompress_ptr d, JSAMPARRAY rows, JDIMENSION n) const {
    return jpeg_read_scanlines(d, rows, n);
  }
  void finishDecompress(j_decompress_ptr d) const { jpeg_finish_decompress(d); }
  void destroyDecompress(j_decompress_ptr d) const { jpeg_destroy_decompress(d); }
};

// The codec reached through the current table, with the table's own version
// and object sizes, as the importer and exporter reach it.
struct ThroughTable {
  // Bound to one table object: changed entries in it are seen by the next call, but pointing
  // CurrentJPEGAPI at another table is not.
  const JPEGAPI &t;
  void createCompress(j_compress_ptr c) const {
    // The library compares version and size with its own and reports a mismatch as an error.
    t.jpeg_CreateCompress(c, t.libraryVersion, static_cast<size_t>(t.compressStructSize));
  }
  void createDecompress(j_decompress_ptr d) const {
    t.jpeg_CreateDecompress(d, t.libraryVersion, static_cast<size_t>(t.decompressStructSize));
  }
  void memDest(j_compress_ptr c, unsigned char **o, size_t *s) const { t.jpeg_mem_dest(c, o, s); }
  void memSrc(j_decompress_ptr d, const unsigned char *b, size_t n) const { t.jpeg_mem_src(d, b, n); }
  void setDefaults(j_compress_ptr c) const { t.jpeg_set_defaults(c); }
  void setQuality(j_compress_ptr c, int q, boolean b) const { t.jpeg_set_quality(c, q, b); }
  void startCompress(j_compress_ptr c, boolean all) const { t.jpeg_start_compress(c, all); }
  void writeScanlines(j_compress_ptr c, JSAMPARRAY rows, JDIMENSION n) const { t.jpeg_write_scanlines(c, rows, n); }
  void finishCompress(j_compress_ptr c) const { t.jpeg_finish_compress(c); }
  void destroyCompress(j_compress_ptr c) const { t.jpeg_destroy_compress(c); }
  void readHeader(j_decompress_ptr d, boolean req) const { t.jpeg_read_header(d, req); }
  void startDecompress(j_decompress_ptr d) const { t.jpeg_start_decompress(d); }
  JDIMENSION readScanlines(j_decompress_ptr d, JSAMPARRAY rows, JDIMENSION n) const {
    return t.jpeg_read_scanlines(d, rows, n);
  }
  void finishDecompress(j_decompress_ptr d) const { t.jpeg_finish_decompress(d); }
  void destroyDecompress(j_decompress_ptr d) const { t.jpeg_destroy_decompress(d); }
};

// The table is filled before the pointer is followed. BENCHMARK_CAPTURE evaluates its arguments
// inside the registered function, so this runs whenever that function is called, ahead of the
// timed loop.
const JPEGAPI &Table() {
  FillBuiltinJPEGAPI();
  return *CurrentJPEGAPI;
}

template <class Api>
void BM_Encode(benchmark::State &state, Api api) {
  const std::vector<unsigned char> rgb = TestPixels();
  for (auto _ : state) benchmark::DoNotOptimize(Encode(api, rgb));
  // Items are pixels, 786432 per iteration. The 64-bit iteration count stands first so that the
  // whole product is 64-bit; 3000 iterations already exceed a 32-bit int.
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// The input is encoded by the direct codec whichever Api is timed, so both variants decode
// identical bytes, and the encode stays outside the measurement.
template <class Api>
void BM_Decode(benchmark::State &state, Api api) {
  const std::vector<unsigned char> jpeg = Encode(Direct{}, TestPixels());
  std::vector<unsigned char> row;
  for (auto _ : state) benchmark::DoNotOptimize(Decode(api, jpeg, row));
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

}  // namespace

// These stand outside the unnamed namespace so that the other benchmarks can link to them.
std::vector<unsigned char> BenchPixels() { return TestPixels(); }
std::vector<unsigned char> BenchJpeg() { return Encode(Direct{}, TestPixels()); }

BENCHMARK_CAPTURE(BM_Encode, codec_direct, Direct{})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, through_JPEGAPI, ThroughTable{Table()})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, codec_direct, Direct{})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, through_JPEGAPI, ThroughTable{Table()})->Unit(benchmark::kMillisecond);
