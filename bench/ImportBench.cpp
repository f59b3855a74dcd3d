// A whole decode through JPEGImporterQKZ, as a program runs it in the
// replacement host (the plug-in loaded from its library), against the codec
// decoding the same bytes into a buffer of its own. The importer adds the host
// round trips, the memory block or picture it fills and, for a Picture, the
// conversion of every row into the picture's layout.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "BenchImage.h"
#include "jpeglib.h"
#include "qkzhost/Host.h"

namespace {

std::vector<unsigned char> DecodeDirect(const std::vector<unsigned char> &jpeg) {
  jpeg_decompress_struct dinfo;
  jpeg_error_mgr jerr;
  dinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&dinfo);
  jpeg_mem_src(&dinfo, jpeg.data(), jpeg.size());
  jpeg_read_header(&dinfo, TRUE);
  jpeg_start_decompress(&dinfo);
  const size_t rowBytes = static_cast<size_t>(dinfo.output_width) * dinfo.output_components;
  std::vector<unsigned char> pixels(rowBytes * dinfo.output_height);
  while (dinfo.output_scanline < dinfo.output_height) {
    JSAMPROW row = &pixels[dinfo.output_scanline * rowBytes];
    jpeg_read_scanlines(&dinfo, &row, 1);
  }
  jpeg_finish_decompress(&dinfo);
  jpeg_destroy_decompress(&dinfo);
  return pixels;
}

void BM_Decode_codec_direct(benchmark::State &state) {
  const std::vector<unsigned char> jpeg = BenchJpeg();
  for (auto _ : state) benchmark::DoNotOptimize(DecodeDirect(jpeg));
  state.SetItemsProcessed(state.iterations() * kBenchWidth * kBenchHeight);
}

// Mode 1 (RGB into PictureData) or 0 (a Picture), from the Data property.
void BM_Decode_importer(benchmark::State &state) {
  const RBInteger mode = state.range(0);
  const std::vector<unsigned char> jpeg = BenchJpeg();
  qkzhost::Host host;
  if (!host.loadPlugin(QKZ_PLUGIN_PATH)) {
    state.SkipWithError(host.lastLoadError().c_str());
    return;
  }
  qkzhost::ObjectRef importer = host.newObject("JPEGImporterQKZ");
  host.set(importer, "Data", host.newString(std::string(jpeg.begin(), jpeg.end()), 0xFFFF));
  host.set<RBInteger>(importer, "Mode", mode);
  for (auto _ : state) {
    host.call<void>(importer, "Import");
    benchmark::DoNotOptimize(mode == 0 ? host.get<qkzhost::ObjectRef>(importer, "Picture").get()
                                       : host.get<qkzhost::ObjectRef>(importer, "PictureData").get());
  }
  if (mode == 0 && !host.get<qkzhost::ObjectRef>(importer, "Picture")) state.SkipWithError("no picture");
  state.SetItemsProcessed(state.iterations() * kBenchWidth * kBenchHeight);
}

}  // namespace

BENCHMARK(BM_Decode_codec_direct)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_importer)->ArgName("mode")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
