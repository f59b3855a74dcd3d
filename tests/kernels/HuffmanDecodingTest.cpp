// The Huffman decoder's fast paths (sequential, and the four kinds of
// progressive scan) against the library's own routines, with the kernels off
// and on: the same coefficients or pixels, the same warnings in the same
// order, the same ending, on intact files and on damaged ones, whole in
// memory, fed a few bytes at a time and fed by a source that suspends.
//
// The files come from the library's compressor (with the kernels off), some
// from pictures, some from coefficients written directly, so that the
// decoder meets what no picture gives: the ends of the coefficient range,
// codes of every length up to 16 bits around the lookup tables' width,
// symbols no encoder emits, every shape of progressive scan script, restart
// intervals down to one MCU and block sizes other than 8.
#include <gtest/gtest.h>

#include <setjmp.h>
#include <string.h>

#include <algorithm>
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

// ---------------------------------------------------------------------------
// Files

enum class Values {
  Typical,   // magnitudes falling along the coding order, zeros among them
  Sparse,    // almost all zero: long runs of zeros and of empty bands
  Dense,     // large values everywhere
  Extremes,  // the ends of what 8-bit data can code
};

JCOEF Draw(Random &random, Values kind, int k) {
  switch (kind) {
    case Values::Typical: {
      const int limit = k == 0 ? 1000 : 500 / (k + 1);
      return random.in(0, 2) == 0 ? 0 : static_cast<JCOEF>(random.in(-limit, limit));
    }
    case Values::Sparse:
      return random.in(0, k == 0 ? 3 : 90) == 0 ? static_cast<JCOEF>(random.in(-9, 9)) : 0;
    case Values::Dense:
      return static_cast<JCOEF>(random.in(-1023, 1023));
    case Values::Extremes: {
      // DC differences and AC values of every size up to the largest.
      static const JCOEF values[] = {-1023, 1023, -1022, 1022, 512, -512, 0, 1, -1, 0, 0};
      return k == 0 ? static_cast<JCOEF>(random.in(0, 1) ? 1023 : -1024) : values[random.in(0, 10)];
    }
  }
  return 0;
}

// Code lengths for every length from 2 to 16, so that codes fall short of,
// at and past the decoder's lookup width, with their value bits fitting or
// not. An AC table with the 162 symbols an encoder may need and some that
// only damaged data bring up (sizes 11 to 15); a DC table with the sizes 0
// to 15.
struct Table {
  UINT8 bits[17];
  std::vector<UINT8> values;
};

Table SpreadAcTable(uint64_t seed) {
  Table t = {{0, 0, 1, 0, 2, 0, 4, 0, 8, 8, 16, 16, 32, 32, 16, 0, 31}, {}};
  for (int run = 0; run < 16; run++)
    for (int size = 1; size <= 10; size++) t.values.push_back(static_cast<UINT8>(run << 4 | size));
  for (UINT8 extra : {0x00, 0xF0, 0x0B, 0x1C, 0x2F, 0xFF}) t.values.push_back(extra);
  Random random(seed);
  for (size_t i = t.values.size() - 1; i > 0; i--)
    std::swap(t.values[i], t.values[static_cast<size_t>(random.in(0, static_cast<int64_t>(i)))]);
  return t;
}

Table SpreadDcTable() {
  Table t = {{0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 6}, {}};
  for (int s : {5, 0, 3, 11, 1, 7, 9, 2, 4, 6, 8, 10, 12, 13, 14, 15}) t.values.push_back(static_cast<UINT8>(s));
  return t;
}

void Install(j_compress_ptr cinfo, JHUFF_TBL **slot, const Table &t) {
  if (*slot == nullptr) *slot = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(cinfo));
  JHUFF_TBL *table = *slot;
  memcpy(table->bits, t.bits, sizeof(t.bits));
  memset(table->huffval, 0, sizeof(table->huffval));
  std::copy(t.values.begin(), t.values.end(), table->huffval);
  table->sent_table = FALSE;
}

struct CoefficientFile {
  int components;
  int h, v;        // the first component's sampling (the others 1x1)
  int blockSize;   // 8, or a smaller DCT with its own coding order
  bool progressive;
  std::vector<jpeg_scan_info> scans;  // progressive: empty for the library's default script
  bool spreadTables;                  // sequential: the tables above instead of the standard ones
  bool optimize;
};

