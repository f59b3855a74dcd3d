// qkzjpeg info: what a JPEG file says about itself, read through the importer's
// ReadHeader with the markers, the EXIF and XMP blocks and the ICC profile
// kept: the header facts, every saved marker with a short description, the
// EXIF orientation and thumbnail, the profile's size.
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "FileReports.h"
#include "ImporterSession.h"
#include "Json.h"
#include "Options.h"
#include "Subcommand.h"

namespace qkzjpeg {
namespace {

// Gathers everything about a file first and writes it afterwards. RunInfo hands ReportEachFile a
// callback that calls ReadFacts for a path, then passes the filled Facts to WriteJson or
// WriteText. ReadFacts drives an ImporterSession: switches on, header read, properties and markers
// copied out as plain values, so neither writer touches the host. Both writers share Describe,
// MarkerName and DensityUnitName, which keeps the two reports in the same words. The registrar at
// the end ties the command's name and help to RunInfo.
constexpr size_t kCommentShown = 60;  // characters of a comment the report shows

// The importer takes an APP1 marker as the XMP block only when the packet's
// id lies in it: the namespace alone is not enough.
const char kXMPNamespace[] = "http://ns.adobe.com/xap/1.0/";  // and a zero byte
// Searched for anywhere in the marker's data, both when Describe words an APP1 and when ReadFacts
// sets xmpWithoutId, so the two agree on what lacks the id.
const char kXMPPacketId[] = "W5M0MpCehiHzreSzNTczkc9d";

// One saved marker, copied out of the importer's item. The two lengths are kept apart because less
// than the whole payload may have been saved; the text report mentions the saved length only when
// they differ.
struct Marker {
  int64_t code = 0;
  int64_t originalLength = 0;
  int64_t dataLength = 0;
  std::string data;
};

// Absence is encoded per field: a negative orientation, an empty thumbnail, and a zero xmpLength
// or profileLength all mean there is none. Both writers test for exactly these values.
struct Facts {
  std::string file;
  int64_t width = 0, height = 0, components = 0, colorSpace = 0;
  int64_t xDensity = 0, yDensity = 0, densityUnit = 0;
  bool progressive = false;
  std::vector<Marker> markers;
  int64_t orientation = -1;
  bool hasExif = false;
  size_t exifLength = 0;
  size_t xmpLength = 0;
  bool xmpWithoutId = false;  // an APP1 of the XMP namespace that lacks the packet id
  std::string thumbnail;
  int64_t thumbnailWidth = 0, thumbnailHeight = 0;  // 0 when its header cannot be read
  size_t profileLength = 0;
  std::vector<std::string> warnings;
};

bool StartsWith(const std::string &s, const char *prefix, size_t length) {
  // The length is passed explicitly because many prefixes contain zero bytes, at which strlen
  // would stop: "Exif\0\0" counts as 6 bytes, not 4. The size test comes first so that a short
  // marker simply does not match.
  return s.size() >= length && s.compare(0, length, prefix, length) == 0;
}

std::string MarkerName(int64_t code) {
  // The sixteen codes 0xE0 to 0xEF map to APP0 to APP15, so 0xE1 gives APP1 and 0xEE gives APP14.
  if (code >= 0xE0 && code <= 0xEF) return "APP" + std::to_string(code - 0xE0);
  if (code == 0xFE) return "COM";
  char text[16];
  std::snprintf(text, sizeof text, "0x%02llX", static_cast<unsigned long long>(code & 0xFF));
  return text;
}

// Printable ASCII as it is; everything else as \xNN, so a comment cannot
// break the report's lines or the terminal.
std::string Printable(const std::string &bytes, size_t limit) {
  std::string out;
  // Counts input bytes, not characters written: an escaped byte takes four characters, so 60
  // control bytes give 240 characters of output.
  size_t shown = 0;
  for (unsigned char ch : bytes) {
    // Tested before the byte is added, so a string of exactly `limit` bytes is shown whole and the
    // dots appear only when something was left out.
    if (shown == limit) {
      out += "...";
      break;
    }
    if (ch >= 0x20 && ch < 0x7F && ch != '\\') {
      out += static_cast<char>(ch);
    } else if (ch == '\\') {
      // Doubled so that a backslash in the text cannot be mistaken for the start of an \xNN
      // escape.
      out += "\\\\";
    } else {
      char text[8];
      std::snprintf(text, sizeof text, "\\x%02X", ch);
      out += text;
    }
    ++shown;
  }
  return out;
}

// The zero-terminated identifier at the start of an application marker, when
// it is a short printable one.
std::string Identifier(const std::string &data) {
  // The zero must lie within the first 40 bytes, so the longest identifier is 39 characters. A
  // marker with no zero there, or with an unprintable byte before it, yields an empty string.
  for (size_t i = 0; i < data.size() && i < 40; ++i) {
    const unsigned char ch = static_cast<unsigned char>(data[i]);
    if (ch == 0) return data.substr(0, i);
    if (ch < 0x20 || ch >= 0x7F) return "";
  }
  return "";
}

// Recognised markers return from the switch; the others break or match no case and fall to the
// generic identifier at the end. Every byte access follows a size check, since the data may be
// short or empty.
std::string Describe(const Marker &m) {
  const std::string &d = m.data;
  // The cast through unsigned char matters where char is signed: a byte 0xFF must read as 255, not
  // as a negative number.
  const auto byte = [&d](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(d[i])); };
  switch (m.code) {
    case 0xE0:
      if (StartsWith(d, "JFIF\0", 5)) {
        // The version is in bytes 5 and 6, so 7 bytes are needed. The minor number is padded to
        // two digits: bytes 1 and 2 give "JFIF 1.02".
        if (d.size() < 7) return "JFIF";
        return "JFIF " + std::to_string(byte(5)) + "." + (byte(6) < 10 ? "0" : "") + std::to_string(byte(6));
      }
      if (StartsWith(d, "JFXX\0", 5)) return "JFIF extension";
      break;
    case 0xE1:
      if (StartsWith(d, "Exif\0\0", 6)) {
        // The two letters after the identifier open the TIFF header and give its byte order: II
        // for little-endian, MM for big-endian.
        if (StartsWith(d, "Exif\0\0II", 8)) return "Exif, little-endian";
        if (StartsWith(d, "Exif\0\0MM", 8)) return "Exif, big-endian";
        return "Exif";
      }
      if (StartsWith(d, "http://ns.adobe.com/xap/1.0/\0", 29))
        return d.find(kXMPPacketId) == std::string::npos ? "XMP namespace without the packet id" : "XMP";
      if (StartsWith(d, "http://ns.adobe.com/xmp/extension/\0", 35)) return "XMP extension";
      break;
    case 0xE2:
      // Twelve bytes of identifier, then the chunk's number and the count of chunks, hence at
      // least 14. A large profile is split over several APP2 markers, each described by its own
      // pair.
      if (StartsWith(d, "ICC_PROFILE\0", 12) && d.size() >= 14)
        return "ICC profile, chunk " + std::to_string(byte(12)) + " of " + std::to_string(byte(13));
      break;
    case 0xEE:
      if (StartsWith(d, "Adobe", 5)) {
        if (d.size() < 12) return "Adobe";
        const unsigned transform = byte(11);
        const char *name = transform == 0 ? "none" : transform == 1 ? "YCbCr" : transform == 2 ? "YCCK" : "unknown";
        // The shift binds tighter than the bar, so the version is a big-endian 16-bit number:
        // bytes 0x00 0x64 give 100.
        return "Adobe, version " + std::to_string(byte(5) << 8 | byte(6)) + ", transform " +
               std::to_string(transform) + " (" + name + ")";
      }
      break;
    case 0xFE:
      return "comment \"" + Printable(d, kCommentShown) + "\"";
  }
  // The fallback quotes whatever short name the marker starts with. An empty result means there is
  // nothing to say, and WriteText then leaves out the colon too.
  const std::string id = Identifier(d);
  return id.empty() ? "" : "\"" + id + "\"";
}

const char *DensityUnitName(int64_t unit) {
  switch (unit) {
    case 0: return "aspect ratio only";
    case 1: return "dots per inch";
    case 2: return "dots per centimetre";
  }
  return "unknown";
}

// The thumbnail's size as the importer reads its header; 0 x 0 when it cannot.
void ThumbnailSize(qkzhost::Host &host, const std::string &thumbnail, int64_t *width, int64_t *height) {
  // A separate importer, fed from memory through Data, so that the session still open on the file
  // is left alone.
  qkzhost::ObjectRef importer = host.newObject("JPEGImporterQKZ");
  if (!importer) return;
  host.set(importer.get(), "Data", host.newString(thumbnail, kREALTextEncodingUnknown));
  const bool read = host.call<bool>(importer.get(), "ReadHeader as boolean");
  // Returning here leaves the caller's width and height untouched; they start at 0 in Facts, which
  // the writers take as an unknown size.
  if (host.takeException() || !read) return;
  *width = host.get<RBInteger>(importer.get(), "Width");
  *height = host.get<RBInteger>(importer.get(), "Height");
}

Facts ReadFacts(qkzhost::Host &host, const std::string &path) {
  CheckReadable(path);
  ImporterSession session(host, path);
  // These switches must be set before ReadHeader, which is the call that collects the blocks they
  // ask for.
  session.setBoolean("ReadMarkers", true);
  session.setBoolean("ReadExifData", true);
  session.setBoolean("ReadXMPData", true);
  session.setBoolean("ReadProfileData", true);
  if (!session.callBoolean("ReadHeader as boolean")) throw Failure(session.failure("cannot read the header of " + path));
  // ReadHeader may return true and still have raised an Error event; such a file is reported as
  // failed too.
  if (!session.errors().empty()) throw Failure(session.failure("cannot read " + path));

  Facts f;
  f.file = path;
  f.width = session.integer("Width");
  f.height = session.integer("Height");
  f.components = session.integer("ColorComponentCount");
  f.colorSpace = session.integer("ColorSpace");
  f.xDensity = session.integer("HorizontalResolution");
  f.yDensity = session.integer("VerticalResolution");
  f.densityUnit = session.integer("ResolutionUnit");
  f.progressive = session.boolean("ProgressiveMode");

  const RBInteger count = session.callInteger("MarkerCount as integer");
  for (RBInteger i = 0; i < count; ++i) {
    qkzhost::ObjectRef item =
        host.call<qkzhost::ObjectRef>(session.importer(), "MarkerItem(index as integer) as JPEGImporterMarkerQKZ", i);
    if (host.takeException()) throw Failure("MarkerItem raised an exception");
    Marker m;
    // A nil item is still added, with zero lengths and empty data, so the list keeps as many
    // entries as MarkerCount gave.
    if (item) {
      m.code = host.get<RBInteger>(item.get(), "Marker");
      m.originalLength = host.get<RBInteger>(item.get(), "OriginalLength");
      m.dataLength = host.get<RBInteger>(item.get(), "DataLength");
      m.data = host.get<qkzhost::StringRef>(item.get(), "Data").bytes();
    }
    // sizeof counts the string's closing zero, so 29 bytes are compared: the 28 of the namespace
    // and the zero byte that must follow it.
    if (m.code == 0xE1 && StartsWith(m.data, kXMPNamespace, sizeof kXMPNamespace) &&
        m.data.find(kXMPPacketId) == std::string::npos)
      f.xmpWithoutId = true;
    f.markers.push_back(std::move(m));
  }

  const std::string exif = session.bytes("ExifData");
  f.hasExif = !exif.empty();
  f.exifLength = exif.size();
  f.xmpLength = session.bytes("XMPData").size();
  f.orientation = session.integer("ExifOrientation");
  f.thumbnail = session.bytes("ExifThumbnail");
  f.profileLength = session.bytes("ProfileData").size();
  f.warnings = session.warnings();
  // A thumbnail whose header cannot be read does not fail the file: its length is still reported,
  // without a size.
  if (!f.thumbnail.empty()) ThumbnailSize(host, f.thumbnail, &f.thumbnailWidth, &f.thumbnailHeight);
  return f;
}

// Facts that are absent are written as null rather than left out, so a reader of the JSON can
// count on those keys. The exceptions are "text", "xmpMarker" and the thumbnail's width and
// height, which appear only when they apply.
void WriteJson(JsonWriter &j, const Facts &f) {
  j.beginObject();
  j.member("file", f.file);
  j.member("width", f.width).member("height", f.height).member("components", f.components);
  j.key("colorSpace").beginObject().member("value", f.colorSpace).member("name", ColorSpaceName(f.colorSpace)).endObject();
  j.key("density")
      .beginObject()
      .member("x", f.xDensity)
      .member("y", f.yDensity)
      .member("unit", f.densityUnit)
      .member("unitName", DensityUnitName(f.densityUnit))
      .endObject();
  j.member("progressive", f.progressive);
  j.key("markers").beginArray();
  for (const Marker &m : f.markers) {
    j.beginObject()
        .member("code", m.code)
        .member("name", MarkerName(m.code))
        .member("length", m.originalLength)
        .member("savedLength", m.dataLength)
        .member("description", Describe(m));
    // The whole comment, whereas the description above holds at most its first 60 bytes, escaped.
    if (m.code == 0xFE) j.member("text", m.data);
    j.endObject();
  }
  j.endArray();
  j.key("exif");
  if (f.hasExif) j.beginObject().member("length", static_cast<uint64_t>(f.exifLength)).endObject();
  else j.null();
  j.key("orientation");
  if (f.orientation < 0) {
    j.null();
  } else {
    j.beginObject().member("value", f.orientation).key("name");
    // A value outside 1 to 8 has no name: an orientation of 9 gives "value" 9 and "name" null.
    if (const char *name = OrientationName(f.orientation)) j.value(name);
    else j.null();
    j.endObject();
  }
  j.key("thumbnail");
  if (f.thumbnail.empty()) {
    j.null();
  } else {
    j.beginObject().member("length", static_cast<uint64_t>(f.thumbnail.size()));
    if (f.thumbnailWidth > 0) j.member("width", f.thumbnailWidth).member("height", f.thumbnailHeight);
    j.endObject();
  }
  j.key("xmp");
  if (f.xmpLength) j.beginObject().member("length", static_cast<uint64_t>(f.xmpLength)).endObject();
  else j.null();
  // Said only when no XMP block was found; a file with one good block and one marker lacking the
  // id reports just the block.
  if (!f.xmpLength && f.xmpWithoutId) j.member("xmpMarker", "present without the packet id");
  j.key("iccProfile");
  if (f.profileLength) j.beginObject().member("length", static_cast<uint64_t>(f.profileLength)).endObject();
  else j.null();
  j.key("warnings").beginArray();
  for (const std::string &w : f.warnings) j.value(w);
  j.endArray();
  j.endObject();
}

void WriteText(std::ostream &out, const Facts &f) {
  out << "file: " << f.file << '\n';
  out << "size: " << f.width << " x " << f.height << '\n';
  out << "components: " << f.components << '\n';
  out << "colour space: " << ColorSpaceName(f.colorSpace) << " (" << f.colorSpace << ")\n";
  out << "density: " << f.xDensity << " x " << f.yDensity << ", unit " << f.densityUnit << ": "
      << DensityUnitName(f.densityUnit) << '\n';
  out << "progressive: " << (f.progressive ? "yes" : "no") << '\n';
  out << "markers: " << f.markers.size() << '\n';
  for (const Marker &m : f.markers) {
    // Masked to one byte, the code prints as four characters, such as 0xE1, which with the closing
    // zero fit in 8.
    char code[8];
    std::snprintf(code, sizeof code, "0x%02llX", static_cast<unsigned long long>(m.code & 0xFF));
    out << "  " << MarkerName(m.code) << " (" << code << "), " << m.originalLength << " bytes";
    if (m.dataLength != m.originalLength) out << " (" << m.dataLength << " saved)";
    const std::string description = Describe(m);
    if (!description.empty()) out << ": " << description;
    out << '\n';
  }
  out << "EXIF orientation: ";
  if (f.orientation < 0) out << "none\n";
  else if (const char *name = OrientationName(f.orientation)) out << f.orientation << " (" << name << ")\n";
  else out << f.orientation << " (not a defined orientation)\n";
  out << "thumbnail: ";
  if (f.thumbnail.empty()) out << "none\n";
  else {
    out << f.thumbnail.size() << " bytes";
    if (f.thumbnailWidth > 0) out << ", " << f.thumbnailWidth << " x " << f.thumbnailHeight;
    out << '\n';
  }
  out << "XMP: ";
  if (f.xmpLength) out << f.xmpLength << " bytes\n";
  else if (f.xmpWithoutId) out << "none (an APP1 marker has the XMP namespace but not the packet id)\n";
  else out << "none\n";
  out << "ICC profile: ";
  if (f.profileLength) out << f.profileLength << " bytes\n";
  else out << "none\n";
  // Warnings go through Printable as well, so that bytes taken from the file cannot start a new
  // line in the report.
  for (const std::string &w : f.warnings) out << "warning: " << Printable(w, 200) << '\n';
}

int RunInfo(Context &ctx) {
  // One host with the plug-in loaded once serves all the files; each file gets its own
  // ImporterSession in ReadFacts.
  qkzhost::Host host(ctx.common.host);
  LoadPlugin(host, PluginPath());
  return ReportEachFile(ctx, [&](const std::string &file, JsonWriter &j) {
    // Completed before either writer starts, so a file that throws Failure here has put nothing of
    // its report into the output.
    const Facts facts = ReadFacts(host, file);
    if (ctx.common.json) WriteJson(j, facts);
    else WriteText(ctx.out, facts);
  });
}

// The lambda is called on the spot and its Subcommand handed to the Registrar, so defining this
// constant is what registers the command; nothing else refers to it by name.
const Registrar registrar([] {
  Subcommand s;
  s.name = "info";
  s.order = 30;
  s.summary = "reports what JPEG files say about themselves: header, markers, EXIF, thumbnail, XMP, ICC profile";
  s.arguments = "FILE...";
  s.description =
      "Reads the header of FILE with JPEGImporterQKZ.ReadHeader, keeping the markers, the EXIF and XMP\n"
      "blocks and the ICC profile, and reports the size, the components, the colour space (name and\n"
      "number), the density and its unit, whether the file is progressive, every APPn and COM marker\n"
      "(code, payload length and a short description of JFIF, Exif, XMP, ICC, Adobe and comments),\n"
      "the EXIF orientation, the size of the EXIF thumbnail, of the XMP block and of the ICC profile.\n"
      "The XMP block is an APP1 marker that starts with the XMP namespace and holds the packet id\n"
      "W5M0MpCehiHzreSzNTczkc9d, which every XMP packet carries; a marker with the namespace but\n"
      "without the id is listed, and reported as not being an XMP block (\"xmp\": null with\n"
      "\"xmpMarker\": \"present without the packet id\" in JSON).\n"
      "Several files are reported one after the other (with --json, as an array); one that cannot be\n"
      "read is reported on standard error (in the array, as its file and error) and the others still\n"
      "are; the exit status is then 1.\n";
  s.reporting = true;
  s.minPositionals = 1;
  // In effect no upper limit on the number of files.
  s.maxPositionals = std::numeric_limits<size_t>::max();
  s.run = RunInfo;
  return s;
}());

}  // namespace
}  // namespace qkzjpeg
