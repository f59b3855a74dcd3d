// The first and last steps of a decode and the one-call composites: opening
// the source, reading the header, applying the settings, starting the codec;
// capturing markers, finishing the codec, closing the file and handing out the
// picture.
//
// A codec error ends in a jump back to the step that set errorInfo's
// jumpBuffer. So no object with a destructor lives in these frames, and all
// state that must survive a jump lives in the record.
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "codec/CodecMessages.h"
#include "codec/JPEGAPI.h"
#include "codec/MemoryLimit.h"
#include "files/FileAccess.h"
#include "importer/DecodeStep.h"
#include "importer/Importer.h"
#include "importer/Markers.h"
#include "picture/PictureEditor.h"
#include "plugin/DebugLog.h"
#include "plugin/HostInterface.h"
#include "plugin/Text.h"
#include "plugin/Yield.h"

namespace {

void MaybeYield(JPEGDecompresssClassData *r) { YieldIfDue(r->YieldTicks, r->LastYieldTime); }

void SetOwner(REALobject object, JPEGDecompresssClassData *r) {
  if (r->errorInfo) r->errorInfo->owner = object;
}

// A picture that FinishJPEG will drop for damage need not be decoded further:
// a small file claiming a huge size would otherwise be decoded row by row
// from data that are not there. The finish then owes no missing rows.
bool PictureIsLost(JPEGDecompresssClassData *r) {
  if (r->Mode != ModePicture || r->AllowDamaged || !r->errorInfo || r->errorInfo->problemCount == 0) return false;
  r->errorInfo->ignoreTooLittleData = 1;
  return true;
}

// A decode whose output cannot be had ends in InitJPEG. The codec then owes
// no finish (which would only add its "too few scanlines" to the real
// reason); the reason is the step's error text and stays the decode's
// ErrorMessage through FinishJPEG.
bool EndWithOutputFailure(REALobject object, JPEGDecompresssClassData *r, const char *why) {
  if (DebugLogEnabled) DebugLog64("InitJPEG: no output for mode", r->Mode);
  r->decompressStarted = 0;
  SetOwner(object, r);
  RaisePluginError(r->errorInfo, why);
  StoreString(r->outputFailure, r->errorInfo->errorMessage);
  PublishImportMessages(r);
  MaybeYield(r);
  return false;
}

// The table's entry points a decode calls, in the order they are tested.
const JPEGAPISlot kDecodeSlots[] = {
    JPEG_API_SLOT(jpeg_CreateDecompress), JPEG_API_SLOT(jpeg_destroy_decompress),
    JPEG_API_SLOT(jpeg_save_markers),     JPEG_API_SLOT(jpeg_mem_src),
    JPEG_API_SLOT(jpeg_read_header),      JPEG_API_SLOT(jpeg_start_decompress),
    JPEG_API_SLOT(jpeg_read_scanlines),   JPEG_API_SLOT(jpeg_finish_decompress),
};

// Whether the decode's table has every entry point this decode will call: the
// markers are saved only when asked for, a file is attached with the built-in
// source manager, a header-only decode reads no scanline, and one of this
// library's own codec owes no finish after a header read (its start there
// reads no scan). A missing one is a failure of the step and a debug-log
// line: the decode steps raise no host exception.
bool DecodeSlotsPresent(const JPEGDecompresssClassData *r, bool saveMarkers, bool fromMemory, bool finishOwed) {
  for (const JPEGAPISlot &slot : kDecodeSlots) {
    if (slot.offset == offsetof(JPEGAPI, jpeg_save_markers) && !saveMarkers) continue;
    if (slot.offset == offsetof(JPEGAPI, jpeg_mem_src) && !fromMemory) continue;
    if (slot.offset == offsetof(JPEGAPI, jpeg_read_scanlines) && r->headerOnly) continue;
    if (slot.offset == offsetof(JPEGAPI, jpeg_finish_decompress) && !finishOwed) continue;
    if (FirstEmptySlot(r->api, &slot, 1)) {
      if (DebugLogEnabled) DebugLog(slot.missing);
      return false;
    }
  }
  return true;
}

// Whether the codec decodes every scan of the file into arrays of the whole
// image when it starts (a progressive file, or one whose components come in
// scans of their own).
bool HasMultipleScans(const jpeg_decompress_struct *cinfo) {
  return cinfo->progressive_mode || cinfo->comps_in_scan < cinfo->num_components;
}

}  // namespace

// The header read's stand-in for the codec's realize_virt_arrays: the arrays
// were sized and checked against the limit (RefuseBeyondLimit) and are never
// filled, since no scan is read, so none is allocated.
extern "C" {
static void LeaveArraysUnallocated(j_common_ptr) {}
}