// The library's compressor (kernels off) on coefficients drawn for `kind`.
std::vector<unsigned char> FromCoefficients(const CoefficientFile &f, Values kind, int width, int height,
                                            unsigned restartInterval, uint64_t seed) {
  KernelSwitch off("0");
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char *out = nullptr;
  size_t size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  const CoefficientLayout layout{f.components, f.h, f.v, f.blockSize};
  SetUpCoefficientFile(&cinfo, layout, width, height, restartInterval, f.optimize);
  if (f.spreadTables) {
    Install(&cinfo, &cinfo.dc_huff_tbl_ptrs[0], SpreadDcTable());
    Install(&cinfo, &cinfo.dc_huff_tbl_ptrs[1], SpreadDcTable());
    Install(&cinfo, &cinfo.ac_huff_tbl_ptrs[0], SpreadAcTable(seed));
    Install(&cinfo, &cinfo.ac_huff_tbl_ptrs[1], SpreadAcTable(seed + 1));
  }
  if (f.progressive) UseProgression(&cinfo, f.scans);
  Random random(seed);
  WriteCoefficientBlocks(&cinfo, layout, width, height, [&](const BlockAt &, JCOEF *block) {
    std::fill(block, block + DCTSIZE2, static_cast<JCOEF>(0));
    for (int k = 0; k <= cinfo.lim_Se; k++) block[cinfo.natural_order[k]] = Draw(random, kind, k);
  });
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<unsigned char> file(out, out + size);
  free(out);
  return file;
}

// The progressive scripts: the library's default, deep successive
// approximation with bands split and DC refined in steps, spectral selection
// only, one bit at a time, and 4x4 blocks.
const std::vector<jpeg_scan_info> kDeepScript = {
    {3, {0, 1, 2}, 0, 0, 0, 3}, {1, {0}, 1, 5, 0, 4},       {1, {0}, 6, 63, 0, 4},      {1, {1}, 1, 63, 0, 2},
    {1, {2}, 1, 63, 0, 0},      {1, {0}, 1, 5, 4, 3},       {1, {0}, 6, 63, 4, 3},      {3, {0, 1, 2}, 0, 0, 3, 2},
    {1, {0}, 1, 63, 3, 2},      {1, {1}, 1, 63, 2, 1},      {1, {0}, 1, 31, 2, 1},      {1, {0}, 32, 63, 2, 1},
    {1, {0}, 1, 63, 1, 0},      {1, {1}, 1, 63, 1, 0},      {1, {0}, 0, 0, 2, 1},       {2, {1, 2}, 0, 0, 2, 1},
    {3, {0, 1, 2}, 0, 0, 1, 0}};
const std::vector<jpeg_scan_info> kSpectralScript = {{1, {0}, 0, 0, 0, 0}, {2, {1, 2}, 0, 0, 0, 0},
                                                     {1, {0}, 1, 1, 0, 0}, {1, {0}, 2, 63, 0, 0},
                                                     {1, {1}, 1, 63, 0, 0}, {1, {2}, 1, 63, 0, 0}};
const std::vector<jpeg_scan_info> kBitByBitScript = {
    {1, {0}, 0, 0, 0, 6}, {1, {0}, 1, 63, 0, 6}, {1, {0}, 0, 0, 6, 5}, {1, {0}, 1, 63, 6, 5},
    {1, {0}, 0, 0, 5, 4}, {1, {0}, 1, 63, 5, 4}, {1, {0}, 0, 0, 4, 3}, {1, {0}, 1, 63, 4, 3},
    {1, {0}, 0, 0, 3, 2}, {1, {0}, 1, 63, 3, 2}, {1, {0}, 0, 0, 2, 1}, {1, {0}, 1, 63, 2, 1},
    {1, {0}, 0, 0, 1, 0}, {1, {0}, 1, 63, 1, 0}};
