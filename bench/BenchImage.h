// The image every benchmark works on: a 1024 x 768 colour picture with smooth
// gradients and a fine pattern, encoded at quality 85 by the codec called
// directly.
#ifndef QKZ_BENCH_BENCH_IMAGE_H
#define QKZ_BENCH_BENCH_IMAGE_H

#include <vector>

constexpr int kBenchWidth = 1024;
constexpr int kBenchHeight = 768;

std::vector<unsigned char> BenchPixels();  // RGB, rows without padding
std::vector<unsigned char> BenchJpeg();

#endif
