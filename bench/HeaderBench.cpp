// ReadHeader of a 24-megapixel file, sequential and progressive, through
// JPEGImporterQKZ (the plug-in loaded from its library) beside the codec's own
// jpeg_read_header on the same bytes. A header read should cost what the
// header costs: the progressive figure close to the sequential one, both close
// to the codec's.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "jpeglib.h"
#include "qkzhost/Host.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

// A smooth picture of that size encoded by the codec called directly.
const std::string &LargeJpeg(bool progressive) {
  static std::string files[2];
  std::string &file = files[progressive ? 1 : 0];
  if (!file.empty()) return file;
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char *buffer = nullptr;
  size_t size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = kWidth;
  cinfo.image_height = kHeight;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 85, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<unsigned char> row(kWidth * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    const unsigned y = cinfo.next_scanline;
    for (int x = 0; x < kWidth; x++) {
      row[x * 3] = static_cast<unsigned char>(x / 24);
      row[x * 3 + 1] = static_cast<unsigned char>(y / 16);
      row[x * 3 + 2] = static_cast<unsigned char>((x + y) / 40);
    }
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  file.assign(reinterpret_cast<char *>(buffer), size);
  free(buffer);
  return file;
}

void BM_ReadHeader_codec_direct(benchmark::State &state) {
  const std::string &jpeg = LargeJpeg(state.range(0) != 0);
  for (auto _ : state) {
    jpeg_decompress_struct dinfo;
    jpeg_error_mgr jerr;
    dinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&dinfo);
    jpeg_mem_src(&dinfo, reinterpret_cast<const unsigned char *>(jpeg.data()), jpeg.size());
    jpeg_read_header(&dinfo, TRUE);
    benchmark::DoNotOptimize(dinfo.image_width);
    jpeg_destroy_decompress(&dinfo);
  }
}

void BM_ReadHeader_importer(benchmark::State &state) {
  const std::string &jpeg = LargeJpeg(state.range(0) != 0);
  qkzhost::Host host;
  if (!host.loadPlugin(QKZ_PLUGIN_PATH)) {
    state.SkipWithError(host.lastLoadError().c_str());
    return;
  }
  qkzhost::ObjectRef importer = host.newObject("JPEGImporterQKZ");
  host.set(importer, "Data", host.newString(jpeg, 0xFFFF));
  host.set<bool>(importer, "ReadMarkers", true);
  for (auto _ : state) benchmark::DoNotOptimize(host.call<bool>(importer, "ReadHeader as boolean"));
}

}  // namespace

BENCHMARK(BM_ReadHeader_codec_direct)->ArgName("progressive")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadHeader_importer)->ArgName("progressive")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
