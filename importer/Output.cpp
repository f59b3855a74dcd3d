// What a decode delivers and the scanline loop: the automatic modes, the
// preparation of the picture writer or the output memory block, and LoopJPEG,
// which decodes one scanline per call.
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include "codec/JPEGAPI.h"
#include "codec/MemoryLimit.h"
#include "importer/Importer.h"
#include "picture/PictureEditor.h"
#include "picture/RowRoutines.h"
#include "plugin/DebugLog.h"
#include "plugin/Exceptions.h"
#include "plugin/MemoryBlock.h"

namespace {

bool IsByRowMode(int64_t mode) { return mode == ModeRGBbyRow || mode == ModeCMYKbyRow || mode == ModeGraybyRow; }
bool IsWholeImageDataMode(int64_t mode) {
  return mode == ModeRGB || mode == ModeCMYK || mode == ModeGray || mode == ModeRaw;
}
bool IsDataMode(int64_t mode) { return IsWholeImageDataMode(mode) || IsByRowMode(mode); }
bool IsCMYKMode(int64_t mode) { return mode == ModeCMYK || mode == ModeCMYKbyRow; }

// Bytes per pixel a data mode delivers, which is also the component count it
// asks of the file (ModeRaw: the file's own count, so any).
int64_t PixelBytes(int64_t mode, int64_t components) {
  switch (mode) {
    case ModeRGB:
    case ModeRGBbyRow:
      return 3;
    case ModeCMYK:
    case ModeCMYKbyRow:
      return 4;
    case ModeGray:
    case ModeGraybyRow:
      return 1;
    default:
      return components;  // ModeRaw
  }
}

// The bytes of one scanline as the codec writes it.
int64_t ScanlineBytes(const jpeg_decompress_struct *cinfo) {
  return static_cast<int64_t>(cinfo->output_width) * cinfo->output_components;
}

// Room for a scanline of any component count the codec can deliver, and for
// the four bytes a pixel of the CMYK modes take.
int64_t RowBufferBytes(const jpeg_decompress_struct *cinfo) {
  const int64_t bytes = (static_cast<int64_t>(cinfo->output_width) + 2) * 4;
  return ScanlineBytes(cinfo) > bytes ? ScanlineBytes(cinfo) : bytes;
}

// Whether PictureData, as it is now, takes `needed` bytes at `offset`. If not,
// the host exception is raised (and *raised set).
bool RowFits(JPEGDecompresssClassData *r, int64_t offset, int64_t needed, bool *raised) {
  if (!r->PictureData || !MemoryBlockPtr(r->PictureData)) {
    RaiseHostException("NilObjectException", "Data Memoryblock is nil");
    *raised = true;
    return false;
  }
  const int64_t size = MemoryBlockSize(r->PictureData);
  if (offset < 0 || offset > size || needed > size - offset) {
    RaiseOutOfBoundsException("Data Memoryblock is too small for the next row");
    *raised = true;
    return false;
  }
  return true;
}

// One scanline of an open, started decode; runs under LoopJPEG's jump.
int64_t ReadScanline(JPEGDecompresssClassData *r, bool *raised) {
  jpeg_decompress_struct *cinfo = r->cinfop;
  if (cinfo->output_scanline >= cinfo->output_height) return kLoopNoRow;
  const int64_t mode = r->Mode;

  if (IsDataMode(mode)) {
    const int64_t offset = IsByRowMode(mode) ? 0 : r->rowOffset;
    int64_t needed = ScanlineBytes(cinfo);
    if (IsCMYKMode(mode) && needed < static_cast<int64_t>(cinfo->output_width) * 4)
      needed = static_cast<int64_t>(cinfo->output_width) * 4;
    // The program may have put a smaller block in place, or changed the mode,
    // since the output was prepared: the row must fit where it goes. Asked
    // before the row is decoded, so that no row is lost to a block that
    // cannot take it.
    if (!RowFits(r, offset, needed, raised)) return kLoopRowDelivered;
    if (!r->rowBuffer) return kLoopNoRow;
    // The codec writes into the row buffer, never into the block: program
    // code runs inside the call (the Info event of corrupt data) and may
    // resize or replace the block there.
    JSAMPROW row = r->rowBuffer;
    if (r->api.jpeg_read_scanlines(cinfo, &row, 1) == 0) return kLoopNoRow;
    if (!RowFits(r, offset, needed, raised)) return kLoopRowDelivered;
    uint8_t *out = static_cast<uint8_t *>(MemoryBlockPtr(r->PictureData)) + offset;
    if (IsCMYKMode(mode)) {
      for (int64_t i = 0; i < needed; i++) out[i] = static_cast<uint8_t>(255 - row[i]);
    } else {
      memcpy(out, row, static_cast<size_t>(needed));
    }
    if (!IsByRowMode(mode)) r->rowOffset += r->rowBytes;
    return kLoopRowDelivered;
  }

  if (mode == ModePicture) {
    if (!r->rowBuffer || !r->writerOpen || !r->pictureWriter) return kLoopNoRow;
    JSAMPROW row = r->rowBuffer;
    if (r->api.jpeg_read_scanlines(cinfo, &row, 1) == 0) return kLoopNoRow;
    // Without a conversion the row is not advanced; a picture without this
    // row (a libgd image missing it) has nothing to write into.
    if (!r->pictureRowRoutine) return kLoopRowDelivered;
    if (cinfo->output_components == 2)
      for (JDIMENSION x = 0; x < cinfo->output_width; x++) r->rowBuffer[x] = r->rowBuffer[2 * x];
    const int64_t width = cinfo->output_width < r->pictureWriter->width ? cinfo->output_width : r->pictureWriter->width;
    if (r->pictureWriter->row) r->pictureRowRoutine(r->rowBuffer, width, static_cast<uint8_t *>(r->pictureWriter->row));
    r->pictureWriter->NextRow();
    return kLoopRowDelivered;
  }
  return kLoopNoRow;
}

}  // namespace

