// The six export methods: one frame (reset, destination, messages) and one
// encoder skeleton (codec set-up, settings, markers, the row loop, outcome);
// they differ in the source, the input colour space and the row conversion.
//
// A codec error ends in a jump back into RunEncoder, past the library's frames
// and those of the marker writing. So everything a jump must be able to
// release lives in an EncodeJob kept in the method frame, which the jump never
// leaves, and no frame between the jump target and the library holds an
// object with a destructor.
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include "codec/CodecMessages.h"
#include "codec/JPEGAPI.h"
#include "codec/MemoryLimit.h"
#include "exporter/ExportOperation.h"
#include "exporter/Exporter.h"
#include "files/FileAccess.h"
#include "picture/PictureEditor.h"
#include "picture/RowRoutines.h"
#include "plugin/DebugLog.h"
#include "plugin/Exceptions.h"
#include "plugin/HostInterface.h"
#include "plugin/References.h"
#include "plugin/Text.h"
#include "plugin/Yield.h"

namespace {

// File output goes through a stream with a buffer of this size.
const int64_t kExportFileBuffer = 1048576;
// ErrorMessage of an export to memory whose bytes the host could not make
// into a string.
const char kNoStringForData[] = "Not enough memory for the JPEG data";
// A table asking for a larger compression object than this is not believed.
const uint64_t kMaxCompressStructSize = 65536;

enum class Source { Picture, GrayPicture, CMYK, RGB, GrayData, RowData };

bool IsPictureSource(Source s) { return s == Source::Picture || s == Source::GrayPicture; }

// Bytes of one row as the codec takes it.
size_t RowBytes(Source s, uint32_t width) {
  switch (s) {
    case Source::GrayPicture:
    case Source::GrayData:
      return width;
    case Source::CMYK:
      return 4 * static_cast<size_t>(width);
    default:
      return 3 * static_cast<size_t>(width);
  }
}

struct EncodeJob {
  REALobject object = nullptr;
  JPEGCompressClassData *record = nullptr;
  // A copy of the current table, taken when the export starts: program code
  // in a yield or an event may install another table, or change or free its own.
  JPEGAPI table = {};
  const JPEGAPI *api = &table;
  Source source = Source::Picture;
  FILE *stream = nullptr;

  // The source.
  REALmemoryBlock block = nullptr;  // borrowed from the caller
  uint32_t width = 0, height = 0;
  uint64_t stride = 0;  // from one row of the block to the next
  GetRowDataHandler rowHandler = nullptr;
  REALmemoryBlock rowBlock = nullptr;  // the GetRowData block in use, held
  PictureReader reader;
  PictureRowToSamples pictureRowRoutine = nullptr;  // chosen when the reader opens

