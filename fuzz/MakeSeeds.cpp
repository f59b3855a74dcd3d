// Writes the harnesses' seed corpora into the folder given (fuzz/seeds): small
// JPEGs that the plug-in's own exporter encodes in each of its forms, EXIF
// blocks built field by field, and frames for the movie builder.
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "FuzzHost.h"

namespace {

// Encodes six small JPEGs and derives the EXIF and movie seeds from them. main keeps the results
// in table order because later lines pick them by index, so reordering the table changes those
// seeds. Encode gets its input from Pattern or a raw block, and ExifBlock builds on Entry, Put16
// and Put32. Write stores each result under the shared folder, which main sets before the first
// call.
std::string folder;

void Write(const std::string &harness, const std::string &name, const std::string &bytes) {
  const std::string dir = folder + "/" + harness;
  // The result is ignored because an earlier seed may have made the folder; a real failure shows
  // at fopen.
  mkdir(dir.c_str(), 0755);
  FILE *f = fopen((dir + "/" + name).c_str(), "wb");
  if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0)
    fuzzhost::Finding("cannot write " + dir + "/" + name);
}

// Each channel wraps at 256: x = 7, y = 5 gives 259 & 0xFF = 3 red, 265 & 0xFF = 9 green and 132
// blue.
qkzhost::ObjectRef Pattern(int width, int height) {
  qkzhost::Host &host = fuzzhost::Host();
  qkzhost::ObjectRef picture = host.newPicture(width, height);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++)
      host.setPixel(picture, x, y, 0xFF000000u | (x * 37 & 0xFF) << 16 | (y * 53 & 0xFF) << 8 | ((x + y) * 11 & 0xFF));
  return picture;
}

// One export of the exporter with these settings; "" when it failed.
std::string Encode(int width, int height, bool progressive, const char *method, bool metadata) {
  qkzhost::Host &host = fuzzhost::Host();
  qkzhost::ObjectRef ex = host.newObject("JPEGExporterQKZ");
  host.set<RBInteger>(ex, "Quality", 60);
  host.set<bool>(ex, "Progressive", progressive);
  if (metadata) {
    // The length is given because zero bytes would end the literal early: a 6-byte prefix, an
    // 8-byte TIFF header, a 2-byte entry count of 0 and a 4-byte zero link make 20.
    host.set(ex, "EXIFData", host.newString(std::string("Exif\0\0II*\0\x08\0\0\0\0\0\0\0\0\0", 20), 0xFFFF));
    host.set(ex, "XMPData", host.newString("<x:xmpmeta xmlns:x='adobe:ns:meta/'/>", 0xFFFF));
    host.set(ex, "ProfileData", host.newString(std::string(200, '\x11'), 0xFFFF));
    host.call<void>(ex, "Markers(Index as integer, assigns value as string)", RBInteger{3}, host.newString("a note"));
  }
  const std::string m = method;
  if (m == "Export" || m == "ExportGray") {
    host.set(ex, "Picture", Pattern(width, height));
    host.call<void>(ex, method);
  } else {
    // The letter after "Export" selects the bytes a pixel: ExportCMYK 4, ExportRGB 3. Rows are
    // packed, so 33 by 17 in RGB takes 99 bytes a row, 1683 in all.
    const int bytes = m[6] == 'C' ? 4 : m[6] == 'R' ? 3 : 1;
    qkzhost::ObjectRef block = host.newMemoryBlock(width * height * bytes);
    for (int i = 0; i < width * height * bytes; i++) host.memoryBlockData(block)[i] = static_cast<uint8_t>(i * 7);
    // The casts matter: a plain int travels as Integer, which does not fit a parameter declared
    // UInt32.
    host.call<void>(ex, m + "(data as memoryblock, width as UInt32, height as UInt32, rowbytes as UInt32)", block,
                    static_cast<uint32_t>(width), static_cast<uint32_t>(height), static_cast<uint32_t>(width * bytes));
  }
  if (host.get<RBInteger>(ex, "ErrorCode") != 0) fuzzhost::Finding("a seed could not be encoded");
  return host.get<qkzhost::StringRef>(ex, "Data").bytes();
}