const std::vector<jpeg_scan_info> kSmallBlockScript = {
    {3, {0, 1, 2}, 0, 0, 0, 1}, {1, {0}, 1, 3, 0, 2},       {1, {0}, 4, 15, 0, 2}, {1, {1}, 1, 15, 0, 1},
    {1, {2}, 1, 15, 0, 1},      {1, {0}, 1, 15, 2, 1},      {3, {0, 1, 2}, 0, 0, 1, 0},
    {1, {0}, 1, 15, 1, 0},      {1, {1}, 1, 15, 1, 0},      {1, {2}, 1, 15, 1, 0}};

// ---------------------------------------------------------------------------
// Decoding

// A source over the whole file that hands the decoder `chunk` bytes more at
// each request (0: all at once) or, if `suspends`, answers every request
// with a suspension, as a source waiting for the network does: the decoder
// then backs up to where it can start again and returns, and the caller adds
// `chunk` bytes that have arrived since to the unread ones (Arrive) before it
// calls again.
struct Feeder {
  jpeg_source_mgr pub;
  const std::vector<unsigned char> *file;
  size_t chunk;
  bool suspends;
  bool ended;    // past the end: only the end marker from now on
  size_t given;  // the end of what the decoder has been handed

  static void Init(j_decompress_ptr) {}
  // The library asks only when it has read all it was handed, and without
  // telling where it is: the source keeps count.
  static boolean Fill(j_decompress_ptr d) {
    Feeder *f = reinterpret_cast<Feeder *>(d->src);
    const size_t size = f->file->size();
    if (f->ended || f->given >= size) {
      // As the library's own sources end a file cut short.
      static const JOCTET eoi[2] = {0xFF, JPEG_EOI};
      f->ended = true;
      WARNMS(d, JWRN_JPEG_EOF);
      f->pub.next_input_byte = eoi;
      f->pub.bytes_in_buffer = 2;
      return TRUE;
    }
    if (f->suspends) return FALSE;
    const size_t count = f->chunk ? std::min(f->chunk, size - f->given) : size - f->given;
    f->pub.next_input_byte = f->file->data() + f->given;
    f->pub.bytes_in_buffer = count;
    f->given += count;
    return TRUE;
  }
  static void Skip(j_decompress_ptr d, long count) {
    Feeder *f = reinterpret_cast<Feeder *>(d->src);
    if (count <= 0) return;
    if (static_cast<size_t>(count) <= f->pub.bytes_in_buffer) {
      f->pub.next_input_byte += count;
      f->pub.bytes_in_buffer -= static_cast<size_t>(count);
      return;
    }
    if (f->ended) {
      f->pub.bytes_in_buffer = 0;
      return;
    }
    // Past what was handed over: on into the file, handed over by Fill.
    const size_t at = static_cast<size_t>(f->pub.next_input_byte - f->file->data()) + static_cast<size_t>(count);
    f->given = std::min(at, f->file->size());
    f->pub.next_input_byte = f->file->data() + f->given;
    f->pub.bytes_in_buffer = 0;
  }
  static void Term(j_decompress_ptr) {}
  // After a suspension: the unread bytes stay, and `chunk` more follow them.
  void Arrive() {
    if (ended) return;
    const size_t at = static_cast<size_t>(pub.next_input_byte - file->data());
    given = std::min(file->size(), std::max(given, at + pub.bytes_in_buffer) + chunk);
    pub.bytes_in_buffer = given - at;
  }
};

enum class Output { Coefficients, Pixels, Gray, Eighth, ThreeEighths, Half };

struct Feed {
  size_t chunk;
  bool suspends;
};

struct Outcome {
  std::vector<int> values;    // coefficients or samples
  std::vector<int> warnings;  // message codes, in order
  int error = 0;              // the message code of an error, 0 if none
};

struct Recorder {
  jpeg_error_mgr pub;
  jmp_buf jump;
  std::vector<int> *warnings;
  static void Emit(j_common_ptr c, int level) {
    Recorder *r = reinterpret_cast<Recorder *>(c->err);
    if (level < 0) r->warnings->push_back(r->pub.msg_code);
  }
  static void Exit(j_common_ptr c) { longjmp(reinterpret_cast<Recorder *>(c->err)->jump, 1); }
};

// Repeats a call that a suspending source makes return `suspended`, with
// more data each time.
template <typename Call>
auto Retry(Feeder &feeder, Call call, decltype(call()) suspended) {
  for (;;) {
    auto result = call();
    if (result != suspended) return result;
    feeder.Arrive();
  }
}

