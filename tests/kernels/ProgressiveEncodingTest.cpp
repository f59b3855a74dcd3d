// The Huffman encoder's fast paths against the library's own, with the
// kernels off and on: every byte of the output, and the error where the
// library raises one. Progressive scans (DC and AC, first and refinement)
// and sequential ones, plain and optimised (whose statistics pass has its
// own fast path). The coefficients are written directly, so that the
// encoder meets values no picture gives (the extremes of 16 bits, runs
// longer than the end-of-band counter), under scan scripts of every shape,
// restart intervals and a destination that takes a few bytes at a time; and
// a picture is written through a destination that is full now and then.
#include <gtest/gtest.h>

#include <setjmp.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "KernelTestSupport.h"

namespace {

using kerneltest::BlockAt;
using kerneltest::CoefficientLayout;
using kerneltest::KernelSwitch;
using kerneltest::Random;
using kerneltest::SetUpCoefficientFile;
using kerneltest::UseProgression;
using kerneltest::WriteCoefficientBlocks;

enum class Coefficients {
  Typical,   // magnitudes falling along the coding order, zeros among them
  Sparse,    // almost all zero: long runs of zeros and of empty bands
  Dense,     // large values everywhere
  Extremes,  // the ends of 16 bits, beyond what the library can code
  Outlier,   // typical, but now and then one value the library cannot code
  Pairs,     // two AC values a block, at each pair of positions in turn
};

struct Outcome {
  std::vector<unsigned char> bytes;  // everything written, up to an error
  int error = 0;                     // the library's message code, 0 if none
};

// A destination that holds `chunk` bytes at a time, so that the fast paths
// meet a nearly full buffer in the middle of scans.
struct ChunkedDestination {
  jpeg_destination_mgr pub;
  std::vector<JOCTET> buffer;
  std::vector<unsigned char> *out;