  // The codec.
  j_compress_ptr cinfo = nullptr;  // PluginAlloc'd
  jpeg_error_mgr errorManager;
  bool created = false;            // jpeg_destroy_compress is owed
  bool memoryDestination = false;  // jpeg_mem_dest has returned
  unsigned char *outBuffer = nullptr;
  size_t outSize = 0;
  uint8_t *rowBuffer = nullptr;  // every row reaches the codec from here
  bool success = false;
  bool blockFailed = false;  // the caller's block no longer held the next row
  DataRef markerView;
};

void MaybeYield(JPEGCompressClassData *r) { YieldIfDue(r->YieldTicks, r->LastYieldTime); }

void ClearExportMessages(JPEGCompressClassData *r) {
  ClearCodecMessages(r->errorInfo, r->ErrorMessage, r->WarningMessage, r->InfoMessage);
}

void PublishExportMessages(JPEGCompressClassData *r) {
  PublishCodecMessages(r->errorInfo, r->ErrorMessage, r->WarningMessage, r->InfoMessage);
}

// The entry points Export tests before it encodes, in this order, whatever it
// will call: the stdio destination is attached with the built-in library's
// own manager, but Export refuses a table without it all the same. The
// one-call writers run Export and test the same.
const JPEGAPISlot kExportSlots[] = {
    JPEG_API_SLOT(jpeg_CreateCompress),     JPEG_API_SLOT(jpeg_destroy_compress),
    JPEG_API_SLOT(jpeg_stdio_dest),         JPEG_API_SLOT(jpeg_set_defaults),
    JPEG_API_SLOT(jpeg_default_colorspace), JPEG_API_SLOT(jpeg_set_quality),
    JPEG_API_SLOT(jpeg_simple_progression), JPEG_API_SLOT(jpeg_start_compress),
    JPEG_API_SLOT(jpeg_write_scanlines),    JPEG_API_SLOT(jpeg_finish_compress),
    JPEG_API_SLOT(jpeg_write_marker),       JPEG_API_SLOT(jpeg_write_m_header),
    JPEG_API_SLOT(jpeg_write_m_byte),
};
// Only an export to memory calls these.
const JPEGAPISlot kMemorySlots[] = {JPEG_API_SLOT(jpeg_mem_dest), JPEG_API_SLOT(free)};

bool HasMarkerPayload(const JPEGCompressClassData *r) {
  if (r->EXIFData || r->XMPData) return true;
  for (REALstring payload : r->Markers)
    if (payload) return true;
  return false;
}

bool HasProfile(const JPEGCompressClassData *r) {
  DataRef view(r->ProfileData);
  return view.size > 0;
}

// Whether the export calls this slot, with the settings as they are now.
bool ExportCalls(const JPEGCompressClassData *r, size_t offset) {
  switch (offset) {
    case offsetof(JPEGAPI, jpeg_stdio_dest):
      return false;  // the built-in one is called directly
    case offsetof(JPEGAPI, jpeg_simple_progression):
      return r->Progressive != 0;
    case offsetof(JPEGAPI, jpeg_write_marker):
      return HasMarkerPayload(r);
    case offsetof(JPEGAPI, jpeg_write_m_header):
    case offsetof(JPEGAPI, jpeg_write_m_byte):
      return HasProfile(r);
    default:
      return true;
  }
}

// Raises NilObjectException for the first empty slot among those tested:
// Export's thirteen, the other methods exactly the ones their export calls,
// and the memory destination's when the bytes go to memory.
bool SlotsPresent(const JPEGCompressClassData *r, const JPEGAPI &api, bool exportMethod, bool toMemory) {
  const JPEGAPISlot *empty = nullptr;
  for (const JPEGAPISlot &slot : kExportSlots) {
    if (!exportMethod && !ExportCalls(r, slot.offset)) continue;
    if ((empty = FirstEmptySlot(api, &slot, 1)) != nullptr) break;
  }
  if (!empty && toMemory) empty = FirstEmptySlot(api, kMemorySlots, sizeof kMemorySlots / sizeof kMemorySlots[0]);
  if (empty) {
    if (DebugLogEnabled) DebugLog(empty->missing);
    RaiseHostException("NilObjectException", empty->missing);
  }
  return empty == nullptr;
}

// False when the settings ask for progression (set by program code in a yield
// after the slots were tested) and the table cannot give it: the export then
// ends as failed rather than call an empty slot or write another kind of file.
bool ApplyCompressSettings(JPEGCompressClassData *r, const JPEGAPI *api, j_compress_ptr cinfo) {
  api->jpeg_set_defaults(cinfo);
  if (static_cast<uint64_t>(r->DCTMethod) < 3) cinfo->dct_method = static_cast<J_DCT_METHOD>(r->DCTMethod);
  if (r->Progressive) {
    if (!api->jpeg_simple_progression) {
      RaiseHostException("NilObjectException", "jpeg_simple_progression missing!");
      return false;
    }
    api->jpeg_simple_progression(cinfo);
  }
  if (r->OptimizeCoding) cinfo->optimize_coding = TRUE;
  return true;
}

// The row the library expects next, or none when the source has none (the
// export then ends as failed). Picture rows and CMYK rows are converted into
// the row buffer; RGB and gray blocks are handed over in place.
JSAMPROW ProduceRow(EncodeJob &job, JDIMENSION index) {
  switch (job.source) {
    case Source::Picture:
    case Source::GrayPicture: {
      const uint8_t *row = static_cast<const uint8_t *>(job.reader.row);
      if (!row) return nullptr;
      job.pictureRowRoutine(row, job.width, job.rowBuffer);
      return job.rowBuffer;
    }
    case Source::CMYK:
    case Source::RGB:
    case Source::GrayData: {
      // The block as it is now: program code that ran since the last row (a
      // yield, an event inside the codec) may have resized or emptied it.
      const size_t bytes = RowBytes(job.source, job.width);
      const uint8_t *pixels = static_cast<const uint8_t *>(MemoryBlockPtr(job.block));
      const int64_t size = MemoryBlockSize(job.block);
      const unsigned __int128 end = static_cast<unsigned __int128>(index) * job.stride + bytes;
      if (!pixels || size < 0 || end > static_cast<unsigned __int128>(size)) {
        if (DebugLogEnabled) DebugLog64("Export: the memory block no longer holds row", index);
        job.blockFailed = true;
        return nullptr;
      }
      // The codec reads its own copy: program code runs inside the codec call
      // (the Info event of coarse tables comes in the first one) and may
      // resize the block there.
      const uint8_t *row = pixels + static_cast<size_t>(index) * job.stride;
      if (job.source == Source::CMYK) {
        for (size_t i = 0; i < bytes; i++) job.rowBuffer[i] = static_cast<uint8_t>(255 - row[i]);
      } else {
        memcpy(job.rowBuffer, row, bytes);
      }
      return job.rowBuffer;
    }
    case Source::RowData: {
      REALmemoryBlock block = job.rowHandler(job.object, static_cast<RBInteger>(index));
      if (!block) return nullptr;
      job.rowBlock = block;  // the handler's reference, given back after the row is written
      uint8_t *bytes = static_cast<uint8_t *>(MemoryBlockPtr(block));
      // A block shorter than a row would be read past its end.
      if (!bytes || MemoryBlockSize(block) < 3 * static_cast<int64_t>(job.width)) return nullptr;
      memcpy(job.rowBuffer, bytes, 3 * static_cast<size_t>(job.width));
      return job.rowBuffer;
    }
  }
  return nullptr;
}

// Gives back the GetRowData block of the current row, if one is held.
void ReleaseRowBlock(EncodeJob &job) {
  if (job.rowBlock) {
    REALmemoryBlock block = job.rowBlock;
    job.rowBlock = nullptr;
    REALUnlockObject(block);
  }
}

void AdvanceSource(EncodeJob &job) {
  if (IsPictureSource(job.source)) job.reader.NextRow();
  ReleaseRowBlock(job);
}

// Where the library keeps the JPEG bytes of a memory destination: its manager
// moves them to bigger buffers as they grow (freeing the old ones) and says
// where they are only when it terminates. Asking it now keeps outBuffer on the
// live buffer, whatever was freed on the way.
void SettleMemoryOutput(EncodeJob &job) {
  if (job.memoryDestination && job.cinfo->dest && job.cinfo->dest->term_destination)
    job.cinfo->dest->term_destination(job.cinfo);
  job.memoryDestination = false;
}

// The clean-up shared by the error path and the normal end.
void ReleaseCodec(EncodeJob &job) {
  if (job.created) {
    SettleMemoryOutput(job);
    job.created = false;
    job.api->jpeg_destroy_compress(job.cinfo);
  }
  job.reader.clear();
  if (job.rowBuffer) PluginFreeAndClear(job.rowBuffer);
  ReleaseRowBlock(job);
  job.markerView.release();
}

void ReleaseOutput(EncodeJob &job) {
  if (job.outBuffer) {
    job.api->free(job.outBuffer);
    job.outBuffer = nullptr;
    job.outSize = 0;
  }
  if (job.cinfo) PluginFreeAndClear(job.cinfo);
}

// Checks the source's bytes before any library call; false ends the export.
bool PrepareDataSource(EncodeJob &job) {
  if (job.source == Source::RowData) {
    job.rowHandler = FindGetRowDataHandler(job.object);
    if (!job.rowHandler && DebugLogEnabled) DebugLog("Export: no GetRowData handler");
    return job.rowHandler != nullptr;
  }
  if (!MemoryBlockPtr(job.block)) {
    if (job.source != Source::RGB) RaiseHostException("NilObjectException", "Data memoryblock is nil");
    return false;
  }
  // A rowbytes of 0 means the natural row, which for RGB blocks is 4 bytes a pixel.
  if (job.stride == 0) job.stride = (job.source == Source::GrayData ? 1 : 4) * static_cast<uint64_t>(job.width);
  // Every row read must lie in the block; one whose size the host does not
  // know cannot be read safely.
  const unsigned __int128 needed =
      static_cast<unsigned __int128>(job.height - 1) * job.stride + RowBytes(job.source, job.width);
  const int64_t size = MemoryBlockSize(job.block);
  if (size < 0 || needed > static_cast<unsigned __int128>(size)) {
    if (DebugLogEnabled) DebugLog64("Export: memory block too small, size", size);
    return false;
  }
  return true;
}

void RunEncoder(EncodeJob &job) {
  JPEGCompressClassData *r = job.record;
  JPEGErrorInfo *info = r->errorInfo;
  const JPEGAPI *api = job.api;
  const bool toMemory = job.stream == nullptr;

  if (!IsPictureSource(job.source)) {
    r->ErrorCode = kExportDataFailed;
    ReleaseString(r->Data);
    if (!PrepareDataSource(job)) return;
  }
  // Only Export (and the one-call writers, which run it) encodes from a picture in colour.
  if (!SlotsPresent(r, *api, job.source == Source::Picture, toMemory)) return;
  // Chunks of a longer profile could not be numbered: refused rather than
  // written wrong.
  if (r->ProfileData) {
    job.markerView.setString(r->ProfileData);
    const uint64_t profileBytes = static_cast<uint64_t>(job.markerView.size);
    job.markerView.release();
    if (profileBytes > kICCMaxProfileBytes) {
      if (DebugLogEnabled) DebugLog("Export: ICC profile too long for 255 chunks");
      return;
    }
  }

  info->problemCount = 0;
  const uint64_t structSize =
      api->compressStructSize > kCompressStructSize ? api->compressStructSize : kCompressStructSize;
  if (structSize > kMaxCompressStructSize) return;
  job.cinfo = static_cast<j_compress_ptr>(PluginAlloc(static_cast<int64_t>(structSize)));
  if (!job.cinfo) return;
  MaybeYield(r);

  if (IsPictureSource(job.source)) {
    if (!job.reader.GetPictureReader(r->Picture)) {
      if (DebugLogEnabled) DebugLog("Export: picture not readable");
      job.success = false;
      goto outcome;
    }
    job.pictureRowRoutine = ChoosePictureRowToSamples(job.reader.layout, job.source == Source::GrayPicture);
    if (!job.pictureRowRoutine) {
      if (DebugLogEnabled) DebugLogUnsigned("Export: no conversion from the picture's layout", job.reader.layout);
      job.reader.clear();
      job.success = false;
      goto outcome;
    }
    job.width = static_cast<uint32_t>(job.reader.width);
    job.height = static_cast<uint32_t>(job.reader.height);
    MaybeYield(r);
  }

  if (setjmp(info->jumpBuffer) == kJPEGErrorJumpValue) {
    if (DebugLogEnabled) DebugLog("Export: codec error");
    ReleaseCodec(job);
    ReleaseOutput(job);
    // The failure code this export set: an export the program ran from an
    // event of this one may have left its own outcome meanwhile.
    r->ErrorCode = IsPictureSource(job.source) ? kExportNotStarted : kExportDataFailed;
    ReleaseString(r->Data);
    return;
  }

  {
    j_compress_ptr cinfo = job.cinfo;
    InitJPEGErrorManager(&job.errorManager);
    cinfo->err = &job.errorManager;
    cinfo->client_data = info;
    api->jpeg_CreateCompress(cinfo, api->libraryVersion, static_cast<size_t>(api->compressStructSize));
    job.created = true;
    LimitCodecMemory(reinterpret_cast<j_common_ptr>(cinfo));
    MaybeYield(r);

    // The stream belongs to this library's runtime: its destination manager
    // is the built-in one whichever table is current.
    if (job.stream) {
      jpeg_stdio_dest(cinfo, job.stream);
    } else {
      api->jpeg_mem_dest(cinfo, &job.outBuffer, &job.outSize);
      job.memoryDestination = true;
    }

    cinfo->image_width = job.width;
    cinfo->image_height = job.height;
    switch (job.source) {
      case Source::Picture:
      case Source::RGB:
      case Source::RowData:
        cinfo->input_components = 3;
        cinfo->in_color_space = JCS_RGB;
        break;
      case Source::GrayPicture:
      case Source::GrayData:
        cinfo->input_components = 1;
        cinfo->in_color_space = JCS_GRAYSCALE;
        break;
      case Source::CMYK:
        cinfo->input_components = 4;
        cinfo->in_color_space = JCS_CMYK;
        break;
    }
    if (!ApplyCompressSettings(r, api, cinfo)) {
      job.success = false;
      ReleaseCodec(job);
      goto outcome;
    }
    const int64_t quality = r->Quality < 0 ? 0 : r->Quality > 100 ? 100 : r->Quality;
    api->jpeg_set_quality(cinfo, static_cast<int>(quality), FALSE);
    api->jpeg_default_colorspace(cinfo);
    cinfo->density_unit = static_cast<UINT8>(r->ResolutionUnit & 0xFF);
    cinfo->X_density = static_cast<UINT16>(r->HorizontalResolution & 0xFFFF);
    cinfo->Y_density = static_cast<UINT16>(r->VerticalResolution & 0xFFFF);
    MaybeYield(r);

    api->jpeg_start_compress(cinfo, TRUE);
    MaybeYield(r);
    const bool markersWritten = WriteExportMarkers(r, api, cinfo, job.markerView);
    MaybeYield(r);

    const size_t rowBufferBytes = RowBytes(job.source, job.width);
    job.rowBuffer = static_cast<uint8_t *>(PluginAlloc(static_cast<int64_t>(rowBufferBytes)));

    bool abandoned = false;
    if (!markersWritten) {
      if (DebugLogEnabled) DebugLog("Export: a marker could not be written");
      job.success = false;
      abandoned = true;
    } else if (!job.rowBuffer) {
      // No row is written; finishing then fails with the codec's own error.
      if (DebugLogEnabled) DebugLog("Export: no memory for the row buffer");
      job.success = false;
    } else {
      job.success = true;
      while (cinfo->next_scanline < cinfo->image_height) {
        JSAMPROW row = ProduceRow(job, cinfo->next_scanline);
        if (!row) {
          // The program has no row to give (GetRowData answered nothing
          // usable): asking again would ask the same question. The export
          // ends here, as failed, without finishing the file.
          if (DebugLogEnabled) DebugLog64("Export: no data for row", cinfo->next_scanline);
          job.success = false;
          abandoned = true;
          break;
        }
        api->jpeg_write_scanlines(cinfo, &row, 1);
        AdvanceSource(job);
        MaybeYield(r);
      }
    }

    if (job.rowBuffer) PluginFreeAndClear(job.rowBuffer);
    ReleaseRowBlock(job);  // the block of a row that was not written
    ClosePictureReader(&job.reader);
    if (!abandoned) {
      api->jpeg_finish_compress(cinfo);
      job.memoryDestination = false;  // finishing told where the bytes are
    }
    ReleaseCodec(job);
    MaybeYield(r);
  }

outcome:
  if (job.blockFailed) {
    r->ErrorCode = kExportDataFailed;
    ReleaseString(r->Data);
  } else if (info->problemCount == 0 && job.success) {
    r->ErrorCode = kExportSucceeded;
    if (job.outBuffer) {
      AdoptString(r->Data,
                  REALBuildUnicodeString(job.outBuffer, static_cast<int64_t>(job.outSize), kREALTextEncodingUnknown));
      // JPEG bytes the host cannot hold as a string are no result.
      if (!r->Data) {
        if (DebugLogEnabled) DebugLog("Export: the host could not make the string of the JPEG data");
        r->ErrorCode = kExportNotStarted;
        AdoptString(info->errorMessage, CString2RB(kNoStringForData, kREALTextEncodingASCII));
      }
    }
  } else {
    r->ErrorCode = kExportIncomplete;
    ReleaseString(r->Data);
  }
  ReleaseOutput(job);
  job.reader.clear();
}

// The frame all six methods share.
void RunExport(REALobject object, JPEGCompressClassData *r, Source source, REALmemoryBlock data, uint32_t width,
               uint32_t height, uint32_t rowbytes) {
  if (DebugLogEnabled) DebugLogPointer("Export", r);
  ExportOperation operation(object, r->errorInfo, data);
  r->ErrorCode = kExportNotStarted;
  ReleaseString(r->Data);
  ClearExportMessages(r);
  // An exporter made when memory was short has no error record and exports nothing.
  if (!r->errorInfo) return;
  r->errorInfo->owner = object;

  if (IsPictureSource(source)) {
    if (!r->Picture) return;
  } else if (source == Source::RowData) {
    if (width == 0 || height == 0) return;
  } else if (!data || width == 0 || height == 0) {
    return;
  }

  FILE *stream = nullptr;
  if (r->File) {
    stream = OpenFolderItemForWriting(r->File, kExportFileBuffer);
    if (!stream) return;
  } else if (r->Path) {
    stream = OpenPathForWriting(r->Path, kExportFileBuffer);
    if (!stream) return;
  }

  {
    EncodeJob job;
    job.object = object;
    job.record = r;
    job.table = *CurrentJPEGAPI;
    job.source = source;
    job.stream = stream;
    job.block = data;
    job.width = width;
    job.height = height;
    job.stride = rowbytes;
    RunEncoder(job);
  }
  if (stream) fclose(stream);
  PublishExportMessages(r);
}

}  // namespace

