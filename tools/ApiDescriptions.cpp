// The one description table: for every member the plug-in registers, what it
// means in one line and its default. `qkzjpeg api --markdown` and `--json`
// show it beside the registration, and the pages in docs/reference carry the
// generated tables; the docs test fails when a registered member has no line
// here. The longer story of each member (units, interactions, what it
// raises) is in the member's section of its page.
#include "ApiReference.h"

namespace qkzjpeg {

namespace {

// These five arrays fill the owner field of the rows below, so each holds a class name exactly as
// program authors write it. FindDescription takes owner, kind and key together, because a key
// alone is ambiguous: "File" stands under both this class and the exporter with different
// meanings. A renamed class needs the new name here, or its registered members would no longer go
// with their rows. Owners that are not classes use the kOwner constants of ApiReference.h instead.
const char I[] = "JPEGImporterQKZ";
// The marker class has property rows only. Its name also stands inside the importer's key
// "MarkerItem(index as integer) as JPEGImporterMarkerQKZ", spelled out there because an array
// cannot be joined to a string literal at compile time. A rename therefore has to change both
// places.
const char M[] = "JPEGImporterMarkerQKZ";
// The exporter repeats several importer names, yet its rows cannot be shared, since the meanings
// differ. The importer looks at Data first, then File, then Path; the exporter looks at File, then
// Path, and falls back to Data when neither names a file. "ExportGray" also occurs twice under
// this owner, once bare and once with parameters, which works because the key of a method is its
// whole declaration.
const char E[] = "JPEGExporterQKZ";
// The transformation shares the texts of the three events and of Debugging with the importer and
// exporter, but has no rows for API, GetJPEGVersion or SetAPI. Its ErrorCode has its own row too:
// here it knows only -1 and 0, while the exporter's goes down to -3.
const char T[] = "JPEGTransformationQKZ";
// The movie class has no event rows. Its two AddFrame rows differ only in the parameter type,
// String or MemoryBlock, so shortening their keys to the bare name would make them collide.
const char V[] = "JPEGMovieQKZ";

// Texts used by more than one owner are named constants, so that an edit reaches every row that
// shows them. This one serves five rows: the importer, exporter, transformation, movie and the
// module. They can share it because the switch acts on the whole process, so setting it through
// one owner is setting it for the others.
const char kDebugging[] = "switches the plug-in's debug log on or off for the whole process";
// The default depends on QKZDEBUG at load time, so it is given as a phrase and not as a single
// value. The default column is text for readers in other rows as well, for example "1 (dots per
// inch)" or "0, or JPEGMEM's value", so code that uses the table must not parse it as a number or
// boolean.
const char kDebuggingDefault[] = "False, or True when QKZDEBUG is 1, true or yes at load";
// Shared by the importer and exporter rows. The wording says "current" because the name follows
// the table that SetAPI installed; the default given in those rows, "libjpeg" in quotes, is what
// applies as long as the built-in table is in place.
const char kAPI[] = "the name of the codec library behind the current codec table";
// The version is typed into the text and not asked from the codec, so a change of the built-in
// codec has to be repeated here by hand. Unlike API, the text speaks of the built-in codec and not
// of the current table, so the two may describe different libraries after SetAPI.
const char kGetJPEGVersion[] = "the built-in codec's version, \"9.0\"";
// The importer and exporter rows share this text because the table goes to later imports and
// exports alike, whichever class the call is made through. The declaration gives the parameter the
// default nil, so a plain SetAPI() restores the built-in codec. The new table must have the same
// layout, since the argument is a bare Ptr that carries no type to check it by.
const char kSetAPI[] = "installs a codec table of the same layout for every later import and export; nil restores the built-in one";
// Shared by the Error event of the importer, exporter and transformation. Code 1000 tells the
// plug-in's own errors from those of the codec. The event's code is a different thing from the
// ErrorCode property of the exporter and transformation, which gives the outcome of a whole run,
// such as 0 for written or -1 for not started.
const char kError[] = "a fatal codec error (or the plug-in's own, code 1000): its text and code";
// In libjpeg, output_message is the routine that puts out a text, while emit_message receives
// warnings and trace messages. Warning follows the first and Info the second, so the name of this
// event does not mean that a codec warning is reported here alone. The same output text is what
// the WarningMessage properties hold.
const char kWarning[] = "a text the codec passes to its output routine";
// A handler tells the two sorts apart by the sign of msglevel: -1 is a warning about the data, 0
// or more is trace output. For the transformation, DebugLevel sets how much trace arrives, so a
// value of 1 brings more of these events than the default 0.
const char kInfo[] = "every codec warning (msglevel -1) and trace message (0 and up)";
// The sign selects the unit, so the size of the number alone says nothing about the interval: 2
// means every 32 ms, -2 means every 2 ms, and 0 turns yielding off. Both rows that use this text,
// the importer's and the exporter's, give 0 as the default, so an operation does not yield until
// the program sets a value.
const char kYieldTicks[] = "how often the operation yields to the host: above 0 in units of 16 ms, below 0 in milliseconds, 0 never";

}  // namespace

// The table is a local static, built on the first call and shared by later ones; C++ makes that
// first construction happen once even with several threads. The rows hold pointers to constant
// character arrays and literals, which last as long as the program, so nothing is copied and
// nothing has to be freed.
const std::vector<MemberDescription> &MemberDescriptions() {
  // A row is owner, kind, key, meaning, default. All five are const char *, so swapped fields
  // still compile. A method's or event's key is its declaration as authored, odd spacing included,
  // as in "allowdamaged as Boolean,fileposition as integer". An empty last field means no default,
  // while "\"\"" shows an empty string as the default; Markers is the one method with such a
  // value. Rows that begin with "the same" lean on the row above, so they must stay below it.
  static const std::vector<MemberDescription> table = {
      // -- JPEGImporterQKZ ------------------------------------------------------------
      {I, kKindProperty, "File", "the JPEG file to read, used when Data is empty", "Nil"},
      {I, kKindProperty, "Path", "the path of the JPEG file to read, used when Data is empty and File is Nil", "\"\""},
      {I, kKindProperty, "Data", "JPEG bytes in memory to read; taken before File and Path", "\"\""},
      {I, kKindProperty, "Picture", "the decoded picture of ModePicture; Nil until a decode gives one", "Nil"},
      {I, kKindProperty, "PictureData", "the pixels of the data modes (whole image, or the latest row)", "Nil"},
      {I, kKindProperty, "ErrorMessage", "the codec's error text of the last decode step", "\"\""},
      {I, kKindProperty, "WarningMessage", "the codec's output text of the last decode step", "\"\""},
      {I, kKindProperty, "AllowDamaged", "keep the picture although the codec reported an error or a warning", "False"},
      {I, kKindProperty, "CMYK", "True exactly when Mode is ModeCMYK; assigning True sets ModeCMYK", "False"},
      {I, kKindProperty, "Mode", "the output mode (the Mode constants); an automatic mode reads as the mode it chose", "0 (ModePicture)"},
      {I, kKindProperty, "ColorComponentCount", "the number of components in the file", "0"},
      {I, kKindProperty, "FileOffset", "the byte position in File or Path at which the JPEG data start", "0"},
      {I, kKindProperty, "Width", "the image width in pixels: from the header, then after ScaleFactor", "0"},
      {I, kKindProperty, "Height", "the image height in pixels: from the header, then after ScaleFactor", "0"},
      {I, kKindProperty, "OriginalDepth", "bits per pixel of the file: 8 times the component count", "0"},
      {I, kKindProperty, "CurrentDepth", "set to 0 when a decode starts; nothing gives it another value", "0"},
      {I, kKindProperty, "HorizontalResolution", "the X density of the file's JFIF header, in ResolutionUnit", "0"},
      {I, kKindProperty, "VerticalResolution", "the Y density of the file's JFIF header, in ResolutionUnit", "0"},
      {I, kKindProperty, "ResolutionUnit", "the density unit of the JFIF header: 0 none (aspect ratio), 1 dots per inch, 2 dots per cm", "0"},
      {I, kKindProperty, "ReadMarkers", "keep the file's APP0 to APP15 and comment markers for MarkerItem", "False"},
      {I, kKindProperty, "YieldTicks", kYieldTicks, "0"},
      {I, kKindProperty, "ScaleFactor", "above 0: the output is about 1/ScaleFactor of the image size (n/8 steps)", "0 (no scaling)"},
      {I, kKindProperty, "ReadProfileData", "read the ICC profile into ProfileData; True also sets ReadMarkers", "False"},
      {I, kKindProperty, "ProfileData", "the ICC profile of the last decode, assembled from its APP2 chunks", "\"\""},
      {I, kKindProperty, "ReadExifData", "keep the EXIF block in ExifData; True also sets ReadMarkers", "False"},
      {I, kKindProperty, "ExifData", "the EXIF APP1 payload of the last decode, from \"Exif\" on", "\"\""},
      {I, kKindProperty, "XMPData", "the XMP APP1 payload of the last decode, namespace header included", "\"\""},
      {I, kKindProperty, "ReadXMPData", "keep the XMP block in XMPData; True also sets ReadMarkers", "False"},
      {I, kKindProperty, "FancyUpsampling", "the codec's smooth upsampling of subsampled colour", "True"},
      {I, kKindProperty, "BlockSmoothing", "the codec's smoothing of blocks in the early scans of progressive files", "True"},
      {I, kKindProperty, "ColorSpace", "the colour space of the file (the ColorSpace constants; 6, 7 big-gamut RGB, YCC)", "0"},
      {I, kKindProperty, "ProgressiveMode", "the file is progressive", "False"},
      {I, kKindProperty, "ExifThumbnail", "the JPEG thumbnail inside ExifData, or \"\"", "\"\""},
      {I, kKindProperty, "ExifOrientation", "the EXIF orientation in ExifData (1 to 8, the kOrientation constants), or -1", "-1"},
      {I, kKindMethod, "Import", "decodes in one call: InitJPEG, LoopJPEG until it stops answering 0, FinishJPEG", ""},
      {I, kKindMethod, "ImportCMYK", "sets Mode to ModeCMYK, then Import", ""},
      {I, kKindMethod, "InitJPEG as boolean", "opens the source, reads the header, starts the codec, prepares the output", ""},
      {I, kKindMethod, "LoopJPEG as integer", "decodes one row: 0 call again, 1 done, 2 codec error, 3 no decode open, 4 header only", ""},
      {I, kKindMethod, "FinishJPEG", "keeps the markers, ends the codec, closes the file, hands out Picture", ""},
      {I, kKindMethod, "ReadHeader as boolean", "reads size, components, colour space, resolution and markers without decoding", ""},
      {I, kKindMethod, "RedTestPicture as picture", "a new 100 x 100 red picture", ""},
      {I, kKindMethod, "GreenTestPicture as picture", "a new 100 x 100 green picture", ""},
      {I, kKindMethod, "BlueTestPicture as picture", "a new 100 x 100 blue picture", ""},
      {I, kKindMethod, "CleanMarkers", "empties the marker list", ""},
      {I, kKindMethod, "MarkerCount as integer", "the number of markers kept by the last decode", ""},
      {I, kKindMethod, "MarkerItem(index as integer) as JPEGImporterMarkerQKZ", "the marker at index (from 0), or Nil", ""},
      {I, kKindEvent, "Error(message as string, ErrorCode as integer)", kError, ""},
      {I, kKindEvent, "Warning(message as string, ErrorCode as integer)", kWarning, ""},
      {I, kKindEvent, "Info(message as string, msglevel as integer, ErrorCode as integer)", kInfo, ""},
      {I, kKindEvent, "HeadersRead as boolean", "the header is read (size, markers, profile known); return True to stop the decode", ""},
      {I, kKindConstant, "ModePicture", "Mode: decode into Picture", "0"},
      {I, kKindConstant, "ModeRGB", "Mode: whole image into PictureData, 3 bytes a pixel", "1"},
      {I, kKindConstant, "ModeCMYK", "Mode: whole image into PictureData, 4 inverted bytes a pixel", "2"},
      {I, kKindConstant, "ModeGray", "Mode: whole image into PictureData, 1 byte a pixel", "3"},
      {I, kKindConstant, "ModeRGBbyRow", "Mode: the latest row into PictureData, as ModeRGB", "11"},
      {I, kKindConstant, "ModeCMYKbyRow", "Mode: the latest row into PictureData, as ModeCMYK", "12"},
      {I, kKindConstant, "ModeGraybyRow", "Mode: the latest row into PictureData, as ModeGray", "13"},
      {I, kKindConstant, "ModeRaw", "Mode: whole image into PictureData, the file's components as they come", "20"},
      {I, kKindConstant, "ModeAuto", "Mode: ModeRaw, ModeGray, ModeRGB or ModeCMYK by the file's colour space", "30"},
      {I, kKindConstant, "ModeAutoByRow", "Mode: ModeRaw, ModeGraybyRow, ModeRGBbyRow or ModeCMYKbyRow by colour space", "31"},
      {I, kKindConstant, "kOrientationTopLeft", "ExifOrientation: as stored", "1"},
      {I, kKindConstant, "kOrientationTopRight", "ExifOrientation: mirrored left to right", "2"},
      {I, kKindConstant, "kOrientationBottomRight", "ExifOrientation: turned 180 degrees", "3"},
      {I, kKindConstant, "kOrientationBottomLeft", "ExifOrientation: mirrored top to bottom", "4"},
      {I, kKindConstant, "kOrientationLeftTop", "ExifOrientation: transposed", "5"},
      {I, kKindConstant, "kOrientationRightTop", "ExifOrientation: shown right after turning 90 degrees clockwise", "6"},
      {I, kKindConstant, "kOrientationRightBottom", "ExifOrientation: transversed", "7"},
      {I, kKindConstant, "kOrientationLeftBottom", "ExifOrientation: shown right after turning 270 degrees clockwise", "8"},
      {I, kKindConstant, "ColorSpaceUnknown", "ColorSpace: not known to the codec", "0"},
      {I, kKindConstant, "ColorSpaceGrayScale", "ColorSpace: one gray component", "1"},
      {I, kKindConstant, "ColorSpaceRGB", "ColorSpace: red, green, blue as stored", "2"},
      {I, kKindConstant, "ColorSpaceYCbCr", "ColorSpace: luminance and two colour differences (most colour files)", "3"},
      {I, kKindConstant, "ColorSpaceCMYK", "ColorSpace: cyan, magenta, yellow, black", "4"},
      {I, kKindConstant, "ColorSpaceYCCK", "ColorSpace: CMYK stored as YCbCr and black", "5"},
      {I, kKindSharedProperty, "API", kAPI, "\"libjpeg\""},
      {I, kKindSharedProperty, "Debugging", kDebugging, kDebuggingDefault},
      {I, kKindSharedMethod, "GetJPEGVersion as String", kGetJPEGVersion, ""},
      {I, kKindSharedMethod, "SetAPI(API as Ptr = nil)", kSetAPI, ""},

      // -- JPEGImporterMarkerQKZ ------------------------------------------------------
      {M, kKindProperty, "Marker", "the marker code: 224 to 239 for APP0 to APP15, 254 for a comment", "0"},
      {M, kKindProperty, "OriginalLength", "the payload length in the file, in bytes", "0"},
      {M, kKindProperty, "DataLength", "the number of payload bytes kept (the whole payload)", "0"},
      {M, kKindProperty, "Data", "the payload bytes, after the marker's length field", "\"\""},

      // -- JPEGExporterQKZ ------------------------------------------------------------
      {E, kKindProperty, "File", "the file to write; when Nil and Path is empty, the JPEG goes into Data", "Nil"},
      {E, kKindProperty, "Path", "the path of the file to write, used when File is Nil", "\"\""},
      {E, kKindProperty, "Data", "the JPEG bytes of the last export to memory", "\"\""},
      {E, kKindProperty, "Picture", "the picture that Export and ExportGray without arguments encode", "Nil"},
      {E, kKindProperty, "ErrorCode", "the outcome of the last export: 0 written, -1 not started, -2 incomplete, -3 data failed", "0"},
      {E, kKindProperty, "ErrorMessage", "the codec's error text of the last export", "\"\""},
      {E, kKindProperty, "WarningMessage", "the codec's output text of the last export", "\"\""},
      {E, kKindProperty, "Quality", "the compression quality, 0 to 100 (outside is clamped; 0 acts as 1)", "75"},
      {E, kKindProperty, "Progressive", "write a progressive JPEG", "True"},
      {E, kKindProperty, "HorizontalResolution", "the JFIF X density (low 16 bits), in ResolutionUnit", "72"},
      {E, kKindProperty, "VerticalResolution", "the JFIF Y density (low 16 bits), in ResolutionUnit", "72"},
      {E, kKindProperty, "ResolutionUnit", "the JFIF density unit (low 8 bits): the ResolutionUnit constants", "1 (dots per inch)"},
      {E, kKindProperty, "YieldTicks", kYieldTicks, "0"},
      {E, kKindProperty, "ProfileData", "an ICC profile to embed, split into APP2 chunks", "\"\""},
      {E, kKindProperty, "EXIFData", "an APP1 payload to embed as it stands (must start with \"Exif\", 0, 0)", "\"\""},
      {E, kKindProperty, "XMPData", "an APP1 payload to embed as it stands (namespace header first)", "\"\""},
      {E, kKindProperty, "OptimizeCoding", "let the codec compute optimal Huffman tables", "False"},
      {E, kKindProperty, "DCTMethod", "0 slow integer, 1 fast integer, 2 floating point; any other value the codec's default", "-1 (slow integer)"},
      {E, kKindMethod, "Export", "encodes Picture", ""},
      {E, kKindMethod, "ExportCMYK(data as memoryblock, width as UInt32, height as UInt32, rowbytes as UInt32)", "encodes CMYK pixels of a block, 4 inverted bytes a pixel", ""},
      {E, kKindMethod, "ExportRGB(data as memoryblock, width as UInt32, height as UInt32, rowbytes as UInt32)", "encodes RGB pixels of a block, 3 bytes a pixel", ""},
      {E, kKindMethod, "ExportRGBwithRowDataEvent(width as UInt32, height as UInt32, rowbytes as UInt32)", "encodes RGB rows that the GetRowData event hands over", ""},
      {E, kKindMethod, "ExportGray", "encodes Picture as gray", ""},
      {E, kKindMethod, "ExportGray(data as memoryblock, width as UInt32, height as UInt32, rowbytes as UInt32)", "encodes gray pixels of a block, 1 byte a pixel", ""},
      {E, kKindMethod, "Markers(Index as integer) as string", "the payload of the APPn marker Index (0 to 15) to embed", "\"\""},
      {E, kKindEvent, "Error(message as string, ErrorCode as integer)", kError, ""},
      {E, kKindEvent, "Warning(message as string, ErrorCode as integer)", kWarning, ""},
      {E, kKindEvent, "Info(message as string, msglevel as integer, ErrorCode as integer)", kInfo, ""},
      {E, kKindEvent, "GetRowData(index as integer) as memoryblock", "asks for row index (from 0) of ExportRGBwithRowDataEvent", ""},
      {E, kKindConstant, "ResolutionUnitUnknown", "ResolutionUnit: no unit, the densities give the aspect ratio", "0"},
      {E, kKindConstant, "ResolutionUnitDotsPerInch", "ResolutionUnit: dots per inch", "1"},
      {E, kKindConstant, "ResolutionUnitDotsPerCentimeter", "ResolutionUnit: dots per centimetre", "2"},
      {E, kKindSharedProperty, "API", kAPI, "\"libjpeg\""},
      {E, kKindSharedProperty, "Debugging", kDebugging, kDebuggingDefault},
      {E, kKindSharedMethod, "GetJPEGVersion as String", kGetJPEGVersion, ""},
      {E, kKindSharedMethod, "SetAPI(API as Ptr = nil)", kSetAPI, ""},

      // -- JPEGTransformationQKZ --------------------------------------------------------
      {T, kKindProperty, "OptimizeCoding", "the written file gets optimal Huffman tables", "False"},
      {T, kKindProperty, "CopyOption", "which markers are copied: 0 none, 1 comments, 2 comments and APP0 to APP15", "1"},
      {T, kKindProperty, "DebugLevel", "the codec's trace level for both files (more Info events from 1 up)", "0"},
      {T, kKindProperty, "MirrorVertical", "mirror top to bottom (one of the seven kinds)", "False"},
      {T, kKindProperty, "MirrorHorizonal", "mirror left to right (one of the seven kinds; spelled so)", "False"},
      {T, kKindProperty, "Grayscale", "write only the luminance: a gray file", "False"},
      {T, kKindProperty, "MaxMemoryToUse", "the codec's memory limit in bytes for the next Transform; 0 the default limit", "0, or JPEGMEM's value"},
      {T, kKindProperty, "Progressive", "write a progressive file (else sequential)", "False"},
      {T, kKindProperty, "Rotate90", "turn 90 degrees clockwise (one of the seven kinds)", "False"},
      {T, kKindProperty, "Rotate180", "turn 180 degrees (one of the seven kinds)", "False"},
      {T, kKindProperty, "Rotate270", "turn 270 degrees clockwise (one of the seven kinds)", "False"},
      {T, kKindProperty, "Transpose", "mirror across the top-left to bottom-right diagonal (one of the seven kinds)", "False"},
      {T, kKindProperty, "Transverse", "mirror across the top-right to bottom-left diagonal (one of the seven kinds)", "False"},
      {T, kKindProperty, "Trim", "drop the partial blocks at the edges that the kind cannot move", "False"},
      {T, kKindProperty, "OutputFile", "the file to write", "Nil"},
      {T, kKindProperty, "InputFile", "the JPEG file to read", "Nil"},
      {T, kKindProperty, "ErrorCode", "-1 while and after a failed Transform, 0 after a successful one; use Transform's answer", "0"},
      {T, kKindProperty, "ErrorMessage", "the codec's error text of the last Transform", "\"\""},
      {T, kKindProperty, "WarningMessage", "the codec's output text of the last Transform", "\"\""},
      {T, kKindMethod, "Transform as boolean", "transforms InputFile into OutputFile; True when the output was written whole", ""},
      {T, kKindMethod, "Close", "lets go of the files and texts; the object transforms no more", ""},
      {T, kKindEvent, "Error(message as string, ErrorCode as integer)", kError, ""},
      {T, kKindEvent, "Warning(message as string, ErrorCode as integer)", kWarning, ""},
      {T, kKindEvent, "Info(message as string, msglevel as integer, ErrorCode as integer)", kInfo, ""},
      {T, kKindSharedProperty, "Debugging", kDebugging, kDebuggingDefault},

      // -- JPEGMovieQKZ --------------------------------------------------------------
      {V, kKindProperty, "Width", "the track width in pixels (20 to 32767 to build)", "640"},
      {V, kKindProperty, "Height", "the track height in pixels (32 to 32767 to build)", "480"},
      {V, kKindProperty, "TimeScale", "time units per second of the movie", "600"},
      {V, kKindProperty, "SecondsPerFrame", "how long each frame shows, in seconds", "1.0"},
      {V, kKindProperty, "Duration", "FrameCount times SecondsPerFrame, in seconds", "0.0"},
      {V, kKindProperty, "FrameCount", "the number of frames added", "0"},
      {V, kKindMethod, "AddFrame(Image as String)", "appends a copy of the JPEG bytes as the next frame", ""},
      {V, kKindMethod, "AddFrame(Image as MemoryBlock)", "appends a copy of the block's bytes as the next frame", ""},
      {V, kKindMethod, "BuildMovie as String", "the QuickTime movie of the frames, as bytes", ""},
      {V, kKindSharedProperty, "Debugging", kDebugging, kDebuggingDefault},

      // -- FolderItem extension and global methods -------------------------------------
      {kOwnerFolderItem, kKindMethod, "OpenAsJPEGQKZ as picture", "decodes the file into a new Picture, or Nil", ""},
      {kOwnerFolderItem, kKindMethod, "OpenAsJPEGQKZ(allowdamaged as Boolean) as picture", "the same, keeping a damaged picture when allowdamaged is True", ""},
      {kOwnerFolderItem, kKindMethod, "OpenAsJPEGQKZ(allowdamaged as Boolean,fileposition as integer) as picture", "the same, with the JPEG data starting at byte fileposition", ""},
      {kOwnerFolderItem, kKindMethod, "SaveAsJPEGQKZ(pic as picture, quality as integer = 80) as boolean", "writes pic as a progressive JPEG into the file; True when written", ""},
      {kOwnerGlobal, kKindMethod, "PictureToJPEGStringQKZ(pic as picture, quality as integer = 80) as string", "pic as progressive JPEG bytes, or \"\"", ""},
      {kOwnerGlobal, kKindMethod, "JPEGStringToPictureQKZ(buf as string) as picture", "decodes JPEG bytes into a new Picture, or Nil", ""},
      {kOwnerGlobal, kKindMethod, "JPEGStringToPictureQKZ(buf as string,allowdamaged as Boolean) as picture", "the same, keeping a damaged picture when allowdamaged is True", ""},
      {kOwnerModule, kKindProperty, "Debugging", kDebugging, kDebuggingDefault},
  };
  // The caller gets a reference to the const table, not a copy. Since no row is added or moved
  // after construction, a pointer to an entry, such as FindDescription hands out, stays good until
  // the static is destroyed at program exit.
  return table;
}

}  // namespace qkzjpeg
