#include "picture/RowRoutines.h"

#include "ijg/kernels/kernels.h"

#define ROW_ROUTINES_BUILD baseline
#include "picture/RowRoutineBodies.h"
#undef ROW_ROUTINES_BUILD

// RowRoutinesAVX2.cpp
namespace avx2 {
SamplesToPictureRow ChooseToPicture(uint32_t layout, int components);
PictureRowToSamples ChooseFromPicture(uint32_t layout, bool gray);
}  // namespace avx2

namespace {

// The AVX2 build where the processor has it and the codec's kernels may use
// it (QKZ_JPEG_SIMD turns both off alike).
bool UseAVX2() { return qkz_kernel_level_now() >= QKZ_KERNELS_AVX2; }

}  // namespace

SamplesToPictureRow ChooseSamplesToPictureRow(uint32_t layout, int components) {
  return UseAVX2() ? avx2::ChooseToPicture(layout, components) : baseline::ChooseToPicture(layout, components);
}

PictureRowToSamples ChoosePictureRowToSamples(uint32_t layout, bool gray) {
  return UseAVX2() ? avx2::ChooseFromPicture(layout, gray) : baseline::ChooseFromPicture(layout, gray);
}