void Export(REALobject object, JPEGCompressClassData *r) { RunExport(object, r, Source::Picture, nullptr, 0, 0, 0); }

void ExportGrayPicture(REALobject object, JPEGCompressClassData *r) {
  RunExport(object, r, Source::GrayPicture, nullptr, 0, 0, 0);
}

void ExportCMYK(REALobject object, JPEGCompressClassData *r, REALmemoryBlock data, uint32_t width, uint32_t height,
                uint32_t rowbytes) {
  RunExport(object, r, Source::CMYK, data, width, height, rowbytes);
}

void ExportRGB(REALobject object, JPEGCompressClassData *r, REALmemoryBlock data, uint32_t width, uint32_t height,
               uint32_t rowbytes) {
  RunExport(object, r, Source::RGB, data, width, height, rowbytes);
}

void ExportGrayData(REALobject object, JPEGCompressClassData *r, REALmemoryBlock data, uint32_t width, uint32_t height,
                    uint32_t rowbytes) {
  RunExport(object, r, Source::GrayData, data, width, height, rowbytes);
}

void ExportRGBwithRowDataEvent(REALobject object, JPEGCompressClassData *r, uint32_t width, uint32_t height,
                               uint32_t rowbytes) {
  (void)rowbytes;  // rows are width x 3 bytes whatever the program says
  RunExport(object, r, Source::RowData, nullptr, width, height, 0);
}
