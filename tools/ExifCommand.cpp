// qkzjpeg exif: the EXIF orientation of a JPEG file (number and name) and its
// embedded thumbnail, read through the importer's ExifOrientation and
// ExifThumbnail; the thumbnail is written out when asked for.
#include <cstdint>
#include <limits>
#include <vector>
#include <ostream>
#include <string>

#include "FileReports.h"
#include "ImageFiles.h"
#include "ImporterSession.h"
#include "Json.h"
#include "Options.h"
#include "Subcommand.h"

namespace qkzjpeg {
namespace {

// One file's report, into `j` or `out`.
void ReportExif(qkzhost::Host &host, const std::string &path, const std::string &thumbnailOut, bool json,
                JsonWriter &j, std::ostream &out) {
  CheckReadable(path);
  ImporterSession session(host, path);
  // Only the EXIF block is needed: the header with the markers saved.
  session.setBoolean("ReadExifData", true);
  if (!session.callBoolean("ReadHeader as boolean")) throw Failure(session.failure("cannot read the header of " + path));
  // A true result from ReadHeader is not enough: the properties below are read only when the
  // session holds no errors either.
  if (!session.errors().empty()) throw Failure(session.failure("cannot read " + path));

  const bool hasExif = !session.bytes("ExifData").empty();
  const RBInteger orientation = session.integer("ExifOrientation");
  const std::string thumbnail = session.bytes("ExifThumbnail");
  // A negative orientation means none is stated and is not looked up. From 0 up, a null name marks
  // a number without a defined meaning, which both reports still show.
  const char *name = orientation >= 0 ? OrientationName(orientation) : nullptr;

  // The thumbnail is checked and written before the first JSON or text output, so a Failure here
  // leaves no half-open object in the writer the files share. The size test comes first because
  // two bytes are then indexed, and the casts are needed because a signed char holding 0xFF would
  // compare as -1.
  if (!thumbnailOut.empty()) {
    if (thumbnail.empty()) throw Failure(path + " holds no EXIF thumbnail");
    // The block only names where the thumbnail lies; what lies there may be
    // anything.
    if (thumbnail.size() < 2 || static_cast<uint8_t>(thumbnail[0]) != 0xFF || static_cast<uint8_t>(thumbnail[1]) != 0xD8)
      throw Failure(path + ": the " + std::to_string(thumbnail.size()) +
                    " bytes its EXIF block names as the thumbnail are not a JPEG (no SOI marker)");
    WriteFileReplacing(thumbnailOut, thumbnail);
  }

  if (json) {
    j.beginObject().member("file", path).member("exif", hasExif);
    j.key("orientation");
    if (orientation < 0) {
      j.null();
    } else {
      // The chain stops after the key, so exactly one value, the name or null, must follow before
      // the object ends.
      j.beginObject().member("value", static_cast<int64_t>(orientation)).key("name");
      if (name) j.value(name);
      else j.null();
      j.endObject();
    }
    j.key("thumbnail");
    if (thumbnail.empty()) {
      j.null();
    } else {
      j.beginObject().member("length", static_cast<uint64_t>(thumbnail.size()));
      if (!thumbnailOut.empty()) j.member("written", thumbnailOut);
      j.endObject();
    }
    j.endObject();
    // The JSON writer and `out` share one stream, so falling through would put text lines after
    // the JSON value.
    return;
  }

  out << "file: " << path << '\n';
  out << "EXIF: " << (hasExif ? "yes" : "none") << '\n';
  out << "orientation: ";
  if (orientation < 0) out << "none\n";
  else if (name) out << orientation << " (" << name << ")\n";
  else out << orientation << " (not a defined orientation)\n";
  out << "thumbnail: ";
  if (thumbnail.empty()) out << "none\n";
  else out << thumbnail.size() << " bytes" << (thumbnailOut.empty() ? "" : ", written to " + thumbnailOut) << '\n';
}

int RunExif(Context &ctx) {
  const std::string thumbnailOut = ctx.args.value("thumbnail");
  // With several files, each thumbnail would go to the same OUT. The test stands before the host
  // is made, so a wrong command line loads no plug-in.
  if (ctx.args.positionals.size() > 1 && !thumbnailOut.empty())
    throw UsageError("--thumbnail takes the thumbnail of one FILE only");
  qkzhost::Host host(ctx.common.host);
  LoadPlugin(host, PluginPath());
  // The host and its plug-in are set up once and shared, while ReportExif opens a session per
  // file, which ends before the next begins.
  return ReportEachFile(ctx, [&](const std::string &file, JsonWriter &j) {
    ReportExif(host, file, thumbnailOut, ctx.common.json, j, ctx.out);
  });
}

// The lambda runs while this object is initialised; RunExif, local to this file, is reached
// through the `run` stored here.
const Registrar registrar([] {
  Subcommand s;
  s.name = "exif";
  s.order = 80;
  s.summary = "reports the EXIF orientation of JPEG files and writes out an embedded thumbnail";
  s.arguments = "FILE...";
  s.description =
      "Reads FILE's EXIF block with JPEGImporterQKZ and reports its orientation (ExifOrientation: the\n"
      "number and its name, kOrientationTopLeft to kOrientationLeftBottom) and the size of its\n"
      "embedded thumbnail (ExifThumbnail). With --thumbnail the thumbnail's JPEG bytes are written to\n"
      "OUT, whole or not at all; a file without a thumbnail, or whose thumbnail bytes are not a JPEG,\n"
      "is then a failure. Several files are reported one after the other (with --json, as an array);\n"
      "one that cannot be read is reported on standard error and the others still are (exit status 1).\n";
  s.options = {{"thumbnail", 0, "OUT.jpg", "write the embedded thumbnail to OUT.jpg"}};
  s.reporting = true;
  s.minPositionals = 1;
  // No upper bound here; RunExif itself allows just one file when --thumbnail is given.
  s.maxPositionals = std::numeric_limits<size_t>::max();
  s.run = RunExif;
  return s;
}());

}  // namespace
}  // namespace qkzjpeg
