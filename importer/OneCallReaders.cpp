/*
 * Each full reader turns a nil source away, then passes a lambda to one shared template, which
 * builds a record, lets the lambda fill in source and options, runs the import and tears the
 * record down. The shorter forms delegate with damaged data disallowed and file position 0 where
 * they take no such argument.
 */
#include "importer/OneCallReaders.h"

#include "importer/Importer.h"
#include "plugin/DebugLog.h"
#include "plugin/Exceptions.h"
#include "plugin/HostInterface.h"

namespace {

// Runs the import that `setUp` prepares on a private record and answers its
// picture with a reference for the caller.
template <class SetUp>
REALpicture ImportOnPrivateRecord(SetUp setUp) {
  auto *record = static_cast<JPEGDecompresssClassData *>(PluginAlloc(sizeof(JPEGDecompresssClassData)));
  if (!record) {
    if (DebugLogEnabled) DebugLog("One-call reader: no memory for the importer record");
    return nullptr;
  }
  // PluginAlloc runs no C++ constructor, so this call must come before setUp writes any field, and
  // _JPEGDestructor before PluginFree.
  _JPEGConstructor(record);
  setUp(record);
  // Set after setUp, so that no lambda can choose another mode or a header-only run.
  record->Mode = ModePicture;
  record->headerOnly = 0;
  RunImport(nullptr, record);
  REALpicture picture = record->Picture;
  // The caller's reference is taken while the record still exists; a null Picture is answered as
  // nil.
  if (picture) REALLockObject(picture);
  _JPEGDestructor(nullptr, record);
  PluginFree(record);
  return picture;
}

}  // namespace

REALpicture OpenAsJPEGQKZ(REALfolderItem folderItem, RBBoolean allowDamaged, RBInteger filePosition) {
  if (!folderItem) return nullptr;
  return ExceptionGuard<REALpicture>(nullptr, [&] {
    return ImportOnPrivateRecord([&](JPEGDecompresssClassData *r) {
      StoreObject(r->File, folderItem);
      r->FileOffset = filePosition;
      r->AllowDamaged = allowDamaged;
    });
  });
}

REALpicture OpenAsJPEGQKZPlain(REALfolderItem folderItem) { return OpenAsJPEGQKZ(folderItem, false, 0); }
REALpicture OpenAsJPEGQKZDamaged(REALfolderItem folderItem, RBBoolean allowDamaged) {
  return OpenAsJPEGQKZ(folderItem, allowDamaged, 0);
}
REALpicture OpenAsJPEGQKZAt(REALfolderItem folderItem, RBBoolean allowDamaged, RBInteger filePosition) {
  return OpenAsJPEGQKZ(folderItem, allowDamaged, filePosition);
}

REALpicture JPEGStringToPictureQKZ(REALstring buffer, RBBoolean allowDamaged) {
  if (!buffer) return nullptr;
  return ExceptionGuard<REALpicture>(nullptr, [&] {
    return ImportOnPrivateRecord([&](JPEGDecompresssClassData *r) {
      // FileOffset keeps what _JPEGConstructor left, as a string has no start position here.
      StoreString(r->Data, buffer);
      r->AllowDamaged = allowDamaged;
    });
  });
}

REALpicture JPEGStringToPictureQKZPlain(REALstring buffer) { return JPEGStringToPictureQKZ(buffer, false); }
REALpicture JPEGStringToPictureQKZDamaged(REALstring buffer, RBBoolean allowDamaged) {
  return JPEGStringToPictureQKZ(buffer, allowDamaged);
}
