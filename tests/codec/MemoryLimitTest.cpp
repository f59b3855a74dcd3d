// The memory limit every codec object gets: JPEGMEM as the library reads it,
// otherwise three quarters of the machine's memory as the kernel counts it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "codec/MemoryLimit.h"
#include "jpeglib.h"

namespace {

// MemTotal from /proc/meminfo, in bytes; 0 when it cannot be read.
int64_t KernelMemTotal() {
  std::ifstream meminfo("/proc/meminfo");
  std::string label;
  int64_t kilobytes = 0;
  while (meminfo >> label && label != "MemTotal:") meminfo.ignore(1 << 20, '\n');
  return label == "MemTotal:" && (meminfo >> kilobytes) ? kilobytes * 1024 : 0;
}

// The limit a fresh decompression object gets with JPEGMEM as given (nullptr:
// unset).
long LimitWith(const char *jpegmem) {
  if (jpegmem) setenv("JPEGMEM", jpegmem, 1);
  else unsetenv("JPEGMEM");
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  LimitCodecMemory(reinterpret_cast<j_common_ptr>(&cinfo));
  const long limit = cinfo.mem->max_memory_to_use;
  jpeg_destroy_decompress(&cinfo);
  unsetenv("JPEGMEM");
  return limit;
}

TEST(CodecMemoryLimit, WithoutJPEGMEMThreeQuartersOfTheMachine) {
  const int64_t total = KernelMemTotal();
  if (total == 0) GTEST_SKIP() << "no /proc/meminfo";
  EXPECT_EQ(LimitWith(nullptr), total / 4 * 3);
  EXPECT_EQ(LimitWith("0"), total / 4 * 3) << "0 is no limit, so the default";
}

TEST(CodecMemoryLimit, JPEGMEMIsKeptInTheLibrarysUnits) {
  EXPECT_EQ(LimitWith("5000"), 5000L * 1000);
  EXPECT_EQ(LimitWith("64M"), 64L * 1000 * 1000);
}

}  // namespace
