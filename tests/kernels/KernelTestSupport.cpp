#include "KernelTestSupport.h"

#include <gtest/gtest.h>

#include <stdlib.h>

namespace kerneltest {

std::vector<unsigned char> SmallJpeg(int width, int height, bool gray) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char *out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = width;
  c.image_height = height;
  c.input_components = gray ? 1 : 3;
  c.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(static_cast<size_t>(width) * c.input_components);
  while (c.next_scanline < c.image_height) {
    for (size_t i = 0; i < row.size(); i++) row[i] = static_cast<unsigned char>(i * 7 + c.next_scanline * 3);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<unsigned char> file(out, out + size);
  free(out);
  return file;
}

StartedDecoder::StartedDecoder(bool gray, J_COLOR_SPACE out) : file_(SmallJpeg(32, 32, gray)) {
  cinfo_.err = jpeg_std_error(&err_);
  jpeg_create_decompress(&cinfo_);
  jpeg_mem_src(&cinfo_, file_.data(), file_.size());
  jpeg_read_header(&cinfo_, TRUE);
  cinfo_.out_color_space = out;
  jpeg_start_decompress(&cinfo_);
}

StartedDecoder::~StartedDecoder() { jpeg_destroy_decompress(&cinfo_); }

std::vector<std::pair<qkz_kernel_level, std::string>> Levels() {
  std::vector<std::pair<qkz_kernel_level, std::string>> levels;
#ifdef QKZ_KERNELS_X86
  levels.emplace_back(QKZ_KERNELS_SSE2, "SSE2");
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) levels.emplace_back(QKZ_KERNELS_AVX2, "AVX2");
#endif
  return levels;
}

}  // namespace kerneltest