void ResolveAutomaticMode(JPEGDecompresssClassData *r) {
  if (r->Mode != ModeAuto && r->Mode != ModeAutoByRow) return;
  const bool byRow = r->Mode == ModeAutoByRow;
  switch (r->cinfop ? r->cinfop->jpeg_color_space : -1) {
    case JCS_UNKNOWN:
      r->Mode = ModeRaw;
      break;
    case JCS_GRAYSCALE:
      r->Mode = byRow ? ModeGraybyRow : ModeGray;
      break;
    case JCS_RGB:
    case JCS_YCbCr:
    case JCS_BG_RGB:
    case JCS_BG_YCC:
      r->Mode = byRow ? ModeRGBbyRow : ModeRGB;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      r->Mode = byRow ? ModeCMYKbyRow : ModeCMYK;
      break;
    default:
      break;  // stays automatic, which no preparation accepts
  }
  if (DebugLogEnabled) DebugLog64("Automatic mode resolved to", r->Mode);
}

bool OutputFits(const JPEGDecompresssClassData *r, int64_t *bytes, char *why, size_t whySize) {
  const jpeg_decompress_struct *cinfo = r->cinfop;
  why[0] = 0;
  *bytes = 0;
  if (!cinfo) return false;
  const long long w = cinfo->output_width, h = cinfo->output_height;
  const int64_t mode = r->Mode;

  if (mode == ModePicture) {
    if (cinfo->output_components > 4) {
      snprintf(why, whySize, "A picture cannot show the file's %d components", cinfo->output_components);
      return false;
    }
    if (w < 1 || h < 1 || w > kMaxPictureSide || h > kMaxPictureSide) {
      snprintf(why, whySize, "Picture of %lld x %lld pixels cannot be created: a picture has 1 to %d pixels each way",
               w, h, static_cast<int>(kMaxPictureSide));
      return false;
    }
    *bytes = w * h * 4;
  } else if (IsDataMode(mode)) {
    int64_t rowBytes = 0;
    if (__builtin_mul_overflow(static_cast<int64_t>(w), PixelBytes(mode, r->ColorComponentCount), &rowBytes) ||
        __builtin_mul_overflow(rowBytes, IsByRowMode(mode) ? 1 : h, bytes)) {
      snprintf(why, whySize, "Output of %lld x %lld pixels is too large to hold", w, h);
      return false;
    }
  } else {
    if (mode == ModeAuto || mode == ModeAutoByRow)
      snprintf(why, whySize, "Mode %lld has no output for the file's colour space %d", static_cast<long long>(mode),
               static_cast<int>(cinfo->jpeg_color_space));
    else
      snprintf(why, whySize, "Mode %lld is not an output mode", static_cast<long long>(mode));
    return false;
  }
  // What no machine of this size can hold is refused before the host is
  // asked; below that, the host's own refusal decides.
  const int64_t machine = MachineMemoryBytes();
  if (machine > 0 && *bytes > machine) {
    snprintf(why, whySize, "%s of %lld x %lld pixels needs %lld bytes, more than the machine's memory of %lld",
             mode == ModePicture ? "Picture" : "Output", w, h, static_cast<long long>(*bytes),
             static_cast<long long>(machine));
    return false;
  }
  return true;
}

