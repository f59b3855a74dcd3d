// The memory limit every codec object gets: JPEGMEM in the library's units, read in 64 bits,
// otherwise three quarters of the machine's memory as the system reports it
// (the POSIX form of that report is checked against the kernel's own count
// in the platform tests).
#include <gtest/gtest.h>
#include <limits.h>
#include <windows.h>

#include <algorithm>
#include <string>

#include "TestSystem.h"
#include "codec/MemoryLimit.h"
#include "jpeglib.h"

namespace {

// The limit a fresh decompression object gets with JPEGMEM as given ("":
// unset).
long LimitWith(const std::string &jpegmem) {
  if (!jpegmem.empty()) testsys::SetEnvironment("JPEGMEM", jpegmem);
  else testsys::UnsetEnvironment("JPEGMEM");
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  LimitCodecMemory(reinterpret_cast<j_common_ptr>(&cinfo));
  const long limit = cinfo.mem->max_memory_to_use;
  jpeg_destroy_decompress(&cinfo);
  testsys::UnsetEnvironment("JPEGMEM");
  return limit;
}

TEST(CodecMemoryLimit, WithoutJPEGMEMThreeQuartersOfTheMachine) {
  MEMORYSTATUSEX status = {};
  status.dwLength = sizeof status;
  ASSERT_NE(GlobalMemoryStatusEx(&status), 0);
  // As far as the codec's long holds it (32 bits on Windows).
  const unsigned long long expected =
      std::min<unsigned long long>(status.ullTotalPhys / 4 * 3, static_cast<unsigned long long>(LONG_MAX));
  EXPECT_EQ(static_cast<unsigned long long>(LimitWith("")), expected);
  EXPECT_EQ(static_cast<unsigned long long>(LimitWith("0")), expected) << "0 is no limit, so the default";
}

// JPEGMEM in the library's units (thousands of bytes, millions with m or M),
// read in 64 bits: the codec object is told as much as its long holds (all of
// it where long has 64 bits, 2 GiB - 1 on Windows), never a wrapped value.
TEST(CodecMemoryLimit, JPEGMEMIsReadInTheLibrarysUnitsWithoutWrapping) {
  struct Case {
    const char *jpegmem;
    int64_t bytes;  // 0: none given, the default applies
  };
  const Case cases[] = {
      {"5000", 5000LL * 1000},
      {"64M", 64LL * 1000 * 1000},
      {" 64m", 64LL * 1000 * 1000},
      {"4600M", 4600LL * 1000 * 1000},  // wraps to 305,032,704 in a 32-bit long
      {"3000000", 3000000LL * 1000},
      {"9000000000000M", 9000000000000LL * 1000 * 1000},
      {"-5", 0},
      {"lots", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.jpegmem);
    testsys::SetEnvironment("JPEGMEM", c.jpegmem);
    EXPECT_EQ(JPEGMEMBytes(), c.bytes);
    testsys::UnsetEnvironment("JPEGMEM");
    const long expected = c.bytes == 0 ? DefaultCodecMemoryLimit()
                                       : static_cast<long>(std::min<int64_t>(c.bytes, LONG_MAX));
    EXPECT_EQ(LimitWith(c.jpegmem), expected);
  }
}

}  // namespace