void Put16(std::string &b, bool big, unsigned v) {
  if (big) b += {static_cast<char>(v >> 8), static_cast<char>(v)};
  else b += {static_cast<char>(v), static_cast<char>(v >> 8)};
}
void Put32(std::string &b, bool big, uint32_t v) {
  if (big) Put16(b, big, v >> 16), Put16(b, big, v & 0xFFFF);
  else Put16(b, big, v & 0xFFFF), Put16(b, big, v >> 16);
}
void Entry(std::string &b, bool big, unsigned tag, unsigned type, uint32_t count, uint32_t value) {
  Put16(b, big, tag);
  Put16(b, big, type);
  Put32(b, big, count);
  // A single SHORT sits at the start of the 4-byte value field: big-endian 6 is 00 06 00 00, where
  // Put32 would give 00 00 00 06.
  if (type == 3 && count == 1) Put16(b, big, value), Put16(b, big, 0);
  else Put32(b, big, value);
}

// "Exif\0\0" and a TIFF structure: IFD0 with the orientation, IFD1 naming a
// thumbnail that follows it.
std::string ExifBlock(bool big, const std::string &thumbnail) {
  std::string t = big ? "MM" : "II";
  Put16(t, big, 42);
  Put32(t, big, 8);
  Put16(t, big, 1);                    // IFD0 at 8: one entry
  Entry(t, big, 0x0112, 3, 1, 6);      // orientation 6
  // Offsets count from the byte-order mark: 8 + 2 for the count + 12 for the entry + 4 for this
  // link = 26.
  Put32(t, big, 26);                   // IFD1 at 26
  Put16(t, big, 2);
  // 26 + 2 + 2 * 12 + 4 = 56, the first byte after IFD1; another entry would move it by 12.
  Entry(t, big, 0x0201, 4, 1, 56);     // thumbnail offset
  Entry(t, big, 0x0202, 4, 1, static_cast<uint32_t>(thumbnail.size()));
  Put32(t, big, 0);
  t += thumbnail;
  return std::string("Exif\0\0", 6) + t;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: fuzz_make_seeds FOLDER\n");
    return 2;
  }
  folder = argv[1];
  mkdir(folder.c_str(), 0755);
  struct Seed {
    const char *name;
    int width, height;
    bool progressive;
    const char *method;
    bool metadata;
  };
  const Seed seeds[] = {
      {"baseline.jpg", 16, 16, false, "Export", false},  {"progressive.jpg", 24, 16, true, "Export", false},
      {"gray.jpg", 17, 9, false, "ExportGray", false},    {"cmyk.jpg", 8, 8, false, "ExportCMYK", false},
      {"rgb-odd.jpg", 33, 17, true, "ExportRGB", false},  {"metadata.jpg", 8, 8, false, "Export", true},
  };
  std::vector<std::string> jpegs;
  for (const Seed &s : seeds) {
    const std::string jpeg = Encode(s.width, s.height, s.progressive, s.method, s.metadata);
    jpegs.push_back(jpeg);
    for (const char *harness : {"import", "header", "transform"}) Write(harness, s.name, jpeg);
  }
  Write("exif", "little.bin", ExifBlock(false, jpegs[2]));
  Write("exif", "big.bin", ExifBlock(true, jpegs[3]));
  Write("icc", "two-chunks.bin", std::string("\x01\x02\x10\x01\x02\x10", 6) + std::string(32, 'p'));
  Write("icc", "one-chunk.bin", std::string("\x01\x01\x20", 3) + std::string(32, 'q'));
  Write("export", "small.bin", std::string(64, '\x40') + std::string("\x01\x10\x10\x30\x50\x00", 6));
  Write("export", "picture.bin", std::string(300, '\x7f') + std::string("\x03\x08\x08\x00\x50\x01", 6));
  // FuzzedDataProvider takes numbers from the end of the input and byte strings from the front, so
  // the JPEGs come first and the settings last.
  Write("movie", "two-frames.bin", jpegs[0] + jpegs[1] + std::string("\x02\x00\x01", 3));
  Write("movie", "sized.bin", jpegs[2] + std::string("\x01\x01\x80\x02\x01\x01\x01", 7));
  return 0;
}
