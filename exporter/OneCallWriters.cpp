/*
 * Writes a picture as JPEG, to memory or to a file, in one call. Both entry points turn away nil
 * arguments, then work inside ExceptionGuard through one shared template, to which they hand two
 * callbacks: the first fills a freshly initialised record, the second reads the outcome once
 * Export has returned.
 */
#include "exporter/OneCallWriters.h"

#include "exporter/Exporter.h"
#include "plugin/DebugLog.h"
#include "plugin/Exceptions.h"
#include "plugin/HostInterface.h"
#include "plugin/References.h"

namespace {

// Runs Export on a private record that `setUp` prepares (after the defaults,
// with Progressive on) and answers what `result` takes from it before the
// record goes.
template <class R, class SetUp, class Result>
R ExportOnPrivateRecord(R failed, SetUp setUp, Result result) {
  auto *record = static_cast<JPEGCompressClassData *>(PluginAlloc(sizeof(JPEGCompressClassData)));
  if (!record) {
    if (DebugLogEnabled) DebugLog("One-call writer: no memory for the exporter record");
    return failed;
  }
  InitExporterRecord(record);
  record->Progressive = true;
  setUp(record);
  Export(nullptr, record);
  R answer = result(record);
  // Runs after the result callback, because it gives up the references the record's fields hold;
  // PluginFree then returns only the record's own memory.
  ReleaseExporterRecord(record);
  PluginFree(record);
  return answer;
}

}  // namespace

REALstring PictureToJPEGStringQKZ(REALpicture picture, RBInteger quality) {
  if (!picture) return nullptr;
  return ExceptionGuard<REALstring>(nullptr, [&] {
    return ExportOnPrivateRecord<REALstring>(
        nullptr,
        [&](JPEGCompressClassData *r) {
          StoreObject(r->Picture, picture);
          r->Quality = quality;
        },
        [](JPEGCompressClassData *r) {
          REALstring data = r->Data;
          // The record's reference to Data goes when the record is released, so the caller's own
          // must be taken here, before that.
          if (data) REALLockString(data);
          return data;
        });
  });
}

RBBoolean SaveAsJPEGQKZ(REALfolderItem folderItem, REALpicture picture, RBInteger quality) {
  if (!picture || !folderItem) return false;
  return ExceptionGuard<RBBoolean>(false, [&] {
    return ExportOnPrivateRecord<RBBoolean>(
        false,
        [&](JPEGCompressClassData *r) {
          StoreObject(r->Picture, picture);
          StoreObject(r->File, folderItem);
          r->Quality = quality;
        },
        [](JPEGCompressClassData *r) { return r->ErrorCode == kExportSucceeded; });
  });
}