Outcome Decode(const std::vector<unsigned char> &file, Output output, Feed feed) {
  Outcome outcome;
  jpeg_decompress_struct d;
  Recorder errors;
  d.err = jpeg_std_error(&errors.pub);
  errors.pub.emit_message = Recorder::Emit;
  errors.pub.error_exit = Recorder::Exit;
  errors.warnings = &outcome.warnings;
  Feeder feeder = {{}, &file, feed.chunk, feed.suspends, false, 0};
  jpeg_create_decompress(&d);
  if (setjmp(errors.jump)) {
    outcome.error = errors.pub.msg_code;
    jpeg_destroy_decompress(&d);
    return outcome;
  }
  feeder.pub.init_source = Feeder::Init;
  feeder.pub.fill_input_buffer = Feeder::Fill;
  feeder.pub.skip_input_data = Feeder::Skip;
  feeder.pub.resync_to_restart = jpeg_resync_to_restart;
  feeder.pub.term_source = Feeder::Term;
  feeder.pub.next_input_byte = file.data();
  feeder.pub.bytes_in_buffer = 0;
  d.src = &feeder.pub;
  Retry(feeder, [&] { return jpeg_read_header(&d, TRUE); }, JPEG_SUSPENDED);
  if (output == Output::Coefficients) {
    jvirt_barray_ptr *arrays = Retry(feeder, [&] { return jpeg_read_coefficients(&d); }, nullptr);
    for (int ci = 0; ci < d.num_components; ci++) {
      const jpeg_component_info &comp = d.comp_info[ci];
      for (JDIMENSION row = 0; row < comp.height_in_blocks; row++) {
        JBLOCKARRAY blocks =
            (*d.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&d), arrays[ci], row, 1, FALSE);
        for (JDIMENSION col = 0; col < comp.width_in_blocks; col++)
          outcome.values.insert(outcome.values.end(), blocks[0][col], blocks[0][col] + DCTSIZE2);
      }
    }
  } else {
    if (output == Output::Gray) d.out_color_space = JCS_GRAYSCALE;  // the chroma is decoded and dropped
    d.scale_num = output == Output::Eighth ? 1 : output == Output::ThreeEighths ? 3 : output == Output::Half ? 4 : 8;
    d.scale_denom = 8;
    Retry(feeder, [&] { return jpeg_start_decompress(&d); }, static_cast<boolean>(FALSE));
    std::vector<JSAMPLE> row(static_cast<size_t>(d.output_width) * d.output_components);
    while (d.output_scanline < d.output_height) {
      JSAMPROW rows[1] = {row.data()};
      if (jpeg_read_scanlines(&d, rows, 1) == 1)
        outcome.values.insert(outcome.values.end(), row.begin(), row.end());
      else
        feeder.Arrive();
    }
  }
  Retry(feeder, [&] { return jpeg_finish_decompress(&d); }, static_cast<boolean>(FALSE));
  jpeg_destroy_decompress(&d);
  return outcome;
}

// Where the first scan's entropy-coded data begin: past the first SOS.
size_t DataStart(const std::vector<unsigned char> &file) {
  for (size_t i = 2; i + 3 < file.size(); i++)
    if (file[i] == 0xFF && file[i + 1] == 0xDA) return i + 2 + (file[i + 2] << 8 | file[i + 3]);
  return file.size();
}

// A copy of `file` damaged in one of the ways that reach the entropy
// decoder: bytes overwritten (FF among them, which makes false markers and
// breaks stuffing), a restart or other marker put into the data, a stretch
// zeroed, the file cut short.
std::vector<unsigned char> Damage(const std::vector<unsigned char> &file, Random &random) {
  std::vector<unsigned char> damaged = file;
  const size_t start = DataStart(file);
  if (start + 16 >= file.size()) return damaged;
  const size_t at = static_cast<size_t>(random.in(static_cast<int64_t>(start), static_cast<int64_t>(file.size()) - 8));
  switch (random.in(0, 4)) {
    case 0:
    case 1:
      for (int i = static_cast<int>(random.in(1, 4)); i > 0; i--)
        damaged[at + static_cast<size_t>(random.in(0, 6))] =
            static_cast<unsigned char>(random.in(0, 2) == 0 ? 0xFF : random.in(0, 255));
      break;
    case 2: {
      static const unsigned char markers[] = {0xD0, 0xD3, 0xD7, 0xC4, 0xDA, 0xD9, 0xFF, 0x01};
      damaged.insert(damaged.begin() + static_cast<std::ptrdiff_t>(at),
                     {0xFF, markers[random.in(0, 7)]});
      break;
    }
    case 3:
      std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(at), random.in(1, 7), 0);
      break;
    default:
      damaged.resize(at);
  }
  return damaged;
}