bool PrepareOutput(JPEGDecompresssClassData *r, char *why, size_t whySize) {
  int64_t size = 0;
  if (!OutputFits(r, &size, why, whySize)) return false;
  jpeg_decompress_struct *cinfo = r->cinfop;
  const int64_t w = cinfo->output_width, h = cinfo->output_height, n = r->ColorComponentCount;
  const int64_t mode = r->Mode;

  if (mode == ModePicture) {
    if (r->rowBuffer) PluginFreeAndClear(r->rowBuffer);
    if (!r->pictureWriter || !r->pictureWriter->NewPictureWriter(w, h)) {
      snprintf(why, whySize, "Picture could not be created");
      return false;
    }
    r->writerOpen = 1;
    // Two components (gray with an extra channel, as some writers store
    // alpha) show their first as gray: the row is narrowed to it first (see
    // ReadScanline). More than four have no picture and were refused.
    r->pictureRowRoutine = ChooseSamplesToPictureRow(
        r->pictureWriter->layout, cinfo->output_components == 2 ? 1 : cinfo->output_components);
    r->rowBuffer = static_cast<uint8_t *>(PluginAlloc(RowBufferBytes(cinfo)));
    if (!r->rowBuffer)
      snprintf(why, whySize, "No memory for a row of %lld bytes", static_cast<long long>(RowBufferBytes(cinfo)));
    return r->rowBuffer != nullptr;
  }

  // The codec's scanlines arrive in the row buffer and are copied into the
  // block (see ReadScanline).
  if (!r->rowBuffer) r->rowBuffer = static_cast<uint8_t *>(PluginAlloc(RowBufferBytes(cinfo)));
  if (!r->rowBuffer) {
    snprintf(why, whySize, "No memory for a row of %lld bytes", static_cast<long long>(RowBufferBytes(cinfo)));
    return false;
  }
  r->rowBytes = w * PixelBytes(mode, n);
  AdoptObject(r->PictureData, NewMemoryBlock(size));
  r->rowOffset = 0;
  if (!r->PictureData) {
    snprintf(why, whySize, "Output memory block of %lld bytes could not be created", static_cast<long long>(size));
    return false;
  }
  if (n != PixelBytes(mode, n)) {
    snprintf(why, whySize, "Mode %lld does not fit the file's %lld component%s", static_cast<long long>(mode),
             static_cast<long long>(n), n == 1 ? "" : "s");
    return false;
  }
  return true;
}

int64_t LoopJPEG(REALobject object, JPEGDecompresssClassData *r, bool *raised) {
  *raised = false;
  if (r->errorInfo) r->errorInfo->owner = object;
  ClearImportMessages(r);
  int64_t answer;
  if (!r->cinfop || !r->errorInfo) {
    answer = kLoopNotOpen;
  } else if (r->headerOnly) {
    answer = kLoopHeaderOnly;
  } else if (setjmp(r->errorInfo->jumpBuffer) == kJPEGErrorJumpValue) {
    answer = kLoopCodecError;
  } else {
    answer = ReadScanline(r, raised);
    if (*raised) return answer;  // the exception is the answer; nothing is published
  }
  if (r->errorInfo) r->errorInfo->owner = object;
  PublishImportMessages(r);
  return answer;
}
