// The one-call readers: a whole import into a Picture on a private importer
// record that lives only for the call, without a host object (so no events,
// and no yields). Each answers the picture with a reference for the caller, or
// nil; none raises an exception.
#ifndef QKZ_IMPORTER_ONE_CALL_READERS_H
#define QKZ_IMPORTER_ONE_CALL_READERS_H

#include "PluginInterface.h"

// FolderItem.OpenAsJPEGQKZ in its three forms.
REALpicture OpenAsJPEGQKZ(REALfolderItem folderItem, RBBoolean allowDamaged, RBInteger filePosition);
REALpicture OpenAsJPEGQKZPlain(REALfolderItem folderItem);
REALpicture OpenAsJPEGQKZDamaged(REALfolderItem folderItem, RBBoolean allowDamaged);
REALpicture OpenAsJPEGQKZAt(REALfolderItem folderItem, RBBoolean allowDamaged, RBInteger filePosition);

// JPEGStringToPictureQKZ in its two forms.
REALpicture JPEGStringToPictureQKZ(REALstring buffer, RBBoolean allowDamaged);
REALpicture JPEGStringToPictureQKZPlain(REALstring buffer);
REALpicture JPEGStringToPictureQKZDamaged(REALstring buffer, RBBoolean allowDamaged);

#endif
