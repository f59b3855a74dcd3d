// Decodes one JPEG file with JPEGImporterQKZ, loaded into the replacement host
// as a program loads it, and writes the decoded bytes as they are: the
// Picture's pixels as RGB rows (mode 0) or PictureData's bytes (other modes).
// Built for Linux and for Windows, so that a comparison of the two outputs
// shows whether the platforms decode alike.
//   qkz_decode_dump JPEG OUT MODE HOST-VERSION desktop|console SCALE
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qkzhost/Host.h"

namespace {

int Fail(const std::string &why) {
  std::fprintf(stderr, "qkz_decode_dump: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 7) return Fail("usage: JPEG OUT MODE HOST-VERSION desktop|console SCALE");
  const std::string jpeg = argv[1], out = argv[2], kind = argv[5];
  const RBInteger mode = std::atoi(argv[3]), scale = std::atoi(argv[6]);
  qkzhost::HostConfig config;
  config.version = std::atof(argv[4]);
  config.kind = kind == "console" ? qkzhost::HostKind::Console : qkzhost::HostKind::Desktop;
  qkzhost::Host host(config);
  if (!host.loadPlugin(QKZ_PLUGIN_PATH)) return Fail(host.lastLoadError());
  std::string bytes;
  {
    qkzhost::ObjectRef importer = host.newObject("JPEGImporterQKZ");
    host.set(importer, "Path", host.newString(jpeg));
    host.set<RBInteger>(importer, "Mode", mode);
    host.set<RBInteger>(importer, "ScaleFactor", scale);
    host.call<void>(importer, "Import");
    if (host.exceptionPending()) return Fail("the import raised an exception");
    if (mode == 0) {
      qkzhost::ObjectRef picture = host.get<qkzhost::ObjectRef>(importer, "Picture");
      if (!picture) return Fail("no Picture");
      const int32_t width = host.pictureWidth(picture), height = host.pictureHeight(picture);
      std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
      for (int32_t y = 0; y < height; ++y) {
        host.readRowRGB(picture, y, row.data());
        bytes.append(reinterpret_cast<const char *>(row.data()), row.size());
      }
    } else {
      qkzhost::ObjectRef block = host.get<qkzhost::ObjectRef>(importer, "PictureData");
      if (!block) return Fail("no PictureData");
      bytes.assign(reinterpret_cast<const char *>(host.memoryBlockData(block)),
                   static_cast<size_t>(host.memoryBlockSize(block)));
    }
  }
  FILE *f = std::fopen(out.c_str(), "wb");
  if (!f) return Fail("cannot write " + out);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0 || !written) return Fail("cannot write " + out);
  return 0;
}