void ClearImportMessages(JPEGDecompresssClassData *r) {
  ClearCodecMessages(r->errorInfo, r->ErrorMessage, r->WarningMessage, r->InfoMessage);
}

void PublishImportMessages(JPEGDecompresssClassData *r) {
  PublishCodecMessages(r->errorInfo, r->ErrorMessage, r->WarningMessage, r->InfoMessage);
}

bool _InitJPEG(REALobject object, JPEGDecompresssClassData *r) {
  if (DebugLogEnabled) DebugLogPointer("InitJPEG", r);
  // Every step below relies on both; an importer made when memory was short
  // has not got them and decodes nothing.
  if (!r->errorInfo || !r->pictureWriter) {
    if (DebugLogEnabled) DebugLog("InitJPEG: importer without error record or picture writer");
    return false;
  }
  if (r->cinfop) FinishJPEG(object, r, true);

  ReleaseObject(r->PictureData);
  r->dataView.release();
  _ClearMarkers(r);
  r->pictureWriter->clear();
  r->dataView.setString(r->Data);
  r->errorInfo->problemCount = 0;
  r->errorInfo->ignoreTooLittleData = r->headerOnly ? 1 : 0;
  ReleaseString(r->ProfileData);
  ReleaseString(r->ExifData);
  ReleaseString(r->XMPData);
  ReleaseString(r->exifThumbnail);
  r->exifThumbnailDone = false;
  SetOwner(object, r);
  ClearImportMessages(r);
  ReleaseString(r->outputFailure);
  MaybeYield(r);

  if (setjmp(r->errorInfo->jumpBuffer) == kJPEGErrorJumpValue) {
    // The codec object, the stream and the marks stay until FinishJPEG.
    if (DebugLogEnabled) DebugLog("InitJPEG: codec error");
    return false;
  }

  // The decode keeps the table it starts with, and allocates the codec object
  // as large as that table's library says it is.
  r->api = *CurrentJPEGAPI;
  // So are the settings that decide which entry points it calls: program code
  // in the yields below may change ReadMarkers or Data, and a slot tested for
  // one setting must not be called for another. The bytes decoded are those
  // of the view taken above.
  const bool saveMarkers = r->ReadMarkers != 0;
  const bool fromData = r->dataView.string != nullptr;
  // An object of another library is not this library's to compute on: it is
  // started and finished as it comes.
  const bool ownCodec = r->api.jpeg_CreateDecompress == &jpeg_CreateDecompress;
  if (r->api.decompressStructSize > kMaxDecompressStructSize) {
    if (DebugLogEnabled) DebugLog("InitJPEG: the codec table's decompression object is too large");
    return false;
  }
  const int64_t objectBytes = r->api.decompressStructSize > kDecompressObjectAllocation
                                  ? static_cast<int64_t>(r->api.decompressStructSize)
                                  : static_cast<int64_t>(kDecompressObjectAllocation);
  r->cinfop = static_cast<jpeg_decompress_struct *>(PluginAlloc(objectBytes));
  if (!r->cinfop) {
    if (DebugLogEnabled) DebugLog("InitJPEG: no memory for the codec object");
    return false;
  }
  r->Width = r->Height = r->OriginalDepth = r->CurrentDepth = 0;
  ReleaseObject(r->Picture);
  // After the reset: a decode that cannot run leaves no earlier decode's
  // results behind.
  if (!DecodeSlotsPresent(r, saveMarkers, fromData, !(r->headerOnly && ownCodec))) return false;
  MaybeYield(r);

  if (!fromData) {
    if (r->File) r->input_file = OpenFolderItemForReading(r->File, kImportFileBuffer);
    else if (r->Path) r->input_file = OpenPathForReading(r->Path, kImportFileBuffer);
    // The runtime's seek takes a 32-bit offset. An offset it cannot reach is
    // refused rather than cut to its low bits, which would decode whatever lies
    // at some other position of the file; so is a seek that fails.
    if (r->input_file && r->FileOffset > 0) {
      if (r->FileOffset > INT32_MAX || fseek(r->input_file, static_cast<int32_t>(r->FileOffset), SEEK_SET) != 0) {
        if (DebugLogEnabled) DebugLog64("InitJPEG: cannot seek to FileOffset", r->FileOffset);
        return false;
      }
    }
  }
  MaybeYield(r);
  if (!r->input_file && r->dataView.size < 1) {
    if (DebugLogEnabled) DebugLog("InitJPEG: no source");
    return false;
  }
  MaybeYield(r);

  jpeg_decompress_struct *cinfo = r->cinfop;
  InitJPEGErrorManager(&r->errorManager);
  cinfo->err = &r->errorManager;
  cinfo->client_data = r->errorInfo;
  r->api.jpeg_CreateDecompress(cinfo, r->api.libraryVersion, static_cast<size_t>(r->api.decompressStructSize));
  r->decompressCreated = 1;
  LimitCodecMemory(reinterpret_cast<j_common_ptr>(cinfo));
  MaybeYield(r);

  if (saveMarkers) {
    for (int code = JPEG_APP0; code <= JPEG_APP0 + 15; code++) r->api.jpeg_save_markers(cinfo, code, 0xFFFF);
    r->api.jpeg_save_markers(cinfo, JPEG_COM, 0xFFFF);
  }
  // The stream belongs to this library's runtime: its source manager is the
  // built-in one whichever table is current.
  if (r->input_file) jpeg_stdio_src(cinfo, r->input_file);
  else r->api.jpeg_mem_src(cinfo, r->dataView.data, static_cast<size_t>(r->dataView.size));
  MaybeYield(r);

  r->api.jpeg_read_header(cinfo, TRUE);

  r->ColorComponentCount = cinfo->num_components;
  r->Width = cinfo->image_width;
  r->Height = cinfo->image_height;
  r->OriginalDepth = 8 * static_cast<int64_t>(cinfo->num_components);
  r->ColorSpace = cinfo->jpeg_color_space;
  r->ResolutionUnit = cinfo->density_unit;
  r->VerticalResolution = cinfo->Y_density;
  r->HorizontalResolution = cinfo->X_density;
  r->ProgressiveMode = cinfo->progressive_mode != 0;
  if (DebugLogEnabled) DebugLog64("InitJPEG: header, width, height, components", r->Width, r->Height,
                                  r->ColorComponentCount);

  if (r->ReadProfileData) {
    JOCTET *profile = nullptr;
    unsigned int length = 0;
    if (ReadICCProfile(cinfo, &profile, &length)) {
      AdoptString(r->ProfileData, REALBuildUnicodeString(profile, length, kREALTextEncodingUnknown));
      free(profile);
    }
  }

  SetOwner(object, r);
  PublishImportMessages(r);

  if (HasHeadersReadEvent(object)) {
    MaybeYield(r);
    // The handler is the one place where the program is meant to act on the
    // decode (and may finish it): the step mark is lifted while it runs, and
    // what it did is looked at afterwards.
    const uint64_t stepRunning = r->stepRunning;
    r->stepRunning = 0;
    const bool stop = RaiseHeadersReadEvent(object);
    r->stepRunning = stepRunning;
    if (stop) {
      if (DebugLogEnabled) DebugLog("InitJPEG: HeadersRead stopped the decode");
      return false;
    }
    // The handler may have used this importer. A decode it finished is gone
    // (cinfo may be freed), one it took further is not at this step any more,
    // and any step it ran left the jump target in a frame that has returned.
    if (r->cinfop != cinfo || !r->decompressCreated || r->decompressStarted) {
      if (DebugLogEnabled) DebugLog("InitJPEG: HeadersRead handler finished or moved the decode");
      return false;
    }
    if (setjmp(r->errorInfo->jumpBuffer) == kJPEGErrorJumpValue) {
      if (DebugLogEnabled) DebugLog("InitJPEG: codec error");
      return false;
    }
  }
  MaybeYield(r);

  if (r->ScaleFactor > 0) {
    cinfo->scale_num = 1;
    // The codec scales by at most 1/8 and multiplies the divisor in 32 bits:
    // a larger factor means the smallest size, not a divisor cut to its low
    // bits (2^32 would become 0, which the codec reads as enlarging).
    cinfo->scale_denom = static_cast<unsigned int>(r->ScaleFactor < 16 ? r->ScaleFactor : 16);
  }
  cinfo->do_fancy_upsampling = r->FancyUpsampling ? TRUE : FALSE;
  cinfo->do_block_smoothing = r->BlockSmoothing ? TRUE : FALSE;

  // Starting the decompression reads and decodes every scan of a multi-scan
  // file into coefficient arrays of the whole image. The output size follows
  // from the settings alone, so a decode starts only once its output is known
  // to fit what the host can hold. The output lives in the host: the codec's
  // limit (JPEGMEM) bounds the codec's own memory, not the picture or block.
  char why[kOutputFailureTextSize];
  if (ownCodec) jpeg_calc_output_dimensions(cinfo);
  if (ownCodec && !r->headerOnly) {
    ResolveAutomaticMode(r);
    int64_t outputBytes = 0;
    if (!OutputFits(r, &outputBytes, why, sizeof why)) return EndWithOutputFailure(object, r, why);
    if (HasMultipleScans(cinfo)) RefuseBeyondLimit(reinterpret_cast<j_common_ptr>(cinfo), CoefficientBytes(cinfo));
  }
  if (ownCodec && r->headerOnly) {
    // A header read answers for the start: every check the start makes of
    // the file (sampling, scan parameters, tables, the arrays against the
    // limit) runs, with its own error, but no scan is read. A multi-scan file
    // starts in buffered-image mode, where the start returns before the first
    // scan, with its whole-image arrays checked but not allocated (they would
    // stay empty); a single-scan file's start reads no scan anyway. The codec
    // then owes no finish, which would read the scans: the object is
    // destroyed as it stands.
    if (HasMultipleScans(cinfo)) {
      RefuseBeyondLimit(reinterpret_cast<j_common_ptr>(cinfo), CoefficientBytes(cinfo));
      cinfo->buffered_image = TRUE;
      cinfo->mem->realize_virt_arrays = &LeaveArraysUnallocated;
    }
    r->api.jpeg_start_decompress(cinfo);
  } else {
    r->api.jpeg_start_decompress(cinfo);
    r->decompressStarted = 1;
  }
  MaybeYield(r);

  ResolveAutomaticMode(r);
  r->Width = cinfo->output_width;
  r->Height = cinfo->output_height;
  MaybeYield(r);
  if (r->headerOnly) return true;

  MaybeYield(r);
  if (!PrepareOutput(r, why, sizeof why)) return EndWithOutputFailure(object, r, why);
  return true;
}

