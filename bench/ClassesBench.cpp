// Whole decodes through JPEGImporterQKZ and encodes through JPEGExporterQKZ,
// as a program runs them in the replacement host (the plug-in loaded from its
// library), against the codec doing the same work on buffers of its own. The
// classes add the host round trips, the memory blocks, strings and pictures
// they fill or read and, for a Picture, the conversion of every row.
#include <benchmark/benchmark.h>

#include <algorithm>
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

// An encode through JPEGExporterQKZ of the same pixels, baseline at quality 85
// as the direct encode of CodecTableBench: from a memory block (ExportRGB), or
// from a Picture drawn with them (Export), into the Data string.
void BM_Encode_exporter(benchmark::State &state) {
  const bool fromPicture = state.range(0) != 0;
  const std::vector<unsigned char> rgb = BenchPixels();
  qkzhost::Host host;
  if (!host.loadPlugin(QKZ_PLUGIN_PATH)) {
    state.SkipWithError(host.lastLoadError().c_str());
    return;
  }
  qkzhost::ObjectRef exporter = host.newObject("JPEGExporterQKZ");
  host.set<RBInteger>(exporter, "Quality", 85);
  host.set<bool>(exporter, "Progressive", false);
  qkzhost::ObjectRef block = host.newMemoryBlock(static_cast<int64_t>(rgb.size()));
  std::copy(rgb.begin(), rgb.end(), host.memoryBlockData(block));
  if (fromPicture) {
    qkzhost::ObjectRef picture = host.newPicture(kBenchWidth, kBenchHeight);
    for (int y = 0; y < kBenchHeight; y++)
      for (int x = 0; x < kBenchWidth; x++) {
        const unsigned char *p = &rgb[(static_cast<size_t>(y) * kBenchWidth + x) * 3];
        host.setPixel(picture, x, y, 0xFF000000u | p[0] << 16 | p[1] << 8 | p[2]);
      }
    host.set(exporter, "Picture", picture);
  }
  for (auto _ : state) {
    if (fromPicture)
      host.call<void>(exporter, "Export");
    else
      host.call<void>(exporter, "ExportRGB(data as memoryblock, width as UInt32, height as UInt32, rowbytes as UInt32)",
                      block, uint32_t{kBenchWidth}, uint32_t{kBenchHeight}, uint32_t{kBenchWidth * 3});
    benchmark::DoNotOptimize(host.get<qkzhost::StringRef>(exporter, "Data").get());
  }
  if (host.get<RBInteger>(exporter, "ErrorCode") != 0) state.SkipWithError("the export failed");
  state.SetItemsProcessed(state.iterations() * kBenchWidth * kBenchHeight);
}

}  // namespace

BENCHMARK(BM_Encode_exporter)->ArgName("picture")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_codec_direct)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_importer)->ArgName("mode")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