// Decodes with the kernels off, then on, and expects the same outcome.
Outcome ExpectSameOutcome(const std::vector<unsigned char> &file, Output output, Feed feed, const std::string &what) {
  Outcome plain, accelerated;
  {
    KernelSwitch off("0");
    plain = Decode(file, output, feed);
  }
  {
    KernelSwitch on(nullptr);
    accelerated = Decode(file, output, feed);
  }
  EXPECT_EQ(accelerated.error, plain.error) << what;
  EXPECT_EQ(accelerated.warnings, plain.warnings) << what;
  EXPECT_TRUE(accelerated.values == plain.values)
      << what << ": " << plain.values.size() << " values from the library, " << accelerated.values.size()
      << " with the kernels";
  return plain;
}

// ---------------------------------------------------------------------------
// Cases

struct Case {
  const char *name;
  std::vector<unsigned char> file;
  std::vector<Output> outputs;
};

std::vector<Case> Cases() {
  using kerneltest::Compress;
  using kerneltest::EncodeSettings;
  using kerneltest::Picture;
  const std::vector<Output> all = {Output::Coefficients, Output::Pixels, Output::Gray, Output::Eighth,
                                   Output::ThreeEighths, Output::Half};
  const std::vector<Output> coefficients = {Output::Coefficients};
  auto picture = [](int w, int h, Picture p, EncodeSettings s) {
    KernelSwitch off("0");
    return Compress(w, h, p, s);
  };
  auto coefficientFile = [](CoefficientFile f, Values kind, int w, int h, unsigned restart, uint64_t seed) {
    return FromCoefficients(f, kind, w, h, restart, seed);
  };
  const CoefficientFile sequential420 = {3, 2, 2, 8, false, {}, false, false};
  const CoefficientFile spread = {3, 2, 1, 8, false, {}, true, false};
  const CoefficientFile smallBlocks = {3, 2, 2, 4, false, {}, false, false};
  const CoefficientFile gray = {1, 1, 1, 8, false, {}, false, true};
  const CoefficientFile progressive420 = {3, 2, 2, 8, true, {}, false, true};
  const CoefficientFile deep = {3, 2, 1, 8, true, kDeepScript, false, true};
  const CoefficientFile spectral = {3, 1, 1, 8, true, kSpectralScript, false, true};
  const CoefficientFile bitByBit = {1, 1, 1, 8, true, kBitByBitScript, false, true};
  const CoefficientFile progressiveSmall = {3, 2, 2, 4, true, kSmallBlockScript, false, true};
  return {
      {"noisy photo, quality 95, 4:2:0 (stuffed FF bytes)",
       picture(131, 67, Picture::Noisy, {95, JDCT_ISLOW, 2, 2, 0, false, false}), all},
      {"noisy photo, 4:4:4, optimized tables, a restart every row",
       picture(96, 80, Picture::Noisy, {80, JDCT_ISLOW, 1, 1, 1, true, false}), all},
      {"checkerboard, quality 30", picture(96, 64, Picture::Checkerboard, {30, JDCT_ISLOW, 2, 2, 0, false, false}), all},
      {"quality 10: 16-bit quantisation tables, not baseline",
       picture(80, 48, Picture::Noisy, {10, JDCT_ISLOW, 2, 1, 0, false, false}), all},
      {"typical coefficients, a restart every MCU", coefficientFile(sequential420, Values::Typical, 77, 45, 1, 3),
       all},
      {"dense coefficients, a restart every 7 MCUs", coefficientFile(sequential420, Values::Dense, 70, 50, 7, 4),
       coefficients},
      {"extreme coefficients", coefficientFile(sequential420, Values::Extremes, 64, 48, 0, 5), all},
      {"codes of every length, typical coefficients", coefficientFile(spread, Values::Typical, 90, 40, 0, 6), all},
      {"codes of every length, dense coefficients", coefficientFile(spread, Values::Dense, 90, 40, 5, 7),
       coefficients},
      {"codes of every length, sparse coefficients", coefficientFile(spread, Values::Sparse, 90, 40, 0, 8),
       coefficients},
      {"4x4 blocks, sequential", coefficientFile(smallBlocks, Values::Typical, 60, 36, 0, 9), all},
      {"gray, optimized tables, sparse", coefficientFile(gray, Values::Sparse, 120, 64, 0, 10), all},
      {"progressive, the default script", coefficientFile(progressive420, Values::Typical, 101, 59, 0, 11), all},
      {"progressive, the default script, a restart every 3 MCUs",
       coefficientFile(progressive420, Values::Typical, 101, 59, 3, 12), coefficients},
      {"progressive, the default script, sparse (end-of-band runs)",
       coefficientFile(progressive420, Values::Sparse, 160, 120, 0, 13), coefficients},
      {"progressive photo", picture(131, 67, Picture::Noisy, {90, JDCT_ISLOW, 2, 2, 0, true, true}), all},
      {"progressive, deep successive approximation", coefficientFile(deep, Values::Typical, 83, 61, 0, 14), all},
      {"progressive, deep successive approximation, dense, a restart every MCU",
       coefficientFile(deep, Values::Dense, 50, 30, 1, 15), coefficients},
      {"progressive, spectral selection only", coefficientFile(spectral, Values::Typical, 83, 61, 2, 16), all},
      {"progressive, one bit at a time", coefficientFile(bitByBit, Values::Dense, 64, 40, 0, 17), coefficients},
      {"progressive, one bit at a time, extremes", coefficientFile(bitByBit, Values::Extremes, 64, 40, 0, 18),
       coefficients},
      {"progressive, 4x4 blocks", coefficientFile(progressiveSmall, Values::Typical, 60, 36, 0, 19), all},
  };
}