void FinishJPEG(REALobject object, JPEGDecompresssClassData *r, bool quiet) {
  if (DebugLogEnabled) DebugLogPointer("FinishJPEG", r);
  SetOwner(object, r);
  ClearImportMessages(r);

  // A codec error in a step below comes back here and the steps run again;
  // each mark is cleared before its library call, so none is repeated.
  if (r->errorInfo) setjmp(r->errorInfo->jumpBuffer);

  MaybeYield(r);
  if (r->ReadMarkers && !quiet && r->cinfop) CaptureMarkers(r, r->cinfop);
  MaybeYield(r);
  if (r->decompressStarted && r->cinfop) {
    r->decompressStarted = 0;
    r->api.jpeg_finish_decompress(r->cinfop);
  }
  MaybeYield(r);
  if (r->input_file) {
    FILE *file = r->input_file;
    r->input_file = nullptr;
    fclose(file);
  }
  MaybeYield(r);
  if (r->decompressCreated && r->cinfop) {
    r->decompressCreated = 0;
    r->api.jpeg_destroy_decompress(r->cinfop);
  }
  if (r->cinfop) PluginFreeAndClear(r->cinfop);
  MaybeYield(r);
  if (r->rowBuffer) PluginFreeAndClear(r->rowBuffer);
  MaybeYield(r);

  if (r->writerOpen) {
    r->writerOpen = 0;
    const bool damaged = r->errorInfo && r->errorInfo->problemCount > 0 && !r->AllowDamaged;
    if (quiet || damaged || !r->pictureWriter) {
      if (r->pictureWriter) r->pictureWriter->clear();
      if (DebugLogEnabled && damaged && !quiet) DebugLog("FinishJPEG: damaged picture dropped");
    } else {
      REALpicture picture = r->pictureWriter->RenderPictureWriter();
      if (!picture) picture = r->pictureWriter->RenderPictureWriter();
      AdoptObject(r->Picture, picture);
    }
  }
  MaybeYield(r);
  SetOwner(object, r);
  PublishImportMessages(r);
  // A decode whose output could not be prepared ends with that reason, once.
  if (r->outputFailure) {
    if (!r->ErrorMessage) AdoptString(r->ErrorMessage, r->outputFailure);
    else ReleaseString(r->outputFailure);
    r->outputFailure = nullptr;
  }
}

void RunImport(REALobject object, JPEGDecompresssClassData *r) {
  if (_InitJPEG(object, r)) {
    // A yield between rows that answers false ended the import: the program
    // finished the decode there (nothing is left to finish), or released the
    // importer (the record is gone).
    if (!YieldBetweenRows(object, r)) return;
    bool raised = false;
    int64_t answer;
    // A loop call that raised an exception answers "call again"; the loop ends
    // there, with the exception waiting for the program.
    do {
      answer = LoopJPEG(object, r, &raised);
      if (!YieldBetweenRows(object, r)) return;
    } while (answer == kLoopRowDelivered && !raised && !PictureIsLost(r));
  }
  FinishJPEG(object, r, false);
}
