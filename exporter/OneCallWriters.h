// The one-call writers: a whole Export of a picture on a private exporter
// record that lives only for the call, without a host object (so no events,
// and no text or code reaches the caller beyond the result).
#ifndef QKZ_EXPORTER_ONE_CALL_WRITERS_H
#define QKZ_EXPORTER_ONE_CALL_WRITERS_H

#include "PluginInterface.h"

// "PictureToJPEGStringQKZ(pic as picture, quality as integer = 80) as string":
// the JPEG bytes with a reference for the caller, or nil.
REALstring PictureToJPEGStringQKZ(REALpicture picture, RBInteger quality);
// FolderItem."SaveAsJPEGQKZ(pic as picture, quality as integer = 80) as boolean":
// whether the file was written completely.
RBBoolean SaveAsJPEGQKZ(REALfolderItem folderItem, REALpicture picture, RBInteger quality);

#endif