TEST(HuffmanDecoding, IntactFilesEveryOutputAndFeed) {
  const Feed feeds[] = {{0, false}, {1, false}, {6, false}, {13, true}, {4096, true}};
  for (const Case &c : Cases()) {
    ASSERT_GT(c.file.size(), DataStart(c.file) + 100) << c.name;
    for (Output output : c.outputs)
      for (const Feed &feed : feeds) {
        const Outcome plain = ExpectSameOutcome(
            c.file, output, feed,
            std::string(c.name) + ", output " + std::to_string(static_cast<int>(output)) + ", chunk " +
                std::to_string(feed.chunk) + (feed.suspends ? ", suspending" : ""));
        // An intact file decodes without a word from the library.
        EXPECT_EQ(plain.error, 0) << c.name;
        EXPECT_TRUE(plain.warnings.empty()) << c.name;
        EXPECT_FALSE(plain.values.empty()) << c.name;
      }
  }
}

TEST(HuffmanDecoding, DamagedFilesSameWarningsInOrder) {
  Random random(41);
  int withWarnings = 0, withErrors = 0, total = 0;
  for (const Case &c : Cases())
    for (int variant = 0; variant < 30; variant++) {
      const std::vector<unsigned char> file = Damage(c.file, random);
      // Most through the whole file in memory, some fed in pieces that the
      // fast paths must stop at.
      const Feed feed = variant % 5 == 4 ? Feed{static_cast<size_t>(random.in(1, 64)), variant % 10 == 9}
                                         : Feed{0, false};
      const Output output = c.outputs[static_cast<size_t>(variant) % c.outputs.size()];
      const Outcome plain =
          ExpectSameOutcome(file, output, feed,
                            std::string(c.name) + ", variant " + std::to_string(variant) + ", output " +
                                std::to_string(static_cast<int>(output)));
      if (!plain.warnings.empty()) withWarnings++;
      if (plain.error) withErrors++;
      total++;
    }
  // The damage must have reached the decoder, or the comparison proved little.
  EXPECT_GT(withWarnings, total / 2);
  EXPECT_GT(withErrors, 0);
}

}  // namespace