  static void Init(j_compress_ptr c) { Reset(c); }
  static boolean Empty(j_compress_ptr c) {
    ChunkedDestination *d = reinterpret_cast<ChunkedDestination *>(c->dest);
    d->out->insert(d->out->end(), d->buffer.begin(), d->buffer.end());
    Reset(c);
    return TRUE;
  }
  static void Term(j_compress_ptr c) { Collect(c); }
  static void Reset(j_compress_ptr c) {
    ChunkedDestination *d = reinterpret_cast<ChunkedDestination *>(c->dest);
    d->pub.next_output_byte = d->buffer.data();
    d->pub.free_in_buffer = d->buffer.size();
  }
  // What is in the buffer now, also after an error.
  static void Collect(j_compress_ptr c) {
    ChunkedDestination *d = reinterpret_cast<ChunkedDestination *>(c->dest);
    d->out->insert(d->out->end(), d->buffer.begin(), d->buffer.end() - d->pub.free_in_buffer);
    Reset(c);
  }
};

struct ErrorJump {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

void JumpBack(j_common_ptr cinfo) { longjmp(reinterpret_cast<ErrorJump *>(cinfo->err)->jump, 1); }

// `dcLimit` bounds the DC values of typical blocks: a sequential scan codes
// differences of at most 11 bits, which 1100 exceeds now and then.
JCOEF Draw(Random &random, Coefficients kind, int k, int dcLimit) {
  switch (kind) {
    case Coefficients::Typical: {
      const int limit = k == 0 ? dcLimit : 600 / (k + 1);
      return random.in(0, 2) == 0 ? 0 : static_cast<JCOEF>(random.in(-limit, limit));
    }
    case Coefficients::Sparse:
      return random.in(0, k == 0 ? 3 : 90) == 0 ? static_cast<JCOEF>(random.in(-9, 9)) : 0;
    case Coefficients::Dense:
      return static_cast<JCOEF>(random.in(-1023, 1023));
    case Coefficients::Extremes: {
      static const JCOEF values[] = {-32768, 32767, -1024, 1023, 1024, -2048, 2047, 0, 1, -1};
      return values[random.in(0, 9)];
    }
    case Coefficients::Outlier: {
      static const JCOEF values[] = {-32768, 32767, -1024, 1024};
      if (random.in(0, 3000) == 0) return values[random.in(0, 3)];
      return Draw(random, Coefficients::Typical, k, dcLimit);
    }
    case Coefficients::Pairs:  // set a block at a time by Encode
      break;
  }
  return 0;
}

enum class Coding { Progressive, Sequential, Optimized };

struct Case {
  const char *name;
  int components;
  int h, v;       // the first component's sampling (the others 1x1)
  int blockSize;  // DCT size: 8, or a smaller one with its own coding order
  std::vector<jpeg_scan_info> scans;
  Coding coding = Coding::Progressive;
  // Sequential: AC symbols the tables give no code (none: the standard tables).
  std::vector<int> withoutCodes = {};
};

// An AC table with a code of 8 bits for each symbol a coefficient can need
// (runs of 0 to 15 zeros with 1 to 10 value bits, the 16-zero run, the end
// of block) except `without`.
void InstallAcTable(j_compress_ptr cinfo, JHUFF_TBL **slot, const std::vector<int> &without) {
  std::vector<UINT8> symbols = {0x00, 0xF0};
  for (int run = 0; run < 16; run++)
    for (int size = 1; size <= 10; size++) symbols.push_back(static_cast<UINT8>(run << 4 | size));
  if (*slot == nullptr) *slot = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(cinfo));
  JHUFF_TBL *table = *slot;
  memset(table->bits, 0, sizeof(table->bits));
  memset(table->huffval, 0, sizeof(table->huffval));
  int n = 0;
  for (UINT8 symbol : symbols)
    if (std::find(without.begin(), without.end(), symbol) == without.end()) table->huffval[n++] = symbol;
  table->bits[8] = static_cast<UINT8>(n);
  table->sent_table = FALSE;
}

// The library's compressor on coefficients drawn for `kind`.
// One coefficient set after the others are drawn: the one at `position` in
// coding order of the middle block of the first component.
struct Override {
  int position = -1;  // none
  JCOEF value = 0;
};

Outcome Encode(const Case &c, Coefficients kind, int width, int height, unsigned restartInterval, size_t chunk,
               uint64_t seed, Override override = {}) {
  Outcome outcome;
  jpeg_compress_struct cinfo;
  ErrorJump err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = JumpBack;
  ChunkedDestination dest;
  dest.buffer.resize(chunk);
  dest.out = &outcome.bytes;
  dest.pub.init_destination = ChunkedDestination::Init;
  dest.pub.empty_output_buffer = ChunkedDestination::Empty;
  dest.pub.term_destination = ChunkedDestination::Term;
  if (setjmp(err.jump)) {
    outcome.error = err.pub.msg_code;
    ChunkedDestination::Collect(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return outcome;
  }
  jpeg_create_compress(&cinfo);
  cinfo.dest = &dest.pub;
  const CoefficientLayout layout{c.components, c.h, c.v, c.blockSize};
  SetUpCoefficientFile(&cinfo, layout, width, height, restartInterval, c.coding == Coding::Optimized);
  if (!c.withoutCodes.empty())
    for (JHUFF_TBL *&slot : cinfo.ac_huff_tbl_ptrs) InstallAcTable(&cinfo, &slot, c.withoutCodes);
  if (c.coding == Coding::Progressive) UseProgression(&cinfo, c.scans);
  Random random(seed);
  WriteCoefficientBlocks(&cinfo, layout, width, height, [&](const BlockAt &at, JCOEF *block) {
    if (kind == Coefficients::Pairs) {
      // Every run of zeros before, between and after two values, with
      // value bits from 1 to 10.
      static const JCOEF values[] = {1, -1, 1023, -1023, 2, -512};
      const int n = (at.row * at.columns + at.column) % ((DCTSIZE2 - 1) * (DCTSIZE2 - 2) / 2);
      int first = 1, rest = n;
      while (rest >= DCTSIZE2 - 1 - first) rest -= DCTSIZE2 - 1 - first++;
      std::fill(block, block + DCTSIZE2, static_cast<JCOEF>(0));
      block[0] = static_cast<JCOEF>(random.in(-200, 200));
      block[jpeg_natural_order[first]] = values[random.in(0, 5)];
      block[jpeg_natural_order[first + 1 + rest]] = values[random.in(0, 5)];
    } else {
      for (int k = 0; k < DCTSIZE2; k++)
        block[jpeg_natural_order[k]] = Draw(random, kind, k, c.coding == Coding::Progressive ? 2000 : 1100);
    }
    if (at.component == 0 && at.row == at.rows / 2 && at.column == at.columns / 2 && override.position >= 0)
      block[jpeg_natural_order[override.position]] = override.value;
  });
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return outcome;
}

std::vector<Case> Cases() {
  return {
      {"the default script, 4:2:0", 3, 2, 2, 8, {}},
      {"the default script, gray", 1, 1, 1, 8, {}},
      {"deep successive approximation, bands split",
       3,
       2,
       1,
       8,
       {{3, {0, 1, 2}, 0, 0, 0, 3},
        {1, {0}, 1, 5, 0, 4},
        {1, {0}, 6, 63, 0, 4},
        {1, {1}, 1, 63, 0, 2},
        {1, {2}, 1, 63, 0, 0},
        {1, {0}, 1, 5, 4, 3},
        {1, {0}, 6, 63, 4, 3},
        {3, {0, 1, 2}, 0, 0, 3, 2},
        {1, {0}, 1, 63, 3, 2},
        {1, {1}, 1, 63, 2, 1},
        {1, {0}, 1, 31, 2, 1},
        {1, {0}, 32, 63, 2, 1},
        {1, {0}, 1, 63, 1, 0},
        {1, {1}, 1, 63, 1, 0},
        {1, {0}, 0, 0, 2, 1},
        {2, {1, 2}, 0, 0, 2, 0},
        {1, {0}, 0, 0, 1, 0}}},
      {"spectral selection only",
       3,
       1,
       1,
       8,
       {{1, {0}, 0, 0, 0, 0}, {2, {1, 2}, 0, 0, 0, 0}, {1, {0}, 1, 1, 0, 0}, {1, {0}, 2, 63, 0, 0},
        {1, {1}, 1, 63, 0, 0}, {1, {2}, 1, 63, 0, 0}}},
      // Coarse first scans, so that even the ends of 16 bits can be coded,
      // then every bit refined.
      {"one bit at a time from Al 6",
       1,
       1,
       1,
       8,
       {{1, {0}, 0, 0, 0, 6}, {1, {0}, 1, 63, 0, 6}, {1, {0}, 0, 0, 6, 5}, {1, {0}, 1, 63, 6, 5},
        {1, {0}, 0, 0, 5, 4}, {1, {0}, 1, 63, 5, 4}, {1, {0}, 0, 0, 4, 3}, {1, {0}, 1, 63, 4, 3},
        {1, {0}, 0, 0, 3, 2}, {1, {0}, 1, 63, 3, 2}, {1, {0}, 0, 0, 2, 1}, {1, {0}, 1, 63, 2, 1},
        {1, {0}, 0, 0, 1, 0}, {1, {0}, 1, 63, 1, 0}}},
      // A smaller DCT has its own coding order and fewer coefficients.
      {"4x4 blocks",
       3,
       2,
       2,
       4,
       {{3, {0, 1, 2}, 0, 0, 0, 1},
        {1, {0}, 1, 3, 0, 2},
        {1, {0}, 4, 15, 0, 2},
        {1, {1}, 1, 15, 0, 1},
        {1, {2}, 1, 15, 0, 1},
        {1, {0}, 1, 15, 2, 1},
        {3, {0, 1, 2}, 0, 0, 1, 0},
        {1, {0}, 1, 15, 1, 0},
        {1, {1}, 1, 15, 1, 0},
        {1, {2}, 1, 15, 1, 0}}},
  };
}

// Every case of `cases` on every kind of coefficients and stream, kernels
// off against on (at `level`, QKZ_JPEG_SIMD's value; nullptr: the best).
void ExpectSameBytesAndErrors(const std::vector<Case> &cases, const char *level = nullptr) {
  struct Stream {
    unsigned restartInterval;
    size_t chunk;
  };
  const Stream streams[] = {{0, 4096}, {1, 4096}, {7, 37}, {0, 1}};
  const Coefficients kinds[] = {Coefficients::Typical, Coefficients::Sparse, Coefficients::Dense,
                                Coefficients::Extremes, Coefficients::Outlier};
  int completed = 0, failed = 0;
  for (const Case &c : cases)
    for (Coefficients kind : kinds)
      for (const Stream &s : streams) {
        // Sparse pictures large enough for an end-of-band run past 0x7FFF.
        const bool large = kind == Coefficients::Sparse && s.restartInterval == 0 && s.chunk > 1;
        const int width = large ? 2000 : 203, height = large ? 1200 : 77;
        Outcome plain, accelerated;
        {
          KernelSwitch off("0");
          plain = Encode(c, kind, width, height, s.restartInterval, s.chunk, 5);
        }
        {
          KernelSwitch on(level);
          accelerated = Encode(c, kind, width, height, s.restartInterval, s.chunk, 5);
        }
        SCOPED_TRACE(std::string(c.name) + ", coefficients " + std::to_string(static_cast<int>(kind)) +
                     ", restart interval " + std::to_string(s.restartInterval) + ", chunk " +
                     std::to_string(s.chunk));
        if (!plain.error) {
          ASSERT_GT(plain.bytes.size(), 100u);
        }
        EXPECT_EQ(accelerated.error, plain.error);
        EXPECT_TRUE(accelerated.bytes == plain.bytes)
            << plain.bytes.size() << " bytes from the library, " << accelerated.bytes.size() << " with the kernels";
        (plain.error ? failed : completed)++;
      }
  // Both endings must have been met, or half the comparison proved nothing.
  EXPECT_GT(completed, 0);
  EXPECT_GT(failed, 0);
}

TEST(ProgressiveEncoding, SameBytesAndErrorsAsTheLibrary) { ExpectSameBytesAndErrors(Cases()); }

// Sequential scans, plain and optimised: interleaved with each sampling the
// fast path meets, a single component, and a smaller DCT (whose coding
// order and last coefficient differ).
TEST(SequentialEncoding, SameBytesAndErrorsAsTheLibrary) {
  std::vector<Case> cases;
  for (Coding coding : {Coding::Sequential, Coding::Optimized}) {
    const bool optimized = coding == Coding::Optimized;
    cases.push_back({optimized ? "optimised 4:2:0" : "sequential 4:2:0", 3, 2, 2, 8, {}, coding});
    cases.push_back({optimized ? "optimised 4:4:4" : "sequential 4:4:4", 3, 1, 1, 8, {}, coding});
    cases.push_back({optimized ? "optimised gray" : "sequential gray", 1, 1, 1, 8, {}, coding});
    cases.push_back({optimized ? "optimised 4x4 blocks" : "sequential 4x4 blocks", 3, 2, 1, 4, {}, coding});
  }
  // Tables without some codes: the library stops with an error at the first
  // symbol it cannot code, and the MCU before it must be the last written.
  std::vector<int> large;
  for (int run = 0; run < 16; run++)
    for (int size = 6; size <= 10; size++) large.push_back(run << 4 | size);
  cases.push_back({"no codes for values of 6 bits or more", 3, 2, 2, 8, {}, Coding::Sequential, large});
  cases.push_back({"no code for 16 zeros", 3, 2, 2, 8, {}, Coding::Sequential, {0xF0}});
  cases.push_back({"no code for the end of block", 1, 1, 1, 8, {}, Coding::Sequential, {0x00}});
  cases.push_back({"no code for 15 zeros and a 1", 3, 1, 1, 8, {}, Coding::Sequential, {0xF1}});
  cases.push_back({"4x4 blocks, no code for 3 zeros and 2 bits", 3, 2, 1, 4, {}, Coding::Sequential, {0x32}});
  // The SSE2 floor and the best build differ in the coder's instructions.
  for (const char *level : {static_cast<const char *>(nullptr), "sse2"}) {
    SCOPED_TRACE(level ? level : "best");
    ExpectSameBytesAndErrors(cases, level);
  }
}

// One value the library cannot code (its error) or just can, at each
// position of one block in the middle of a sequential scan: the fast paths'
// range checks, plain and optimised, see every coefficient.
TEST(SequentialEncoding, OneValueOutOfRangeAtEveryPosition) {
  const JCOEF values[] = {1024, -1024, 32767, -32768, 1023, -1023};
  int errors = 0;
  for (Coding coding : {Coding::Sequential, Coding::Optimized}) {
    const Case c{"gray", 1, 1, 1, 8, {}, coding};
    for (int position = 1; position < DCTSIZE2; position++)
      for (JCOEF value : values) {
        Outcome plain, accelerated;
        {
          KernelSwitch off("0");
          plain = Encode(c, Coefficients::Sparse, 40, 24, 0, 4096, 3, {position, value});
        }
        {
          KernelSwitch on(nullptr);
          accelerated = Encode(c, Coefficients::Sparse, 40, 24, 0, 4096, 3, {position, value});
        }
        SCOPED_TRACE("position " + std::to_string(position) + ", value " + std::to_string(value) +
                     (coding == Coding::Optimized ? ", optimised" : ""));
        EXPECT_EQ(accelerated.error, plain.error);
        EXPECT_TRUE(accelerated.bytes == plain.bytes);
        errors += plain.error != 0;
      }
  }
  // The four values beyond ten bits fail wherever they are.
  EXPECT_EQ(errors, 2 * (DCTSIZE2 - 1) * 4);
}

// Two values in each block, at every pair of positions in coding order
// (1953 blocks a picture), each of 1 to 10 bits: every run of zeros from the
// start of a block, between two coefficients and to its end, with and
// without the end of block, through an ample destination and one of 37 bytes.
TEST(SequentialEncoding, TwoValuesAtEveryPairOfPositions) {
  for (Coding coding : {Coding::Sequential, Coding::Optimized})
    for (const Case &c : {Case{"gray", 1, 1, 1, 8, {}, coding}, Case{"4:2:0", 3, 2, 2, 8, {}, coding}})
      for (size_t chunk : {size_t{4096}, size_t{37}}) {
        Outcome plain, accelerated;
        {
          KernelSwitch off("0");
          plain = Encode(c, Coefficients::Pairs, 360, 352, 0, chunk, 9);
        }
        {
          KernelSwitch on(nullptr);
          accelerated = Encode(c, Coefficients::Pairs, 360, 352, 0, chunk, 9);
        }
        SCOPED_TRACE(std::string(c.name) + (coding == Coding::Optimized ? ", optimised" : "") + ", chunk " +
                     std::to_string(chunk));
        ASSERT_EQ(plain.error, 0);
        ASSERT_GT(plain.bytes.size(), 2000u);
        EXPECT_EQ(accelerated.error, 0);
        EXPECT_TRUE(accelerated.bytes == plain.bytes);
      }
}

// A destination with room for `chunk` bytes that is full, the first time,
// whenever the library asks it to make room while scanlines are written: the
// encoder must give the MCU back unchanged and code it again once the
// program has made room. (The library backs up to the start of the MCU, so
// a suspending destination holds more than an MCU takes.)
struct SuspendingDestination {
  jpeg_destination_mgr pub;
  std::vector<JOCTET> buffer;
  std::vector<unsigned char> out;
  bool suspend = false;   // only inside jpeg_write_scanlines
  bool refused = false;   // the last request was refused
  int suspensions = 0;

  static void Init(j_compress_ptr c) { Reset(c); }
  static boolean Empty(j_compress_ptr c) {
    SuspendingDestination *d = reinterpret_cast<SuspendingDestination *>(c->dest);
    if (d->suspend && !d->refused) {
      d->refused = true;
      d->suspensions++;
      return FALSE;
    }
    d->refused = false;
    d->out.insert(d->out.end(), d->buffer.begin(), d->buffer.end());
    Reset(c);
    return TRUE;
  }
  static void Term(j_compress_ptr c) {
    SuspendingDestination *d = reinterpret_cast<SuspendingDestination *>(c->dest);
    d->out.insert(d->out.end(), d->buffer.begin(), d->buffer.end() - d->pub.free_in_buffer);
  }
  static void Reset(j_compress_ptr c) {
    SuspendingDestination *d = reinterpret_cast<SuspendingDestination *>(c->dest);
    d->pub.next_output_byte = d->buffer.data();
    d->pub.free_in_buffer = d->buffer.size();
  }
};

std::vector<unsigned char> EncodeSuspended(size_t chunk, unsigned restartInterval, int *suspensions) {
  constexpr int kWidth = 211, kHeight = 93;
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  SuspendingDestination dest;
  dest.buffer.resize(chunk);
  dest.pub.init_destination = SuspendingDestination::Init;
  dest.pub.empty_output_buffer = SuspendingDestination::Empty;
  dest.pub.term_destination = SuspendingDestination::Term;
  cinfo.dest = &dest.pub;
  cinfo.image_width = kWidth;
  cinfo.image_height = kHeight;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 97, TRUE);
  cinfo.restart_interval = restartInterval;
  jpeg_start_compress(&cinfo, TRUE);
  Random random(11);
  std::vector<JSAMPLE> row(static_cast<size_t>(kWidth) * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    // Noise with FF-heavy patches, so that stuffed bytes meet the boundary.
    for (size_t i = 0; i < row.size(); i++)
      row[i] = static_cast<JSAMPLE>((i / 24 + cinfo.next_scanline / 8) % 3 == 0 ? 255 - random.in(0, 3)
                                                                              : random.in(0, 255));
    JSAMPROW r = row.data();
    const JDIMENSION before = cinfo.next_scanline;
    // A row not taken is offered again, as a program does after making room.
    while (jpeg_write_scanlines(&cinfo, &r, 1) == 0 && cinfo.next_scanline == before) {
    }
    // The first row wrote the headers, which cannot wait; no MCU was coded.
    dest.suspend = true;
  }
  dest.suspend = false;
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  *suspensions = dest.suspensions;
  return dest.out;
}

TEST(SequentialEncoding, FullDestinationGetsTheMcuAgain) {
  for (size_t chunk : {size_t{2048}, size_t{4096}, size_t{5003}})
    for (unsigned restartInterval : {0u, 3u}) {
      SCOPED_TRACE("chunk " + std::to_string(chunk) + ", restart interval " + std::to_string(restartInterval));
      std::vector<unsigned char> plain, accelerated;
      int plainSuspensions = 0, acceleratedSuspensions = 0;
      {
        KernelSwitch off("0");
        plain = EncodeSuspended(chunk, restartInterval, &plainSuspensions);
      }
      {
        KernelSwitch on(nullptr);
        accelerated = EncodeSuspended(chunk, restartInterval, &acceleratedSuspensions);
      }
      ASSERT_GT(plainSuspensions, 0);
      EXPECT_GT(acceleratedSuspensions, 0);
      ASSERT_GT(plain.size(), 1000u);
      EXPECT_TRUE(accelerated == plain) << plain.size() << " bytes from the library, " << accelerated.size()
                                        << " with the kernels";
    }
}

}  // namespace
