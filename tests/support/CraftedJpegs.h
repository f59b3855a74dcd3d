// Small JPEG files altered by hand the way hostile files are: a frame header
// that claims another size, a table or scan that names an index the format
// does not have. The files start from ones an independent encoder made.
#ifndef QKZ_TESTS_SUPPORT_CRAFTED_JPEGS_H
#define QKZ_TESTS_SUPPORT_CRAFTED_JPEGS_H

#include <stdint.h>
#include <stdlib.h>

#include <string>

namespace crafted {

// Where the first marker segment with this code starts (its 0xFF), walking the
// segments from SOI up to the first scan's data; std::string::npos when there
// is none.
inline size_t FindSegment(const std::string &jpeg, uint8_t code) {
  size_t at = 2;
  while (at + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[at]) == 0xFF) {
    const uint8_t marker = static_cast<uint8_t>(jpeg[at + 1]);
    if (marker == code) return at;
    if (marker == 0xDA) break;  // the scan's data follow
    at += 2 + (static_cast<uint8_t>(jpeg[at + 2]) << 8 | static_cast<uint8_t>(jpeg[at + 3]));
  }
  return std::string::npos;
}

// The frame header (SOF0, SOF1 or SOF2) rewritten to claim width x height.
inline std::string ClaimSize(std::string jpeg, uint16_t width, uint16_t height) {
  size_t sof = std::string::npos;
  for (uint8_t code : {0xC0, 0xC1, 0xC2})
    if (sof == std::string::npos) sof = FindSegment(jpeg, code);
  if (sof == std::string::npos) abort();  // a fixture without a frame header is a test bug
  jpeg[sof + 5] = static_cast<char>(height >> 8);
  jpeg[sof + 6] = static_cast<char>(height & 0xFF);
  jpeg[sof + 7] = static_cast<char>(width >> 8);
  jpeg[sof + 8] = static_cast<char>(width & 0xFF);
  return jpeg;
}

// The first DHT's first table given the class-and-index byte `tableByte`
// (0x0F: a DC table 15; the format has four).
inline std::string DhtIndex(std::string jpeg, uint8_t tableByte) {
  const size_t dht = FindSegment(jpeg, 0xC4);
  if (dht == std::string::npos) abort();
  jpeg[dht + 4] = static_cast<char>(tableByte);
  return jpeg;
}

// The first scan's first component given the table selector byte `tables`
// (0x50: DC table 5, AC table 0).
inline std::string ScanTables(std::string jpeg, uint8_t tables) {
  const size_t sos = FindSegment(jpeg, 0xDA);
  if (sos == std::string::npos) abort();
  jpeg[sos + 6] = static_cast<char>(tables);
  return jpeg;
}

// The frame header's sampling factors of component `index` (0 the first)
// set to `hv` (0x31: 3 across, 1 down).
inline std::string Sampling(std::string jpeg, int index, uint8_t hv) {
  size_t sof = std::string::npos;
  for (uint8_t code : {0xC0, 0xC1, 0xC2})
    if (sof == std::string::npos) sof = FindSegment(jpeg, code);
  if (sof == std::string::npos || sof + 11 + 3 * index >= jpeg.size()) abort();
  jpeg[sof + 11 + 3 * index] = static_cast<char>(hv);
  return jpeg;
}

}  // namespace crafted

#endif
