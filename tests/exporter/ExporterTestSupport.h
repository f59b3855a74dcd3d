// What the exporter tests share: a host with the plug-in, a scratch folder,
// test pictures, and the outside programs that judge the files written.
#ifndef QKZ_TESTS_EXPORTER_SUPPORT_H
#define QKZ_TESTS_EXPORTER_SUPPORT_H

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "PluginHostTest.h"
#include "qkzhost/Host.h"

namespace exportertest {

extern const char kExporter[];  // "JPEGExporterQKZ"

using testfiles::Shell;
using testfiles::Slurp;
using testfiles::Spit;

// A decoded PNM (P5 or P6, maxval 255).
struct Pnm {
  int width = 0, height = 0, channels = 0;
  std::string samples;
  int at(int x, int y, int c) const {
    return static_cast<unsigned char>(samples[(static_cast<size_t>(y) * width + x) * channels + c]);
  }
};
Pnm ReadPnm(const std::string &data);

// One marker segment before the first scan: its code (0xE0 for APP0) and payload.
struct Segment {
  int code;
  std::string payload;
};
// The segments of a JPEG from SOI up to and including SOS; empty when the
// bytes do not start a JPEG or a length runs past the end.
std::vector<Segment> Segments(const std::string &jpeg);

// The test pattern: a smooth colour gradient (red across, green down, blue
// along the diagonal) with alpha 0xFF.
uint32_t PatternPixel(int x, int y, int width, int height);
std::string PatternRGB(int width, int height, int stride, int pixelBytes);  // rows of R, G, B [, pad]

class ExporterTest : public PluginHostTest {
 protected:
  void SetUp() override;
  virtual void Start(qkzhost::HostConfig config);

  std::string Path(const std::string &name) const { return scratch_.file(name); }
  qkzhost::ObjectRef NewExporter();
  qkzhost::ObjectRef PatternPicture(int width, int height, const qkzhost::PictureOptions &options = {});
  // djpeg's decode of the bytes (written to a file of this name).
  Pnm Djpeg(const std::string &jpeg, const std::string &name, const std::string &options = "");
  // exiftool's value of one tag (-s3), as text.
  std::string Exif(const std::string &file, const std::string &tag);
  // Largest difference of any channel between the pattern and a decode.
  int PatternError(const Pnm &decoded) const;

  // Records the Error events of an exporter.
  struct Event {
    std::string message;
    RBInteger code;
  };
  void RecordErrors(REALobject exporter, std::vector<Event> *into);

  testfiles::ScratchFolder scratch_{"qkz-exporter"};
};

}  // namespace exportertest

#endif
