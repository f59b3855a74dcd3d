// The one-call methods the library adds to the host: the FolderItem extension
// (OpenAsJPEGQKZ, SaveAsJPEGQKZ) and the global methods (PictureToJPEGStringQKZ,
// JPEGStringToPictureQKZ). Every one
// takes or answers a Picture, so each carries the mark that makes it
// console-safe only on hosts that allow pictures in console programs.
#include "exporter/OneCallWriters.h"
#include "importer/OneCallReaders.h"
#include "plugin/Registration.h"

namespace {

const uint32_t kPictureMember = 0x40000;

template <class F>
void *Fn(F function) {
  return reinterpret_cast<void *>(function);
}

REALmethodDefinition FolderItemMethods[] = {
    {Fn(&OpenAsJPEGQKZPlain), nullptr, "OpenAsJPEGQKZ as picture", kPictureMember, 0, nullptr},
    {Fn(&OpenAsJPEGQKZDamaged), nullptr, "OpenAsJPEGQKZ(allowdamaged as Boolean) as picture", kPictureMember, 0,
     nullptr},
    {Fn(&OpenAsJPEGQKZAt), nullptr, "OpenAsJPEGQKZ(allowdamaged as Boolean,fileposition as integer) as picture",
     kPictureMember, 0, nullptr},
    {Fn(&SaveAsJPEGQKZ), nullptr, "SaveAsJPEGQKZ(pic as picture, quality as integer = 80) as boolean", kPictureMember,
     0, nullptr},
};

REALmethodDefinition GlobalMethods[] = {
    {Fn(&PictureToJPEGStringQKZ), nullptr, "PictureToJPEGStringQKZ(pic as picture, quality as integer = 80) as string",
     kPictureMember, 0, nullptr},
    {Fn(&JPEGStringToPictureQKZPlain), nullptr, "JPEGStringToPictureQKZ(buf as string) as picture", kPictureMember, 0,
     nullptr},
    {Fn(&JPEGStringToPictureQKZDamaged), nullptr,
     "JPEGStringToPictureQKZ(buf as string,allowdamaged as Boolean) as picture", kPictureMember, 0, nullptr},
};

REALclassDefinition FolderItemExtension;

}  // namespace

REALclassDefinition *FolderItemExtensionDefinition(void) {
  static bool filled = false;
  if (!filled) {
    filled = true;
    FolderItemExtension = {};
    FolderItemExtension.version = kCurrentREALControlVersion;
    FolderItemExtension.name = "FolderItem";
    FolderItemExtension.methods = FolderItemMethods;
    FolderItemExtension.methodCount = sizeof FolderItemMethods / sizeof FolderItemMethods[0];
    FolderItemExtension.mFlags = 4;
  }
  return &FolderItemExtension;
}

REALmethodDefinition *GlobalMethodDefinitions(uint64_t *count) {
  if (count) *count = sizeof GlobalMethods / sizeof GlobalMethods[0];
  return GlobalMethods;
}
